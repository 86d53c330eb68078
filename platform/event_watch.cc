/*
 * Uses inotify to tell whether the file behind a descriptor was written while a lease was held.
 * arm creates the watch on first use, drains pending events and refuses while a write is under
 * way; undisturbed drains again and reports whether no modify, close-after-write or queue overflow
 * arrived since arming.
 */
#include "platform/event_watch.h"

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace qat {

EventWatch::~EventWatch() {
  if (inotify_ >= 0) ::close(inotify_);
}

LeaseResult EventWatch::arm(int fd) {
  if (inotify_ < 0) {
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) return LeaseResult::kUnsupported;
    // The descriptor's own file, whatever its name now (renamed over, or
    // reached through a second name).
    const std::string file = "/proc/self/fd/" + std::to_string(fd);
    if (inotify_add_watch(inotify, file.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
      // Saved because close may change errno, so the caller sees why the watch failed.
      const int error = errno;
      ::close(inotify);
      errno = error;
      return LeaseResult::kUnsupported;
    }
    inotify_ = inotify;
  }
  take_events();
  // writing_ stays set from an IN_MODIFY until an IN_CLOSE_WRITE, so a writer that has not closed
  // blocks the lease.
  if (writing_) return LeaseResult::kBusy;
  disturbed_ = false;
  armed_ = true;
  return LeaseResult::kHeld;
}

bool EventWatch::undisturbed() {
  if (!armed_) return false;
  take_events();
  return !disturbed_;
}

void EventWatch::take_events() {
  alignas(inotify_event) char buffer[4096];
  ssize_t got;
  // The descriptor is nonblocking, so the loop ends once read finds no more events.
  while ((got = read(inotify_, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Lost events may have held a write.
      if ((event->mask & (IN_Q_OVERFLOW | IN_MODIFY | IN_CLOSE_WRITE)) != 0) disturbed_ = true;
      if ((event->mask & IN_MODIFY) != 0) writing_ = true;
      if ((event->mask & IN_CLOSE_WRITE) != 0) writing_ = false;
    }
  }
}

}  // namespace qat

/*
 * A StopSource keeps the first non-zero reason in an atomic and writes one byte to a non-blocking
 * pipe so that pollers wake. Tokens read through a pointer, so the source must outlive them.
 */
#include "platform/stop_token.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace qat {

StopSource::StopSource() {
  // If the pipe fails, stops are still recorded; wake_fd gives -1.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

StopSource::~StopSource() {
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void StopSource::request_stop(int reason) {
  int none = 0;
  // Zero means no stop, so it is ignored. Only the first reason wins and writes.
  if (reason == 0 || !reason_.compare_exchange_strong(none, reason)) return;
  // A signal handler must leave errno as the interrupted code had it.
  const int saved_errno = errno;
  const char byte = 0;
  if (wake_[1] >= 0 && write(wake_[1], &byte, 1) < 0) {
    // Full: the pipe is readable already.
  }
  errno = saved_errno;
}

StopToken StopSource::token() const {
  return StopToken(this);
}

int StopToken::reason() const {
  return source_ == nullptr ? 0 : source_->reason_.load();
}

int StopToken::wake_fd() const {
  return source_ == nullptr ? -1 : source_->wake_[0];
}

void StopToken::drain_wake_fd() const {
  char drained[64];
  // The non-blocking read stops once the pipe is empty.
  while (wake_fd() >= 0 && read(wake_fd(), drained, sizeof drained) > 0) {
  }
}

}  // namespace qat

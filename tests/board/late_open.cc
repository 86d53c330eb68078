// Preloaded into qatsm (LD_PRELOAD) beside the board: a rename over the file
// named by QAT_LATE_OPEN_OF (its last path part, e.g. DATABASE.DB) first
// waits, up to 5 seconds, until another program opens the file about to be
// replaced, and then renames at once. The board's open thus reaches the old
// file just before the rename, and its writes land there after it: the late
// writer a compile must carry. Says "rename held" on standard error once it
// watches for that open, and "late open" when an open was seen.
#include <dlfcn.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBoundMs = 5000;

bool names_watched_file(const char* to) {
  const char* name = std::getenv("QAT_LATE_OPEN_OF");
  if (name == nullptr || *name == '\0') return false;
  const char* last = std::strrchr(to, '/');
  return std::strcmp(last != nullptr ? last + 1 : to, name) == 0;
}

// Waits for an open of path by anyone: this program has opened it already.
void wait_for_open(const char* path) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) return;
  if (inotify_add_watch(watch, path, IN_OPEN) >= 0) {
    static const char kHeld[] = "rename held\n";
    (void)!write(STDERR_FILENO, kHeld, sizeof kHeld - 1);
    // The board's open breaks qatsm's lease: the signal that says so ends
    // a poll before the open is through.
    pollfd ready = {watch, POLLIN, 0};
    int polled;
    while ((polled = poll(&ready, 1, kBoundMs)) < 0 && errno == EINTR) {
    }
    if (polled == 1) {
      static const char kSaid[] = "late open\n";
      (void)!write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
    }
  }
  close(watch);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  const auto real_rename = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  if (real_rename == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  if (names_watched_file(to)) wait_for_open(to);
  return real_rename(from, to);
}

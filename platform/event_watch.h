// What stands in for a read lease (LeaseKind::kRead in file.h) where the
// system grants none to this program (not the file's owner, nor root): the
// file's own events (inotify), which any program that may read the file can
// watch. They tell that another program wrote the file or closed it after
// opening it for writing, from the watch on. Unlike a lease they cannot tell
// that a program has it open for writing: one that opened it and has not
// written yet goes unseen until it writes or closes it. Opens are not
// counted, as this program's own opens of the file would count with them.
//
//   EventWatch watch;
//   if (watch.arm(fd) == LeaseResult::kHeld) { ... if (!watch.undisturbed()) ... }
#ifndef QAT_PLATFORM_EVENT_WATCH_H_
#define QAT_PLATFORM_EVENT_WATCH_H_

#include "platform/file.h"

namespace qat {

class EventWatch {
 public:
  EventWatch() = default;
  ~EventWatch();
  EventWatch(const EventWatch&) = delete;
  EventWatch& operator=(const EventWatch&) = delete;

  // Watches the file open as fd (the first call) and arms the watch: kHeld
  // unless a program wrote the file since the watch began and has not
  // closed it since (kBusy). kUnsupported, errno set, when the file cannot
  // be watched.
  LeaseResult arm(int fd);
  // Whether the watch is armed and no program wrote the file, or closed it
  // after opening it for writing, since.
  bool undisturbed();
  void disarm() { armed_ = false; }

 private:
  // Takes the events that came since the last look.
  void take_events();

  int inotify_ = -1;
  bool writing_ = false;  // a write seen, and no writer's close after it
  bool disturbed_ = false;
  bool armed_ = false;
};

}  // namespace qat

#endif  // QAT_PLATFORM_EVENT_WATCH_H_

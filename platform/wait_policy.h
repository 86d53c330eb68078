// How a program waits for something another program holds (a file, a lease,
// a lock, the site) and tries again. Every such loop has the same shape:
//
//   WaitPolicy wait(fs.clock(), WaitPolicy::Tries{5}, 1, stop);
//   std::unique_ptr<File> file = fs.open(path, mode, share);
//   while (!file && errno == kSharingViolation && wait.another_try()) {
//     file = fs.open(path, mode, share);
//   }
//
// The policy holds the bound (tries in all, or ticks of the clock since the
// wait began), the pause between tries, the message shown before each pause,
// and what ends the wait early: the run's stop token, which every wait is
// given, so that a termination signal ends any wait within a tick.
#ifndef QAT_PLATFORM_WAIT_POLICY_H_
#define QAT_PLATFORM_WAIT_POLICY_H_

#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "platform/stop_token.h"

namespace qat {

class WaitPolicy {
 public:
  // At most `count` tries in all, the first one included.
  struct Tries {
    int count;
  };
  // No try begins once `count` ticks have passed since the policy was made.
  struct Ticks {
    int64_t count;
  };
  // Shown before each pause, with the number of the try to come less one
  // (1 before the first retry). A message may itself wait (a reporter's
  // retry report holds the run for its retry pause, with a step of 0): its
  // wait must end on the same stop.
  using Message = std::function<void(int retry)>;

  // `stop` ends the wait before its bound, a pause within a tick; a token
  // that never stops only where nothing asks the program to stop but a
  // signal that ends it outright.
  WaitPolicy(Clock& clock, Tries bound, int step_ticks, StopToken stop, Message before_pause = {});
  WaitPolicy(Clock& clock, Ticks bound, int step_ticks, StopToken stop, Message before_pause = {});

  // Called after a try that failed for a reason time may cure. False when
  // the bound is reached or the stop says so, also during the pause; else
  // shows the message, pauses one step and returns true: make the next try.
  bool another_try();

 private:
  WaitPolicy(Clock& clock, int most_tries, int64_t most_ticks, int step_ticks, StopToken stop,
             Message before_pause);

  Clock& clock_;
  int most_tries_;      // 0: bounded by ticks
  int64_t most_ticks_;  // with most_tries_ 0
  int step_ticks_;
  StopToken stop_;
  Message before_pause_;
  uint32_t start_;
  int retries_ = 0;
};

// Returns when the clock has advanced by `ticks`, or within a tick of a
// stop: a pause that a run being ended does not sit out.
void pause_until_stop(Clock& clock, int ticks, const StopToken& stop);

}  // namespace qat

#endif  // QAT_PLATFORM_WAIT_POLICY_H_

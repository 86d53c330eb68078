#include "platform/wait_policy.h"

#include <utility>

namespace qat {

WaitPolicy::WaitPolicy(Clock& clock, int most_tries, int64_t most_ticks, int step_ticks,
                       Message before_pause, StopToken stop)
    : clock_(clock),
      most_tries_(most_tries),
      most_ticks_(most_ticks),
      step_ticks_(step_ticks),
      before_pause_(std::move(before_pause)),
      stop_(stop),
      start_(clock.ticks()) {}

WaitPolicy::WaitPolicy(Clock& clock, Tries bound, int step_ticks, Message before_pause,
                       StopToken stop)
    : WaitPolicy(clock, bound.count, 0, step_ticks, std::move(before_pause), stop) {}

WaitPolicy::WaitPolicy(Clock& clock, Ticks bound, int step_ticks, Message before_pause,
                       StopToken stop)
    : WaitPolicy(clock, 0, bound.count, step_ticks, std::move(before_pause), stop) {}

bool WaitPolicy::another_try() {
  const bool spent = most_tries_ > 0 ? retries_ + 1 >= most_tries_
                                     : int64_t{clock_.ticks() - start_} >= most_ticks_;
  if (spent || stop_.stop_requested()) return false;
  ++retries_;
  if (before_pause_) before_pause_(retries_);
  pause_ticks(clock_, step_ticks_);
  return true;
}

}  // namespace qat

/*
 * Bounds a retry loop by tries or by elapsed clock ticks, pausing one step between tries and
 * ending early on the stop token.
 */
#include "platform/wait_policy.h"

#include <utility>

namespace qat {

WaitPolicy::WaitPolicy(Clock& clock, int most_tries, int64_t most_ticks, int step_ticks,
                       StopToken stop, Message before_pause)
    : clock_(clock),
      most_tries_(most_tries),
      most_ticks_(most_ticks),
      step_ticks_(step_ticks),
      stop_(stop),
      before_pause_(std::move(before_pause)),
      start_(clock.ticks()) {}

WaitPolicy::WaitPolicy(Clock& clock, Tries bound, int step_ticks, StopToken stop,
                       Message before_pause)
    : WaitPolicy(clock, bound.count, 0, step_ticks, stop, std::move(before_pause)) {}

WaitPolicy::WaitPolicy(Clock& clock, Ticks bound, int step_ticks, StopToken stop,
                       Message before_pause)
    : WaitPolicy(clock, 0, bound.count, step_ticks, stop, std::move(before_pause)) {}

bool WaitPolicy::another_try() {
  // With a tries bound, retries_ + 1 is the try just made, so Tries{3} returns false after the
  // third try; with a ticks bound, time counts from construction.
  const bool spent = most_tries_ > 0 ? retries_ + 1 >= most_tries_
                                     : int64_t{clock_.ticks() - start_} >= most_ticks_;
  if (spent || stop_.stop_requested()) return false;
  ++retries_;
  if (before_pause_) before_pause_(retries_);
  pause_until_stop(clock_, step_ticks_, stop_);
  // A stop raised by the message or during the pause also forbids the next try.
  return !stop_.stop_requested();
}

void pause_until_stop(Clock& clock, int ticks, const StopToken& stop) {
  // Checks the stop before each tick of sleep, so a step of 0 returns at once.
  const uint32_t start = clock.ticks();
  while (!stop.stop_requested() && int64_t{clock.ticks() - start} < ticks) clock.sleep_a_tick();
}

}  // namespace qat

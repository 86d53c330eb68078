#include "platform/wait_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace qat {
namespace {

// What a wait did, as the loops use it: tries until the policy says no.
struct Trace {
  int tries = 0;
  std::vector<uint32_t> try_ticks;  // the clock at each try
};

Trace run(FakeClock& clock, WaitPolicy& wait) {
  Trace trace;
  do {
    ++trace.tries;
    trace.try_ticks.push_back(clock.ticks());
  } while (wait.another_try());
  return trace;
}

TEST(WaitPolicy, TriesBoundCountsTheFirstTryAndPausesAStepBetween) {
  struct Case {
    int tries;
    int step;
    std::vector<uint32_t> try_ticks;
  };
  for (const Case& c : {Case{1, 27, {0}}, Case{3, 5, {0, 5, 10}}, Case{5, 1, {0, 1, 2, 3, 4}},
                        Case{4, 0, {0, 0, 0, 0}}}) {
    FakeClock clock;
    WaitPolicy wait(clock, WaitPolicy::Tries{c.tries}, c.step, StopToken{});
    const Trace trace = run(clock, wait);
    EXPECT_EQ(trace.tries, c.tries) << c.tries;
    EXPECT_EQ(trace.try_ticks, c.try_ticks) << c.tries;
  }
}

// No try begins once the bound has passed: a step that does not divide the
// bound still ends on the first try at or past it.
TEST(WaitPolicy, TicksBoundStopsOnceThatManyTicksHavePassed) {
  struct Case {
    int64_t ticks;
    int step;
    std::vector<uint32_t> try_ticks;
  };
  for (const Case& c : {Case{0, 18, {0}}, Case{36, 18, {0, 18, 36}}, Case{40, 27, {0, 27, 54}},
                        Case{2, 1, {0, 1, 2}}}) {
    FakeClock clock;
    clock.advance(1000);  // measured from when the wait began
    WaitPolicy wait(clock, WaitPolicy::Ticks{c.ticks}, c.step, StopToken{});
    std::vector<uint32_t> since_start;
    for (uint32_t at : run(clock, wait).try_ticks) since_start.push_back(at - 1000);
    EXPECT_EQ(since_start, c.try_ticks) << c.ticks;
  }
}

// A clock that jumps ahead while the program sleeps (a busy or suspended
// host): the bound is time passed, not pauses made.
TEST(WaitPolicy, TicksBoundCountsTimeThatPassedWhileAsleep) {
  FakeClock clock;
  clock.on_sleep = [&clock] { clock.advance(9); };
  WaitPolicy wait(clock, WaitPolicy::Ticks{50}, 5, StopToken{});
  EXPECT_EQ(run(clock, wait).try_ticks, (std::vector<uint32_t>{0, 10, 20, 30, 40, 50}));
}

TEST(WaitPolicy, ShowsTheMessageBeforeEachPauseAndNotAfterTheLastTry) {
  FakeClock clock;
  std::vector<int> retries;
  std::vector<uint32_t> shown_at;
  WaitPolicy wait(clock, WaitPolicy::Tries{4}, 27, StopToken{}, [&](int retry) {
    retries.push_back(retry);
    shown_at.push_back(clock.ticks());
  });
  EXPECT_EQ(run(clock, wait).tries, 4);
  EXPECT_EQ(retries, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(shown_at, (std::vector<uint32_t>{0, 27, 54}));
}

// A stop ends the wait within a tick, wherever it comes: before a retry,
// in the message, or half-way through a long pause; no try follows it.
TEST(WaitPolicy, StopEndsTheWaitWithinATick) {
  struct Case {
    const char* when;
    int message_stop;   // the retry whose message asks for the stop, or 0
    uint32_t tick_stop;  // the tick at which a pause asks for it, or 0
    int tries;
    int messages;
    uint32_t ticks;  // when the wait ended
  };
  for (const Case& c :
       {Case{"in the message", 2, 0, 2, 2, 100}, Case{"in a pause", 0, 150, 2, 2, 150},
        Case{"before the wait", -1, 0, 1, 0, 0}}) {
    SCOPED_TRACE(c.when);
    FakeClock clock;
    StopSource stop;
    if (c.message_stop < 0) stop.request_stop(1);
    clock.on_sleep = [&] {
      if (clock.ticks() == c.tick_stop) stop.request_stop(1);
    };
    int messages = 0;
    WaitPolicy wait(clock, WaitPolicy::Ticks{100000}, 100, stop.token(), [&](int retry) {
      ++messages;
      if (retry == c.message_stop) stop.request_stop(1);
    });
    EXPECT_EQ(run(clock, wait).tries, c.tries);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(clock.ticks(), c.ticks);
  }
}

}  // namespace
}  // namespace qat

// What ends an operation before it is done, handed to it as a parameter:
// the walk, the sort, the waits and the programs it starts each ask their
// token, and the one who owns the run (its main, through the termination
// signals of termination.h, or a test) asks the source to stop.
//
//   StopSource stop;                         // the run's, owned by main
//   TerminationSignals signals(stop);        // a signal asks it to stop
//   StopToken token = stop.token();          // what an operation is given
//   while (more && !token.stop_requested()) ...;
//   WaitPolicy wait(clock, WaitPolicy::Ticks{100}, 1, {}, token);
//
// A token without a source never stops.
#ifndef QAT_PLATFORM_STOP_TOKEN_H_
#define QAT_PLATFORM_STOP_TOKEN_H_

#include <atomic>

namespace qat {

class StopToken;

class StopSource {
 public:
  StopSource();
  ~StopSource();
  StopSource(const StopSource&) = delete;
  StopSource& operator=(const StopSource&) = delete;

  // Asks every token of this source to stop, for `reason` (a signal number,
  // or another positive number the owner chooses); the first reason is
  // kept. Async-signal-safe: a signal handler may call it, and a waiting
  // poll of wake_fd() returns.
  void request_stop(int reason);

  StopToken token() const;

 private:
  friend class StopToken;
  static_assert(std::atomic<int>::is_always_lock_free, "request_stop runs in signal handlers");
  std::atomic<int> reason_{0};
  int wake_[2] = {-1, -1};  // a pipe written on the first request: read end, write end
};

class StopToken {
 public:
  StopToken() = default;  // never stops

  bool stop_requested() const { return reason() != 0; }
  // Why the stop was asked for, or 0.
  int reason() const;
  // Readable once a stop was asked for, for a poll beside other waits; -1
  // for a token that never stops. A forked child's handler may write to it
  // without a stop: a poller empties it (drain_wake_fd) and looks again.
  int wake_fd() const;
  void drain_wake_fd() const;

 private:
  friend class StopSource;
  explicit StopToken(const StopSource* source) : source_(source) {}
  const StopSource* source_ = nullptr;
};

}  // namespace qat

#endif  // QAT_PLATFORM_STOP_TOKEN_H_

// Signals that end a run from outside: a hang-up (the terminal was closed),
// SIGTERM (shutdown, systemd, kill), and SIGINT or SIGQUIT where no screen
// takes Ctrl+C as a key. They are caught, not acted on in the handler: the
// first one asks the run's StopSource (stop_token.h) to stop, the kit's
// waits return (ui.h), and the program falls back to the end of its session
// and ends it properly (logs written, work files removed).
//
// A closed pipe ends nothing: SIGPIPE is caught and does nothing, so a write
// to standard output after `| head` fails (EPIPE) and the run goes on. The
// programs that never look for a termination signal catch SIGPIPE alone.
#ifndef QAT_PLATFORM_TERMINATION_H_
#define QAT_PLATFORM_TERMINATION_H_

#include "platform/stop_token.h"

namespace qat {

// The one owner of the termination signals: while it lives, a signal asks
// `stop` to stop with the signal's number. Make it once, at the start,
// before the terminal driver, so that the terminal library leaves the
// handlers in place. Blocking calls that a signal interrupts return (EINTR)
// so that waits notice it. The handlers are caught, not ignored, so that
// programs the run starts get the default dispositions back; they stay
// installed, feeding nothing, once this object is gone.
class TerminationSignals {
 public:
  explicit TerminationSignals(StopSource& stop);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  StopSource& stop_;
};

// Catches SIGPIPE alone, for a program that never looks for a termination
// signal: SIGTERM and Ctrl+C still end it at once, and a write after its
// output was closed fails instead of ending it halfway.
void catch_broken_pipe();

// What ended wait_for_standard_input.
enum class InputWait {
  kInput,        // input waits, or the input's end or error
  kTerminated,   // the stop was asked for, also before the wait
  kOtherSignal,  // another signal interrupted the wait (a resize)
};

// Waits for standard input and for the stop together. A look at the stop
// followed by a blocking read would miss a signal that came between the
// two, and wait for the next key.
InputWait wait_for_standard_input(const StopToken& stop);

// "hang-up (SIGHUP)", "SIGTERM", "Ctrl+C (SIGINT)", "SIGQUIT".
const char* termination_signal_name(int signal_number);

}  // namespace qat

#endif  // QAT_PLATFORM_TERMINATION_H_

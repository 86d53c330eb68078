// Signals that end a run from outside: a hang-up (the terminal was closed),
// SIGTERM (shutdown, systemd, kill), and SIGINT or SIGQUIT where no screen
// takes Ctrl+C as a key. They are caught, not acted on in the handler: the
// kit's waits return once one has arrived (ui.h), so the program falls back
// to the end of its session and ends it properly (logs written, work files
// removed).
//
// A closed pipe ends nothing: SIGPIPE is caught and does nothing, so a write
// to standard output after `| head` fails (EPIPE) and the run goes on. The
// programs that never look for a termination signal catch SIGPIPE alone.
#ifndef QAT_PLATFORM_TERMINATION_H_
#define QAT_PLATFORM_TERMINATION_H_

namespace qat {

// Installs the handlers; call once at start, before the terminal driver,
// so that the terminal library leaves them in place. Blocking calls that a
// signal interrupts return (EINTR) so that waits notice it. The handlers are
// caught, not ignored, so that programs the run starts get the default
// dispositions back.
void catch_termination_signals();

// Catches SIGPIPE alone, for a program that never asks termination_signal():
// SIGTERM and Ctrl+C still end it at once, and a write after its output was
// closed fails instead of ending it halfway.
void catch_broken_pipe();

// The first termination signal that arrived, or 0.
int termination_signal();

// What ended wait_for_standard_input.
enum class InputWait {
  kInput,        // input waits, or the input's end or error
  kTerminated,   // a termination signal arrived, also one that came before the wait
  kOtherSignal,  // another signal interrupted the wait (a resize)
};

// Waits for standard input and for a termination signal together. A check
// of termination_signal() followed by a blocking read would miss a signal
// that came between the two, and wait for the next key.
InputWait wait_for_standard_input();

// Records a hang-up found by other means: input from a terminal that has
// gone away reads as an error.
void note_hang_up();

// Forgets the signal that arrived (for tests that raise one).
void forget_termination_signal();

// "hang-up (SIGHUP)", "SIGTERM", "Ctrl+C (SIGINT)", "SIGQUIT".
const char* termination_signal_name(int signal_number);

}  // namespace qat

#endif  // QAT_PLATFORM_TERMINATION_H_

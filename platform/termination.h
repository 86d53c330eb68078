// Signals that end a run from outside: a hang-up (the terminal was closed),
// SIGTERM (shutdown, systemd, kill), and SIGINT or SIGQUIT where no screen
// takes Ctrl+C as a key. They are caught, not acted on in the handler: the
// program asks termination_signal() at its waiting points and then ends its
// session properly (logs written, work files removed).
#ifndef QAT_PLATFORM_TERMINATION_H_
#define QAT_PLATFORM_TERMINATION_H_

namespace qat {

// Installs the handlers; call once at start, before the terminal driver,
// so that the terminal library leaves them in place. Blocking calls that a
// signal interrupts return (EINTR) so that waits notice it.
void catch_termination_signals();

// The first termination signal that arrived, or 0.
int termination_signal();

// Records a hang-up found by other means: input from a terminal that has
// gone away reads as an error.
void note_hang_up();

// "hang-up (SIGHUP)", "SIGTERM", "Ctrl+C (SIGINT)", "SIGQUIT".
const char* termination_signal_name(int signal_number);

}  // namespace qat

#endif  // QAT_PLATFORM_TERMINATION_H_

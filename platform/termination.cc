#include "platform/termination.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace qat {
namespace {

volatile sig_atomic_t g_signal = 0;
// A pipe written by the handlers, so that a wait that polls its read end
// wakes for a signal that came before the wait began: read end, write end.
int g_wake[2] = {-1, -1};

void on_signal(int signal_number) {
  if (g_signal == 0) g_signal = signal_number;
  const int saved_errno = errno;
  const char byte = 0;
  if (g_wake[1] >= 0 && write(g_wake[1], &byte, 1) < 0) {
    // Full: the pipe is readable already.
  }
  errno = saved_errno;
}

void on_broken_pipe(int) {}

// Empties the pipe: what a forked child's handler wrote into it before the
// child let go of the handlers, or a signal that was forgotten.
void drain_wake_pipe() {
  char drained[64];
  while (g_wake[0] >= 0 && read(g_wake[0], drained, sizeof drained) > 0) {
  }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define QAT_LEAK_CHECKED_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QAT_LEAK_CHECKED_AT_EXIT 1
#endif
#endif

#ifdef QAT_LEAK_CHECKED_AT_EXIT
// The leak check at exit of a sanitizer build stops the process with
// SIGSTOP and waits for it to stop; the SIGCONT that a closing terminal
// sends with its hang-up cancels that SIGSTOP, and the check waits for
// ever. A run ended by a hang-up skips the check.
extern "C" int __lsan_is_turned_off() {
  return g_signal == SIGHUP;
}
#endif

void catch_termination_signals() {
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or wait returns
  for (int signal_number : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    sigaction(signal_number, &action, nullptr);
  }
  catch_broken_pipe();
}

void catch_broken_pipe() {
  struct sigaction action = {};
  action.sa_handler = on_broken_pipe;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

int termination_signal() {
  return g_signal;
}

InputWait wait_for_standard_input() {
  pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
  const int ready = g_signal != 0 ? 0 : poll(waits, 2, -1);
  if (g_signal != 0) return InputWait::kTerminated;
  if (ready > 0 && waits[1].revents != 0) drain_wake_pipe();
  return ready > 0 && waits[0].revents != 0 ? InputWait::kInput : InputWait::kOtherSignal;
}

void note_hang_up() {
  on_signal(SIGHUP);
}

void forget_termination_signal() {
  g_signal = 0;
  drain_wake_pipe();
}

const char* termination_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGHUP:
      return "hang-up (SIGHUP)";
    case SIGINT:
      return "Ctrl+C (SIGINT)";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

}  // namespace qat

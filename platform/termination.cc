#include "platform/termination.h"

#include <signal.h>

#include <initializer_list>

namespace qat {
namespace {

volatile sig_atomic_t g_signal = 0;

void on_signal(int signal_number) {
  if (g_signal == 0) g_signal = signal_number;
}

void on_broken_pipe(int) {}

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

void note_hang_up() {
  on_signal(SIGHUP);
}

void forget_termination_signal() {
  g_signal = 0;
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

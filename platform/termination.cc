#include "platform/termination.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

namespace qat {
namespace {

// What the handlers feed: the source of the TerminationSignals alive, or
// nothing. A handler can reach no parameter, so this is the one place the
// signals leave a mark outside a run's own objects.
std::atomic<StopSource*> g_fed{nullptr};
// Whether the run ended by a hang-up, for the leak check at exit below.
volatile sig_atomic_t g_hung_up = 0;

void on_signal(int signal_number) {
  if (StopSource* stop = g_fed.load()) stop->request_stop(signal_number);
  if (signal_number == SIGHUP) g_hung_up = 1;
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
  return g_hung_up;
}
#endif

TerminationSignals::TerminationSignals(StopSource& stop) : stop_(stop) {
  g_fed.store(&stop_);
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or wait returns
  for (int signal_number : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    sigaction(signal_number, &action, nullptr);
  }
  catch_broken_pipe();
}

TerminationSignals::~TerminationSignals() {
  // A hang-up the terminal driver found by a failed read.
  if (stop_.token().reason() == SIGHUP) g_hung_up = 1;
  g_fed.store(nullptr);
}

void catch_broken_pipe() {
  struct sigaction action = {};
  action.sa_handler = on_broken_pipe;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

InputWait wait_for_standard_input(const StopToken& stop) {
  pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {stop.wake_fd(), POLLIN, 0}};
  const int ready = stop.stop_requested() ? 0 : poll(waits, 2, -1);
  if (stop.stop_requested()) return InputWait::kTerminated;
  if (ready > 0 && waits[1].revents != 0) stop.drain_wake_fd();
  return ready > 0 && waits[0].revents != 0 ? InputWait::kInput : InputWait::kOtherSignal;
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

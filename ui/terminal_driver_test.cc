#include "ui/terminal_driver.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include "platform/termination.h"

namespace qat::ui {
namespace {

struct Case {
  const char* what;
  std::function<void(int keyboard)> happens;  // to the terminal, whose other end is given
  Key key;
  int signal;
};

// In a child: the driver on a pseudo-terminal of its own (curses takes the
// process's standard input and output), what happens, and its waiting read.
// Exits 0 when the read gave the key and the signal that the case expects.
[[noreturn]] void read_a_key(const Case& c) {
  alarm(30);  // a wait that never ends fails the test instead of hanging it
  int keyboard = -1;
  int terminal = -1;
  winsize size = {25, 80, 0, 0};
  if (openpty(&keyboard, &terminal, nullptr, nullptr, &size) != 0) _exit(90);
  dup2(terminal, STDIN_FILENO);
  dup2(terminal, STDOUT_FILENO);
  setenv("TERM", "xterm", 1);
  catch_termination_signals();
  std::unique_ptr<TerminalDriver> driver = TerminalDriver::start();
  if (!driver) _exit(91);
  c.happens(keyboard);
  const Key key = driver->read_key();
  _exit(key == c.key && termination_signal() == c.signal ? 0 : 1);
}

// A waiting read ends with what happened at the terminal or to the process:
// a key typed is that key; a termination signal ends the wait at once, also
// one that came before the wait began (after the kit's last look at
// termination_signal(), so that the wait must notice it itself: else a
// shutdown's SIGTERM would wait for a key nobody types); a closed terminal is
// a hang-up.
TEST(TerminalDriverTest, WaitingReadEndsWithAKeyASignalOrAHangUp) {
  const Case cases[] = {
      {"a key typed", [](int keyboard) { (void)!write(keyboard, "x", 1); }, Key::character('x'),
       0},
      {"SIGTERM before the wait", [](int) { raise(SIGTERM); }, Key::kNone, SIGTERM},
      {"the terminal closed", [](int keyboard) { close(keyboard); }, Key::kNone, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(read_a_key(c), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace qat::ui

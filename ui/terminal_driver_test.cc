#include "ui/terminal_driver.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/termination.h"

namespace qat::ui {
namespace {

struct Case {
  const char* what;
  std::function<void(int keyboard)> happens;  // to the terminal, whose other end is given
  Key key;
  int signal;
};

// In a child: makes a pseudo-terminal of 80 x 25 the process's standard
// input and output (curses takes those); its other end, where the keyboard
// types and the screen's bytes arrive.
int become_a_terminal() {
  alarm(30);  // a wait that never ends fails the test instead of hanging it
  int other_end = -1;
  int terminal = -1;
  winsize size = {25, 80, 0, 0};
  if (openpty(&other_end, &terminal, nullptr, nullptr, &size) != 0) _exit(90);
  dup2(terminal, STDIN_FILENO);
  dup2(terminal, STDOUT_FILENO);
  return other_end;
}

// In a child: the driver on a pseudo-terminal of its own, what happens, and
// its waiting read. Exits 0 when the read gave the key and the signal that
// the case expects.
[[noreturn]] void read_a_key(const Case& c) {
  const int keyboard = become_a_terminal();
  setenv("TERM", "xterm", 1);
  StopSource stop;
  const TerminationSignals signals(stop);
  std::unique_ptr<TerminalDriver> driver = TerminalDriver::start(stop);
  if (!driver) _exit(91);
  c.happens(keyboard);
  const Key key = driver->read_key();
  _exit(key == c.key && stop.token().reason() == c.signal ? 0 : 1);
}

// A waiting read ends with what happened at the terminal or to the process:
// a key typed is that key; a termination signal ends the wait at once, also
// one that came before the wait began (after the kit's last look at the
// stop, so that the wait must notice it itself: else a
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

// In a child: the driver on a pseudo-terminal under the locale and terminal
// type given draws a double box with a shade in it. Exits 0 when the bytes
// it wrote are what `written` accepts.
[[noreturn]] void draw_a_box(const char* lang, const char* term,
                             const std::function<bool(const std::string&)>& written) {
  const int screen_side = become_a_terminal();
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  setenv("LANG", lang, 1);
  setenv("TERM", term, 1);
  StopSource stop;
  std::unique_ptr<TerminalDriver> driver = TerminalDriver::start(stop);
  if (!driver) _exit(91);
  Screen screen;
  screen.fill(Cell{' ', 0x07});
  const uint8_t box[] = {0xC9, 0xCD, 0xBB, 0xB0};  // ╔═╗░
  for (int col = 0; col < 4; ++col) screen.at(1, col) = Cell{box[col], 0x4F};
  driver->show(screen, Cursor{});
  std::string bytes;
  char chunk[4096];
  pollfd ready = {screen_side, POLLIN, 0};
  while (poll(&ready, 1, 200) > 0) {
    const ssize_t got = read(screen_side, chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  if (written(bytes)) _exit(0);
  for (const char c : bytes) std::fprintf(stderr, "%02x ", static_cast<unsigned char>(c));
  _exit(1);
}

// Boxes are drawn in the terminal's own character set: UTF-8 where the
// locale says so, the terminal's line-drawing set where it is plain ASCII
// (no byte above 127 reaches a console that would show it as garbage).
TEST(TerminalDriverTest, BoxesAreDrawnInTheTerminalsCharacterSet) {
  const auto utf8_box = [](const std::string& bytes) {
    return bytes.find("\u2554\u2550\u2557\u2591") != std::string::npos;
  };
  // Plain ASCII, with the line-drawing set switched in by Shift Out (linux)
  // or ESC ( 0 (xterm): corners, line and shade as its letters l q k a.
  const auto line_drawing = [](const std::string& bytes) {
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const size_t box = bytes.find("lqka");
    return ascii && box != std::string::npos &&
           (bytes.rfind('\x0e', box) != std::string::npos ||
            bytes.rfind("\x1b(0", box) != std::string::npos);
  };
  const struct {
    const char* lang;
    const char* term;
    std::function<bool(const std::string&)> written;
  } cases[] = {
      {"C.UTF-8", "linux", utf8_box},
      {"C.UTF-8", "xterm", utf8_box},
      {"C", "linux", line_drawing},
      {"C", "xterm", line_drawing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.term);
    EXPECT_EXIT(draw_a_box(c.lang, c.term, c.written), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace qat::ui

// What shows the screen and reads the keyboard. Three drivers stand behind
// this interface:
//
//   TerminalDriver  a real terminal through ncursesw (terminal_driver.h)
//   HeadlessDriver  an in-memory screen and a script of keys, for tests
//   PlainDriver     no terminal: window text becomes lines on standard output
//
// The kit (ui.h) talks only to this interface.
#ifndef QAT_UI_DRIVER_H_
#define QAT_UI_DRIVER_H_

#include <string_view>

#include "ui/key.h"
#include "ui/screen.h"

namespace qat::ui {

class Driver {
 public:
  virtual ~Driver() = default;

  // Makes the screen and the cursor visible as they are.
  virtual void show(const Screen& screen, Cursor cursor) = 0;
  // Waits for the next key; Key::kNoInput when there is no keyboard.
  virtual Key read_key() = 0;
  // The next key if one is already waiting, else Key::kNone at once; never
  // waits. Used between steps of a long operation.
  virtual Key poll_key() = 0;
  // A line of window text completed (see Window::write). Only the plain
  // driver shows it; the others show the screen instead.
  virtual void text_line(std::string_view /*line*/) {}
  virtual void beep() {}
  // True when keys come from a user (or a test script).
  virtual bool interactive() const = 0;

  // Hand the real terminal to a child program and take it back; the kit
  // redraws the whole screen after resume().
  virtual void suspend() {}
  virtual void resume() {}
};

}  // namespace qat::ui

#endif  // QAT_UI_DRIVER_H_

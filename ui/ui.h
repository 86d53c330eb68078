// The text-mode kit: a stack of windows over the 80 x 25 screen, the
// keyboard, and the F1 help window, shown through one driver.
//
//   HeadlessDriver driver;                  // or TerminalDriver, PlainDriver
//   Ui ui(driver, stop);                    // stop: the run's StopToken
//   ui.set_fill_char(0xB0);
//   Window& desk = ui.open({0, 0, 24, 79}, Border::kNone, 0x01, 0x01);
//   ui.set_fill_char(' ');
//   ui.help().lookup = [&](uint16_t n) { return help_file.text(n).value_or(""); };
//   ...
//   Key k = ui.read_key();                  // F1 shows the help of help_topic()
//   if (ui.poll_key() == Key::kEsc) ...;    // between steps of a long job
//
// Windows are normally closed in the reverse order of opening; closing one
// that lies under others also works. Everything a closed window covered
// shows again exactly as it was, because the screen is composed from the
// windows in stack order.
//
// Drawing is cheap: the screen reaches the driver before each key is read,
// on refresh(), and otherwise at most about 25 times a second. Call
// refresh() before a long wait that reads no key.
#ifndef QAT_UI_UI_H_
#define QAT_UI_UI_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stop_token.h"
#include "ui/driver.h"
#include "ui/key.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace qat::ui {

// The F1 help window: where it opens, its colours, and where its texts come
// from (a help category or topic number gives a text).
struct HelpSettings {
  Rect place = {5, 3, 19, 76};
  uint8_t text_attr = 0x5E;
  uint8_t border_attr = 0x50;
  uint8_t title_attr = 0x5F;  // " Help " in the top border
  uint8_t keys_attr = 0x71;   // the key line in the bottom border
  std::function<std::string(uint16_t topic)> lookup;
  // A topic shown after every form field's own help (the editing keys); 0
  // for none.
  uint16_t form_keys_topic = 0;
};

class Ui {
 public:
  // `stop` ends the kit's waits (ending()); by default they never end so.
  explicit Ui(Driver& driver, StopToken stop = {});
  ~Ui();
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  // Opens a window on top of the others, its inside filled with the fill
  // character in the text colour. The reference stays valid until close().
  Window& open(Rect place, Border border, uint8_t border_attr, uint8_t text_attr);
  void close(Window& window);
  // The window on top, or nullptr when none is open.
  Window* active();
  // The character that fills windows opened from now on (initially a blank).
  void set_fill_char(uint8_t c) { fill_char_ = c; }

  // Shows the text cursor at the active window's cursor.
  void show_cursor(bool visible);

  // Shows the screen and waits for a key. F1 opens the help window for
  // help_topic() and then waits on; Key::kNoInput when there is no keyboard
  // or the run is ending.
  Key read_key();
  // Reads a key as it is, F1 included.
  Key read_raw_key();
  // The key the user typed while the program was busy, as it is (F1
  // included), or Key::kNone at once when none waits. Changes not yet shown
  // are shown first when the last refresh is older than the drawing interval,
  // so progress written between polls appears without costing a redraw per
  // poll.
  Key poll_key();
  // For a program that runs in a window, asked between its pieces of output:
  // whether Ctrl+C has been typed. The other keys typed meanwhile are kept,
  // in order, for the reads that follow.
  bool ctrl_c_typed();

  // Brings the driver's screen up to date.
  void refresh();
  // The screen as the windows make it now.
  const Screen& screen();
  Cursor cursor() const;
  void beep() { driver_.beep(); }
  bool interactive() const { return driver_.interactive(); }
  Driver& driver() { return driver_; }

  HelpSettings& help() { return help_; }
  // The help category or topic that F1 shows; menus and forms set it as the
  // highlighted entry or the current field changes.
  void set_help_topic(uint16_t topic) { help_topic_ = topic; }
  uint16_t help_topic() const { return help_topic_; }
  // Opens the help window for a topic, followed by a second one when given;
  // returns when the user leaves it.
  void show_help(uint16_t topic, uint16_t then_topic = 0);

  // Hands the real terminal to a child program; resume() takes it back and
  // draws the whole screen again.
  void suspend();
  void resume();

  // The run's stop was asked for (a termination signal): from now on
  // every wait returns at once, read_key() with Key::kNoInput as when there
  // is no keyboard and poll_key() with Key::kNone, so that menus, forms and
  // questions end and the program reaches the end of its session.
  bool ending() const;

 private:
  friend class Window;
  void touched();
  void refresh_if_due();
  Key take_typed_ahead();
  void emit_line(std::string_view line) { driver_.text_line(line); }
  void compose();

  Driver& driver_;
  const StopToken stop_;
  std::vector<std::unique_ptr<Window>> windows_;
  Screen screen_;
  bool dirty_ = true;          // the windows changed since the screen was composed
  bool driver_behind_ = true;  // the windows changed since the driver was shown the screen
  bool cursor_visible_ = false;
  uint8_t fill_char_ = ' ';
  HelpSettings help_;
  uint16_t help_topic_ = 0;
  std::chrono::steady_clock::time_point last_refresh_{};
  std::deque<Key> typed_ahead_;  // kept by ctrl_c_typed()
};

// Breaks a text into rows of at most `width` characters: at its newlines,
// and at blanks where a row would be too long (a longer word is cut).
std::vector<std::string> wrap_text(std::string_view text, int width);

}  // namespace qat::ui

#endif  // QAT_UI_UI_H_

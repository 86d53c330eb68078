// The driver for tests: the screen stays in memory and keys come from a
// script. Tests check the text and attributes of any cell.
//
//   HeadlessDriver driver;
//   driver.push(Key::kDown);
//   driver.push(chars("y"));
//   driver.push_action([&] { EXPECT_EQ(driver.screen().attr(7, 25), 0x70); });
//   driver.push(Key::kEsc);
//   Ui ui(driver);  ... run the menu ...
//
// An action runs when the kit asks for the key after it, so it sees the
// screen as the user would at that moment. When the script is used up every
// read gives Key::kNoInput, which ends every loop of the kit; a loop that
// kept reading regardless would abort the test run with a message rather
// than hang.
//
// Keys pushed with push() are typed when the kit waits for one, so
// poll_key() never sees them. A key pushed with push_typed_ahead() was typed
// while the program was busy: it waits, so poll_key() takes it when it is
// next in the script (actions before it do not run), and read_key() takes it
// like any other key.
//
//   driver.push_typed_ahead(Key::kEsc);     // Esc while files are added
//   driver.push(chars("y"));                // the answer to the question
#ifndef QAT_UI_HEADLESS_DRIVER_H_
#define QAT_UI_HEADLESS_DRIVER_H_

#include <deque>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "ui/driver.h"

namespace qat::ui {

class HeadlessDriver : public Driver {
 public:
  void push(Key key) { script_.emplace_back(key); }
  void push(const std::vector<Key>& keys);
  void push_typed_ahead(Key key) { script_.emplace_back(TypedAhead{key}); }
  void push_action(std::function<void()> action) { script_.emplace_back(std::move(action)); }

  // The screen and cursor as last shown.
  const Screen& screen() const { return screen_; }
  Cursor cursor() const { return cursor_; }
  // The lines of window text written so far (what the plain driver prints).
  const std::vector<std::string>& lines() const { return lines_; }
  int beeps() const { return beeps_; }
  // Keys and actions not used yet.
  size_t pending() const { return script_.size(); }

  void show(const Screen& screen, Cursor cursor) override;
  Key read_key() override;
  Key poll_key() override;
  void text_line(std::string_view line) override { lines_.emplace_back(line); }
  void beep() override { ++beeps_; }
  bool interactive() const override { return true; }

 private:
  struct TypedAhead {
    Key key;
  };
  std::deque<std::variant<Key, TypedAhead, std::function<void()>>> script_;
  Screen screen_;
  Cursor cursor_;
  std::vector<std::string> lines_;
  int beeps_ = 0;
  int starved_reads_ = 0;
};

}  // namespace qat::ui

#endif  // QAT_UI_HEADLESS_DRIVER_H_

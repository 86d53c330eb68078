/*
 * Keeps a stack of windows; the last one opened is active and drawn on top. Every change goes
 * through touched(), which marks the composed screen dirty and shows it at most once per refresh
 * interval. Key reads always refresh first and check the stop before and after waiting. Keys met
 * while polling for Ctrl+C are queued and handed out before the driver's. F1 from read_key opens a
 * help window.
 */
#include "ui/ui.h"

#include <algorithm>

namespace qat::ui {
namespace {

// A change within 40 ms of the last refresh leaves driver_behind_ set until a later refresh_if_due
// or key read shows it.
constexpr auto kRefreshInterval = std::chrono::milliseconds(40);

// Darkens the cells of a window's shadow: two columns to its right from one
// row below its top, and the row below it from two columns right of its left.
void cast_shadow(Screen& screen, const Window& w) {
  const auto darken = [&](int row, int col) {
    if (row >= 0 && row < kScreenRows && col >= 0 && col < kScreenCols) {
      screen.at(row, col).attr = w.shadow_attr();
    }
  };
  // For top 2, bottom 5, left 3, right 10, this darkens columns 11 and 12 on rows 3 to 6, then row
  // 6 from column 5 to 10. darken drops cells off screen.
  for (int r = w.top() + 1; r <= w.bottom() + 1; ++r) {
    darken(r, w.right() + 1);
    darken(r, w.right() + 2);
  }
  for (int c = w.left() + 2; c <= w.right(); ++c) darken(w.bottom() + 1, c);
}

}  // namespace

Ui::Ui(Driver& driver, StopToken stop) : driver_(driver), stop_(stop) {}

Ui::~Ui() {
  for (const auto& w : windows_) w->end_line();
}

Window& Ui::open(Rect place, Border border, uint8_t border_attr, uint8_t text_attr) {
  windows_.push_back(std::unique_ptr<Window>(
      new Window(*this, place, border, border_attr, text_attr, fill_char_)));
  touched();
  return *windows_.back();
}

void Ui::close(Window& window) {
  const auto it = std::find_if(windows_.begin(), windows_.end(),
                               [&](const auto& w) { return w.get() == &window; });
  // A window not in the stack is ignored.
  if (it == windows_.end()) return;
  (*it)->end_line();
  windows_.erase(it);
  touched();
}

Window* Ui::active() {
  return windows_.empty() ? nullptr : windows_.back().get();
}

void Ui::show_cursor(bool visible) {
  cursor_visible_ = visible;
  touched();
}

void Ui::touched() {
  dirty_ = true;
  driver_behind_ = true;
  refresh_if_due();
}

void Ui::refresh_if_due() {
  const auto now = std::chrono::steady_clock::now();
  if (driver_behind_ && now - last_refresh_ >= kRefreshInterval) refresh();
}

void Ui::compose() {
  screen_.fill(Cell{});
  // Windows are painted in stack order, so each covers earlier ones. A shadow darkens only what is
  // already painted.
  for (const auto& w : windows_) {
    if (w->has_shadow()) cast_shadow(screen_, *w);
    for (int r = 0; r < w->height(); ++r) {
      const int row = w->top() + r;
      if (row < 0 || row >= kScreenRows) continue;
      for (int c = 0; c < w->width(); ++c) {
        const int col = w->left() + c;
        if (col >= 0 && col < kScreenCols) screen_.at(row, col) = w->cell(r, c);
      }
    }
  }
  dirty_ = false;
}

const Screen& Ui::screen() {
  if (dirty_) compose();
  return screen_;
}

Cursor Ui::cursor() const {
  if (!cursor_visible_ || windows_.empty()) return Cursor{};
  const Window& w = *windows_.back();
  const int frame = w.frame();
  // Clamps a cursor past the last column back into the window.
  const int col = std::min(w.col(), w.cols() - 1);
  return Cursor{w.top() + frame + w.row(), w.left() + frame + col, true};
}

void Ui::refresh() {
  last_refresh_ = std::chrono::steady_clock::now();
  driver_.show(screen(), cursor());
  driver_behind_ = false;
}

Key Ui::read_raw_key() {
  for (;;) {
    // The stop is checked before and after the wait, so a key read as the stop arrives becomes
    // kNoInput.
    if (ending()) return Key::kNoInput;
    refresh();
    // The driver gives no key when a signal interrupted its wait; a key read
    // as the signal came no longer counts.
    const Key key = typed_ahead_.empty() ? driver_.read_key() : take_typed_ahead();
    if (ending()) return Key::kNoInput;
    if (key != Key::kNone) return key;
  }
}

Key Ui::poll_key() {
  if (ending()) return Key::kNone;
  refresh_if_due();
  return typed_ahead_.empty() ? driver_.poll_key() : take_typed_ahead();
}

bool Ui::ctrl_c_typed() {
  if (ending()) return false;
  refresh_if_due();
  // Drains pending keys and queues non-Ctrl+C keys so no typing is lost. It stops at the first
  // Ctrl+C, leaving later keys with the driver.
  for (Key key = driver_.poll_key(); key != Key::kNone; key = driver_.poll_key()) {
    if (key == Key::kCtrlC) return true;
    typed_ahead_.push_back(key);
  }
  return false;
}

Key Ui::take_typed_ahead() {
  const Key key = typed_ahead_.front();
  typed_ahead_.pop_front();
  return key;
}

bool Ui::ending() const {
  return stop_.stop_requested();
}

Key Ui::read_key() {
  for (;;) {
    const Key key = read_raw_key();
    if (key != Key::kF1) return key;
    // Help reads with read_raw_key, so F1 inside help does not open another help window.
    show_help(help_topic_);
  }
}

void Ui::suspend() {
  refresh();
  driver_.suspend();
}

void Ui::resume() {
  driver_.resume();
  refresh();
}

void Ui::show_help(uint16_t topic, uint16_t then_topic) {
  const HelpSettings& h = help_;
  Window& w = open(h.place, Border::kSingle, h.border_attr, h.text_attr);
  w.top_text(" Help ", Window::kCentred, h.title_attr);
  std::string text = h.lookup ? h.lookup(topic) : "";
  if (then_topic != 0 && h.lookup) text += "\n\n" + h.lookup(then_topic);
  const std::vector<std::string> lines = wrap_text(text, w.cols());
  const int page = w.rows();
  // For 30 lines and a 10-row page this is 20, the first line of the last full page.
  const int last_first = std::max(0, static_cast<int>(lines.size()) - page);
  w.bottom_text(last_first > 0 ? " \x18\x19 PgUp PgDn-Scroll  ESC-Exit " : " ESC-Exit ",
                Window::kCentred, h.keys_attr);
  const bool cursor_was_visible = cursor_visible_;
  show_cursor(false);
  int first = 0;
  for (;;) {
    w.clear();
    for (int r = 0; r < page && first + r < static_cast<int>(lines.size()); ++r) {
      w.write_at(r, 0, lines[first + r], h.text_attr);
    }
    const Key key = read_raw_key();
    // kNoInput closes help when the run is stopping or no terminal is attached.
    if (key == Key::kEsc || key == Key::kEnter || key == Key::kNoInput) break;
    if (key == Key::kUp) first = std::max(0, first - 1);
    if (key == Key::kDown) first = std::min(last_first, first + 1);
    if (key == Key::kPgUp) first = std::max(0, first - page);
    if (key == Key::kPgDn) first = std::min(last_first, first + page);
    if (key == Key::kHome) first = 0;
    if (key == Key::kEnd) first = last_first;
  }
  close(w);
  show_cursor(cursor_was_visible);
}

std::vector<std::string> wrap_text(std::string_view text, int width) {
  std::vector<std::string> rows;
  // A width below 1 gives no rows rather than looping forever.
  if (width < 1) return rows;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view paragraph = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // A CRLF line end counts as a plain newline.
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    do {
      std::string_view row = paragraph.substr(0, width);
      // Given "hello world" at width 8, the cut "hello wo" falls mid-word. It shortens to "hello",
      // and the leading blank of " world" is dropped. A word longer than the width is cut hard.
      if (paragraph.size() > row.size() && paragraph[row.size()] != ' ') {
        const size_t blank = row.find_last_of(' ');
        if (blank != std::string_view::npos && blank > 0) row = row.substr(0, blank);
      }
      paragraph.remove_prefix(row.size());
      if (!paragraph.empty() && paragraph.front() == ' ') paragraph.remove_prefix(1);
      rows.emplace_back(row);
    } while (!paragraph.empty());
  }
  return rows;
}

}  // namespace qat::ui

/*
 * Keeps each window as a row-major grid of cells that includes the border, so the Ui can compose
 * the screen from every window's cells. The constructor fills the grid and draws the border once.
 * The writing routines then place cells inside the border, move the cursor, wrap and scroll. Text
 * written on the current row is also collected in line_ and handed to the Ui as one trimmed line
 * whenever the row ends: on a newline, "\r", a cursor move, a clear or a centred line. Every
 * routine that changes cells ends in changed(), so the Ui recomposes before it next draws.
 */
#include "ui/window.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/text_format.h"
#include "ui/ui.h"

namespace qat::ui {
namespace {

struct BorderChars {
  uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
constexpr BorderChars kSingleChars = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr BorderChars kDoubleChars = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

}  // namespace

Window::Window(Ui& ui, Rect place, Border border, uint8_t border_attr, uint8_t attr, uint8_t fill)
    : ui_(ui),
      top_(place.top),
      left_(place.left),
      border_(border),
      border_attr_(border_attr),
      attr_(attr),
      fill_(fill) {
  // A bordered window of one row, such as top == bottom == 5, is grown to height 3 so that one
  // inside row remains.
  const int least = border == Border::kNone ? 1 : 3;  // room for one cell inside
  height_ = std::max(place.bottom - place.top + 1, least);
  width_ = std::max(place.right - place.left + 1, least);
  cells_.assign(height_ * width_, Cell{fill_, attr_});
  if (frame()) {
    draw_border_row(0);
    draw_border_row(height_ - 1);
    const BorderChars& b = border == Border::kSingle ? kSingleChars : kDoubleChars;
    for (int r = 1; r < height_ - 1; ++r) {
      cells_[r * width_] = Cell{b.vertical, border_attr_};
      cells_[r * width_ + width_ - 1] = Cell{b.vertical, border_attr_};
    }
  }
}

void Window::draw_border_row(int row) {
  const BorderChars& b = border_ == Border::kSingle ? kSingleChars : kDoubleChars;
  const bool is_top = row == 0;
  Cell* line = &cells_[row * width_];
  for (int c = 0; c < width_; ++c) line[c] = Cell{b.horizontal, border_attr_};
  line[0].ch = is_top ? b.top_left : b.bottom_left;
  line[width_ - 1].ch = is_top ? b.top_right : b.bottom_right;
}

void Window::move_to(int row, int col) {
  end_line();
  row_ = std::clamp(row, 0, rows() - 1);
  col_ = std::clamp(col, 0, cols() - 1);
  changed();
}

void Window::write(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case '\n':
        new_line();
        break;
      case '\r':
        end_line();
        col_ = 0;
        break;
      case '\t':
        // At least one blank is always written. From column 3 the loop writes blanks up to column
        // 8. It stops at the right edge without wrapping.
        do put_char(' ');
        while (col_ % 8 != 0 && col_ < cols());
        break;
      case '\b':
        // Only the cursor and the collected line go back; the cell keeps its character until the
        // next write covers it.
        if (col_ > 0) --col_;
        if (!line_.empty()) line_.pop_back();
        break;
      case '\a':
        break;
      default:
        put_char(c);
    }
  }
  changed();
}

void Window::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  if (!text.empty()) write(text);
}

void Window::put_char(uint8_t c) {
  // Wrapping is deferred, so a character that exactly fills the last row does not scroll until
  // another one follows.
  if (col_ >= cols()) new_line();
  inside(row_, col_) = Cell{c, attr_};
  ++col_;
  line_ += static_cast<char>(c);
}

void Window::new_line() {
  end_line();
  col_ = 0;
  if (row_ + 1 < rows()) {
    ++row_;
  } else {
    scroll_up(1);
  }
}

void Window::end_line() {
  // Rows holding only blanks give no line at all, so an empty row written between two texts never
  // reaches the driver.
  const size_t last = line_.find_last_not_of(' ');
  if (last != std::string::npos) ui_.emit_line(std::string_view(line_).substr(0, last + 1));
  line_.clear();
}

void Window::center_line(std::string_view text) {
  end_line();
  text = text.substr(0, cols());
  // For example, 9 characters in 72 inside columns start at (72 - 9) / 2 = 31. Text longer than
  // the row was cut above, so this write never wraps.
  col_ = (cols() - static_cast<int>(text.size())) / 2;
  write(text);
}

void Window::write_at(int row, int col, std::string_view text, uint8_t attr) {
  // Neither the cursor nor the collected line changes. Columns left of 0 are skipped but still
  // counted.
  if (row < 0 || row >= rows()) return;
  for (char ch : text) {
    if (col >= cols()) break;
    if (col >= 0) inside(row, col) = Cell{static_cast<uint8_t>(ch), attr};
    ++col;
  }
  changed();
}

void Window::clear() {
  end_line();
  for (int r = 0; r < rows(); ++r) {
    for (int c = 0; c < cols(); ++c) inside(r, c) = Cell{fill_, attr_};
  }
  row_ = col_ = 0;
  changed();
}

void Window::clear_to_end_of_row() {
  end_line();
  for (int c = col_; c < cols(); ++c) inside(row_, c) = Cell{fill_, attr_};
  changed();
}

void Window::scroll_up(int lines) {
  // Rows are copied from below, top row first, so each source row is read before it is
  // overwritten. A count equal to rows() clears the whole inside.
  lines = std::clamp(lines, 0, rows());
  for (int r = 0; r < rows(); ++r) {
    for (int c = 0; c < cols(); ++c) {
      inside(r, c) = r + lines < rows() ? inside(r + lines, c) : Cell{fill_, attr_};
    }
  }
  changed();
}

void Window::border_text(int row, std::string_view text, int col, uint8_t attr) {
  if (!frame()) return;
  const int room = width_ - 2;  // between the corners
  text = text.substr(0, room);
  const int length = static_cast<int>(text.size());
  // For example, 7 characters between 72 columns give 1 + 65 / 2 = 33, counted from the left
  // corner.
  if (col == kCentred) col = 1 + (room - length) / 2;
  for (int i = 0; i < length; ++i) {
    const int c = col + i;
    // Columns outside 1..room are skipped, so neither corner is ever overwritten.
    if (c >= 1 && c <= room) cells_[row * width_ + c] = Cell{static_cast<uint8_t>(text[i]), attr};
  }
  changed();
}

void Window::top_text(std::string_view text, int col, uint8_t attr) {
  border_text(0, text, col, attr);
}

void Window::bottom_text(std::string_view text, int col, uint8_t attr) {
  border_text(height_ - 1, text, col, attr);
}

void Window::redraw_bottom_border() {
  if (!frame()) return;
  // Only the bottom row is redrawn; the side lines are left as they are.
  draw_border_row(height_ - 1);
  changed();
}

void Window::shadow(uint8_t attr) {
  // Only the shadow's settings are stored; the Ui applies the attribute when it composes the
  // screen.
  has_shadow_ = true;
  shadow_attr_ = attr;
  changed();
}

void Window::changed() {
  ui_.touched();
}

}  // namespace qat::ui

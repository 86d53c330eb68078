// A window of the kit: a rectangle of the screen with an optional single or
// double border, a text colour, a text cursor and an optional drop shadow.
// Windows are opened and closed through the Ui (ui.h), which keeps them in a
// stack; what a window covers comes back unchanged when it is closed.
//
//   Window& w = ui.open({11, 3, 14, 76}, Border::kDouble, 0x40, 0x4F);
//   w.top_text(" ERROR ", Window::kCentred, 0xCE);
//   w.shadow();
//   w.center_line(text);          // centred on the cursor's row
//   w.write("\n");
//   w.print("%d files\n", n);     // printf-style, wraps and scrolls
//   w.write_at(0, 70, "Mem: 512K", 0x71);   // the cursor stays where it was
//   ui.close(w);
//
// Rows and columns given to a window's writing routines count inside the
// border from 0; columns given for border texts count from the window's left
// edge (the corner is column 0).
#ifndef QAT_UI_WINDOW_H_
#define QAT_UI_WINDOW_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/screen.h"

namespace qat::ui {

class Ui;

enum class Border : uint8_t { kNone, kSingle, kDouble };

// Where a window lies on the screen, its border included: screen rows and
// columns from 0.
struct Rect {
  int top, left, bottom, right;
};

class Window {
 public:
  static constexpr int kCentred = -1;
  static constexpr uint8_t kShadowAttr = 0x08;

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The outer rectangle, border included, in screen coordinates.
  int top() const { return top_; }
  int left() const { return left_; }
  int bottom() const { return top_ + height_ - 1; }
  int right() const { return left_ + width_ - 1; }
  int width() const { return width_; }
  // The inside of the border (the whole window when it has none).
  int rows() const { return height_ - 2 * frame(); }
  int cols() const { return width_ - 2 * frame(); }

  uint8_t attr() const { return attr_; }
  void set_attr(uint8_t attr) { attr_ = attr; }

  int row() const { return row_; }
  int col() const { return col_; }
  // Moves the text cursor; clipped to the inside.
  void move_to(int row, int col);

  // Writes at the cursor in the text colour: "\n" goes to the start of the
  // next row and "\r" to the start of this one, "\t" to the next multiple of
  // 8, "\b" one column back; a full row wraps, and writing below the last row
  // scrolls the inside up. Other bytes are code page 437 characters.
  void write(std::string_view text);
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the text centred on the cursor's row (clipped to the inside) and
  // leaves the cursor just after it.
  void center_line(std::string_view text);
  // Writes at (row, col) in the given colour, clipped, without moving the cursor.
  void write_at(int row, int col, std::string_view text, uint8_t attr);

  // Fills the inside with the fill character in the text colour; cursor home.
  void clear();
  // Fills from the cursor to the end of its row.
  void clear_to_end_of_row();
  // Moves the inside up by `lines`, filling the rows that come free.
  void scroll_up(int lines = 1);

  // Text in the top or bottom border at a column (or kCentred), clipped to
  // the space between the corners. No effect without a border.
  void top_text(std::string_view text, int col, uint8_t attr);
  void bottom_text(std::string_view text, int col, uint8_t attr);
  // Draws the bottom border line afresh, removing what was written into it.
  void redraw_bottom_border();

  // Gives the window a drop shadow: the two columns to its right and the row
  // below it, offset by one row and two columns, keep their characters and
  // take the attribute.
  void shadow(uint8_t attr = kShadowAttr);
  bool has_shadow() const { return has_shadow_; }
  uint8_t shadow_attr() const { return shadow_attr_; }

  // A cell of the window, border included, by window-relative position.
  const Cell& cell(int row, int col) const { return cells_[row * width_ + col]; }
  int height() const { return height_; }

 private:
  friend class Ui;
  Window(Ui& ui, Rect place, Border border, uint8_t border_attr, uint8_t attr, uint8_t fill);

  int frame() const { return border_ == Border::kNone ? 0 : 1; }
  Cell& inside(int row, int col) { return cells_[(row + frame()) * width_ + col + frame()]; }
  void draw_border_row(int row);
  void border_text(int row, std::string_view text, int col, uint8_t attr);
  void put_char(uint8_t c);
  void new_line();
  // Hands the text written on the current row to the driver as a line.
  void end_line();
  void changed();

  Ui& ui_;
  int top_, left_, height_, width_;
  Border border_;
  uint8_t border_attr_;
  uint8_t attr_;
  uint8_t fill_;
  int row_ = 0;
  int col_ = 0;  // may equal cols(): the next character wraps
  bool has_shadow_ = false;
  uint8_t shadow_attr_ = kShadowAttr;
  std::vector<Cell> cells_;
  std::string line_;  // text written on the current row, for the plain driver
};

}  // namespace qat::ui

#endif  // QAT_UI_WINDOW_H_

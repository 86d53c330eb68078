// The 80 x 25 text screen: code page 437 characters with attribute bytes,
// as a PC's colour text mode holds them.
//
// An attribute byte has the foreground colour in bits 0-3, the background
// colour in bits 4-6 and blink in bit 7: 0x1E is yellow on blue, 0xCE
// blinking yellow on red. Rows and columns count from 0.
//
//   Screen s;
//   s.at(0, 0) = Cell{'A', 0x1E};
//   s.text(0, 0, 1) == "A";  s.attr(0, 0) == 0x1E;
#ifndef QAT_UI_SCREEN_H_
#define QAT_UI_SCREEN_H_

#include <array>
#include <cstdint>
#include <string>

namespace qat::ui {

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(Cell, Cell) = default;
};

// Where the text cursor is shown; hidden unless visible.
struct Cursor {
  int row = 0;
  int col = 0;
  bool visible = false;
  friend bool operator==(Cursor, Cursor) = default;
};

class Screen {
 public:
  Cell& at(int row, int col) { return cells_[row * kScreenCols + col]; }
  const Cell& at(int row, int col) const { return cells_[row * kScreenCols + col]; }
  uint8_t attr(int row, int col) const { return at(row, col).attr; }

  // The characters of `length` cells from (row, col), clipped at the row's end.
  std::string text(int row, int col, int length) const;
  // A whole row, trailing blanks removed.
  std::string row_text(int row) const;

  void fill(Cell cell) { cells_.fill(cell); }
  friend bool operator==(const Screen&, const Screen&) = default;

 private:
  std::array<Cell, kScreenRows * kScreenCols> cells_{};
};

}  // namespace qat::ui

#endif  // QAT_UI_SCREEN_H_

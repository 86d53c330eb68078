// Test doubles of the template tests: a grid of character and attribute
// cells with a cursor, and a reporter that keeps what it is told.
#ifndef QAT_MANAGER_TEMPLATES_TEMPLATE_TEST_SUPPORT_H_
#define QAT_MANAGER_TEMPLATES_TEMPLATE_TEST_SUPPORT_H_

#include <algorithm>
#include <string>
#include <vector>

#include "manager/session/engine_context.h"
#include "manager/templates/at_variables.h"

namespace qat {

// Writes wrap at the last column; a row past the last stays on the last.
class GridWindow : public TextWindow {
 public:
  struct Cell {
    char ch = ' ';
    uint8_t attr = 0;
  };

  GridWindow(int rows, int cols) : rows_(rows), cols_(cols), cells_(rows * cols) {}

  void write(std::string_view text) override {
    for (char c : text) {
      if (c == '\n') {
        next_row();
        continue;
      }
      if (col_ == cols_) next_row();
      cells_[row_ * cols_ + col_] = {c, attr_};
      ++col_;
    }
  }
  void set_attr(uint8_t attr) override { attr_ = attr; }
  int row() const override { return row_; }
  int col() const override { return col_; }
  void move_to(int row, int col) override {
    row_ = std::clamp(row, 0, rows_ - 1);
    col_ = std::clamp(col, 0, cols_ - 1);
  }

  const Cell& at(int row, int col) const { return cells_[row * cols_ + col]; }
  // The characters of a row from a column, trailing blanks dropped.
  std::string text(int row, int col = 0) const {
    std::string s;
    for (int c = col; c < cols_; ++c) s += at(row, c).ch;
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

 private:
  void next_row() {
    col_ = 0;
    row_ = std::min(row_ + 1, rows_ - 1);
  }

  int rows_, cols_;
  std::vector<Cell> cells_;
  uint8_t attr_ = 0x07;
  int row_ = 0;
  int col_ = 0;
};

class RecordingReporter : public ProblemReporter {
 public:
  std::vector<std::string> problems;  // "W: text" or "E: text"

  StopToken stop() const override { return {}; }

 protected:
  void problem(ProblemKind kind, const char* text, bool) override {
    problems.push_back(std::string(kind == kWarning ? "W: " : "E: ") + text);
  }
  void log_text(std::string_view) override {}
};

}  // namespace qat

#endif  // QAT_MANAGER_TEMPLATES_TEMPLATE_TEST_SUPPORT_H_

/*
 * Reads characters back out of the cell grid. A requested span is clipped at the row's end.
 */
#include "ui/screen.h"

#include <algorithm>

namespace qat::ui {

std::string Screen::text(int row, int col, int length) const {
  std::string out;
  const int end = std::min(col + length, kScreenCols);
  for (int c = col; c < end; ++c) out += static_cast<char>(at(row, c).ch);
  return out;
}

std::string Screen::row_text(int row) const {
  std::string out = text(row, 0, kScreenCols);
  // On an all-blank row, find_last_not_of gives npos and npos + 1 wraps to 0, so the whole row is
  // erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

}  // namespace qat::ui

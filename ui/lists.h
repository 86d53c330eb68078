// Pick lists and the tagging list: rows of text in a window, one of them
// under a selection bar that Up, Down, PgUp, PgDn, Home and End move.
//
//   ListWindow look{{8, 19, 19, 60}, 0x70, 0x71, 0x20, 0x74, 0x0200,
//                   [&](Window& w) { w.shadow(); }};
//   int slot = pick_list(ui, look, rows);        // Enter: the row, Esc: -1
//
//   auto tags = tag_list(ui, look, rows);        // Space tags or untags the
//   if (tags) for (int i : *tags) ...            // row under the bar and moves
//                                                // on; Enter: the tagged rows
//                                                // in order; Esc: nullopt
//
// The window (single border) is opened for the list and closed before the
// call returns. In the tagging list column 0 holds the tag mark (a check
// mark) and the text starts in column 1; tagged rows show in the tag colour.
#ifndef QAT_UI_LISTS_H_
#define QAT_UI_LISTS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace qat::ui {

struct ListWindow {
  Rect place;
  uint8_t border_attr;
  uint8_t text_attr;
  uint8_t bar_attr;
  uint8_t tag_attr;                        // tagged rows (tagging list)
  uint16_t help;                           // the help topic F1 shows
  std::function<void(Window&)> open_hook;  // titles, key line, shadow
};

// The chosen row's index, or -1 when the list was left with Esc (or there
// were no keys); `start` is the row under the bar at first.
int pick_list(Ui& ui, const ListWindow& look, const std::vector<std::string>& rows, int start = 0);

std::optional<std::vector<int>> tag_list(Ui& ui, const ListWindow& look,
                                         const std::vector<std::string>& rows);

}  // namespace qat::ui

#endif  // QAT_UI_LISTS_H_

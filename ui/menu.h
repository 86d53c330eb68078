// Vertical menus built from static definitions.
//
//   Menu menu{{6, 24, 22, 55}, {0x10, 0x1B, 0x1B, 0x1E, 0x13, 0x70}, nullptr,
//             {{"A - General options", 'A', 1, [&] { general_options(); }},
//              {"B - File directories", 'B', 1, [&] { directories(); }}}};
//   run_menu(ui, menu);   // returns when the user presses Esc
//
// The window has a single-line border; entry i sits on inside row i, the
// selection bar spans the inside width and the text starts 2 columns into
// it. The quick-key letter is shown in its colour where it first occurs in
// the text. Up and Down move the bar, wrapping round; Enter runs the entry
// under the bar; a quick-key letter in either case moves the bar to the next
// entry with that letter (searching on from the bar, wrapping round) and
// runs it; F1 shows the help of the entry's category; Esc leaves. After an
// operation returns the menu is as it was, the bar on the same entry.
#ifndef QAT_UI_MENU_H_
#define QAT_UI_MENU_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace qat::ui {

struct MenuColours {
  uint8_t border;
  uint8_t window;
  uint8_t text;
  uint8_t quick_key;
  uint8_t unavailable;
  uint8_t bar;
};

struct MenuEntry {
  std::string text;
  char quick_key;
  uint16_t help;  // the help category F1 shows
  std::function<void()> operation;
  bool available = true;  // shown in the unavailable colour and not run when false
};

struct Menu {
  Rect place;  // the window
  MenuColours colours;
  std::function<void()> open_hook;  // runs once the window is open (a shadow, say)
  std::vector<MenuEntry> entries;
};

void run_menu(Ui& ui, const Menu& menu);

}  // namespace qat::ui

#endif  // QAT_UI_MENU_H_

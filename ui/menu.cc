/*
 * Runs a menu window: draw_entry paints one entry's whole row, and run_menu draws every entry with
 * the bar on the first, then reads keys until Esc or the end of input, redrawing only the two rows
 * the bar leaves and reaches. Operations run while the menu window is still open.
 */
#include "ui/menu.h"

#include <cctype>
#include <string>

namespace qat::ui {
namespace {

void draw_entry(Window& w, const Menu& menu, int index, bool selected) {
  const MenuEntry& entry = menu.entries[index];
  const MenuColours& colours = menu.colours;
  const uint8_t text_attr = selected           ? colours.bar
                            : !entry.available ? colours.unavailable
                                               : colours.text;
  w.write_at(index, 0, std::string(w.cols(), ' '), selected ? colours.bar : colours.window);
  w.write_at(index, 2, entry.text, text_attr);
  // find is case-sensitive and takes the first occurrence; when the letter is not in the text, no
  // letter is highlighted.
  const size_t quick = entry.text.find(entry.quick_key);
  if (!selected && entry.available && quick != std::string::npos) {
    w.write_at(index, 2 + static_cast<int>(quick), std::string(1, entry.quick_key),
               colours.quick_key);
  }
}

bool same_letter(char a, uint8_t b) {
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(b);
}

}  // namespace

void run_menu(Ui& ui, const Menu& menu) {
  Window& w = ui.open(menu.place, Border::kSingle, menu.colours.border, menu.colours.window);
  if (menu.open_hook) menu.open_hook();
  const int count = static_cast<int>(menu.entries.size());
  for (int i = 0; i < count; ++i) draw_entry(w, menu, i, i == 0);

  int current = 0;
  const auto move_bar = [&](int to) {
    draw_entry(w, menu, current, false);
    current = to;
    draw_entry(w, menu, current, true);
  };
  const auto run = [&] {
    const MenuEntry& entry = menu.entries[current];
    // Unavailable entries and entries without an operation do nothing, whether reached by Enter or
    // by their quick key.
    if (entry.available && entry.operation) entry.operation();
  };
  for (;;) {
    // Hidden again on every pass, after any operation that ran.
    ui.show_cursor(false);
    if (count > 0) ui.set_help_topic(menu.entries[current].help);
    const Key key = ui.read_key();
    if (key == Key::kEsc || key == Key::kNoInput) break;
    if (count == 0) continue;
    if (key == Key::kDown) {
      move_bar((current + 1) % count);
    } else if (key == Key::kUp) {
      // Adding count keeps the value non-negative: with 15 entries, Up from 0 gives 14.
      move_bar((current + count - 1) % count);
    } else if (key == Key::kEnter) {
      run();
    } else if (key.is_char()) {
      // Steps 1 to count search from the entry after the bar round to the bar's own entry last;
      // with Alpha, Beta, Again and the bar on Alpha, 'a' finds Again; a letter no entry has
      // changes nothing.
      for (int step = 1; step <= count; ++step) {
        const int i = (current + step) % count;
        if (same_letter(menu.entries[i].quick_key, key.ch)) {
          move_bar(i);
          run();
          break;
        }
      }
    }
  }
  ui.close(w);
}

}  // namespace qat::ui

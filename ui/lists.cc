/*
 * One ListRun serves both lists: run() opens the window, redraws every row on each pass, reads
 * keys until Enter, Esc or the end of input, and closes the window again. pick_list returns
 * run()'s index; tag_list uses it only to tell Enter from Esc and returns the tagged indices
 * instead. The ListRun keeps references to the Ui, the look and the rows, so all three must
 * outlive the call.
 */
#include "ui/lists.h"

#include <algorithm>

namespace qat::ui {
namespace {

// Written over column 0 of each tagged row; the tagging list keeps that column free by starting
// the text in column 1.
constexpr uint8_t kTagMark = 0xFB;  // a check mark

class ListRun {
 public:
  ListRun(Ui& ui, const ListWindow& look, const std::vector<std::string>& rows, bool tagging)
      : ui_(ui), look_(look), rows_(rows), tagging_(tagging), tags_(rows.size(), false) {}

  // The row chosen with Enter, or -1 for Esc.
  int run(int start) {
    Window& w = ui_.open(look_.place, Border::kSingle, look_.border_attr, look_.text_attr);
    if (look_.open_hook) look_.open_hook(w);
    const int count = static_cast<int>(rows_.size());
    const int page = w.rows();
    current_ = std::clamp(start, 0, std::max(count - 1, 0));
    int chosen = -1;
    ui_.show_cursor(false);
    for (;;) {
      // Scrolls only as far as needed to keep the bar on screen: with 10 rows a page and the bar
      // on index 12, first_ rises to at least 3, so indices 3 to 12 show.
      first_ = std::clamp(first_, std::max(current_ - page + 1, 0), current_);
      draw(w);
      ui_.set_help_topic(look_.help);
      const Key key = ui_.read_key();
      if (key == Key::kEsc || key == Key::kNoInput) break;
      // With no rows Enter is ignored too, so an empty list ends only with Esc or the end of
      // input, always giving -1.
      if (count == 0) continue;
      if (key == Key::kEnter) {
        chosen = current_;
        break;
      }
      // Moves stop at the first and last row; unlike the menus, nothing wraps round.
      if (key == Key::kUp) current_ = std::max(current_ - 1, 0);
      if (key == Key::kDown) current_ = std::min(current_ + 1, count - 1);
      if (key == Key::kPgUp) current_ = std::max(current_ - page, 0);
      if (key == Key::kPgDn) current_ = std::min(current_ + page, count - 1);
      if (key == Key::kHome) current_ = 0;
      if (key == Key::kEnd) current_ = count - 1;
      if (tagging_ && key == Key::character(' ')) {
        tags_[current_] = !tags_[current_];
        // The bar moves on after a toggle but stays put on the last row.
        current_ = std::min(current_ + 1, count - 1);
      }
    }
    ui_.close(w);
    return chosen;
  }

  std::vector<int> tagged() const {
    std::vector<int> out;
    for (size_t i = 0; i < tags_.size(); ++i) {
      if (tags_[i]) out.push_back(static_cast<int>(i));
    }
    return out;
  }

 private:
  void draw(Window& w) {
    const int text_col = tagging_ ? 1 : 0;
    for (int r = 0; r < w.rows(); ++r) {
      const int i = first_ + r;
      std::string line(w.cols(), ' ');
      uint8_t attr = look_.text_attr;
      if (i < static_cast<int>(rows_.size())) {
        line.replace(text_col, std::string::npos, rows_[i].substr(0, w.cols() - text_col));
        line.resize(w.cols(), ' ');
        if (tags_[i]) {
          line[0] = static_cast<char>(kTagMark);
          attr = look_.tag_attr;
        }
        // The bar colour wins over the tag colour on the row under it.
        if (i == current_) attr = look_.bar_attr;
      }
      w.write_at(r, 0, line, attr);
    }
  }

  Ui& ui_;
  const ListWindow& look_;
  const std::vector<std::string>& rows_;
  bool tagging_;
  std::vector<bool> tags_;
  int current_ = 0;
  int first_ = 0;
};

}  // namespace

int pick_list(Ui& ui, const ListWindow& look, const std::vector<std::string>& rows, int start) {
  return ListRun(ui, look, rows, false).run(start);
}

std::optional<std::vector<int>> tag_list(Ui& ui, const ListWindow& look,
                                         const std::vector<std::string>& rows) {
  ListRun list(ui, look, rows, true);
  // Leaving with Esc or at the end of input drops any tags made.
  if (list.run(0) < 0) return std::nullopt;
  return list.tagged();
}

}  // namespace qat::ui

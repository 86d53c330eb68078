#include "ui/form.h"

#include <algorithm>
#include <cstring>

#include "ui/picture.h"

namespace qat::ui {
namespace {

class FormRun {
 public:
  FormRun(Ui& ui, Window& window, const Form& form) : ui_(ui), w_(window), form_(form) {
    for (const Field& field : form.fields) {
      std::vector<std::string> positions = picture_positions(field.picture);
      const size_t room = field.buffer.empty() ? 0 : field.buffer.size() - 1;
      positions.resize(std::min(positions.size(), room));
      const size_t length = strnlen(field.buffer.data(), positions.size());
      copies_.emplace_back(field.buffer.data(), length);
      positions_.push_back(std::move(positions));
    }
  }

  FormResult run() {
    for (size_t i = 0; i < form_.fields.size(); ++i) {
      const Field& field = form_.fields[i];
      w_.write_at(field.prompt_row, field.prompt_col, field.prompt, form_.colours.prompt);
      draw_field(i, false);
    }
    const int count = static_cast<int>(form_.fields.size());
    if (count > 0) enter_field(0);
    ui_.show_cursor(count > 0);
    FormResult result = FormResult::kAbandoned;
    for (;;) {
      if (count > 0) place_cursor();
      Key key = ui_.read_raw_key();
      if (form_.key_hook) key = form_.key_hook(key);
      if (key == Key::kCtrlEnter || key == Key::kF10) {
        commit();
        result = FormResult::kAccepted;
        break;
      }
      if (key == Key::kEsc || key == Key::kNoInput) break;
      if (key == Key::kF1) {
        ui_.show_help(count > 0 ? form_.fields[current_].help : ui_.help_topic());
        continue;
      }
      if (count == 0) continue;
      if (key == Key::kTab || key == Key::kEnter || key == Key::kDown) {
        move_to_field((current_ + 1) % count);
      } else if (key == Key::kShiftTab || key == Key::kUp) {
        move_to_field((current_ + count - 1) % count);
      } else {
        edit(key);
      }
    }
    ui_.show_cursor(false);
    return result;
  }

 private:
  int width(size_t i) const { return static_cast<int>(positions_[i].size()); }

  void draw_field(size_t i, bool current) {
    const Field& field = form_.fields[i];
    std::string shown = copies_[i];
    shown.resize(width(i), ' ');
    w_.write_at(field.row, field.col, shown, current ? form_.colours.current : form_.colours.field);
  }

  void enter_field(int i) {
    current_ = i;
    pos_ = 0;
    draw_field(i, true);
    const Field& field = form_.fields[i];
    ui_.set_help_topic(field.help);
    if (field.on_enter) field.on_enter(copies_[i]);
  }

  void move_to_field(int i) {
    draw_field(current_, false);
    enter_field(i);
  }

  void place_cursor() {
    const Field& field = form_.fields[current_];
    w_.move_to(field.row, field.col + std::min(pos_, std::max(width(current_) - 1, 0)));
  }

  void edit(Key key) {
    std::string& text = copies_[current_];
    const int last = width(current_) - 1;
    if (last < 0) return;
    const Field& field = form_.fields[current_];
    switch (key.code) {
      case Key::kChar: {
        const uint8_t c = picture_accept(positions_[current_][pos_], key.ch, field.upper_case);
        if (c == 0) {
          ui_.beep();
          return;
        }
        if (text.size() < static_cast<size_t>(pos_)) text.resize(pos_, ' ');
        if (insert_) {
          text.insert(text.begin() + pos_, static_cast<char>(c));
          if (text.size() > positions_[current_].size()) text.resize(positions_[current_].size());
        } else if (static_cast<size_t>(pos_) < text.size()) {
          text[pos_] = static_cast<char>(c);
        } else {
          text += static_cast<char>(c);
        }
        pos_ = std::min(pos_ + 1, last);
        break;
      }
      case Key::kBackspace:
        if (pos_ == 0) return;
        --pos_;
        if (static_cast<size_t>(pos_) < text.size()) text.erase(pos_, 1);
        break;
      case Key::kDelete:
        if (static_cast<size_t>(pos_) < text.size()) text.erase(pos_, 1);
        break;
      case Key::kLeft:
        pos_ = std::max(pos_ - 1, 0);
        break;
      case Key::kRight:
        pos_ = std::min(pos_ + 1, last);
        break;
      case Key::kHome:
        pos_ = 0;
        break;
      case Key::kEnd:
        pos_ = std::min(static_cast<int>(text.size()), last);
        break;
      case Key::kInsert:
        insert_ = !insert_;
        break;
      default:
        return;
    }
    draw_field(current_, true);
  }

  // Copies every working copy into its buffer: the text without trailing
  // blanks, a NUL, and zeros to the end of the buffer.
  void commit() {
    for (size_t i = 0; i < form_.fields.size(); ++i) {
      const std::span<char> buffer = form_.fields[i].buffer;
      if (buffer.empty()) continue;
      std::string text = copies_[i];
      text.erase(text.find_last_not_of(' ') + 1);
      std::fill(buffer.begin(), buffer.end(), '\0');
      std::copy(text.begin(), text.end(), buffer.begin());
    }
  }

  Ui& ui_;
  Window& w_;
  const Form& form_;
  std::vector<std::vector<std::string>> positions_;
  std::vector<std::string> copies_;
  int current_ = 0;
  int pos_ = 0;
  bool insert_ = false;
};

}  // namespace

FormResult run_form(Ui& ui, Window& window, const Form& form) {
  return FormRun(ui, window, form).run();
}

}  // namespace qat::ui

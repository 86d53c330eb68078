#include "ui/form.h"

#include <algorithm>
#include <cstring>
#include <optional>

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
      edited_.push_back(false);
      positions_.push_back(std::move(positions));
    }
  }

  const std::vector<bool>& edited() const { return edited_; }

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
        ui_.show_help(count > 0 ? form_.fields[current_].help : ui_.help_topic(),
                      ui_.help().form_keys_topic);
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
    fresh_ = true;
    draw_field(i, true);
    const Field& field = form_.fields[i];
    ui_.set_help_topic(field.help);
    if (field.on_enter) field.on_enter(copies_[i]);
  }

  void move_to_field(int i) {
    draw_field(current_, false);
    enter_field(i);
  }

  // The cursor stands on the character it would overwrite; after the last
  // position of a full field it stands just right of the field.
  void place_cursor() {
    const Field& field = form_.fields[current_];
    w_.move_to(field.row, field.col + pos_);
  }

  // True when every character of the text from `from` on is one its
  // position accepts as it is.
  bool fits(size_t i, const std::string& text, size_t from) const {
    for (size_t p = from; p < text.size(); ++p) {
      const auto c = static_cast<uint8_t>(text[p]);
      if (p >= positions_[i].size() || picture_accept(positions_[i][p], c, false) != c) {
        return false;
      }
    }
    return true;
  }

  // The text the key makes and where the cursor goes then; nullopt when the
  // key changes nothing that should be (a refused character, a full field).
  struct Edit {
    std::string text;
    int pos;
  };
  std::optional<Edit> edited(Key key) const {
    const std::string& text = copies_[current_];
    const int length = static_cast<int>(text.size());
    const Field& field = form_.fields[current_];
    switch (key.code) {
      case Key::kChar: {
        // The first character typed in a field replaces its text.
        Edit e{fresh_ ? std::string() : text, fresh_ ? 0 : pos_};
        if (e.pos >= width(current_)) return std::nullopt;
        const uint8_t c = picture_accept(positions_[current_][e.pos], key.ch, field.upper_case);
        if (c == 0) return std::nullopt;
        if (insert_ || e.pos == static_cast<int>(e.text.size())) {
          if (static_cast<int>(e.text.size()) >= width(current_)) return std::nullopt;
          e.text.insert(e.text.begin() + e.pos, static_cast<char>(c));
          if (!fits(current_, e.text, e.pos + 1)) return std::nullopt;
        } else {
          e.text[e.pos] = static_cast<char>(c);
        }
        ++e.pos;
        return e;
      }
      case Key::kBackspace:
      case Key::kDelete: {
        const int at = key == Key::kBackspace ? pos_ - 1 : pos_;
        if (at < 0 || at >= length) return Edit{text, pos_};
        Edit e{text, at};
        e.text.erase(at, 1);
        if (!fits(current_, e.text, at)) return std::nullopt;
        return e;
      }
      case Key::kCtrlY:
        return Edit{std::string(), 0};
      case Key::kLeft:
        return Edit{text, std::max(pos_ - 1, 0)};
      case Key::kRight:
        return Edit{text, std::min(pos_ + 1, length)};
      case Key::kHome:
        return Edit{text, 0};
      case Key::kEnd:
        return Edit{text, length};
      case Key::kInsert:
        return Edit{text, pos_};
      default:
        return std::nullopt;
    }
  }

  // Editing keys. The cursor moves over the text and one position past
  // its end, never further, so no character is ever stored that the
  // picture refuses; a key that would break the picture or overfill the
  // field beeps and changes nothing.
  void edit(Key key) {
    if (width(current_) == 0) return;
    const std::optional<Edit> e = edited(key);
    if (!e) {
      if (key.is_char() || key == Key::kBackspace || key == Key::kDelete) ui_.beep();
      return;
    }
    fresh_ = false;
    if (key == Key::kInsert) insert_ = !insert_;
    if (key.is_char() || key == Key::kBackspace || key == Key::kDelete || key == Key::kCtrlY) {
      edited_[current_] = true;
    }
    copies_[current_] = e->text;
    pos_ = e->pos;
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
  std::vector<bool> edited_;
  int current_ = 0;
  int pos_ = 0;         // from 0 to the length of the text
  bool fresh_ = false;  // no key has edited the field since the cursor entered it
  bool insert_ = false;
};

}  // namespace

FormResult run_form(Ui& ui, Window& window, const Form& form, std::vector<bool>* edited) {
  FormRun run(ui, window, form);
  const FormResult result = run.run();
  if (edited != nullptr) *edited = run.edited();
  return result;
}

}  // namespace qat::ui

// Data-entry forms: prompts and input fields in an open window.
//
//   char dir[31];  char size[3];
//   Form form;
//   form.fields = {
//       {"Data work subdirectory", 3, 1, 3, 28, std::string(30, 'F'), dir, 0x0104, true, plain},
//       {"Disk read buffer size  (K)", 7, 1, 7, 37, "##", size, 0x0108, false, plain},
//   };
//   form.key_hook = form_key_handler;     // optional
//   if (run_form(ui, window, form) == FormResult::kAccepted) ...
//
// Pictures are those of picture.h; the field's width is the number of its
// input positions. Each field is edited in a working copy; the copies reach
// the buffers only when the form is accepted (F10 or Ctrl+Enter), with
// trailing blanks removed and the rest of the buffer zeroed; after Esc every
// buffer holds exactly the bytes it held before.
//
// Keys: Tab, Enter and Down go to the next field, wrapping from the last to
// the first; Shift+Tab and Up go to the previous one, wrapping too; F1 shows
// the help topic of the field. Editing, as DOS forms did:
//
//   - the first character typed after entering a field replaces its whole
//     text; a cursor or editing key first keeps the text for editing;
//   - Left, Right, Home and End move over the text and one position past its
//     end, never further (no gap of blanks can arise);
//   - a character overwrites the one under the cursor (Insert switches to
//     inserting and back; overwriting is the start) or, at the end, is
//     appended; in a full field the cursor stands just right of it, and a
//     character that finds no room beeps and changes nothing, as does one
//     the picture refuses;
//   - Backspace deletes the character left of the cursor, Delete the one
//     under it, Ctrl+Y empties the field;
//   - every stored character is one its picture position accepts: an insert
//     or delete that would shift a character to a position that refuses it
//     beeps and changes nothing.
//
// The key hook sees every key first and returns the key the form acts on:
// Key::kCtrlEnter to accept, Key::kEsc to abandon, Key::kNone to swallow the
// key. The entry hook of a field runs whenever the cursor enters it, with the
// field's current text.
#ifndef QAT_UI_FORM_H_
#define QAT_UI_FORM_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"

namespace qat::ui {

struct Field {
  std::string prompt;
  int prompt_row, prompt_col;  // inside the window
  int row, col;                // where the input area starts
  std::string picture;
  std::span<char> buffer;   // NUL-terminated; the width is cut to fit it
  uint16_t help = 0;        // the help topic F1 shows
  bool upper_case = false;  // letters typed are stored in upper case
  std::function<void(std::string_view text)> on_enter;
};

struct FormColours {
  uint8_t prompt = 0x0B;
  uint8_t field = 0x70;
  uint8_t current = 0x71;  // the field being edited
};

struct Form {
  std::vector<Field> fields;  // in navigation order
  std::function<Key(Key)> key_hook;
  FormColours colours;
};

enum class FormResult { kAccepted, kAbandoned };

// Draws the form into the window and runs it until it is accepted or
// abandoned (Esc, or no more keys). The window stays open. When `edited` is
// given, it gets one flag a field: true when an editing key (a character,
// Backspace, Delete, Ctrl+Y) was taken in the field, even if the text ends
// as it began; cursor keys and Insert do not count.
FormResult run_form(Ui& ui, Window& window, const Form& form, std::vector<bool>* edited = nullptr);

}  // namespace qat::ui

#endif  // QAT_UI_FORM_H_

/*
 * Waits for Y or N (or Esc when allowed), ignoring every other key, and echoes an accepted letter
 * at the active window's cursor. A Key::kNoInput from the Ui, on no keyboard or when the run is
 * ending, gives kNoInput.
 */
#include "ui/yes_no.h"

namespace qat::ui {

Answer ask_yes_no(Ui& ui, bool esc_allowed) {
  ui.show_cursor(true);
  Answer answer;
  for (;;) {
    const Key key = ui.read_key();
    if (key == Key::kNoInput) {
      answer = Answer::kNoInput;
      break;
    }
    if (key == Key::kEsc && esc_allowed) {
      answer = Answer::kEsc;
      break;
    }
    if (key.is_char() && (key.ch == 'y' || key.ch == 'Y')) {
      answer = Answer::kYes;
      break;
    }
    if (key.is_char() && (key.ch == 'n' || key.ch == 'N')) {
      answer = Answer::kNo;
      break;
    }
  }
  // Esc and kNoInput are not echoed. The echo goes into whichever window is on top when the key
  // arrives.
  if (Window* w = ui.active(); w && (answer == Answer::kYes || answer == Answer::kNo)) {
    w->write(answer == Answer::kYes ? "Y" : "N");
  }
  ui.show_cursor(false);
  return answer;
}

}  // namespace qat::ui

// Yes/no input at the active window's cursor.
//
//   w.center_line("Do you wish to save your configuration changes (Y/N)? ");
//   if (ask_yes_no(ui, /*esc_allowed=*/false) == Answer::kYes) ...
//
// Only Y and N, in either case, are accepted; the answer is echoed in upper
// case at the cursor. Every other key is ignored, Esc included unless
// `esc_allowed`. Without a keyboard (Key::kNoInput) the answer is kNoInput.
// To wait for any key, use Ui::read_key.
#ifndef QAT_UI_YES_NO_H_
#define QAT_UI_YES_NO_H_

#include "ui/ui.h"

namespace qat::ui {

enum class Answer { kYes, kNo, kEsc, kNoInput };

Answer ask_yes_no(Ui& ui, bool esc_allowed);

}  // namespace qat::ui

#endif  // QAT_UI_YES_NO_H_

// What every form has in common: how it runs, its fields, the scratch
// buffers of its values, and how the checks of config_checks.h report when
// a form is kept. Settings forms are tables run by form_engine.h; the forms that
// start an operation build their fields here.
//
//   char months[4] = "0";
//   ui::Form form;
//   form.fields = {form_field(session, {"... purge age limit  (months)", 0, 1}, {0, 57}, "###",
//                             months, help_topic(kMenuDuplicateChecking, 4), false,
//                             EntryHook::kAction)};
//   if (run_operation_form(session, kPurgeWindow, std::move(form))) {
//     use(leading_number(months));
//   }
//
// A form is kept with F10 and abandoned with Esc; the kit edits working
// copies, so after Esc every buffer holds its old text and nothing changes.
// After F10 every value is stored first, then the checks report, one after
// another; a value that fails a check stays stored. A form of settings
// marks the configuration changed when it is kept (mark_config_changed).
#ifndef QAT_MANAGER_FORMS_FORM_CONVENTIONS_H_
#define QAT_MANAGER_FORMS_FORM_CONVENTIONS_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"
#include "manager/config/config_checks.h"
#include "manager/session/session.h"
#include "ui/form.h"
#include "ui/lists.h"

namespace qat {

// Attributes of every form: prompts, input areas, the field being edited.
inline constexpr ui::FormColours kFormColours = {0x0B, 0x70, 0x71};

// A section or column heading, written into the window before the form runs
// (in kHeadingAttr), at a column or centred (ui::Window::kCentred).
inline constexpr uint8_t kHeadingAttr = 0x0E;
struct Heading {
  const char* text;
  int row, col;
};

// Where a settings form's window lies, its title and its headings.
struct FormWindow {
  ui::Rect place;
  const char* title;
  std::span<const Heading> headings = {};
};

// A form field: prompt and input positions inside the window, picture, the
// edit buffer (a ConfigRecord text field or a scratch buffer), help topic,
// the upper-case option and the entry hook.
struct Position {
  int row, col;
};
struct Prompt {
  const char* text;
  int row, col;
};
ui::Field form_field(Session& session, Prompt prompt, Position input, std::string picture,
                     std::span<char> buffer, uint16_t help, bool upper_case, EntryHook hook);

// A form's window for as long as it lives: opened with its title and
// headings and shadowed, closed when it goes. What follows a kept form
// (storing, checking, an operation) runs while the form still shows.
class FormScreen {
 public:
  FormScreen(Session& session, const FormWindow& where);
  ~FormScreen();
  FormScreen(const FormScreen&) = delete;
  FormScreen& operator=(const FormScreen&) = delete;

  // Runs the form with form_key_handler as its key routine. When it is kept,
  // the kit's edited flags of its fields (ui::run_form); nullopt when it is
  // abandoned.
  std::optional<std::vector<bool>> run(ui::Form form);

 private:
  Session& session_;
  ui::Window& window_;
};

// The small form of an operation, in its own FormScreen: true when it was
// kept (F10 goes).
bool run_operation_form(Session& session, const FormWindow& where, ui::Form form);

// A form of settings was kept: config_changed, and the status line says so
// ("Editing: ... *").
void mark_config_changed(Session& session);

// The pick list of a table editor (directories, archivers, testers): its
// window, shadowed, and the help topic of the list. The chosen row, or -1
// for Esc.
int pick_table_entry(Session& session, ui::Rect where, uint16_t help,
                     const std::vector<std::string>& rows);
// The look of every list of the screens: its window in the list colours,
// shadowed after `decorate` writes its titles and key lines.
ui::ListWindow list_look(Session& session, ui::Rect where, uint16_t help,
                         const std::function<void(ui::Window&)>& decorate = nullptr);

// A " WARNING " window (double border, red) that shows message texts one
// after the other, beeps unless quiet_mode, waits as press_any_key does and
// closes: for a consequence the sysop must read before going on.
void show_warning_window(Session& session, ui::Rect where, std::initializer_list<uint16_t> texts);

// Scratch buffers: a single letter, or a number as decimal text (cut to
// the buffer).
void put_letter(std::span<char> buffer, char letter);
void put_number(std::span<char> buffer, long value);
// "Y" for a non-zero Yes/No byte, else "N"; back: 1 for Y, else 0.
void put_yes_no(std::span<char> buffer, uint8_t value);
uint8_t yes_no_value(const char* buffer);
// The decimal value of the text's leading digits (empty text gives 0),
// kept to 32 bits; callers keep it to their field's width.
uint32_t leading_number(const char* text);
// As leading_number, after an optional minus sign.
int32_t leading_signed_number(const char* text);

// Reports the findings of a group of checks (config_checks.h), one after
// another, each as report_problem does.
void report_problems(Session& session, const ConfigProblems& problems);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_FORM_CONVENTIONS_H_

/*
 * Builds what every form shares: ui::Field values, a FormScreen whose lifetime is the lifetime of
 * a shadowed window with its title and headings, the look of list windows and pick lists, a
 * warning window, and conversions between record values and the text of scratch buffers.
 * FormScreen::run sets the key routine and colours before ui::run_form and returns the edited
 * flags only when the form is accepted. mark_config_changed redraws the editing line only on the
 * first change of a session, so it can be called after every kept settings form.
 */
#include "manager/forms/form_conventions.h"

#include <cstdio>
#include <cstring>

#include "manager/session/engine_context.h"
#include "manager/session/runner.h"
#include "ui/lists.h"

namespace qat {
namespace {

// Attributes of the form window (border, text, title) and of list windows, whose border and text
// share one attribute and whose bar and tagged rows have their own.
constexpr uint8_t kFormBorderAttr = 0x03;
constexpr uint8_t kFormTextAttr = 0x0B;
constexpr uint8_t kFormTitleAttr = 0x0F;
constexpr uint8_t kListTextAttr = 0x70;
constexpr uint8_t kListBarAttr = 0x1F;
constexpr uint8_t kListTagAttr = 0x74;  // tagged rows

}  // namespace

// The buffer is a std::span, a view of the caller's storage, so that storage must outlive the
// form's run. on_enter comes from entry_hook(session, hook), so the hook kind alone decides what
// entering the field does.
ui::Field form_field(Session& session, Prompt prompt, Position input, std::string picture,
                     std::span<char> buffer, uint16_t help, bool upper_case, EntryHook hook) {
  ui::Field field;
  field.prompt = prompt.text;
  field.prompt_row = prompt.row;
  field.prompt_col = prompt.col;
  field.row = input.row;
  field.col = input.col;
  field.picture = std::move(picture);
  field.buffer = buffer;
  field.help = help;
  field.upper_case = upper_case;
  field.on_enter = entry_hook(session, hook);
  return field;
}

FormScreen::FormScreen(Session& session, const FormWindow& where)
    : session_(session),
      window_(session.ui->open(where.place, ui::Border::kSingle, kFormBorderAttr, kFormTextAttr)) {
  if (where.title != nullptr) window_.top_text(where.title, ui::Window::kCentred, kFormTitleAttr);
  for (const Heading& heading : where.headings) {
    const int length = static_cast<int>(std::strlen(heading.text));
    // A centred heading starts at half the spare columns, rounded down: 10 characters in 60
    // columns start at column 25, and with 61 columns the odd spare column falls on the right.
    const int col =
        heading.col == ui::Window::kCentred ? (window_.cols() - length) / 2 : heading.col;
    window_.write_at(heading.row, col, heading.text, kHeadingAttr);
  }
  shadow_window(session);
}

// Copying is deleted, so each window opened by the constructor is closed exactly once, here.
FormScreen::~FormScreen() {
  session_.ui->close(window_);
}

std::optional<std::vector<bool>> FormScreen::run(ui::Form form) {
  // The hook captures this, so it is only valid while this FormScreen lives; any key_hook or
  // colours the caller set on the form are replaced.
  form.key_hook = [this](ui::Key key) { return form_key_handler(session_, key); };
  form.colours = kFormColours;
  std::vector<bool> edited;
  // Any result but kAccepted gives nullopt, and the edited flags are then dropped; the engine
  // indexes them by field, in the order of form.fields.
  if (ui::run_form(*session_.ui, window_, form, &edited) != ui::FormResult::kAccepted) {
    return std::nullopt;
  }
  return edited;
}

bool run_operation_form(Session& session, const FormWindow& where, ui::Form form) {
  // The temporary FormScreen lives to the end of the full expression: the window shows while the
  // form runs and closes before this returns, discarding the edited flags.
  return FormScreen(session, where).run(std::move(form)).has_value();
}

void mark_config_changed(Session& session) {
  // Only the first change redraws the status line; later calls return here.
  if (session.config_changed) return;
  session.config_changed = true;
  show_editing_line(session, true);
}

ui::ListWindow list_look(Session& session, ui::Rect where, uint16_t help,
                         const std::function<void(ui::Window&)>& decorate) {
  ui::ListWindow look;
  look.place = where;
  look.border_attr = look.text_attr = kListTextAttr;
  look.bar_attr = kListBarAttr;
  look.tag_attr = kListTagAttr;
  look.help = help;
  // decorate is captured by value because the hook runs after this call returns; session is
  // captured by reference, so the session must outlive the returned look.
  look.open_hook = [&session, decorate](ui::Window& w) {
    if (decorate) decorate(w);
    shadow_window(session);
  };
  return look;
}

int pick_table_entry(Session& session, ui::Rect where, uint16_t help,
                     const std::vector<std::string>& rows) {
  return ui::pick_list(*session.ui, list_look(session, where, help), rows);
}

void show_warning_window(Session& session, ui::Rect where, std::initializer_list<uint16_t> texts) {
  Session& s = session;
  ui::Window& w = s.ui->open(where, ui::Border::kDouble, 0x40, 0x4F);
  w.top_text(problem_kind_name(kWarning), ui::Window::kCentred, 0xCE);
  shadow_window(session);
  // Each number is looked up in the session's help messages and written in the order given.
  for (uint16_t text : texts) w.write(message(session.help, text));
  if (!s.quiet_mode) s.ui->beep();
  // The window stays open until a key is pressed, then it is closed.
  press_any_key(session, w);
  s.ui->close(w);
}

void put_letter(std::span<char> buffer, char letter) {
  // The whole buffer is cleared, and the letter is only written when room is left for the
  // terminator: a buffer of 2 becomes "Y\0", and one of size 1 stays an empty string.
  std::fill(buffer.begin(), buffer.end(), '\0');
  if (buffer.size() > 1) buffer[0] = letter;
}

void put_number(std::span<char> buffer, long value) {
  std::fill(buffer.begin(), buffer.end(), '\0');
  // snprintf cuts the text to size - 1 characters and terminates it: 65535 in 4 characters gives
  // "655". An empty buffer is left as it is.
  if (!buffer.empty()) std::snprintf(buffer.data(), buffer.size(), "%ld", value);
}

void put_yes_no(std::span<char> buffer, uint8_t value) {
  put_letter(buffer, value ? 'Y' : 'N');
}

uint8_t yes_no_value(const char* buffer) {
  // Only an upper-case Y counts; an empty string reads its terminator and gives 0. The pointer
  // must not be null.
  return buffer[0] == 'Y' ? 1 : 0;
}

uint32_t leading_number(const char* text) {
  uint32_t value = 0;
  // Stops at the first non-digit, so a leading blank or sign gives 0. Unsigned arithmetic wraps
  // modulo 2^32: "4294967297" gives 1.
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<uint32_t>(*text - '0');
  }
  return value;
}

int32_t leading_signed_number(const char* text) {
  // Through 64 bits, so that no value overflows on its way to 32.
  if (*text == '-') return static_cast<int32_t>(-int64_t{leading_number(text + 1)});
  // Only one minus sign is taken: "-3" gives -3, "-" alone gives 0, and "--3" gives 0 because
  // leading_number meets a second minus.
  return static_cast<int32_t>(leading_number(text));
}

void report_problems(Session& session, const ConfigProblems& problems) {
  for (const ConfigProblem& problem : problems) {
    // The text goes in through "%s", so a percent sign in a problem text is printed rather than
    // read as a format directive.
    report_problem(session, problem.kind, "%s", problem_text(session.help, problem).c_str());
  }
}

}  // namespace qat

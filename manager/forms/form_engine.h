// Settings forms as data: each form is one table of rows, and one engine
// loads the record's values into edit buffers, runs the form and, when it
// is kept with F10, marks the configuration changed, stores the values back
// and runs the form's checks.
//
//   constexpr FormRow kRows[] = {
//       code_row({"Error disposition  (Keep/Delete/Rename)", 0, 1}, {0, 52}, "<KDR>",
//                {kDispositionCodes, 'K', 2}, config_field("error_disposition")),
//       number_row({"Disk read buffer size  (K)", 7, 1}, {7, 37}, 2,
//                  config_field("disk_buffer_size"), Conversion::kKilobytes),
//   };
//   constexpr SettingsForm kForm = {kWindow, kFormGeneralOptions, kRows, kept,
//                                   check_general_options};
//   run_settings_form(session, kForm);
//
// A row's help topic is help_topic(form's help position, its place in the
// table + 1) unless the row names another. Text rows edit the record field
// itself; every other row edits a buffer of its picture's width. On F10 a
// Yes/No, code or special row always stores what it shows; a number row
// stores what was typed into it, and one that no key edited keeps its value,
// whatever part of it the field could show.
#ifndef QAT_MANAGER_FORMS_FORM_ENGINE_H_
#define QAT_MANAGER_FORMS_FORM_ENGINE_H_

#include <span>
#include <string>

#include "formats/config_fields.h"
#include "manager/config/entry_tables.h"
#include "manager/config/setting_codes.h"
#include "manager/forms/form_conventions.h"

namespace qat {

// How a row's buffer stands for its record field.
enum class Conversion {
  kText,       // the record field is the buffer
  kYesNo,      // "Y" for a non-zero byte, else "N"; back: 1 for Y, else 0
  kCode,       // the letter of the code (see Codes)
  kNumber,     // decimal
  kKilobytes,  // decimal, the value / 1024; back: times 1024
  kSigned,     // decimal after an optional minus sign
  kSpecial,    // the row's SpecialField loads and stores it
};

// A picture of `width` equal positions: {"F", 30} a path, {"#", 3} three
// digits, {"<KDR>"} one letter of a choice.
struct Picture {
  const char* position;
  int width = 1;
};

// The codes of a code field (setting_codes.h), shown by their letters. A
// code outside the table shows `other_letter`; a letter outside it (the
// field emptied with Ctrl+Y) stores `other_code`.
struct Codes {
  std::span<const SettingCode> table;
  char other_letter;
  int other_code;
};

// The run times of the testers.
inline constexpr Codes kRunTimes = {kRunTimeCodes, 'N', kRunNever};

// A value that is not one field as it is (a date pattern, the primary
// archiver): its own load and store, given the table entry being edited.
struct SpecialField {
  void (*load)(const ConfigRecord& config, int entry, std::span<char> buffer);
  void (*store)(ConfigRecord& config, int entry, const char* text);
};

struct FormRow {
  Prompt prompt;
  Position input;
  Picture picture;
  bool upper_case;
  EntryHook hook;
  Conversion conversion;
  const ConfigField* field = nullptr;  // array fields: the entry being edited
  Codes codes = {};
  const SpecialField* special = nullptr;
  int topic = 0;  // the help topic within the form; 0: the row's place + 1
};

constexpr FormRow text_row(Prompt prompt, Position input, Picture picture, bool upper_case,
                           EntryHook hook, const ConfigField& field) {
  return {prompt, input, picture, upper_case, hook, Conversion::kText, &field};
}
constexpr FormRow yes_no_row(Prompt prompt, Position input, const ConfigField& field) {
  return {prompt, input, {"Y"}, true, EntryHook::kPlain, Conversion::kYesNo, &field};
}
constexpr FormRow code_row(Prompt prompt, Position input, const char* choices, Codes codes,
                           const ConfigField& field) {
  return {prompt, input, {choices}, true, EntryHook::kPlain, Conversion::kCode, &field, codes};
}
constexpr FormRow number_row(Prompt prompt, Position input, int digits, const ConfigField& field,
                             Conversion conversion = Conversion::kNumber) {
  return {prompt, input, {"#", digits}, false, EntryHook::kPlain, conversion, &field};
}
constexpr FormRow special_row(Prompt prompt, Position input, Picture picture, bool upper_case,
                              const SpecialField& special) {
  return {prompt,  input, picture, upper_case, EntryHook::kPlain, Conversion::kSpecial,
          nullptr, {},    &special};
}
// The row with the help topic of another place in the form.
constexpr FormRow with_topic(FormRow row, int topic) {
  row.topic = topic;
  return row;
}

struct SettingsForm {
  FormWindow window;
  int help_position;  // the main menu position of the form's help topics
  std::span<const FormRow> rows;
  // Runs after the values are stored, with the record as it was before:
  // derived values and what needs the session (a warning window).
  void (*kept)(Session& session, int entry, const ConfigRecord& before) = nullptr;
  // The form's group of checks (config_checks.h), run after `kept`; each
  // finding is reported in turn.
  ConfigProblems (*checks)(FileSystem& fs, const ConfigRecord& config) = nullptr;
  // The form of one entry of a table: the table is compacted after the
  // values are stored, before `kept` runs.
  const EntryTable* table = nullptr;
};

// Runs the form over the session's ConfigRecord (array fields at `entry`).
// True when it was kept.
bool run_settings_form(Session& session, const SettingsForm& form, int entry = 0);

// A table editor: the pick list of the entries (help topic 0 of the form),
// then the form of the chosen entry.
struct TableEditor {
  ui::Rect pick_list;
  const char* unused_row;  // the row of an unused entry
  std::string (*used_row)(const ConfigRecord& config, int entry);
  SettingsForm form;  // with its table
};
void run_table_editor(Session& session, const TableEditor& editor);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_FORM_ENGINE_H_

// What the text form of the configuration says beside each field: the form
// entry that edits it (the comment line above the field), and for code
// fields the words that stand for their codes, as the screens name them.
#ifndef QAT_CONFIG_TEXT_FIELD_NOTES_H_
#define QAT_CONFIG_TEXT_FIELD_NOTES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "manager/config/setting_codes.h"

namespace qat {

struct FieldNote {
  std::string_view field;                   // the name in kConfigFields or kUploadDirFields
  std::string_view entry;                   // "A - General options: Disk log file"
  std::span<const SettingCode> codes = {};  // empty: the field is written as a number
};

// The note of a field of ConfigRecord or UploadDirRecord; every field that
// the text form shows has one.
const FieldNote* find_field_note(std::string_view field);

// The form part of a field's note ("A - General options"): the form that
// edits the field, or that derives it when the form is kept. Empty for a
// field of no form (process_data_file, reserved bytes) or without a note.
std::string_view form_of(std::string_view field);

// True for a text field whose form stores the letters typed in upper case
// (paths, list files, templates, an archiver's ext); commands and formats
// keep their case.
bool stored_upper_case(std::string_view field);

// The numbers a form can store in a field, where they are fewer than the
// field holds: a number row of N digits takes 0 to 10^N - 1, a size the form
// shows in K is stored in whole K (step 1024).
struct FormRange {
  int64_t low;
  int64_t high;
  int64_t step = 1;
};

// The range of a number field of ConfigRecord or UploadDirRecord, nullopt
// when the form takes any value the field holds.
std::optional<FormRange> form_range(std::string_view field);

}  // namespace qat

#endif  // QAT_CONFIG_TEXT_FIELD_NOTES_H_

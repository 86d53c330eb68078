// What the text form of the configuration says beside each field: the form
// entry that edits it (the comment line above the field), and for code
// fields the words that stand for their codes, as the screens name them.
#ifndef QAT_CONFIG_TEXT_FIELD_NOTES_H_
#define QAT_CONFIG_TEXT_FIELD_NOTES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qat {

struct CodeWord {
  std::string_view word;
  int code;
};

struct FieldNote {
  std::string_view field;                // the name in kConfigFields or kUploadDirFields
  std::string_view entry;                // "A - General options: Disk log file"
  std::span<const CodeWord> words = {};  // empty: the field is written as a number
};

// The note of a field of ConfigRecord or UploadDirRecord; every field that
// the text form shows has one.
const FieldNote* find_field_note(std::string_view field);

// The form part of a field's note ("A - General options"): the form that
// edits the field, or that derives it when the form is kept. Empty for a
// field of no form (process_data_file, reserved bytes) or without a note.
std::string_view form_of(std::string_view field);

// The word of a code, nullptr for a code without one; the code of a word
// (any case), nullopt for an unknown word.
const CodeWord* word_of_code(std::span<const CodeWord> words, int64_t code);
std::optional<int> code_of_word(std::span<const CodeWord> words, std::string_view word);

}  // namespace qat

#endif  // QAT_CONFIG_TEXT_FIELD_NOTES_H_

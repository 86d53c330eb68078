// The configuration as TOML text, for version control, diffs and scripted
// edits: a [configuration] table with the ConfigRecord's fields under the
// names of doc/configuration.md, an [[archiver]] and a [[tester]] table per
// used entry of those tables (names without their prefix), and a
// [[directory]] table per upload directory record. The field tables of
// formats/config_fields.h drive both directions.
//
//   std::string text = export_configuration(config, directories);
//   if (auto problem = import_configuration(text, config, directories)) ...;  // nothing changed
//
// The import takes the text's values as they are; what QATSM's forms derive
// from them is derive_changed_forms's (changed_forms.h).
//
// Texts are TOML strings in UTF-8 (the record holds code page 437), numbers
// are numbers, Yes/No fields true or false, and codes the words of the
// screens (online_test_mode = 'Normal'). Values the screens cannot show (a
// code without a word, a Yes/No byte other than 0 and 1) are written as
// numbers, so that a text read back gives the same bytes. Reserved bytes are
// written only when one is not zero. The derived counts archiver_count and
// tester_count are the number of [[archiver]] and [[tester]] tables; the
// format tag is not written.
#ifndef QAT_CONFIG_TEXT_CONFIG_TOML_H_
#define QAT_CONFIG_TEXT_CONFIG_TOML_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"

namespace qat {

std::string export_configuration(const ConfigRecord& config,
                                 std::span<const UploadDirRecord> directories);

// Why a text was refused: where, which field, and what is wrong with it.
struct ImportProblem {
  int line = 0;       // 1-based; 0 when the text as a whole is wrong
  std::string field;  // the name as the text wrote it; may be empty
  std::string why;
  // "line 12: log_file: longer than 30 characters"
  std::string text() const;
};

// Applies a text to the configuration in memory. A field the text leaves
// out keeps its value. A table the text lists ([[archiver]], [[tester]],
// [[directory]]) becomes exactly what it lists, each entry starting from
// what it replaces: archivers and testers from the entry of the same place,
// a directory from the directory of the same source_dir, a new directory
// from new_upload_directory(); one the text does not mention stays as it
// is. Wrong names, types, lengths, values out of range, unknown code words
// and duplicate keys are refused: the first problem comes back and nothing
// is changed.
std::optional<ImportProblem> import_configuration(std::string_view text, ConfigRecord& config,
                                                  std::vector<UploadDirRecord>& directories);

}  // namespace qat

#endif  // QAT_CONFIG_TEXT_CONFIG_TOML_H_

// The checks of the configuration's values: what QATSM's forms report when
// one is kept with F10, and what qat-config reports after an import. A check
// looks at the values and at the files and directories they name, and
// returns its findings in the order the form reports them; it changes
// nothing (the current directory it tries a directory with is put back) and
// shows nothing. The screen reports each finding as report_problem does; a
// program without one prints problem_text.
//
//   for (const ConfigProblem& p : check_filters(fs, config)) ...;
//   std::string line = p.field + ": " + problem_text(help, p);
//
// There is one group of checks per form, named after it, in the order of the
// main menu; check_configuration runs them all.
#ifndef QAT_MANAGER_CONFIG_CONFIG_CHECKS_H_
#define QAT_MANAGER_CONFIG_CONFIG_CHECKS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"
#include "manager/messages/help_file.h"
#include "manager/session/engine_context.h"
#include "platform/file_system.h"

namespace qat {

struct ConfigProblem {
  ProblemKind kind;
  uint16_t message;               // the number of its text in QATSM.HLP
  std::vector<std::string> args;  // the text's printf arguments, all %s, in order
  // The field it is about as the TOML text names it: "data_work_dir",
  // "archiver 2: pack", "directory 3: source_dir".
  std::string field;
};
using ConfigProblems = std::vector<ConfigProblem>;

// The groups of the record's forms, main menu order.
ConfigProblems check_general_options(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_filters(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_archive_processing(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_archivers(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_testers(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_dup_parameters(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_age_checking(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_ad_parameters(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_image_testing(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_description_processing(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_online_testing(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_message_processing(FileSystem& fs, const ConfigRecord& config);
ConfigProblems check_advanced_options(FileSystem& fs, const ConfigRecord& config);

// The checks of one used upload directory ("B - File directories"). A
// directory is the one named, with or without its trailing backslash.
ConfigProblems check_upload_directory(FileSystem& fs, const UploadDirRecord& directory);

// Every group of the record, then each directory's ("directory 1: ...").
ConfigProblems check_configuration(FileSystem& fs, const ConfigRecord& config,
                                   std::span<const UploadDirRecord> directories);

// The finding in the form's words: its message with its arguments.
std::string problem_text(const HelpFile& help, const ConfigProblem& problem);

// A directory field that names an environment variable (%TEMP%, %TEMP%\):
// the processor reads the directory from the variable.
bool is_environment_reference(std::string_view dir);

// The number of words of a command line: pieces between runs of blanks.
int count_words(std::string_view command);

}  // namespace qat

#endif  // QAT_MANAGER_CONFIG_CONFIG_CHECKS_H_

// The configuration file in memory: loading it at start-up, creating the
// defaults and their companion files on a first interactive run, and the
// save write at the end.
//
// All routines work on the session (manager/session/session.h): the record is
// session().config, the file is session().config_path in the session's file
// system, and problems go through report_problem.
//
//   int error = load_configuration();   // 0, 102, 103 or 104
//   ...
//   if (save_configuration() != 0) return finish_session(102);
#ifndef QAT_MANAGER_CONFIG_CONFIGURATION_H_
#define QAT_MANAGER_CONFIG_CONFIGURATION_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace qat {

// Loads config_path into session().config: 0, or the errorlevel the run ends
// with: 102 no path; 103 the file exists but cannot be opened even after
// open_with_retry's attempts, or is missing in a batch run, or its defaults
// could not be created; 104 the record is not of the current format
// ("C220"). In an interactive run a missing file makes the defaults
// (config_created is then set); an existing file is never replaced. After a good
// load archive_work_dir is expanded and process_data_file is set.
//
// A file of any size and content is safe to load: a short one leaves the
// rest of the record zero, bytes after the record are not read, and the
// record is made safe to use (every text field ends in a NUL, the archiver
// and tester counts are at most 10). Nothing is ever written here but the
// default files of a first run. Callers without a screen (the fuzz target)
// set interactive_mode false and pause_length 0 first.
int load_configuration();

// Fills session().config with the defaults and creates the companion files
// in home_dir (made when missing), showing the two windows of a first run.
// Sets config_created. false when it was abandoned after one report: the
// home directory lies on no mapped drive, is too long for the default names
// or cannot be made, or a companion file cannot be created; the record is
// then left empty.
bool create_default_configuration();

// Creates one default text file from a numbered text unless a file of that
// name exists; says which in the active window. false after reporting that
// it cannot be created or written.
bool create_default_file(std::string_view path, uint16_t message_number);

// Normalises a directory field in place: "%NAME%" becomes the value of the
// variable in upper case with a trailing backslash; the directory is
// created when missing; an empty field becomes start_dir. An undefined
// variable, or a value that does not fit the field, also gives start_dir.
void expand_directory_reference(std::span<char> field);

// The save write: the format tag, then the 4696-byte record at offset 0 of
// config_path ("wb" when config_created, else "r+b"; all sharing denied).
// 0, or 102 after reporting that the file cannot be opened (or written).
int save_configuration();

}  // namespace qat

#endif  // QAT_MANAGER_CONFIG_CONFIGURATION_H_

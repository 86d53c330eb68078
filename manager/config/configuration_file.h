// The configuration file on disk, without a screen or a session: the read of
// its record at start-up and what a load derives from it, and the held
// replacement that QATSM's save, the File directories editor and qat-config
// import share. Problems go through the reporter given, or come back to the
// caller.
//
//   std::optional<RewriteProblem> problem = rewrite_configuration_file(
//       fs, path, /*must_exist=*/true, [&](File* old, File& out) { ...write out... });
//   if (problem) ...;                                   // the file is unchanged; say why
#ifndef QAT_MANAGER_CONFIG_CONFIGURATION_FILE_H_
#define QAT_MANAGER_CONFIG_CONFIGURATION_FILE_H_

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "formats/config_record.h"
#include "manager/session/problem_reporter.h"
#include "manager/session/status.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

// Reads the record at the start of the configuration file as it stands:
// opened with open_with_retry's waits for another program's hold, then the
// 4-byte lock probe. A file shorter than the record leaves the rest zero.
// kCannotOpen after reporting why (the open, or a read that failed part of
// the way, which is no short file: its record would lose settings).
Status read_configuration_record(FileSystem& fs, ProblemReporter& reporter, const std::string& path,
                                 ConfigRecord* config);

// Where a load takes the names it derives from: the folder QATSM runs from
// (its home directory, with the trailing backslash) and the one it started
// in.
struct ConfigurationPlaces {
  std::string home_dir;
  std::string start_dir;
};

// Completes a record just read or made: makes it safe to use (every text
// field ends in a NUL, the archiver and tester counts are at most 10);
// kBadFormat after reporting "Configuration file requires update" when it is
// not of the current format ("C220"); else expands archive_work_dir
// (expand_directory_reference) and names process_data_file after the
// configuration file, in home_dir.
Status complete_loaded_configuration(FileSystem& fs, ProblemReporter& reporter,
                                     const std::string& path, const ConfigurationPlaces& places,
                                     ConfigRecord* config);

// Normalises a directory field in place: "%NAME%" becomes the directory
// the variable names (expand_directory_variable: a host path is converted to
// its DOS path, any other value is taken in upper case) with a trailing
// backslash; the directory is created when missing; an empty field becomes
// start_dir. An undefined variable, a host path on no drive, or a value that
// does not fit the field, also gives start_dir.
void expand_directory_reference(FileSystem& fs, const std::string& start_dir,
                                std::span<char> field);

// Whether the file at path holds another record than `known`: another
// program replaced it meanwhile. False for a file that cannot be read.
bool configuration_record_changed(FileSystem& fs, const std::string& path,
                                  const ConfigRecord& known);

// Why a rewrite left the file as it was.
struct RewriteProblem {
  bool held = true;  // false: the file could not be held; error says why
  int error = 0;
  // What stopped the replacement; empty when the writer stopped for a
  // reason of its own (which it reported).
  std::string why;
};

// Rewrites the file as a whole. It is held against every other program
// until it is replaced, as writing it in place would hold it: opened "r+b"
// (a read-only file is not replaced) with all sharing denied; a file that
// must_exist, or that exists, and cannot be held is not written. The new
// version is written beside it and renamed over (platform/
// file_replacement.h: a link is followed; owner, group and mode are kept).
// `read`, when given, gets the held file (nullptr when there is none)
// before the new version is begun, and says whether to go on; write gets
// the held file and the new one, and says whether it wrote the new one
// whole. nullopt once the file is replaced; else what stopped it, for the
// caller to say.
std::optional<RewriteProblem> rewrite_configuration_file(
    FileSystem& fs, const std::string& path, bool must_exist,
    const std::function<bool(File* old)>& read,
    const std::function<bool(File* old, File& out)>& write);

// Reports a rewrite's problem as QATSM says it: "Can't open '%s' (%s)" for
// a file that could not be held, else what stopped the replacement.
void report_rewrite_problem(ProblemReporter& reporter, const std::string& path,
                            const RewriteProblem& problem);

// The save: the record, then, when keep_directories, the directory records
// that follow it in the file now, copied as they are. The file is rewritten
// as a whole (rewrite_configuration_file) and must exist when
// keep_directories. false after reporting why it was not saved.
bool save_configuration_file(FileSystem& fs, ProblemReporter& reporter, const std::string& path,
                             const ConfigRecord& config, bool keep_directories);

}  // namespace qat

#endif  // QAT_MANAGER_CONFIG_CONFIGURATION_FILE_H_

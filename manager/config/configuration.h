// The configuration of a QATSM run, without a screen or a session: the load
// at start-up, the defaults of a first run and their companion files, and
// the save. Problems go through the reporter given, in QATSM's message
// texts; what happened comes back as a Status that the caller turns into an
// errorlevel. The file's own read and held replacement, which qat-config
// shares, are in configuration_file.h.
//
//   const ConfigurationFile file{fs, reporter, help, path};
//   Status loaded = load_configuration(file, {home_dir, start_dir}, &config);
//   ...
//   if (!save_configuration(file, config, /*keep_directories=*/true).ok()) ...;
#ifndef QAT_MANAGER_CONFIG_CONFIGURATION_H_
#define QAT_MANAGER_CONFIG_CONFIGURATION_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/config_record.h"
#include "manager/config/configuration_file.h"
#include "manager/messages/help_file.h"
#include "manager/session/problem_reporter.h"
#include "manager/session/status.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

// A configuration file and what its load and save work with.
struct ConfigurationFile {
  FileSystem& fs;
  ProblemReporter& reporter;
  const HelpFile& help;     // QATSM's message texts
  const std::string& path;  // a DOS path
};

// Loads the file into *config, and the record as the file holds it into
// *as_read when given (what a later save compares the file with).
// kCannotOpen after reporting message 0xEC01
// "init": the file cannot be opened even after open_with_retry's attempts,
// or a read of it failed part of the way; kBadFormat: the record is not of
// the current format ("C220"). After a good load archive_work_dir is
// expanded and process_data_file is set.
//
// A file of any size and content is safe to load: a short one leaves the
// rest of the record zero, bytes after the record are not read, and the
// record is made safe to use (every text field ends in a NUL, the archiver
// and tester counts are at most 10). Nothing is ever written.
[[nodiscard]] Status load_configuration(const ConfigurationFile& file,
                                        const ConfigurationPlaces& places, ConfigRecord* config,
                                        ConfigRecord* as_read = nullptr);

// The defaults of a first run for a home directory (ending in a
// backslash): the record, which names its companion files in that folder.
ConfigRecord default_configuration(const std::string& home_dir, const HelpFile& help);

// A companion file of the defaults and the numbered text it is made from.
struct DefaultFile {
  std::string path;
  uint16_t text;
};
// The companion files of a default record, in the order they are made.
std::vector<DefaultFile> default_files(const ConfigRecord& defaults, const std::string& home_dir);

// Creates one default file from its numbered text unless a file of that
// name exists: written beside its name and renamed into place when whole,
// so that a file cut short (a full disk, a crash) is not taken for a made
// one later. PCBTEST.BAT's text names home_dir and the configuration file.
// kFailed after reporting why.
enum class DefaultFileMade { kCreated, kExisted, kFailed };
DefaultFileMade create_default_file(const ConfigurationFile& file, const std::string& home_dir,
                                    const DefaultFile& made);

// The save write: the format tag (set in *config), then the 4696-byte
// record, followed, when keep_directories, by the directory records of the
// file on disk. The file is replaced as a whole (rewrite_configuration), so
// a failure at any moment leaves it as it was. kCannotWrite after reporting
// why it was not saved and message 0xEC01 "save".
[[nodiscard]] Status save_configuration(const ConfigurationFile& file, ConfigRecord* config,
                                        bool keep_directories);

// Rewrites the file as a whole (rewrite_configuration_file,
// configuration_file.h). kCannotWrite after reporting why the file was not
// written and then message 0xEC01 with `word`.
[[nodiscard]] Status rewrite_configuration(const ConfigurationFile& file, const char* word,
                                           bool must_exist,
                                           const std::function<bool(File* old, File& out)>& write);

// Why a save could not write the file for this user ("" when it could):
// the file cannot be opened for writing, the folder takes no new file, or
// the owner cannot be kept. Another program's hold passes: the save waits
// for it.
std::string why_configuration_unsaveable(FileSystem& fs, const std::string& path);

}  // namespace qat

#endif  // QAT_MANAGER_CONFIG_CONFIGURATION_H_

// The configuration file in QATSM's session: loading it at start-up,
// creating the defaults and their companion files on a first interactive
// run, and the save write at the end.
//
// All routines work on the session they are given (manager/session/session.h):
// the record is session.config, the file is session.config_path in the
// session's file system, and problems go through report_problem. The reads
// and the held replacement themselves need no session (configuration_file.h,
// which qat-config shares); here they get the session's reporter and QATSM's
// message texts. What happened comes back as a Status; the run (manager/app)
// turns it into an errorlevel.
//
//   Status loaded = load_configuration(session);   // kNotFound, kCannotOpen, kBadFormat
//   ...
//   if (!save_configuration(session).ok()) ...;
#ifndef QAT_MANAGER_CONFIG_CONFIGURATION_H_
#define QAT_MANAGER_CONFIG_CONFIGURATION_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "manager/session/session.h"
#include "manager/session/status.h"
#include "platform/file.h"

namespace qat {

// Loads config_path into session.config. kNotFound: no path was given;
// kCannotOpen: the file exists but cannot be opened even after
// open_with_retry's attempts, or a read of it failed part of the way, or it
// is missing in a batch run, or its defaults could not be created;
// kBadFormat: the record is not of the current format ("C220"). In an
// interactive run a missing file makes the defaults (config_created is then
// set); an existing file is never replaced. After a good load
// archive_work_dir is expanded and process_data_file is set.
//
// A file of any size and content is safe to load: a short one leaves the
// rest of the record zero, bytes after the record are not read, and the
// record is made safe to use (every text field ends in a NUL, the archiver
// and tester counts are at most 10). Nothing is ever written here but the
// default files of a first run. Callers without a screen (the fuzz target)
// set interactive_mode false and pause_length_ticks 0 first.
[[nodiscard]] Status load_configuration(Session& session);

// Fills session.config with the defaults and creates the companion files
// in home_dir (made when missing), showing the two windows of a first run.
// Names the home directory where the files will be made and, unless the
// sysop leaves with Esc (false, nothing made), sets config_created. false
// also when it was abandoned after one report: the home directory lies on no
// mapped drive, is too long for the default names or cannot be made, or a
// companion file cannot be created; the record is then left empty.
bool create_default_configuration(Session& session);

// Creates one default text file from a numbered text unless a file of that
// name exists; says which in the active window. false after reporting that
// it cannot be created or written.
bool create_default_file(Session& session, std::string_view path, uint16_t message_number);

// The save write: the format tag, then the 4696-byte record, followed by the
// directory records of the file on disk (none when config_created). The file
// is replaced as a whole (rewrite_configuration), so a failure at any moment
// leaves it as it was. kCannotWrite after reporting why it was not saved.
[[nodiscard]] Status save_configuration(Session& session);

// Whether config_path holds another record than the one this run loaded or
// last saved: another program (qat-config import, a second QATSM without a
// session log) replaced it meanwhile, and a save would put old values back.
// False for a file this run created or cannot read.
bool configuration_changed_on_disk(Session& session);

// Rewrites config_path as a whole (rewrite_configuration_file,
// configuration_file.h): held with all sharing denied, a new version written
// beside it (write gets the held file, nullptr when there is none, and the
// new one) and renamed over it. A file that must_exist, or that exists, and
// cannot be held is not written. kCannotWrite after reporting why the file
// was not written and then message 0xEC01 with `word`.
[[nodiscard]] Status rewrite_configuration(Session& session, const char* word, bool must_exist,
                                           const std::function<bool(File* old, File& out)>& write);

// At the start of an interactive run: warns (message 0xEC10, with why) when
// the save at the end could not write config_path for this user, so that
// nothing is edited in vain: the file cannot be opened for writing, the
// folder takes no new file, or the owner cannot be kept.
void warn_if_configuration_unsaveable(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_CONFIG_CONFIGURATION_H_

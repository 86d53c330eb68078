// The work files QATSM writes beside a file it replaces as a whole
// (FileSystem::replace_file; a run that ended early leaves them to the next,
// platform/abandoned_work_files.h); the session log that holds a site, which
// QATSM and qat-config import take the same way.
#ifndef QAT_MANAGER_SESSION_WORK_FILES_H_
#define QAT_MANAGER_SESSION_WORK_FILES_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

// Work names: "####" becomes the first free number ("$PDT0003.TMP").
inline constexpr char kConfigWorkName[] = "$QAT####.TMP";       // the configuration file
inline constexpr char kProcessDataWorkName[] = "$PDT####.TMP";  // the process data file
inline constexpr char kAdDatabaseWorkName[] = "$ADS####.TMP";   // the BBS ad database
// The old process data file under a second name (a hard link) while it is
// replaced, so that it can be put back for a board that still writes it.
inline constexpr char kProcessDataOldName[] = "$PDTOLD.TMP";
// The flags of the records the replacement read from the old file, one
// byte a record, on the disk before the link is made: what the board wrote
// to the old file past them is carried by the next run when this one ended
// before it removed the link.
inline constexpr char kProcessDataReadName[] = "$PDTOLD.FLG";

// The session log: a run holds it in the archive work directory, with all
// sharing denied, for as long as it works on the site, and another run
// (or qat-config import) finds the site busy by it.
inline constexpr char kSessionLogName[] = "$QATSM.LOG";

// Holds a site: its session log, opened afresh ("w+t") with all sharing
// denied. While another run holds it, `waiting` is told once, and the hold
// is tried again each second for at most wait_seconds, or until `stop` is
// asked for. The session log held, or nullptr with errno set
// (kSharingViolation when a run still holds it).
std::unique_ptr<File> hold_site(FileSystem& fs, const std::string& session_log_path,
                                int wait_seconds, StopToken stop,
                                const std::function<void()>& waiting);
// Lets the site go: the session log is deleted while still held, so that a
// run waiting for it cannot take the old file in between and lose it to
// this delete. Nothing when it is not held.
void release_site(FileSystem& fs, std::unique_ptr<File>& session_log,
                  const std::string& session_log_path);

// The name of the environment variable a directory field names: "TEMP" for
// "%TEMP%" and for "%TEMP%\", which the forms take as well; nullopt when the
// field names none.
std::optional<std::string_view> directory_variable(std::string_view field);

// The directory that a directory field naming an environment variable
// ("%TEMP%", "%TEMP%\") stands for, with its trailing backslash: a host path in the
// variable (beginning with "/") is converted to the DOS path of its drive,
// any other value is taken in upper case. Empty when the variable is not
// set, its host path lies on no drive, or the result is longer than
// `longest`. A field that names no variable comes back as it is.
std::string expand_directory_variable(FileSystem& fs, std::string_view field, size_t longest);

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_WORK_FILES_H_

// Adding files to the duplication database.
//
// add_to_database walks a file area (one directory, with its subdirectories
// on request, or every directory named in a list file) and appends one
// DupRecord for every file it meets, looking inside archives: members of ZIP
// and ARJ archives come from the archive's own headers, other archives (and
// all of them when asked to unpack all) are unpacked with their configured
// archiver in a work space (work_space.h), nested archives each in their own.
// Records are appended unsorted; the next compile sorts them in.
//
//   SessionReporter reporter(session, Pause::kTimed);    // an add runs unattended
//   WindowProgress progress(session, kAddWindow);
//   OperationContext op{fs, config, reporter, progress};
//   Status result = add_to_database(op, commands, "C:\\FILES\\*.ZIP", false, true);
//   Status result = add_to_database(op, commands, "@C:\\QAT\\AREAS.LST", true, false);
//
// Each file is opened once: its first bytes say what it is (archive_type.h),
// and a file that is no archive is fingerprinted from the same descriptor.
// The database only ever takes whole records: when a write fails (a full
// disk) it is cut back to its last whole record and the add stops.
//
// An unpacked archive is outside input: the walk of a work space never
// follows or reads a symbolic link. Every entry is read by its host name, so
// a name that a DOS path would read as more than one component (a backslash
// inside it, "..\X") is the one file it names, and is recorded like any other.
#ifndef QAT_MANAGER_DUPDB_ADD_FILES_H_
#define QAT_MANAGER_DUPDB_ADD_FILES_H_

#include <string_view>

#include "manager/session/operation.h"
#include "manager/session/status.h"

namespace qat {

// Archives are unpacked inside one another this many deep at most: an
// archive found inside as many archives is recorded as a file, not
// unpacked, and named in a warning, so that a looping or bomb-like upload
// ends there. Folders inside an unpacked archive are walked at any depth.
inline constexpr int kMaxUnpackDepth = 16;

// Adds the files of a target: a path with an optional file pattern
// ("C:\FILES\", "C:\FILES\*.ZIP"), or "@" or "!" and the name of a list file
// (list_file.h). A folder named without a trailing backslash ("C:\FILES")
// means its files too. A host path ("/srv/files/") is taken as the DOS path of
// its drive. A run that meets no file warns "No file matches". Status::
// kCannotOpen when the database or the list file cannot be opened, kBadSize
// when the database breaks the size rule (nothing is added to it),
// kCannotWrite when a write failed.
Status add_to_database(const OperationContext& op, const ArchiverCommands& commands,
                       std::string_view target, bool unpack_all, bool recurse);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_ADD_FILES_H_

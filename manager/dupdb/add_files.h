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
//   SessionReporter reporter(Pause::kTimed);    // an add runs unattended
//   WindowProgress progress(kAddWindow);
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
// follows or reads a symbolic link, and names that a DOS path would read as
// more than one component (a backslash inside a host name) are never read;
// removing a work space removes them by their host names.
#ifndef QAT_MANAGER_DUPDB_ADD_FILES_H_
#define QAT_MANAGER_DUPDB_ADD_FILES_H_

#include <string_view>

#include "manager/session/operation.h"
#include "manager/session/status.h"

namespace qat {

// Archives unpacked inside one another (and directories inside them) deeper
// than this are not unpacked: a looping or bomb-like archive ends here with
// "Can't create work space".
inline constexpr int kMaxUnpackDepth = 16;

// Adds the files of a target: a path with an optional file pattern
// ("C:\FILES\", "C:\FILES\*.ZIP"), or "@" or "!" and the name of a list file
// (list_file.h). A host path ("/srv/files/") is taken as the DOS path of its
// drive. Status::kCannotOpen when the database or the list file cannot be
// opened, kBadSize when the database breaks the size rule (nothing is added
// to it), kCannotWrite when a write failed.
Status add_to_database(const OperationContext& op, const ArchiverCommands& commands,
                       std::string_view target, bool unpack_all, bool recurse);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_ADD_FILES_H_

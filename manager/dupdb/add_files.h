// Adding files to the duplication database.
//
// add_to_database walks a file area (one directory, with its subdirectories
// on request, or every directory named in a list file) and appends one
// DupRecord for every file it meets and every member of its archives.
// Records are appended unsorted; the next compile sorts them in.
//
//   SessionReporter reporter(session, Pause::kTimed);    // an add runs unattended
//   WindowProgress progress(session, kAddWindow);
//   EngineContext op{fs, config, reporter, progress};
//   WalkResult result = add_to_database(op, commands, "C:\\FILES\\*.ZIP", {.recurse = true});
//   WalkResult result =
//       add_to_database(op, commands, "@C:\\QAT\\AREAS.LST", {.unpack_all = true});
//
// The walk and its fingerprints are those of fingerprints.h. The database
// only ever takes whole records: when a write fails (a full disk) it is cut
// back to its last whole record and the add stops; part of a record that a
// power cut left at its end is dropped first (ready_for_records, dup_files.h).
#ifndef QAT_MANAGER_DUPDB_ADD_FILES_H_
#define QAT_MANAGER_DUPDB_ADD_FILES_H_

#include <string_view>

#include "manager/dupdb/fingerprints.h"
#include "manager/session/command_slots.h"
#include "manager/session/engine_context.h"
#include "manager/session/status.h"

namespace qat {

// Adds the files of a target: a path with an optional file pattern
// ("C:\FILES\", "C:\FILES\*.ZIP"), or "@" or "!" and the name of a list file
// (list_file.h). A folder named without a trailing backslash ("C:\FILES")
// means its files too. A host path ("/srv/files/") is taken as the DOS path of
// its drive. A run that meets no file warns "No file matches". Status::
// kCannotOpen when the database or the list file cannot be opened, kBadSize
// when the database breaks the size rule, kNotDatabase when it is a file of
// another kind (nothing is added to it, the file is left as it is),
// kCannotWrite when a write failed, kNotFound when a folder to walk could not
// be reached (the other targets are added all the same); else
// WalkOutcome::kIncomplete when a file or member could not be fingerprinted
// (the others are added all the same).
WalkResult add_to_database(const EngineContext& op, const ArchiverCommands& commands,
                           std::string_view target, const WalkOptions& options);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_ADD_FILES_H_

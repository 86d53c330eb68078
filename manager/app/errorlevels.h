// The errorlevels with which QATSM ends, and the errorlevel of an
// operation's result where a run ends with it (-E, -K, -D): a failure of a
// file or of memory (Status), else the outcome of the operation's room.
#ifndef QAT_MANAGER_APP_ERRORLEVELS_H_
#define QAT_MANAGER_APP_ERRORLEVELS_H_

#include "manager/dupdb/compile.h"
#include "manager/dupdb/fingerprints.h"
#include "manager/session/status.h"

namespace qat {

// Errorlevels of QATSM.
enum Errorlevel {
  kExitOk = 0,
  kExitUsage = 99,              // no arguments
  kExitCloseFailed = 100,       // files could not all be closed at the end
  kExitBadOption = 101,         // unknown option, or a path option on no mapped drive
  kExitNoConfig = 102,          // no -C, or the configuration cannot be opened for saving
  kExitConfigUnopenable = 103,  // batch run and the configuration cannot be opened
  kExitConfigFormat = 104,      // the configuration is not of the current format
  kExitTemplateUnopenable = 105,  // -V: the display template cannot be opened
  kExitTemplateFormat = 106,      // -V: the template's form or responses section is bad
  kExitViewNotWritten = 107,      // -V: standard output did not take the view
  kExitNoMemory = 110,          // batch run and memory cannot be had, or ran out
  kExitLogFile = 111,           // session log not created or disk log not appendable
  // A batch run's operation that failed (-E), and -K's database problems.
  kExitNotFound = 112,          // the database, or the files to add, do not exist
  kExitCannotOpen = 113,        // a file of the operation cannot be opened or created
  kExitCannotWrite = 114,       // a write fell short, or a file could not be replaced
  kExitIncomplete = 116,        // -A, -K: a file or member could not be fingerprinted
  kExitNoMatch = 117,           // -K: no file matches, nothing was looked up
  kExitUnwatched = 118,         // -E: a file shared with the board could not be watched
  kExitOperationFailed = 119,   // the operation failed otherwise
  kExitBadFormat = 120,         // the index does not begin with its magic
  kExitNoIndex = 121,           // -K: no index, the whole database was read
  kExitValidationFailed = 123,  // the index's validation data do not fit the database
  kExitBadSize = 124,           // the database breaks the size rule or is of another kind,
                                // or the index breaks the size rule
  kExitSortFailed = 125,        // the disk sort failed
  kExitBadPurgeValue = 200,     // -P below 6 or not a number
  kExitNoTerminal = 1,          // an interactive run without a terminal
  kExitKnown = 1,               // -K: at least one file is in the database
  kExitDuplicates = 1,          // -D: some content lies in more than one place
  kExitSignalBase = 128,        // + the signal that ended the run (129 hang-up, 143 SIGTERM)
};

// The errorlevel of an operation's result: 0 when it succeeded, else the
// number its failure has above; a failure of a file before the room's
// outcome, and kExitOperationFailed for one that has no number of its own.
int errorlevel_of(const Status& status);
int errorlevel_of(const CompileResult& result);  // -S, -P
int errorlevel_of(const WalkResult& result);     // -A, -K, -D
// -V's numbers: 105 when the template cannot be opened, 106 when its form
// or responses section is bad, 107 when standard output refused the view,
// 110 without memory.
int view_errorlevel_of(const Status& status);

}  // namespace qat

#endif  // QAT_MANAGER_APP_ERRORLEVELS_H_

// Repairing a duplication database whose index is sound: the records the
// index reaches, bucket by bucket, make a new database, which is then
// compiled afresh. Runs from the duplication database menu.
//
// For every bucket the records from its table entry on that belong to it are
// kept; a record whose crc no longer fits its bucket ends that bucket's run.
// The old files stay as QATREP.IDX and QATREP.DB in the database's directory;
// while either exists a further repair stops before changing anything.
//
// The repaired records are written to $QATREP.WRK and put on the disk first;
// then the database is copied to QATREP.DB, the index renamed to QATREP.IDX
// and $QATREP.WRK renamed over the database. A process killed at any moment
// leaves a database and no index or the old pair, so the compile that follows
// (or the next one) succeeds.
#ifndef QAT_MANAGER_DUPDB_REPAIR_H_
#define QAT_MANAGER_DUPDB_REPAIR_H_

#include "manager/dupdb/compile.h"
#include "manager/session/engine_context.h"
#include "manager/session/working_buffers.h"

namespace qat {

// Repairs the database of the configuration. Ok when the database was
// rebuilt (whatever the compile that follows returns); otherwise why the
// repair stopped before: Status::kCannotOpen, kBadFormat (the index),
// kCannotWrite (the files cannot take their backup names), or
// CompileOutcome::kValidationFailed (the index). A database that is a
// file of another kind (dup_files.h) is named in a warning and repaired all
// the same: the repair is made for damaged databases, and keeps a backup.
CompileResult repair_database(const EngineContext& op, const WorkingBuffers& buffers);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_REPAIR_H_

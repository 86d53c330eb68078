// Compiling the duplication database: validation against its index, an
// optional purge by age or merge of a pre-built database, the disk sort with
// duplicate removal, and a new index with fresh validation data. Runs from the
// duplication database menu (compile, purge, merge), from the repair, and as
// the batch runs -S and -P#.
//
//   CompileResult result = compile_database(op, buffers, CompileJob::purge(12));
//
// A compile first takes the lock file $QATDB.LCK (dup_files.h), which keeps
// every other QAT run that writes the database out until it ends: a second
// one waits for it up to the run wait. It carries what an earlier
// replacement left beside the database (carry_kept_tail), cuts what a power
// cut left of an append off its end (BoardWatch::drop_torn_end), opens the
// database denying writers, and watches it for the board (BoardWatch), which
// takes no host locks: the board's records are kept safe by the watch and
// the carry, not by the open. Then:
//
//   1. the sort (of the database up to the size read, or of the purged or
//      merged copy in $QATCOMP.WRK) writes $QATSORT.WRK beside the database;
//   2. the new index is built from it and written to $QATIDX.WRK beside the
//      index; both work files are put on the disk;
//   3. the database and the index are held with all sharing denied, waiting
//      for QAT's readers as for any shared file; the board's writers are
//      waited for, the old database is linked as QATOLD.DB with the size
//      read in QATOLD.SIZ;
//   4. $QATSORT.WRK is renamed over the database;
//   5. $QATIDX.WRK is renamed over the index; the index is never deleted
//      before, so the board always finds one (when this rename fails, the
//      old index, which does not fit the new database, is deleted: the next
//      compile takes the database as it is);
//   6. the block sums of the new pair (block_sums.h) replace those beside
//      the database (no harm when this fails: look-ups validate in full);
//   7. the records the board wrote to the old database past the size read
//      are carried into the new one; QATOLD.DB and QATOLD.SIZ go.
//
// A process killed at any moment leaves the old database or the new one,
// with an index that is valid for it or the new index beside it as a work
// file, and the next compile succeeds without help: before it validates, it
// puts $QATIDX.WRK in place where that, not the index, fits the database,
// and before it reads the database, it carries the records left in
// QATOLD.DB (a run killed after step 4) or QATTAIL.DB (records the new
// database could not take).
//
// A compiled database always begins with its magic, also when it was empty
// (0 bytes) before, so that records added later keep the validation intact.
//
// Until step 4 the database and index change only by what an earlier run
// left (records carried, a torn end cut, an index put in place), so a
// purge or merge that fails or is killed changes nothing else but its backup
// (QATPURGE.BAK or QATMERGE.BAK, a copy of the database before it). A board
// that still writes the database after the wait in step 3 makes the compile
// keep the old files. The disk sort's scratch files go to the database's
// directory.
#ifndef QAT_MANAGER_DUPDB_COMPILE_H_
#define QAT_MANAGER_DUPDB_COMPILE_H_

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "formats/dup_database.h"
#include "manager/dupdb/dup_files.h"
#include "manager/session/engine_context.h"
#include "manager/session/status.h"
#include "manager/session/working_buffers.h"

namespace qat {

// The order of the database: crc as unsigned, then size as signed; the date
// takes no part. -1, 0 or 1. Takes pointers to record pointers.
int compare_dup_records(const void* const* a, const void* const* b);
// The same order as one number, the disk sort's key: the crc in the high half,
// the size with its sign bit flipped (signed order made unsigned) in the low.
// Inline: a look-up takes the key of every record it reads.
inline uint64_t dup_record_key(const void* record) {
  DupRecord r;
  std::memcpy(&r, record, kDupRecordSize);
  return uint64_t{r.crc} << 32 | (static_cast<uint32_t>(r.size) ^ 0x80000000u);
}

// Copies a file through the buffer, opening each side with up to ten
// retries and a report each ("Can't open '%s' (copy %s)...retry %d"). The
// copy takes the source's date and time. Status::kCannotOpen when a file does
// not open, or naming the source with the errno when a read of it fails;
// kCannotWrite when a write falls short (the destination is then left as it
// was). The failure's file and reason are the caller's to say, after its
// message (report_copy_failure).
Status copy_file_with_retry(const EngineContext& op, std::string_view source,
                            std::string_view destination, std::span<uint8_t> buffer);
// Reports the file and the reason of a copy's failure: "Can't read" the
// source, or as report_failure says it.
Status report_copy_failure(ProblemReporter& reporter, Status failure, std::string_view source);

// The least age in months that a purge may be asked for (-P, the purge form).
inline constexpr int kMinPurgeMonths = 6;

// What a compile does before it sorts the database and makes its index.
struct CompileJob {
  enum Kind {
    kCompile,  // nothing: the database as it is
    kPurge,    // drops the records older than `months`
    kMerge,    // merges the pre-built database at `prebuilt_path` in
  };
  Kind kind = kCompile;
  int months = 0;
  std::string prebuilt_path;

  static CompileJob purge(int older_than_months) { return {kPurge, older_than_months, ""}; }
  static CompileJob merge(std::string_view path) { return {kMerge, 0, std::string(path)}; }
};

// How a compile (or a repair) ended besides a failure of a file (Result,
// status.h).
enum class CompileOutcome {
  kDone,
  kValidationFailed,  // the validation data do not fit the files
  // The disk sort failed: the reporter gives its code and the errno of a
  // failed write or read; a stop of the operation's that stopped the sort is
  // said in the log. The database and index are left as they were.
  kSortFailed,
};
using CompileResult = Result<CompileOutcome>;

// Compiles dup_database and dup_index of the configuration, after the job's
// purge or merge. The buffers are the working memory (an operation of its
// own when they are not allocated).
// Status::kNotFound (no database), kCannotOpen, kCannotWrite, kBadFormat (the
// index's magic), kBadSize (no index, and the database breaks the size
// rule), kNotDatabase (the database is a file of another kind: nothing
// is written); else CompileOutcome::kValidationFailed or kSortFailed.
CompileResult compile_database(const EngineContext& op, const WorkingBuffers& buffers,
                               const CompileJob& job);
// The compile that ends a repair: a plain compile under the lock that the
// repair held, which it takes over.
CompileResult compile_repaired_database(const EngineContext& op, const WorkingBuffers& buffers,
                                        DupDatabaseLock lock);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_COMPILE_H_

// What the operations on the duplication database share: where its files
// and work files lie, the lock that lets one rewriting operation run at a
// time, the working memory, and the appending of records.
#ifndef QAT_MANAGER_DUPDB_DUP_FILES_H_
#define QAT_MANAGER_DUPDB_DUP_FILES_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"
#include "formats/dup_database.h"
#include "manager/session/board_wait.h"
#include "manager/session/engine_context.h"
#include "manager/session/status.h"
#include "manager/session/working_buffers.h"
#include "platform/board_share.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

// Work files, in the database's directory ...
inline constexpr char kLockName[] = "$QATDB.LCK";           // held by a run that writes it
inline constexpr char kCompileWorkName[] = "$QATCOMP.WRK";  // the purged or merged database
// ... and beside the file they replace (what a link leads to).
inline constexpr char kSortOutputName[] = "$QATSORT.WRK";  // the sorted database
inline constexpr char kRepairWorkName[] = "$QATREP.WRK";   // the repaired database
inline constexpr char kIndexWorkName[] = "$QATIDX.WRK";    // the new index
// The copy a backup is made as before it takes its name (QATPURGE.BAK,
// QATMERGE.BAK, QATREP.*); "####" becomes the first free number.
inline constexpr char kBackupWorkName[] = "$BAK####.TMP";
// Records the board wrote during a compile that the new database could not take.
inline constexpr char kTailKeepName[] = "QATTAIL.DB";
// The old database under a second name (a hard link), from just before a
// replacement's rename until the records the board wrote to it are carried,
// and the size the replacement took from it (decimal text): what lies past
// that size is carried by the next run when this one could not.
inline constexpr char kRecoveryName[] = "QATOLD.DB";
inline constexpr char kRecoverySizeName[] = "QATOLD.SIZ";
// A carry into the database is marked before its first record is written:
// the mark file (kRecoverySizeName for kRecoveryName, kTailMarkName for
// kTailKeepName) gets a line with the database's size then, after the line
// with the size the records are carried from. A run killed before it
// removed the carried file finds there which records are in already, and
// carries only the rest.
inline constexpr char kTailMarkName[] = "QATTAIL.SIZ";
inline constexpr char kMarkWorkName[] = "$QATSIZ.WRK";  // a mark while it is written

// Full DOS paths of the database and its index, and their directories
// (ending in a backslash). Taken once at the start of an operation, so that
// changing directories later does not move them.
struct DupPaths {
  std::string database;
  std::string index;
  std::string directory;

  std::string in_directory(std::string_view name) const { return directory + std::string(name); }
};
// nullopt when a path lies on no mapped drive.
std::optional<DupPaths> dup_paths(FileSystem& fs, const ConfigRecord& config);

// The lock file in the database's directory, held open with all sharing
// denied while a run writes the database (add, import, compile, purge,
// merge, repair), so that two runs that write one database take turns,
// whichever configuration (node) they came from: a second one waits up to
// op.settings.run_wait_seconds, saying so once on its progress lines; then
// failure() names the lock file and why (kSharingViolation: another run
// holds it), for the line after the caller's message. The file stays, empty: removing
// it would let a waiting process lock a file that is no longer the lock. A
// repair hands its lock to the compile that ends it (compile.h), which would
// wait on it otherwise. Once held, it removes the backup copies
// (kBackupWorkName) that a run killed while it made one left in the
// directory, naming each in the log.
class DupDatabaseLock {
 public:
  DupDatabaseLock(const EngineContext& op, const DupPaths& paths);

  bool held() const { return file_ != nullptr; }
  // Not held: kCannotOpen with the lock file and the errno.
  Status failure() const { return failure_; }

 private:
  std::unique_ptr<File> file_;
  Status failure_;
};

// The database as the board protocol (platform/board_share.h) sees it: the
// magic, then records.
inline constexpr SharedLayout kDupLayout{static_cast<int64_t>(kDupMagicSize),
                                         static_cast<int64_t>(kDupRecordSize)};

// The size of the database's magic and whole records: a size that ends in
// part of a record (one being written) counts up to the last whole one.
inline int64_t whole_records_size(int64_t size) {
  return kDupLayout.whole_size(size);
}

// What a replacement of the database (compile, purge, merge, repair) does so
// that no record another program writes is lost with the old file:
//
//   BoardWatch watch(op, paths.database);
//   watch.start(*database);         // waits for writers, then watches
//   int64_t read = watch.read_size(); ... the new file from its first `read` bytes ...
//   watch.before_rename();          // waits again; false: keep the old file (said);
//                                   // links the old file under kRecoveryName
//   ... rename ...
//   watch.carry_tail();             // what was written past `read`, into the new file;
//                                   // removes the recovery link
class BoardWatch {
 public:
  BoardWatch(const EngineContext& op, std::string database_path);
  // A replacement that ends between before_rename and carry_tail removes
  // the recovery link when it did not rename, and carries the tail when it
  // did.
  ~BoardWatch();
  BoardWatch(const BoardWatch&) = delete;
  BoardWatch& operator=(const BoardWatch&) = delete;

  // Before start: cuts what a power cut left of an append off the database's
  // end (drop_torn_end), so that a database no other program writes is read
  // whole. A file that cannot be opened for writing, or that another program
  // keeps open past the wait, stays as it is, unsaid: the watch then takes
  // what it can.
  void drop_torn_end();
  void start(File& held) { board_.share().watch(held); }
  int64_t read_size() const { return board_.share().read_size(); }
  // False when another program still has the file open for writing after
  // the wait, or still writes the recovery link an earlier run left (said):
  // the replacement keeps the old files. Otherwise the old
  // file stays reachable under kRecoveryName, with the size read recorded,
  // so that a run killed after the rename loses none of its tail.
  bool before_rename();
  // Appends to the new database every whole record written to the old one
  // past read_size(), and logs how many. False when the new database cannot
  // take them: they are then kept in kTailKeepName beside it, a database to
  // merge (said): kCannotWrite. kCannotOpen when another program still
  // writes the old file after the wait (said): the recovery link stays, for
  // the next run to carry what it writes later.
  Status carry_tail();

 private:
  // kInUnsure: the carry failed after every record went in (its sync, say):
  // nothing is kept aside, as that would carry them twice.
  enum Carried { kIntoDatabase, kKeptAside, kInUnsure, kLost };
  Carried carry(const std::vector<uint8_t>& tail);
  // The bytes of the old file taken so far: those read, and a tail carried.
  int64_t carried_size(size_t tail_bytes) const;

  const EngineContext& op_;
  BoardWait board_;
  bool linked_ = false;
};

// A file named as the database is taken for one when it is empty, begins with the magic, or is
// shorter than the magic and begins as it does (what a power cut left of the first append).
// Anything else is of another kind: reported with its name as `said_as` (an error, or a warning for
// the repair, which goes on), Status::kNotDatabase, and nothing may change it. `file` is read from
// its start and left there; a file that cannot be read passes, left to the reads that follow.
Status check_database_kind(const EngineContext& op, File& file, const std::string& path,
                           ProblemKind said_as = kError);
// The same for the file at path, before it is opened to be written; a file
// that is missing or cannot be opened here passes.
Status check_database_kind(const EngineContext& op, const std::string& path);

// Before a compile reads the database: appends the records an earlier
// compile left behind, and says how many: those written to the old database
// past the size it read (kRecoveryName, left by a run killed after its
// rename or by a board that held the old file), and those kept in
// kTailKeepName (its new database could not take them). Removes the files.
// False (said) when records stay there: a file is no database, or the
// database cannot take them. An old database another program still writes
// stays for a later run (said), and the compile goes on.
bool carry_kept_tail(const EngineContext& op, const std::string& database_path);

// The database open for appending ("a+b", all sharing denied) by an add or
// an import, into *database: takes `lock` first, refuses a file of another
// kind (check_database_kind: kNotDatabase), then carries what earlier
// replacements left beside the database (carry_kept_tail), so that those
// records go in before the new ones. kCannotOpen, unsaid, when the paths,
// the lock or the file cannot be had, or kept records stay (said by
// carry_kept_tail).
Status open_for_appending(const EngineContext& op, const std::optional<DupPaths>& paths,
                          std::optional<DupDatabaseLock>& lock, std::unique_ptr<File>* database);
// Reports that open_for_appending failed (`opened`): the step's "Can't open
// a duplication database file (<context>)", then the file and the open's
// reason; a file of another kind, a lock or a carry that failed said their
// own. The status to return.
Status cannot_open_for_appending(const EngineContext& op, const char* context, const Status& opened,
                                 const std::string& database_path);

// Cuts off what a power cut left of an append that no run reported done,
// part of a record at the end of a file that begins with the magic, or part
// of the magic in a file that holds nothing more, and the records of zeros
// before it (blocks never written where the file's size grew: no writer
// records zeros, a record's date names a month); only under a write lease,
// so that no other program has the file open for writing (the board may be
// half-way through a record). The cut is said as a warning (standard error
// in a batch run), and the log keeps its bytes. A file of another kind is
// never cut. `database` is open for writing. False, the file as it was,
// when another program keeps it open past the wait.
bool drop_torn_end(const EngineContext& op, File& database, BoardWait& board);

// Readies a database open for appending ("a+b") to take records: refuses a
// file of another kind (kNotDatabase), drops a torn end (drop_torn_end; a
// board that keeps the file open past the wait is said), and refuses a
// database that then breaks the size rule (kBadSize), so that a file of
// broken size is not made worse; each said.
Status ready_for_records(const EngineContext& op, File& database, BoardWait& board);

// The working memory of an operation: the caller's disk buffer and index
// table (of its own when the caller holds none).
class WorkMemory {
 public:
  WorkMemory(const WorkingBuffers& buffers, const ConfigRecord& config);
  std::span<uint8_t> disk_buffer() const { return disk_buffer_; }
  // dup_records_per_read whole records, within the disk buffer.
  std::span<uint8_t> record_block() const { return record_block_; }
  std::span<uint32_t> index_table() const { return index_table_; }

 private:
  std::vector<uint8_t> own_buffer_;
  std::vector<uint32_t> own_table_;
  std::span<uint8_t> disk_buffer_;
  std::span<uint8_t> record_block_;
  std::span<uint32_t> index_table_;
};

// Appends records to a database open for appending ("a+b"), a batch of
// whole records at a time. Each batch goes in under a write lease where one
// can be had, so that no other program has the file open meanwhile: the
// board neither writes over the records nor finds the file ending in part
// of one. A write that fails (a full disk) is taken back, and nothing more
// is written after it.
class RecordAppender {
 public:
  RecordAppender(File& database, BoardWait& board, size_t batch_records);

  // Writes the magic into a database that is still empty (0 bytes), and
  // puts it on the disk.
  bool start();
  void add(const DupRecord& record);
  // Writes the records held; false once a write has failed.
  bool flush();
  bool failed() const { return failed_; }
  // The records the file took.
  long written() const { return written_; }

 private:
  bool write(const void* bytes, size_t size);

  File& database_;
  BoardWait& board_;
  std::vector<DupRecord> pending_;
  size_t batch_records_;
  long written_ = 0;
  bool failed_ = false;
};

// Reports that the database could not take its records: "Can't write '%s'",
// with the system's reason when error (an errno) is known.
Status cannot_write(const EngineContext& op, const std::string& database_path, int error = 0);

// The database's paths when the configuration names a database file that
// is there, its entry in *entry; else nullopt after reporting the step's
// "Can't open a duplication database file (<context>)" and then the file
// and why (nothing there, or a folder in its place; no line where the
// configuration names no database), *missing saying so as the status to
// return: kNotFound, or kCannotOpen for a folder.
std::optional<DupPaths> find_database(const EngineContext& op, const char* context, FindData* entry,
                                      Status* missing);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_DUP_FILES_H_

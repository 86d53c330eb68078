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
#include "manager/session/operation.h"
#include "manager/session/status.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

// Work files, in the database's directory ...
inline constexpr char kLockName[] = "$QATDB.LCK";           // held by a compile or repair
inline constexpr char kCompileWorkName[] = "$QATCOMP.WRK";  // the purged or merged database
// ... and beside the file they replace (what a link leads to).
inline constexpr char kSortOutputName[] = "$QATSORT.WRK";  // the sorted database
inline constexpr char kRepairWorkName[] = "$QATREP.WRK";   // the repaired database
inline constexpr char kIndexWorkName[] = "$QATIDX.WRK";    // the new index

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
// denied while a compile or repair runs, so that a second one (another
// process: an overlapping batch run) waits through open_with_retry or fails
// with its reports. The file stays, empty: removing it would let a waiting
// process lock a file that is no longer the lock. A nested lock of the same
// directory in one process (repair, then its compile) is granted at once.
class DupDatabaseLock {
 public:
  DupDatabaseLock(FileSystem& fs, ProblemReporter& reporter, const DupPaths& paths);
  ~DupDatabaseLock();
  DupDatabaseLock(const DupDatabaseLock&) = delete;
  DupDatabaseLock& operator=(const DupDatabaseLock&) = delete;

  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// Appends records (whole ones, bytes in all) to an open database file whose
// magic and whole records take *whole_size bytes; an empty file (0) gets the
// magic first. A write that falls short (a full disk) is taken back, so that
// the file keeps its magic and whole records. True when everything was
// written and flushed; *whole_size then counts it.
bool append_dup_records(File& database, int64_t* whole_size, const void* records, size_t bytes);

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

// Appends records to a database open for appending, a batch of whole records
// at a time through append_dup_records: a write that fails (a full disk) is
// taken back, and nothing more is written after it.
class RecordAppender {
 public:
  RecordAppender(File& database, size_t batch_records);

  // Writes the magic into a database that is still empty (0 bytes).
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
  int64_t whole_size_;  // the file's size after the last whole write
  std::vector<DupRecord> pending_;
  size_t batch_records_;
  long written_ = 0;
  bool failed_ = false;
};

// Reports that the database could not take its records ("Can't write '%s'").
Status cannot_write(const OperationContext& op, const std::string& database_path);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_DUP_FILES_H_

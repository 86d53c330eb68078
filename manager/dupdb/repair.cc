#include "manager/dupdb/repair.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "manager/dupdb/compile.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/dup_index.h"
#include "manager/messages/message_numbers.h"
#include "manager/session/session.h"
#include "platform/file_system.h"

namespace qat {
namespace {

constexpr char kIndexBackupName[] = "QATREP.IDX";
constexpr char kDatabaseBackupName[] = "QATREP.DB";

class Repair {
 public:
  explicit Repair(FileSystem& fs)
      : fs_(fs), s_(session()), high_perf_(s_.config.dup_high_perf_index != 0) {}

  // 0 when the database was rebuilt, -1 when the repair stopped before.
  int run();

 private:
  bool read_index();
  bool write_repaired_database();
  long copy_bucket(uint32_t bucket, File& work);
  bool put_in_place();
  bool cannot_open(const char* context) {
    report_problem(kError, message(kMsgDupFileOpen), context);
    return false;
  }
  bool cannot_rename() {
    report_problem(kError, message(kMsgRename), "database files", "repair");
    return false;
  }

  FileSystem& fs_;
  Session& s_;
  const bool high_perf_;
  ui::Window* window_ = nullptr;
  DupPaths paths_;
  WorkMemory memory_;
  std::optional<DupDatabaseLock> lock_;  // let go after the database
  std::unique_ptr<File> database_;       // held open against writers until replaced
  long retained_ = 0;
  long total_ = 0;
};

int Repair::run() {
  window_ = &open_operation_window(" Repairing Duplication Database ");
  std::optional<DupPaths> paths = dup_paths(fs_, s_.config);
  if (!paths) return cannot_open("idx/repair"), -1;
  paths_ = *paths;
  if (!lock_.emplace(fs_, paths_).held()) return cannot_open("db/repair"), -1;
  if (!read_index()) return -1;
  change_directory(fs_, paths_.database);
  const bool done = write_repaired_database() && put_in_place();
  change_directory(fs_, s_.start_dir);
  if (!done) return -1;
  session_log_write("   Duplication database repair successful...%ld of %ld retained\n", retained_,
                    total_);
  database_.reset();
  // The compile runs under this repair's lock.
  if (compile_database(fs_, 0, "") != 0) close_active_window();
  close_operation_window(*window_);
  return 0;
}

// Reads the bucket table into the index table and checks the index's own CRC
// and size; the database CRC is not examined, the database being damaged.
bool Repair::read_index() {
  std::unique_ptr<File> index = fs_.open(paths_.index, "rb", Share::deny_write);
  if (!index) return cannot_open("idx/repair");
  window_->write(" Validating database index...\n");
  const int64_t length = index->size();
  const std::span<uint32_t> table = memory_.index_table().first(bucket_count(high_perf_));
  if (!index->seek(kDupMagicSize, SEEK_SET) ||
      index->read(table.data(), table.size_bytes()) != table.size_bytes()) {
    report_problem(kError, "Error reading database index file");
    return false;
  }
  uint32_t stored[2] = {};  // compiled length, index CRC
  index->read(stored, sizeof stored);
  const uint32_t crc =
      open_file_crc32(*index, static_cast<uint32_t>(length - 8), memory_.disk_buffer());
  bool failed = crc != stored[1];
  if (!failed) {
    SizeCheck check = check_database_sizes(0, static_cast<int32_t>(length), high_perf_);
    if (check.result != 0) {
      report_problem(kError, check.problem, check.argument);
      failed = true;
    }
  }
  if (failed) report_problem(kError, "Duplication database index validation failed");
  return !failed;
}

// Writes the records the index reaches into $QATREP.WRK and puts it on the disk.
bool Repair::write_repaired_database() {
  // The old files cannot take the backup names: backups of an earlier
  // repair are in the way, or there is no database.
  if (fs_.file_exists(paths_.in_directory(kIndexBackupName)) ||
      fs_.file_exists(paths_.in_directory(kDatabaseBackupName)) ||
      !fs_.file_exists(paths_.database)) {
    return cannot_rename();
  }
  database_ = open_with_retry(fs_, paths_.database, "rb", Share::deny_write);
  if (!database_) return cannot_open("db/repair");
  const std::string work_path = paths_.in_directory(kRepairWorkName);
  std::unique_ptr<File> work = open_with_retry(fs_, work_path, "wb", Share::deny_all);
  if (!work) return cannot_open("db/repair");
  bool written = work->write(kDupMagic, kDupMagicSize) == kDupMagicSize;
  total_ = static_cast<long>((database_->size() - static_cast<int64_t>(kDupMagicSize)) /
                             static_cast<int64_t>(kDupRecordSize));
  window_->write(" Repairing database file...");
  for (int bucket = 0; written && bucket < bucket_count(high_perf_); ++bucket) {
    const long count = copy_bucket(static_cast<uint32_t>(bucket), *work);
    written = count >= 0;
    retained_ += count;
  }
  window_->print("%ld of %ld records retained\n", retained_, total_);
  written = written && work->sync();
  written = work->close() && written;
  if (!written) {
    fs_.delete_file(work_path);
    return cannot_open("db/repair");
  }
  return true;
}

// Copies the records from the bucket's table entry on while they belong to
// it; the number copied, or -1 when a write fails.
long Repair::copy_bucket(uint32_t bucket, File& work) {
  long count = 0;
  if (!database_->seek(memory_.index_table()[bucket], SEEK_SET)) return 0;
  DupRecord record;
  while (database_->read(&record, sizeof record) == sizeof record &&
         bucket_of(record.crc, high_perf_) == bucket) {
    if (work.write(&record, sizeof record) != sizeof record) return -1;
    ++count;
  }
  return count;
}

// Keeps the old files under the backup names and puts the repaired database
// in place. The index goes before the database changes, so that no step
// leaves an index beside a database it was not built for.
bool Repair::put_in_place() {
  const std::string work_path = paths_.in_directory(kRepairWorkName);
  const std::string database_backup = paths_.in_directory(kDatabaseBackupName);
  if (copy_file_with_retry(fs_, paths_.database, database_backup) != 0) {
    fs_.delete_file(database_backup);
    fs_.delete_file(work_path);
    return cannot_rename();
  }
  if (!fs_.rename_file(paths_.index, paths_.in_directory(kIndexBackupName))) {
    fs_.delete_file(database_backup);
    fs_.delete_file(work_path);
    return cannot_rename();
  }
  if (!fs_.rename_file(work_path, paths_.database)) return cannot_rename();
  return true;
}

}  // namespace

int repair_database(FileSystem& fs) {
  return Repair(fs).run();
}

}  // namespace qat

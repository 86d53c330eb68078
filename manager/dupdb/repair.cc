#include "manager/dupdb/repair.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "manager/dupdb/compile.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/dup_index.h"
#include "manager/messages/message_numbers.h"
#include "manager/messages/messages.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"

namespace qat {
namespace {

constexpr char kIndexBackupName[] = "QATREP.IDX";
constexpr char kDatabaseBackupName[] = "QATREP.DB";

class Repair {
 public:
  Repair(const EngineContext& op, const WorkingBuffers& buffers)
      : op_(op),
        fs_(op.fs),
        buffers_(buffers),
        high_perf_(op.config.dup_high_perf_index != 0),
        memory_(buffers, op.config) {}

  CompileResult run();

 private:
  bool read_index();
  bool write_repaired_database();
  bool write_index(File& repaired);
  long copy_bucket(uint32_t bucket, File& work);
  bool put_in_place();
  bool failed(CompileResult result) {
    result_ = std::move(result);
    return false;
  }
  // The step's message, then the file and why.
  bool cannot_open(const char* context, Status failure = Status(Status::kCannotOpen)) {
    op_.reporter.report(kError, message(op_.help, kMsgDupFileOpen), context);
    return failed(report_failure(op_.reporter, std::move(failure)));
  }
  // A work file that could not be made: the step's message, then what
  // stopped it.
  bool not_made(const char* context, const FileReplacement& replacement) {
    op_.reporter.report(kError, message(op_.help, kMsgDupFileOpen), context);
    report_not_replaced(op_.reporter, replacement);
    return failed(replacement_failure(replacement, Status::kCannotOpen));
  }
  // A backup copy that failed: the step's message, then the file and why.
  bool backup_failed(Status failure, const std::string& source) {
    op_.reporter.report(kError, message(op_.help, kMsgRename), "database files", "repair");
    return failed(report_copy_failure(op_.reporter, std::move(failure), source));
  }
  // The message, then what stopped the replacement, where one did.
  bool cannot_rename(const FileReplacement* replacement = nullptr) {
    op_.reporter.report(kError, message(op_.help, kMsgRename), "database files", "repair");
    if (replacement == nullptr) return failed(Status(Status::kCannotWrite, paths_.database));
    report_not_replaced(op_.reporter, *replacement);
    return failed(replacement_failure(*replacement));
  }

  const EngineContext& op_;
  FileSystem& fs_;
  const WorkingBuffers& buffers_;
  const bool high_perf_;
  CompileResult result_;  // why the repair stopped
  DupPaths paths_;
  const WorkMemory memory_;
  std::optional<DupDatabaseLock> lock_;  // let go after the database
  std::optional<BoardWatch> board_;      // the board's writes meanwhile, carried over; ends last
  std::unique_ptr<File> database_;       // held open against QAT's writers until replaced
  std::unique_ptr<FileReplacement> repaired_;   // the new database, $QATREP.WRK
  std::unique_ptr<FileReplacement> new_index_;  // its index, $QATIDX.WRK
  long retained_ = 0;
  long total_ = 0;
};

CompileResult Repair::run() {
  ProgressScope window(op_.progress, " Repairing Duplication Database ");
  std::optional<DupPaths> paths = dup_paths(fs_, op_.config);
  if (!paths) return cannot_open("idx/repair"), result_;
  paths_ = *paths;
  if (!lock_.emplace(op_, paths_).held())
    return cannot_open("db/repair", lock_->failure()), result_;
  if (!read_index() || !write_repaired_database() || !put_in_place()) return result_;
  // A board still writing the old file is said; its records wait beside
  // the database for a later compile.
  const Status carried = board_->carry_tail();
  if (carried.code() == Status::kCannotWrite) return carried;
  op_.reporter.log("   Duplication database repair successful...%ld of %ld retained\n", retained_,
                   total_);
  database_.reset();
  // The compile takes over this repair's lock; the database is rebuilt
  // whatever it returns, and it reports its own problems.
  (void)compile_repaired_database(op_, buffers_, std::move(*lock_));
  return carried;
}

// Reads the bucket table into the index table and checks the index's own CRC
// and size; the database CRC is not examined, the database being damaged.
bool Repair::read_index() {
  std::unique_ptr<File> index = fs_.open(paths_.index, "rb", Share::deny_write);
  if (!index) return cannot_open("idx/repair", Status(Status::kCannotOpen, paths_.index, errno));
  op_.progress.write(" Validating database index...\n");
  const std::span<uint32_t> table = memory_.index_table().first(bucket_count(high_perf_));
  const IndexContents found = qat::read_index(*index, high_perf_, table, memory_.disk_buffer());
  if (found.result == IndexContents::kNoTable || found.result == IndexContents::kUnreadable) {
    op_.reporter.report(kError, "Error reading database index file");
    if (found.error == 0) return failed(Status(Status::kBadFormat, paths_.index));
    return failed(report_failure(op_.reporter,
                                 Status(Status::kCannotOpen, paths_.index, found.error), "read"));
  }
  // The words that follow the table, checked against the file as long as it is.
  const int64_t length = found.length;
  bool invalid = found.length_crc != found.laid_out.index_crc;
  if (!invalid) {
    SizeCheck check = check_database_sizes(0, static_cast<int32_t>(length), high_perf_);
    if (check.result != 0) {
      op_.reporter.report(kError, check.problem, check.argument);
      invalid = true;
    }
  }
  if (!invalid) return true;
  op_.reporter.report(kError, "Duplication database index validation failed");
  return failed(CompileOutcome::kValidationFailed);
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
  int error = 0;
  database_ = open_with_retry(fs_, op_.reporter, paths_.database, "rb", Share::deny_write, &error);
  if (!database_)
    return cannot_open("db/repair", Status(Status::kCannotOpen, paths_.database, error));
  // Made for damaged databases, the repair goes on; it names what it found.
  (void)check_database_kind(op_, *database_, paths_.database, kWarning);
  // What the board writes from here on is carried into the repaired database.
  board_.emplace(op_, paths_.database);
  board_->start(*database_);
  repaired_ = fs_.replace_file(paths_.database, kRepairWorkName);
  File* work = repaired_->file();
  if (work == nullptr) return not_made("db/repair", *repaired_);
  bool written = work->write(kDupMagic, kDupMagicSize) == kDupMagicSize;
  total_ = static_cast<long>((database_->size() - static_cast<int64_t>(kDupMagicSize)) /
                             static_cast<int64_t>(kDupRecordSize));
  op_.progress.write(" Repairing database file...");
  for (int bucket = 0; written && bucket < bucket_count(high_perf_); ++bucket) {
    const long count = copy_bucket(static_cast<uint32_t>(bucket), *work);
    written = count >= 0;
    retained_ += count;
  }
  op_.progress.print("%ld of %ld records retained\n", retained_, total_);
  written = written && work->sync() && work->write_error() == 0;
  // A read that failed has been said; a write names the work file.
  if (!written && work->write_error() == 0)
    return failed(Status(Status::kCannotOpen, paths_.database));
  if (!written) {
    op_.reporter.report(kError, message(op_.help, kMsgDupFileOpen), "db/repair");
    return failed(report_failure(
        op_.reporter, Status(Status::kCannotWrite, repaired_->work_path(), work->write_error())));
  }
  return write_index(*work);
}

// Indexes the repaired database (its records lie bucket by bucket) into the
// new index's work file ($QATIDX.WRK), which is put on the disk: it is
// renamed over the old index once the database is in place, as a compile
// does, so that the board always finds an index.
bool Repair::write_index(File& repaired) {
  IndexSums sums;
  const std::span<uint32_t> table = memory_.index_table();
  if (!index_compiled_database(repaired, high_perf_, table, memory_.record_block(), &sums)) {
    return cannot_open("idx/repair", Status(Status::kCannotOpen, repaired_->work_path(), errno));
  }
  // An index made afresh takes the database's owner, group and mode.
  new_index_ = fs_.replace_file(paths_.index, kIndexWorkName, paths_.database);
  File* index = new_index_->file();
  if (index == nullptr) return not_made("idx/repair", *new_index_);
  if (!qat::write_index(*index, high_perf_, table, sums) || index->write_error() != 0) {
    op_.reporter.report(kError, message(op_.help, kMsgDupFileOpen), "idx/repair");
    const int error = index->write_error() != 0 ? index->write_error() : EIO;
    return failed(
        report_failure(op_.reporter, Status(Status::kCannotWrite, new_index_->work_path(), error)));
  }
  return true;
}

// Copies the records from the bucket's table entry on while they belong to
// it; the number copied, or -1 when a read or a write fails.
long Repair::copy_bucket(uint32_t bucket, File& work) {
  long count = 0;
  if (!database_->seek(memory_.index_table()[bucket], SEEK_SET)) return 0;
  DupRecord record;
  for (;;) {
    const ReadResult got = database_->read(&record, sizeof record);
    // A read that failed is no end of the bucket: its records would be lost.
    if (got.failed()) {
      op_.reporter.report(kError, "Can't read '%s' (%s)", paths_.database.c_str(),
                          std::strerror(got.error()));
      return -1;
    }
    if (got.at_end() || bucket_of(record.crc, high_perf_) != bucket) return count;
    if (work.write(&record, sizeof record) != sizeof record) return -1;
    ++count;
  }
}

// Keeps the old files under the backup names and puts the repaired database
// and its index in place, once no other program has the database open (DOS
// refuses to replace an open file). Each is renamed over the old one, the
// index after the database: a run killed between the two leaves the new
// index as its work file, which the next compile puts in place.
//
// The backups are copies, and the new files replace what a link leads to.
bool Repair::put_in_place() {
  if (!board_->before_rename()) return failed(Status(Status::kCannotOpen, paths_.database));
  const std::string database_backup = paths_.in_directory(kDatabaseBackupName);
  const std::string index_backup = paths_.in_directory(kIndexBackupName);
  const std::span<uint8_t> buffer = memory_.disk_buffer();
  const std::string* copied = &paths_.database;
  Status backup = copy_file_with_retry(op_, *copied, database_backup, buffer);
  if (backup.ok()) {
    copied = &paths_.index;
    backup = copy_file_with_retry(op_, *copied, index_backup, buffer);
  }
  std::unique_ptr<File> old_index;  // held against QAT's readers until replaced
  if (backup.ok()) {
    database_.reset();
    database_ = open_with_retry(fs_, op_.reporter, paths_.database, "rb", Share::deny_all);
    if (database_) {
      old_index = open_with_retry(fs_, op_.reporter, paths_.index, "rb", Share::deny_all);
    }
  }
  if (!old_index) {
    fs_.delete_file(database_backup);
    fs_.delete_file(index_backup);
    if (!database_) return cannot_open("db/repair");
    return backup.ok() ? cannot_rename() : backup_failed(std::move(backup), *copied);
  }
  if (!repaired_->commit()) return cannot_rename(repaired_.get());
  if (!new_index_->commit()) {
    // The old index does not fit the repaired database: without it, the
    // compile that follows takes the database as it is.
    old_index.reset();
    fs_.delete_file(paths_.index);
    return cannot_rename(new_index_.get());
  }
  return true;
}

}  // namespace

CompileResult repair_database(const EngineContext& op, const WorkingBuffers& buffers) {
  return Repair(op, buffers).run();
}

}  // namespace qat

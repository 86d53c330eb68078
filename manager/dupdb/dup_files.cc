#include "manager/dupdb/dup_files.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "formats/dup_database.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace qat {
namespace {

// Writes the magic or whole records so that each piece the stream hands to
// the system ends on a record: between two writes the file never ends in
// part of one. A piece stays within the stream's buffer (4096 bytes unless
// set larger), which passes it on in one write when flushed.
constexpr size_t kWholePiece = 4090;

bool write_whole_pieces(File& database, const void* bytes, size_t size) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min(size - done, kWholePiece);
    if (database.write(from + done, piece) != piece || !database.flush()) return false;
    done += piece;
  }
  return true;
}

std::string directory_of(const std::string& full_path) {
  PathParts parts = split_path(full_path);
  return parts.drive + parts.dir;
}

}  // namespace

std::optional<DupPaths> dup_paths(FileSystem& fs, const ConfigRecord& config) {
  auto database = fs.full_dos_path(field_text(config.dup_database));
  auto index = fs.full_dos_path(field_text(config.dup_index));
  if (!database || !index) return std::nullopt;
  return DupPaths{*database, *index, directory_of(*database)};
}

DupDatabaseLock::DupDatabaseLock(FileSystem& fs, ProblemReporter& reporter, const DupPaths& paths)
    : file_(open_with_retry(fs, reporter, paths.in_directory(kLockName), "a+b", Share::deny_all)) {}

WorkMemory::WorkMemory(const WorkingBuffers& buffers, const ConfigRecord& config) {
  if (buffers.disk_buffer && buffers.index_table && buffers.disk_buffer_size >= kDupRecordSize) {
    disk_buffer_ = {buffers.disk_buffer.get(), buffers.disk_buffer_size};
    index_table_ = {buffers.index_table.get(), WorkingBuffers::kIndexTableBytes / 4};
  } else {
    own_buffer_.resize(std::max<size_t>(config.disk_buffer_size, 16384));
    own_table_.resize(WorkingBuffers::kIndexTableBytes / 4);
    disk_buffer_ = own_buffer_;
    index_table_ = own_table_;
  }
  const size_t records =
      std::clamp<size_t>(config.dup_records_per_read, 1, disk_buffer_.size() / kDupRecordSize);
  record_block_ = disk_buffer_.first(records * kDupRecordSize);
}

RecordAppender::RecordAppender(File& database, BoardWait& board, size_t batch_records)
    : database_(database), board_(board), batch_records_(std::max<size_t>(batch_records, 1)) {
  pending_.reserve(batch_records_);
}

bool RecordAppender::start() {
  // write() puts the magic into an empty database.
  return database_.size() != 0 || write(nullptr, 0);
}

void RecordAppender::add(const DupRecord& record) {
  if (failed_) return;
  pending_.push_back(record);
  if (pending_.size() >= batch_records_) flush();
}

bool RecordAppender::flush() {
  if (!failed_ && !pending_.empty()) write(pending_.data(), pending_.size() * sizeof(DupRecord));
  pending_.clear();
  return !failed_;
}

bool RecordAppender::write(const void* bytes, size_t size) {
  if (failed_) return false;
  const LeaseResult lease = board_.wait(database_, LeaseKind::kWrite);
  if (lease == LeaseResult::kBusy) {
    board_.report_busy();
    failed_ = true;
    return false;
  }
  // The file as the other programs left it; a write that fails is cut back
  // to it.
  const int64_t whole = database_.size();
  const size_t magic = whole == 0 ? kDupMagicSize : 0;
  failed_ = whole < 0 || whole != whole_records_size(whole) ||
            !write_whole_pieces(database_, kDupMagic, magic) ||
            !write_whole_pieces(database_, bytes, size);
  if (failed_ && whole >= 0) database_.truncate(whole);
  if (lease == LeaseResult::kHeld) database_.release_lease();
  if (!failed_) written_ += static_cast<long>(size / kDupRecordSize);
  return !failed_;
}

BoardWait::BoardWait(const OperationContext& op, std::string path)
    : op_(op), path_(std::move(path)) {}

LeaseResult BoardWait::wait(File& database, LeaseKind kind) {
  LeaseResult result = database.take_lease(kind);
  if (result == LeaseResult::kBusy && op_.settings.board_wait_seconds > 0) {
    op_.progress.print(" Waiting for another program to close %s...\n", path_.c_str());
    const int64_t ticks = int64_t{op_.settings.board_wait_seconds} * kTicksPerSecond;
    result = wait_for_lease(database, kind, op_.fs.clock(),
                            static_cast<int>(std::min<int64_t>(ticks, INT32_MAX)));
  }
  if (result == LeaseResult::kUnsupported && !said_unsupported_) {
    said_unsupported_ = true;
    op_.reporter.report(kWarning, "Can't watch %s for the board's writes (%s)", path_.c_str(),
                        std::strerror(errno));
    op_.reporter.log(
        "   Records the board writes while QAT rewrites or appends to the database may be lost;\n"
        "   run QAT as the owner of the board's files, or as root, with the files on a local "
        "disk\n");
  }
  return result;
}

void BoardWait::report_busy() {
  op_.reporter.report(kError, "'%s' is being written by another program", path_.c_str());
}

int64_t whole_records_size(int64_t size) {
  if (size < static_cast<int64_t>(kDupMagicSize)) return size;
  return size - (size - static_cast<int64_t>(kDupMagicSize)) % static_cast<int64_t>(kDupRecordSize);
}

BoardWatch::BoardWatch(const OperationContext& op, std::string database_path)
    : op_(op), board_(op, std::move(database_path)) {}

void BoardWatch::start(File& held) {
  old_ = op_.fs.open(board_.path(), "rb", Share::watch_only);
  if (!old_) {
    read_size_ = held.size();
    return;
  }
  const LeaseResult lease = board_.wait(*old_, LeaseKind::kRead);
  watching_ = lease != LeaseResult::kUnsupported;
  read_size_ = old_->size();
  // A writer that still has the file open may be half-way through a record.
  if (lease == LeaseResult::kBusy) read_size_ = whole_records_size(read_size_);
}

bool BoardWatch::before_rename() {
  if (!watching_ || old_->lease_held()) return true;
  if (board_.wait(*old_, LeaseKind::kRead) != LeaseResult::kBusy) return true;
  board_.report_busy();
  return false;
}

bool BoardWatch::carry_tail() {
  if (!old_) return true;
  // A program that opened the old file around the rename writes its records
  // there when it closes it.
  if (watching_ && !old_->lease_held() &&
      board_.wait(*old_, LeaseKind::kRead) == LeaseResult::kBusy) {
    op_.reporter.report(kWarning, "'%s' is still being written by another program",
                        board_.path().c_str());
  }
  const int64_t from = std::max(read_size_, static_cast<int64_t>(kDupMagicSize));
  const int64_t end = whole_records_size(old_->size());
  if (end <= from || !old_->seek(from, SEEK_SET)) return true;
  std::vector<DupRecord> tail(static_cast<size_t>((end - from) / kDupRecordSize));
  tail.resize(old_->read(tail.data(), tail.size() * kDupRecordSize) / kDupRecordSize);
  if (append_tail(board_.path(), tail)) {
    op_.reporter.log("   %ld records another program wrote meanwhile carried into the new database\n",
                     static_cast<long>(tail.size()));
    return true;
  }
  // The old file goes with its last open: the records are kept where the
  // sysop finds them, as a database to merge.
  const std::string keep = directory_of(board_.path()) + kTailKeepName;
  if (append_tail(keep, tail)) {
    op_.reporter.report(kError, "%ld records another program wrote meanwhile are kept in %s",
                        static_cast<long>(tail.size()), keep.c_str());
  }
  return false;
}

// Appends records to a database (made with its magic when missing).
bool BoardWatch::append_tail(const std::string& path, const std::vector<DupRecord>& records) {
  std::unique_ptr<File> database =
      open_with_retry(op_.fs, op_.reporter, path, "a+b", Share::deny_all);
  if (!database) return false;
  RecordAppender appender(*database, board_, kWholePiece / kDupRecordSize);
  appender.start();
  for (const DupRecord& record : records) appender.add(record);
  return appender.flush() && database->close();
}

Status cannot_write(const OperationContext& op, const std::string& database_path, int error) {
  if (error != 0) {
    op.reporter.report(kError, "Can't write '%s' (%s)", database_path.c_str(),
                       std::strerror(error));
  } else {
    op.reporter.report(kError, "Can't write '%s'", database_path.c_str());
  }
  return Status(Status::kCannotWrite, database_path);
}

}  // namespace qat

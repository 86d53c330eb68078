#include "manager/dupdb/dup_files.h"

#include <algorithm>
#include <cstring>

#include "formats/dup_database.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace qat {
namespace {

// The lock this process holds, and how many operations hold it.
struct HeldLock {
  std::string path;
  int depth = 0;
  std::unique_ptr<File> file;
};

HeldLock& held_lock() {
  static HeldLock lock;
  return lock;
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

DupDatabaseLock::DupDatabaseLock(FileSystem& fs, ProblemReporter& reporter, const DupPaths& paths) {
  HeldLock& lock = held_lock();
  const std::string path = paths.in_directory(kLockName);
  if (lock.depth > 0) {
    // Only a repair nests, and always on its own database.
    held_ = lock.path == path;
    if (held_) ++lock.depth;
    return;
  }
  lock.file = open_with_retry(fs, reporter, path, "a+b", Share::deny_all);
  if (!lock.file) return;
  lock.path = path;
  lock.depth = 1;
  held_ = true;
}

DupDatabaseLock::~DupDatabaseLock() {
  HeldLock& lock = held_lock();
  if (held_ && --lock.depth == 0) lock.file.reset();
}

bool append_dup_records(File& database, int64_t* whole_size, const void* records, size_t bytes) {
  const size_t magic = *whole_size == 0 ? kDupMagicSize : 0;
  const bool written = (magic == 0 || database.write(kDupMagic, magic) == magic) &&
                       database.write(records, bytes) == bytes && database.flush();
  if (!written) {
    database.truncate(*whole_size);
    return false;
  }
  *whole_size += static_cast<int64_t>(magic + bytes);
  return true;
}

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

RecordAppender::RecordAppender(File& database, size_t batch_records)
    : database_(database),
      whole_size_(database.size()),
      batch_records_(std::max<size_t>(batch_records, 1)) {
  pending_.reserve(batch_records_);
}

bool RecordAppender::start() {
  // append_dup_records writes the magic of an empty database.
  return whole_size_ != 0 || write(nullptr, 0);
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
  failed_ = !append_dup_records(database_, &whole_size_, bytes, size);
  if (!failed_) written_ += static_cast<long>(size / kDupRecordSize);
  return !failed_;
}

Status cannot_write(const OperationContext& op, const std::string& database_path) {
  op.reporter.report(kError, "Can't write '%s'", database_path.c_str());
  return Status(Status::kCannotWrite, database_path);
}

}  // namespace qat

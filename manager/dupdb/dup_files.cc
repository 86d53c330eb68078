#include "manager/dupdb/dup_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/dup_database.h"
#include "manager/messages/message_numbers.h"
#include "manager/messages/messages.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/wait_policy.h"

namespace qat {
namespace {

std::string directory_of(const std::string& full_path) {
  PathParts parts = split_path(full_path);
  return parts.drive + parts.dir;
}

// The bytes past the database's last whole record: part of a record, or
// all of a file shorter than the magic that begins as the magic does. Empty
// when the file ends whole or cannot be read; a short file of another kind
// is left to the size rule.
std::string torn_end(File& database) {
  const int64_t size = database.size();
  if (size <= 0) return {};
  const int64_t whole = size < static_cast<int64_t>(kDupMagicSize) ? 0 : whole_records_size(size);
  std::string bytes(static_cast<size_t>(size - whole), '\0');
  if (bytes.empty()) return {};
  const bool read =
      database.seek(whole, SEEK_SET) && database.read(bytes.data(), bytes.size()).whole();
  // Appends follow, and a stream that read must seek before it writes.
  database.seek(0, SEEK_END);
  if (!read || (whole == 0 && bytes.compare(0, bytes.size(), kDupMagic, bytes.size()) != 0)) {
    return {};
  }
  return bytes;
}

std::string hex_bytes(const std::string& bytes) {
  std::string text;
  for (const char byte : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X",
                  static_cast<unsigned char>(byte));
    text += pair;
  }
  return text;
}

// Appends records to a database (made with its magic when missing), and
// puts them on the disk.
bool append_records(const EngineContext& op, const std::string& path,
                    const std::vector<uint8_t>& records) {
  std::unique_ptr<File> database =
      open_with_retry(op.fs, op.reporter, path, "a+b", Share::deny_all);
  if (!database) return false;
  BoardWait board(op, path, kDupLayout);
  RecordAppender appender(*database, board, 4096 / kDupRecordSize);
  if (!ready_for_records(op, *database, board) || !appender.start()) return false;
  for (size_t at = 0; at + kDupRecordSize <= records.size(); at += kDupRecordSize) {
    DupRecord record;
    std::memcpy(&record, records.data() + at, kDupRecordSize);
    appender.add(record);
  }
  return appender.flush() && database->sync() && database->close();
}

// The whole records of a database file past `from` (at least its magic);
// nullopt when it is no database or cannot be read.
std::optional<std::vector<uint8_t>> read_kept_records(File& kept, int64_t from) {
  char magic[kDupMagicSize];
  if (!kept.read(magic, kDupMagicSize).whole() ||
      std::memcmp(magic, kDupMagic, kDupMagicSize) != 0 ||
      (from > static_cast<int64_t>(kDupMagicSize) && !kept.seek(from, SEEK_SET))) {
    return std::nullopt;
  }
  std::vector<uint8_t> records;
  uint8_t block[4096];
  for (bool end = false; !end;) {
    const ReadResult got = kept.read(block, sizeof block);
    if (got.failed()) return std::nullopt;
    records.insert(records.end(), block, block + got.bytes());
    end = got.at_end();
  }
  records.resize(records.size() - records.size() % kDupRecordSize);
  return records;
}

// The size a replacement read from the old database, put on the disk before
// the recovery link is made, so that a link never stands without it.
bool write_recovery_size(FileSystem& fs, const std::string& directory, int64_t size) {
  std::unique_ptr<File> file = fs.open(directory + kRecoverySizeName, "wb", Share::deny_all);
  const std::string text = std::to_string(size) + "\r\n";
  return file && file->write(text.data(), text.size()) == text.size() && file->sync() &&
         file->close();
}

std::optional<int64_t> read_recovery_size(FileSystem& fs, const std::string& directory) {
  std::unique_ptr<File> file = fs.open(directory + kRecoverySizeName, "rb", Share::deny_write);
  char text[24] = {};
  if (!file) return std::nullopt;
  const ReadResult got = file->read(text, sizeof text - 1);
  if (got.failed() || got.bytes() == 0) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long size = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || (*end != '\r' && *end != '\n') ||
      size < static_cast<long long>(kDupMagicSize)) {
    return std::nullopt;
  }
  return size;
}

// The link first: a size file alone means nothing.
bool remove_recovery_link(FileSystem& fs, const std::string& directory) {
  const std::string link = directory + kRecoveryName;
  const std::string size = directory + kRecoverySizeName;
  return (!fs.file_exists(link) || fs.delete_file(link)) &&
         (!fs.file_exists(size) || fs.delete_file(size));
}

// Whether path names the file `file` is, under another name: a replacement
// that stopped before its rename leaves the recovery link so.
bool is_file(FileSystem& fs, File& file, const std::string& path) {
  std::unique_ptr<File> named = fs.open(path, "rb", Share::deny_none);
  return named && file.id() && file.id() == named->id();
}

// Appends to the database the records written to the old one (kRecoveryName)
// past the size its replacement read, when that replacement renamed the
// new database over it; removes the link.
bool carry_recovery_tail(const EngineContext& op, const std::string& database_path) {
  const std::string directory = directory_of(database_path);
  const std::string link = directory + kRecoveryName;
  if (!op.fs.file_exists(link)) return remove_recovery_link(op.fs, directory);
  std::optional<std::vector<uint8_t>> records;
  {
    std::unique_ptr<File> old = open_with_retry(op.fs, op.reporter, link, "rb", Share::deny_write);
    if (old && is_file(op.fs, *old, database_path)) {
      old.reset();
      return remove_recovery_link(op.fs, directory);
    }
    // A board that still holds the old file writes on: the link waits.
    BoardWait board(op, link, kDupLayout);
    if (old && board.share().watch(*old) == LeaseResult::kBusy) {
      op.reporter.report(kWarning,
                         "'%s' is still being written by another program: its records are "
                         "carried by a later compile",
                         link.c_str());
      return true;
    }
    if (std::optional<int64_t> size = read_recovery_size(op.fs, directory); old && size) {
      records = read_kept_records(*old, *size);
    }
  }
  if (!records || (!records->empty() && !append_records(op, database_path, *records)) ||
      !remove_recovery_link(op.fs, directory)) {
    op.reporter.report(kError, "Can't carry the records written to the old database %s into '%s'",
                       link.c_str(), database_path.c_str());
    return false;
  }
  op.reporter.log("   %ld records written to the old database (%s) carried into the database\n",
                  static_cast<long>(records->size() / kDupRecordSize), link.c_str());
  return true;
}

}  // namespace

std::optional<DupPaths> dup_paths(FileSystem& fs, const ConfigRecord& config) {
  auto database = fs.full_dos_path(field_text(config.dup_database));
  auto index = fs.full_dos_path(field_text(config.dup_index));
  if (!database || !index) return std::nullopt;
  return DupPaths{*database, *index, directory_of(*database)};
}

DupDatabaseLock::DupDatabaseLock(const EngineContext& op, const DupPaths& paths) {
  const std::string path = paths.in_directory(kLockName);
  const int64_t wait_ticks = int64_t{std::max(op.settings.run_wait_seconds, 0)} * kTicksPerSecond;
  WaitPolicy wait(
      op.fs.clock(), WaitPolicy::Ticks{wait_ticks}, kTicksPerSecond,
      [&](int retry) {
        if (retry != 1) return;
        op.progress.print(" Waiting for another run that writes %s (it holds %s)...\n",
                          paths.database.c_str(), path.c_str());
      },
      op.stop);
  file_ = op.fs.open(path, "a+b", Share::deny_all);
  while (!file_ && errno == kSharingViolation && wait.another_try()) {
    file_ = op.fs.open(path, "a+b", Share::deny_all);
  }
  if (file_) return;
  const int error = errno;
  if (error == kSharingViolation) {
    op.reporter.report(kError, "'%s' is held by another run that writes %s", path.c_str(),
                       paths.database.c_str());
  } else {
    op.reporter.report(kError, "Can't open '%s' (%s)", path.c_str(), std::strerror(error));
  }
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
  switch (board_.share().append(database_, bytes, size, kDupMagic)) {
    case BoardShare::kAppended:
      written_ += static_cast<long>(size / kDupRecordSize);
      return true;
    case BoardShare::kBusy:
      board_.report_busy();
      break;
    case BoardShare::kFailed:
      break;
  }
  failed_ = true;
  return false;
}

BoardWatch::BoardWatch(const EngineContext& op, std::string database_path)
    : op_(op), board_(op, std::move(database_path), kDupLayout) {}

bool BoardWatch::before_rename() {
  if (!board_.share().before_rename()) {
    board_.report_busy();
    return false;
  }
  // A link an earlier run left is still being written (its carry at the
  // start waited for a later run): a rename now would leave this
  // replacement's old file without a name of its own, and what a board
  // wrote to it after the rename would be lost with it.
  const std::string directory = directory_of(board_.path());
  if (const std::string link = directory + kRecoveryName; op_.fs.file_exists(link)) {
    op_.reporter.report(kError,
                        "Can't replace '%s' while %s is still being written by another program",
                        board_.path().c_str(), link.c_str());
    return false;
  }
  linked_ = write_recovery_size(op_.fs, directory, carried_size(0)) &&
            op_.fs.link_file(board_.path(), directory + kRecoveryName);
  if (!linked_) remove_recovery_link(op_.fs, directory);
  return true;
}

void BoardWatch::drop_torn_end() {
  std::unique_ptr<File> database = op_.fs.open(board_.path(), "r+b", Share::deny_all);
  if (database) qat::drop_torn_end(op_, *database, board_);
}

BoardWatch::~BoardWatch() {
  if (!linked_) return;
  // The replacement ended early: before its rename, the link is the
  // database itself and goes; after it, the tail is carried all the same.
  const std::string directory = directory_of(board_.path());
  std::unique_ptr<File> old = op_.fs.open(directory + kRecoveryName, "rb", Share::deny_none);
  if (old && is_file(op_.fs, *old, board_.path())) {
    old.reset();
    remove_recovery_link(op_.fs, directory);
    return;
  }
  old.reset();
  (void)carry_tail();
}

int64_t BoardWatch::carried_size(size_t tail_bytes) const {
  return std::max(read_size(), static_cast<int64_t>(kDupMagicSize)) +
         static_cast<int64_t>(tail_bytes);
}

BoardWatch::Carried BoardWatch::carry(const std::vector<uint8_t>& tail) {
  if (tail.empty()) return kIntoDatabase;
  const long count = static_cast<long>(tail.size() / kDupRecordSize);
  if (append_records(op_, board_.path(), tail)) {
    op_.reporter.log(
        "   %ld records another program wrote meanwhile carried into the new database\n", count);
    return kIntoDatabase;
  }
  // The records are kept where the sysop finds them, as a database to merge.
  const std::string keep = directory_of(board_.path()) + kTailKeepName;
  if (!append_records(op_, keep, tail)) return kLost;
  op_.reporter.report(kError, "%ld records another program wrote meanwhile are kept in %s", count,
                      keep.c_str());
  return kKeptAside;
}

Status BoardWatch::carry_tail() {
  bool still_written = false;
  int read_error = 0;
  const std::vector<uint8_t> tail = board_.share().tail(&still_written, &read_error);
  const Carried carried = carry(tail);
  const std::string directory = directory_of(board_.path());
  const bool linked = std::exchange(linked_, false);
  // Records may follow those carried now: the board writes on, or a read
  // left them in the old file.
  const bool more = still_written || read_error != 0;
  const std::string waiting =
      linked ? "; its records wait in " + directory + kRecoveryName : std::string();
  if (read_error != 0) {
    op_.reporter.report(kError, "Can't read '%s' (%s)%s", board_.path().c_str(),
                        std::strerror(read_error), waiting.c_str());
  } else if (still_written) {
    op_.reporter.report(kError, "'%s' is still being written by another program%s",
                        board_.path().c_str(), waiting.c_str());
  }
  if (more && linked) {
    // What follows lies past what was carried now.
    if (carried != kLost) write_recovery_size(op_.fs, directory, carried_size(tail.size()));
    return Status(Status::kCannotOpen, board_.path(), read_error);
  }
  // A lost tail stays in the old file, past the size recorded.
  if (linked && carried != kLost) remove_recovery_link(op_.fs, directory);
  if (carried != kIntoDatabase) return cannot_write(op_, board_.path());
  if (more) return Status(Status::kCannotOpen, board_.path(), read_error);
  return Status();
}

bool carry_kept_tail(const EngineContext& op, const std::string& database_path) {
  if (!carry_recovery_tail(op, database_path)) return false;
  const std::string keep = directory_of(database_path) + kTailKeepName;
  if (!op.fs.file_exists(keep)) return true;
  std::optional<std::vector<uint8_t>> records;
  if (std::unique_ptr<File> kept =
          open_with_retry(op.fs, op.reporter, keep, "rb", Share::deny_write)) {
    records = read_kept_records(*kept, 0);
  }
  if (!records || !append_records(op, database_path, *records) || !op.fs.delete_file(keep)) {
    op.reporter.report(kError, "Can't carry the records kept in %s into '%s'", keep.c_str(),
                       database_path.c_str());
    return false;
  }
  op.reporter.log("   %ld records kept in %s carried into the database\n",
                  static_cast<long>(records->size() / kDupRecordSize), keep.c_str());
  return true;
}

std::unique_ptr<File> open_for_appending(const EngineContext& op,
                                         const std::optional<DupPaths>& paths,
                                         std::optional<DupDatabaseLock>& lock) {
  if (!paths) return nullptr;
  lock.emplace(op, *paths);
  if (!lock->held() || !carry_kept_tail(op, paths->database)) return nullptr;
  return op.fs.open(paths->database, "a+b", Share::deny_all);
}

Status cannot_open_for_appending(const EngineContext& op, const char* context,
                                 const std::optional<DupDatabaseLock>& lock,
                                 const std::string& database_path) {
  const int error = lock && lock->held() ? errno : 0;
  op.reporter.report(kError, message(op.help, kMsgDupFileOpen), context);
  return report_failure(op.reporter, Status(Status::kCannotOpen, database_path, error));
}

bool drop_torn_end(const EngineContext& op, File& database, BoardWait& board) {
  if (torn_end(database).empty()) return true;
  const LeaseResult lease = board.wait(database, LeaseKind::kWrite);
  if (lease != LeaseResult::kHeld) return lease != LeaseResult::kBusy;
  // Now no other program has the file open for writing: what still ends it
  // in part is no write in progress.
  const std::string torn = torn_end(database);
  const int64_t whole = database.size() - static_cast<int64_t>(torn.size());
  if (!torn.empty() && database.truncate(whole)) {
    op.reporter.log(
        "   Dropped the %zu bytes that ended '%s', part of an append no run "
        "finished: %s\n",
        torn.size(), board.path().c_str(), hex_bytes(torn).c_str());
  }
  database.release_lease();
  return true;
}

bool ready_for_records(const EngineContext& op, File& database, BoardWait& board) {
  if (!drop_torn_end(op, database, board)) board.report_busy();
  const SizeCheck check = check_database_size(database.size());
  if (check.result == 0) return true;
  op.reporter.report(kError, check.problem, check.argument);
  return false;
}

std::optional<DupPaths> find_database(const EngineContext& op, const char* context, FindData* entry,
                                      Status* missing) {
  std::optional<DupPaths> paths = dup_paths(op.fs, op.config);
  *entry = FindData();
  if (paths && op.fs.stat_entry(paths->database, entry) && !(entry->attrib & kAttrDirectory)) {
    return paths;
  }
  op.reporter.report(kError, message(op.help, kMsgDupFileOpen), context);
  const std::string named(field_text(op.config.dup_database));
  // A configuration that names no database has no file to name.
  const int why = named.empty() ? 0 : entry->attrib & kAttrDirectory ? EISDIR : ENOENT;
  *missing =
      report_failure(op.reporter, Status(Status::kNotFound, paths ? paths->database : named, why));
  return std::nullopt;
}

Status cannot_write(const EngineContext& op, const std::string& database_path, int error) {
  if (error == 0) op.reporter.report(kError, "Can't write '%s'", database_path.c_str());
  return report_failure(op.reporter, Status(Status::kCannotWrite, database_path, error));
}

}  // namespace qat

#include "manager/dupdb/dup_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/dup_database.h"
#include "manager/messages/message_numbers.h"
#include "manager/messages/messages.h"
#include "platform/abandoned_work_files.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"
#include "platform/file_utilities.h"
#include "platform/wait_policy.h"

namespace qat {
namespace {

std::string directory_of(const std::string& full_path) {
  PathParts parts = split_path(full_path);
  return parts.drive + parts.dir;
}

// Whether a file begins as a database does: with the magic, or with as
// much of it as a shorter file holds. Read from the start and left there;
// nullopt when it cannot be read.
std::optional<bool> begins_as_database(File& file) {
  const int64_t size = file.size();
  if (size < 0) return std::nullopt;
  char start[kDupMagicSize];
  const size_t length = static_cast<size_t>(std::min<int64_t>(size, kDupMagicSize));
  const bool read = file.seek(0, SEEK_SET) && file.read(start, length).whole();
  if (!file.seek(0, SEEK_SET) || !read) return std::nullopt;
  return std::memcmp(start, kDupMagic, length) == 0;
}

// What a power cut left of an append at the database's end: part of a
// record (or all of a file shorter than the magic that begins as the magic
// does), and before it the records of zeros that blocks the disk had not
// written leave where the file's size grew. No record is zeros: every
// writer dates a record with its month. Empty when the file ends whole,
// cannot be read or is of another kind.
struct TornEnd {
  int64_t zeros = 0;  // bytes of records of zeros
  std::string piece;  // the part of a record that follows them

  int64_t size() const { return zeros + static_cast<int64_t>(piece.size()); }
};

// Where the records of zeros that end the database's first `end` bytes (a
// whole size) begin; -1 when a read fails.
int64_t zero_records_start(File& database, int64_t end) {
  constexpr int64_t kBlock = kDupRecordSize * 410;
  char block[kBlock];
  while (end > static_cast<int64_t>(kDupMagicSize)) {
    const int64_t from = std::max(end - kBlock, static_cast<int64_t>(kDupMagicSize));
    const auto length = static_cast<size_t>(end - from);
    if (!database.seek(from, SEEK_SET) || !database.read(block, length).whole()) return -1;
    for (size_t at = length; at >= kDupRecordSize; at -= kDupRecordSize) {
      const char* record = block + at - kDupRecordSize;
      if (std::any_of(record, record + kDupRecordSize, [](char c) { return c != 0; })) {
        return from + static_cast<int64_t>(at);
      }
    }
    end = from;
  }
  return end;
}

TornEnd torn_end(File& database) {
  const int64_t size = database.size();
  if (size <= 0 || !begins_as_database(database).value_or(false)) return {};
  const int64_t whole = size < static_cast<int64_t>(kDupMagicSize) ? 0 : whole_records_size(size);
  const int64_t records_end = whole == 0 ? 0 : zero_records_start(database, whole);
  TornEnd torn;
  torn.piece.resize(static_cast<size_t>(size - whole));
  const bool read = records_end >= 0 && database.seek(whole, SEEK_SET) &&
                    database.read(torn.piece.data(), torn.piece.size()).whole();
  // Appends follow, and a stream that read must seek before it writes.
  database.seek(0, SEEK_END);
  if (!read) return {};
  torn.zeros = whole - records_end;
  return torn;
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
// puts them on the disk. before_append, when given, is told the database's
// size once it is ready to take them; false from it stops the append.
bool append_records(const EngineContext& op, const std::string& path,
                    std::span<const uint8_t> records,
                    const std::function<bool(int64_t)>& before_append = {}) {
  std::unique_ptr<File> database =
      open_with_retry(op.fs, op.reporter, path, "a+b", Share::deny_all);
  if (!database) return false;
  BoardWait board(op, path, kDupLayout);
  RecordAppender appender(*database, board, 4096 / kDupRecordSize);
  if (!ready_for_records(op, *database, board).ok() ||
      (before_append && !before_append(database->size())) || !appender.start()) {
    return false;
  }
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
  // Records of zeros that end the file are blocks a power cut left
  // unwritten where it grew (TornEnd): never carried.
  while (!records.empty() && std::all_of(records.end() - kDupRecordSize, records.end(),
                                         [](uint8_t byte) { return byte == 0; })) {
    records.resize(records.size() - kDupRecordSize);
  }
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

// What a mark file (kRecoverySizeName, kTailMarkName) says of a carry.
struct CarryMark {
  int64_t from = static_cast<int64_t>(kDupMagicSize);  // the records lie past this size
  std::optional<int64_t> started_at;                   // the database's size when their carry began
};

// nullopt when the file is missing, cannot be read, or its first line is
// not whole.
std::optional<CarryMark> read_carry_mark(FileSystem& fs, const std::string& path) {
  const std::vector<int64_t> lines = read_number_lines(fs, path);
  if (lines.empty() || lines[0] < static_cast<int64_t>(kDupMagicSize)) return std::nullopt;
  CarryMark mark{lines[0], std::nullopt};
  if (lines.size() > 1) mark.started_at = lines[1];
  return mark;
}

// Puts on the disk, before a carry writes its first record, the mark of
// where it begins: the size the records are carried from and the
// database's size, the mark file replaced whole.
bool mark_carry_start(FileSystem& fs, const std::string& path, int64_t from,
                      int64_t database_size) {
  const std::unique_ptr<FileReplacement> mark = fs.replace_file(path, kMarkWorkName);
  const std::string text = std::to_string(from) + "\r\n" + std::to_string(database_size) + "\r\n";
  return mark->file() != nullptr &&
         commit_written(*mark, mark->file()->write(text.data(), text.size()) == text.size());
}

// How many of `records`, from the first, lie in the database past `from` in
// their order (another program's records between them passed over);
// nullopt when a read fails.
std::optional<size_t> records_found(File& database, int64_t from,
                                    std::span<const uint8_t> records) {
  const size_t count = records.size() / kDupRecordSize;
  size_t found = 0;
  std::vector<uint8_t> block(409 * kDupRecordSize);
  if (!database.seek(from, SEEK_SET)) return found;
  while (found < count) {
    const ReadResult got = database.read(block.data(), block.size());
    if (got.failed()) return std::nullopt;
    for (size_t at = 0; found < count && at + kDupRecordSize <= got.bytes(); at += kDupRecordSize) {
      if (std::memcmp(block.data() + at, records.data() + found * kDupRecordSize, kDupRecordSize) ==
          0) {
        ++found;
      }
    }
    if (got.at_end()) break;
  }
  return found;
}

// Appends to the database the records of a file left beside it (whole
// records from past mark.from), each once: the first append marks where it
// begins (mark_carry_start), and a carry that finds that mark, after a run
// killed before it removed the file, appends only the records it does not
// find there. mark_path empty: no mark (the old file has no second name to
// be carried from again).
bool carry_once(const EngineContext& op, const std::string& database_path,
                const std::string& mark_path, const CarryMark& mark,
                std::span<const uint8_t> records) {
  size_t in = 0;
  if (mark.started_at) {
    std::unique_ptr<File> database =
        open_with_retry(op.fs, op.reporter, database_path, "rb", Share::deny_write);
    const std::optional<size_t> found =
        database ? records_found(*database, *mark.started_at, records) : std::nullopt;
    if (!found) return false;
    in = *found;
  }
  if (in * kDupRecordSize >= records.size()) return true;
  return append_records(op, database_path, records.subspan(in * kDupRecordSize),
                        [&](int64_t database_size) {
                          return mark_path.empty() || mark.started_at ||
                                 mark_carry_start(op.fs, mark_path, mark.from, database_size);
                        });
}

// Deletes the file at path, where there is one; a delete that fails is
// said, naming the file and why.
bool delete_if_there(const EngineContext& op, const std::string& path) {
  if (!op.fs.file_exists(path) || op.fs.delete_file(path)) return true;
  op.reporter.report(kError, "Can't delete '%s' (%s)", path.c_str(), std::strerror(errno));
  return false;
}

// The link first: a size file alone means nothing.
bool remove_recovery_link(const EngineContext& op, const std::string& directory) {
  return delete_if_there(op, directory + kRecoveryName) &&
         delete_if_there(op, directory + kRecoverySizeName);
}

// Whether path names the file `file` is, under another name: a replacement
// that stopped before its rename leaves the recovery link so. nullopt when
// the path cannot be opened: a carry then would take the database's own
// records for another file's.
std::optional<bool> is_file(FileSystem& fs, File& file, const std::string& path) {
  std::unique_ptr<File> named = fs.open(path, "rb", Share::deny_none);
  if (!named) return std::nullopt;
  return file.id() && file.id() == named->id();
}

// Appends to the database the records written to the old one (kRecoveryName)
// past the size its replacement read, when that replacement renamed the
// new database over it; removes the link.
bool carry_recovery_tail(const EngineContext& op, const std::string& database_path) {
  const std::string directory = directory_of(database_path);
  const std::string link = directory + kRecoveryName;
  if (!op.fs.file_exists(link)) return remove_recovery_link(op, directory);
  std::optional<std::vector<uint8_t>> records;
  std::optional<CarryMark> mark;
  {
    std::unique_ptr<File> old = open_with_retry(op.fs, op.reporter, link, "rb", Share::deny_write);
    const std::optional<bool> same = old ? is_file(op.fs, *old, database_path) : false;
    if (same.value_or(false)) {
      old.reset();
      return remove_recovery_link(op, directory);
    }
    if (!same) {
      op.reporter.report(kError, "Can't open '%s' (%s): %s waits", database_path.c_str(),
                         open_error_text(errno).c_str(), link.c_str());
      return false;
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
    mark = read_carry_mark(op.fs, directory + kRecoverySizeName);
    if (old && mark) records = read_kept_records(*old, mark->from);
  }
  if (!records || !carry_once(op, database_path, directory + kRecoverySizeName, *mark, *records) ||
      !remove_recovery_link(op, directory)) {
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
  WaitPolicy wait(op.fs.clock(), WaitPolicy::Ticks{wait_ticks}, kTicksPerSecond, op.stop,
                  [&](int retry) {
                    if (retry != 1) return;
                    op.progress.print(" Waiting for another run that writes %s (it holds %s)...\n",
                                      paths.database.c_str(), path.c_str());
                  });
  file_ = op.fs.open(path, "a+b", Share::deny_all);
  while (!file_ && errno == kSharingViolation && wait.another_try()) {
    file_ = op.fs.open(path, "a+b", Share::deny_all);
  }
  if (file_) {
    for (const std::string& copy :
         remove_abandoned_work_files(op.fs, paths.database, kBackupWorkName)) {
      op.reporter.log("   Removed %s, left by a run that ended early\n", copy.c_str());
    }
    return;
  }
  failure_ = Status(Status::kCannotOpen, path, errno);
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
  if (database_.size() != 0) return true;
  // write() puts the magic into the empty database, which goes on the disk
  // with its name before any record: a power cut after leaves a database,
  // whatever blocks of the records it lost.
  if (write(nullptr, 0) && !database_.sync()) failed_ = true;
  return !failed_;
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
    case BoardShare::kUnwatched:  // the disk log's alone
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
  if (!linked_) remove_recovery_link(op_, directory);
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
  const std::optional<bool> same =
      old ? is_file(op_.fs, *old, board_.path()) : std::optional<bool>();
  old.reset();
  if (same.value_or(false)) {
    remove_recovery_link(op_, directory);
    return;
  }
  // Whether the rename took place is not known (a file held shut to this
  // open): the link waits for the next run, which tells.
  if (!same) return;
  (void)carry_tail();
}

int64_t BoardWatch::carried_size(size_t tail_bytes) const {
  return std::max(read_size(), static_cast<int64_t>(kDupMagicSize)) +
         static_cast<int64_t>(tail_bytes);
}

BoardWatch::Carried BoardWatch::carry(const std::vector<uint8_t>& tail) {
  if (tail.empty()) return kIntoDatabase;
  const long count = static_cast<long>(tail.size() / kDupRecordSize);
  // The old file keeps its second name until the records are in: a run
  // killed meanwhile carries them from there, each once.
  const std::string mark =
      linked_ ? directory_of(board_.path()) + kRecoverySizeName : std::string();
  FindData before;
  const bool sized = op_.fs.stat_entry(board_.path(), &before);
  if (carry_once(op_, board_.path(), mark, CarryMark{carried_size(0), std::nullopt}, tail)) {
    op_.reporter.log(
        "   %ld records another program wrote meanwhile carried into the new database\n", count);
    return kIntoDatabase;
  }
  // Those the failed carry put in (a disk that filled between its pieces)
  // are not kept again: the next run would carry them twice.
  std::span<const uint8_t> rest(tail);
  if (std::unique_ptr<File> database = op_.fs.open(board_.path(), "rb", Share::deny_none);
      database && sized) {
    rest = rest.subspan(records_found(*database, before.size, tail).value_or(0) * kDupRecordSize);
  }
  if (rest.empty()) return kInUnsure;
  // The records are kept where the sysop finds them, as a database to merge.
  const std::string keep = directory_of(board_.path()) + kTailKeepName;
  if (!append_records(op_, keep, rest)) return kLost;
  op_.reporter.report(kError, "%ld records another program wrote meanwhile are kept in %s",
                      static_cast<long>(rest.size() / kDupRecordSize), keep.c_str());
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
  if (linked && carried != kLost) remove_recovery_link(op_, directory);
  if (carried != kIntoDatabase) return cannot_write(op_, board_.path());
  if (more) return Status(Status::kCannotOpen, board_.path(), read_error);
  return Status();
}

bool carry_kept_tail(const EngineContext& op, const std::string& database_path) {
  if (!carry_recovery_tail(op, database_path)) return false;
  const std::string keep = directory_of(database_path) + kTailKeepName;
  const std::string mark_path = directory_of(database_path) + kTailMarkName;
  if (!op.fs.file_exists(keep)) return delete_if_there(op, mark_path);
  std::optional<std::vector<uint8_t>> records;
  if (std::unique_ptr<File> kept =
          open_with_retry(op.fs, op.reporter, keep, "rb", Share::deny_write)) {
    records = read_kept_records(*kept, 0);
  }
  const CarryMark mark = read_carry_mark(op.fs, mark_path).value_or(CarryMark{});
  if (!records || !carry_once(op, database_path, mark_path, mark, *records) ||
      !delete_if_there(op, keep) || !delete_if_there(op, mark_path)) {
    op.reporter.report(kError, "Can't carry the records kept in %s into '%s'", keep.c_str(),
                       database_path.c_str());
    return false;
  }
  op.reporter.log("   %ld records kept in %s carried into the database\n",
                  static_cast<long>(records->size() / kDupRecordSize), keep.c_str());
  return true;
}

Status open_for_appending(const EngineContext& op, const std::optional<DupPaths>& paths,
                          std::optional<DupDatabaseLock>& lock, std::unique_ptr<File>* database) {
  if (!paths) return Status(Status::kCannotOpen);
  lock.emplace(op, *paths);
  if (!lock->held()) return lock->failure();
  if (Status kind = check_database_kind(op, paths->database); !kind.ok()) return kind;
  if (!carry_kept_tail(op, paths->database)) return Status(Status::kCannotOpen, paths->database);
  *database = op.fs.open(paths->database, "a+b", Share::deny_all);
  return *database ? Status() : Status(Status::kCannotOpen, paths->database, errno);
}

Status check_database_kind(const EngineContext& op, File& file, const std::string& path,
                           ProblemKind said_as) {
  if (begins_as_database(file).value_or(true)) return Status();
  op.reporter.report(said_as, "'%s' is not a duplication database: it does not begin with %s",
                     path.c_str(), kDupMagic);
  return Status(Status::kNotDatabase, path);
}

Status check_database_kind(const EngineContext& op, const std::string& path) {
  std::unique_ptr<File> file = op.fs.open(path, "rb", Share::deny_none);
  return file ? check_database_kind(op, *file, path) : Status();
}

Status cannot_open_for_appending(const EngineContext& op, const char* context, const Status& opened,
                                 const std::string& database_path) {
  if (opened.code() == Status::kNotDatabase) return opened;
  op.reporter.report(kError, message(op.help, kMsgDupFileOpen), context);
  const std::string& path = opened.what().empty() ? database_path : opened.what();
  return report_failure(op.reporter, Status(Status::kCannotOpen, path, opened.detail()));
}

bool drop_torn_end(const EngineContext& op, File& database, BoardWait& board) {
  if (torn_end(database).size() == 0) return true;
  const LeaseResult lease = board.wait(database, LeaseKind::kWrite);
  if (lease != LeaseResult::kHeld) return lease != LeaseResult::kBusy;
  // Now no other program has the file open for writing: what still ends it
  // in part is no write in progress.
  const TornEnd torn = torn_end(database);
  const bool dropped = torn.size() > 0 && database.truncate(database.size() - torn.size());
  // Said after the lease goes: a batch run pauses on a warning.
  database.release_lease();
  if (dropped) {
    op.reporter.report(kWarning,
                       "Dropped the %lld bytes that ended '%s', part of an append no run finished",
                       static_cast<long long>(torn.size()), board.path().c_str());
    std::string bytes = hex_bytes(torn.piece);
    if (torn.zeros > 0) {
      bytes = std::to_string(torn.zeros) + " zeros" + (bytes.empty() ? "" : ", then " + bytes);
    }
    op.reporter.log("   The bytes dropped: %s\n", bytes.c_str());
  }
  return true;
}

Status ready_for_records(const EngineContext& op, File& database, BoardWait& board) {
  if (Status kind = check_database_kind(op, database, board.path()); !kind.ok()) return kind;
  if (!drop_torn_end(op, database, board)) board.report_busy();
  const SizeCheck check = check_database_size(database.size());
  if (check.result == 0) return Status();
  op.reporter.report(kError, check.problem, check.argument);
  return Status(Status::kBadSize, board.path());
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
  // A configuration that names no database has no file to name. A folder
  // in its place is a database that cannot be opened, as the add finds it.
  const bool folder = (entry->attrib & kAttrDirectory) != 0;
  const int why = named.empty() ? 0 : folder ? EISDIR : ENOENT;
  *missing = report_failure(op.reporter, Status(folder ? Status::kCannotOpen : Status::kNotFound,
                                                paths ? paths->database : named, why));
  return std::nullopt;
}

Status cannot_write(const EngineContext& op, const std::string& database_path, int error) {
  if (error == 0) op.reporter.report(kError, "Can't write '%s'", database_path.c_str());
  return report_failure(op.reporter, Status(Status::kCannotWrite, database_path, error));
}

}  // namespace qat

#include "manager/dupdb/compile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "formats/crc32.h"
#include "formats/dates.h"
#include "formats/dup_database.h"
#include "manager/dupdb/block_sums.h"
#include "manager/dupdb/disk_sort.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/dup_index.h"
#include "manager/messages/message_numbers.h"
#include "manager/messages/messages.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"
#include "platform/file_utilities.h"
#include "platform/wait_policy.h"

namespace qat {
namespace {

// Opens a file for copy_file_with_retry: up to 11 attempts, a report after
// each failed one but the last.
std::unique_ptr<File> open_for_copy(FileSystem& fs, ProblemReporter& reporter,
                                    std::string_view path, const char* mode, Share share,
                                    const char* side) {
  const std::string name(path);
  WaitPolicy wait(fs.clock(), WaitPolicy::Tries{kOpenRetries + 1}, 0, reporter.stop(),
                  [&](int retry) {
                    reporter.report_retry(kError, "Can't open '%s' (copy %s)...retry %d",
                                          name.c_str(), side, retry);
                  });
  std::unique_ptr<File> file = fs.open(path, mode, share);
  while (!file && wait.another_try()) file = fs.open(path, mode, share);
  return file;
}

// Reads whole records into block, at most *left bytes, which it counts
// down; the number of records read. A read that fails gives none and keeps
// its errno in *read_error.
size_t read_records(File& file, std::span<uint8_t> block, int64_t* left, int* read_error) {
  const size_t want = static_cast<size_t>(std::clamp<int64_t>(*left, 0, block.size()));
  const ReadResult got = file.read(block.data(), want);
  if (got.failed()) {
    *read_error = got.error();
    return 0;
  }
  const size_t count = got.bytes() / kDupRecordSize;
  *left -= static_cast<int64_t>(count * kDupRecordSize);
  return count;
}

bool write_all(File& file, const void* data, size_t size) {
  return file.write(data, size) == size;
}

// The stream operations of the sort, except that an open that fails is
// tried again a few ticks later: another program's open racing ours (an add
// trying the database) makes both fail for that moment; and the operation's
// stop (a termination signal) stops the sort, so that a run being ended
// leaves the database as it was instead of finishing a sort that may take
// minutes. The input is read up to input_length bytes: what another program
// appends to the database meanwhile is carried into the new one afterwards.
constexpr int kSortOpenAttempts = 5;

class PatientFileOps : public StreamFileOps {
 public:
  PatientFileOps(FileSystem& fs, StopToken stop, std::string input, int64_t input_length)
      : StreamFileOps(fs),
        clock_(fs.clock()),
        stop_(stop),
        input_(std::move(input)),
        input_length_(input_length) {}

  SortStream* open(const char* name, int mode, size_t buffer_size) override {
    WaitPolicy wait(clock_, WaitPolicy::Tries{kSortOpenAttempts}, 1, stop_);
    SortStream* stream = StreamFileOps::open(name, mode, buffer_size);
    while (stream == nullptr && wait.another_try()) {
      stream = StreamFileOps::open(name, mode, buffer_size);
    }
    if (mode == kSortRead && name == input_) input_stream_ = stream;
    return stream;
  }
  int64_t read(void* buffer, size_t size, SortStream* stream) override {
    if (stream == input_stream_) {
      const int64_t at = tell(stream);
      if (at < 0) return -2;
      size = static_cast<size_t>(std::clamp<int64_t>(input_length_ - at, 0, size));
    }
    return StreamFileOps::read(buffer, size, stream);
  }
  bool stop_requested() override { return stop_.stop_requested(); }

 private:
  Clock& clock_;
  const StopToken stop_;
  const std::string input_;
  const int64_t input_length_;
  SortStream* input_stream_ = nullptr;
};

class Compile {
 public:
  // `lock`: the one a repair held, taken over; else the compile takes its own.
  Compile(const EngineContext& op, const WorkingBuffers& buffers, const CompileJob& job,
          std::optional<DupDatabaseLock> lock = std::nullopt)
      : op_(op),
        fs_(op.fs),
        config_(op.config),
        job_(job),
        high_perf_(config_.dup_high_perf_index != 0),
        memory_(buffers, config_),
        ends_repair_(lock.has_value()),
        lock_(std::move(lock)) {}

  CompileResult run();

 private:
  const char* title() const;
  CompileResult validate();
  bool index_fits(const std::string& path);
  void finish_interrupted_commit();
  void remove_stale_work_files();
  Status purge();
  Status merge();
  CompileResult sort(const std::string& input);
  Status build_index();
  Status commit();
  bool put_in_place(FileReplacement& replacement);
  void write_sums();
  // The step's message, then the file that could not be opened (or read,
  // with verb "read") and why.
  Status cannot_open(const char* context, const std::string& path, int error,
                     const char* verb = nullptr) {
    op_.reporter.report(kError, message(op_.help, kMsgDupFileOpen), context);
    return report_failure(op_.reporter, Status(Status::kCannotOpen, path, error), verb);
  }
  // A write, flush, sync or close of a step's file that failed: the step's
  // message, then the file and why.
  Status cannot_write(const char* context, File& file, const std::string& path) {
    op_.reporter.report(kError, message(op_.help, kMsgDupFileOpen), context);
    return report_failure(op_.reporter, Status(Status::kCannotWrite, path, file.write_error()));
  }
  Status cannot_replace(const FileReplacement& replacement, const char* file_word) {
    op_.reporter.report(kError, message(op_.help, kMsgRename), file_word, "sort");
    report_not_replaced(op_.reporter, replacement);
    return replacement_failure(replacement);
  }
  // A file of the step that could not be read: the file and why.
  Status cannot_read(const std::string& path, int error) {
    op_.reporter.report(kError, "Can't read '%s' (%s)", path.c_str(), std::strerror(error));
    return Status(Status::kCannotOpen, path, error);
  }
  // The message, then the file and why; a replacement's own problem is
  // said in its words.
  Status cannot_create_index(Status failure) {
    op_.reporter.report(kError, "Can't create duplication database index file");
    if (!new_index_ || new_index_->problem().text().empty()) {
      return report_failure(op_.reporter, std::move(failure));
    }
    report_not_replaced(op_.reporter, *new_index_);
    return failure;
  }

  const EngineContext& op_;
  FileSystem& fs_;
  const ConfigRecord& config_;
  const CompileJob job_;
  const bool high_perf_;
  bool not_required_ = false;  // validation passed and there is nothing to compile
  DupPaths paths_;
  const WorkMemory memory_;
  // The compile that ends a repair always runs: the repair indexed its
  // database, and the compile sorts it and adds what the board wrote.
  const bool ends_repair_;
  std::optional<DupDatabaseLock> lock_;  // let go after the database
  // The board's writes, which no lock keeps out; it ends after the
  // database is let go, so that its end can open the database.
  std::optional<BoardWatch> board_;
  std::unique_ptr<File> database_;  // held open against QAT's writers for the whole compile
  int64_t database_size_ = 0;       // the bytes compiled: the rest is carried
  // The sorted database and its index, written beside the old ones; their
  // work files go before the lock.
  std::unique_ptr<FileReplacement> new_database_;
  std::unique_ptr<FileReplacement> new_index_;
  BlockSums block_sums_;  // of the new pair
  // A new file put in place whose folder could not be synced: the compile
  // goes on to carry the board's records, then fails with it.
  Status unsynced_;
};

const char* Compile::title() const {
  switch (job_.kind) {
    case CompileJob::kPurge:
      return " Purging Duplication Database ";
    case CompileJob::kMerge:
      return " Merging Pre-built Duplication Database ";
    case CompileJob::kCompile:
      break;
  }
  return " Compiling Duplication Database ";
}

CompileResult Compile::run() {
  ProgressScope window(op_.progress, title());
  FindData entry;
  Status missing;
  std::optional<DupPaths> paths = find_database(op_, "compile", &entry, &missing);
  if (!paths) return missing;
  paths_ = *paths;
  if (!lock_) lock_.emplace(op_, paths_);
  if (!lock_->held())
    return cannot_open("compile", lock_->failure().what(), lock_->failure().detail());
  if (Status kind = check_database_kind(op_, paths_.database); !kind.ok()) return kind;
  remove_stale_work_files();
  if (!carry_kept_tail(op_, paths_.database)) return Status(Status::kCannotWrite, paths_.database);
  board_.emplace(op_, paths_.database);
  // A database past the limit is refused below as it stands.
  if (check_database_limit(entry.size).result == 0) board_->drop_torn_end();
  int error = 0;
  database_ = open_with_retry(fs_, op_.reporter, paths_.database, "rb", Share::deny_write, &error);
  if (!database_) return cannot_open("compile", paths_.database, error);
  if (Status kind = check_database_kind(op_, *database_, paths_.database); !kind.ok()) return kind;
  board_->start(*database_);
  database_size_ = board_->read_size();

  // The size rule counts in 32 bits: a larger database would wrap there.
  if (const SizeCheck limit = check_database_limit(database_size_); limit.result != 0) {
    op_.reporter.report(kError, limit.problem, limit.argument);
    return Status(Status::kBadSize, paths_.database);
  }

  if (CompileResult result = validate(); !result.ok() || not_required_) return result;
  std::string sort_input = paths_.database;
  if (job_.kind != CompileJob::kCompile) {
    if (Status result = job_.kind == CompileJob::kPurge ? purge() : merge(); !result.ok()) {
      fs_.delete_file(paths_.in_directory(kCompileWorkName));
      return result;
    }
    sort_input = paths_.in_directory(kCompileWorkName);
  }
  if (CompileResult result = sort(sort_input); !result.ok()) return result;
  if (Status result = build_index(); !result.ok()) return result;
  if (Status result = commit(); !result.ok()) return result;
  write_sums();
  database_.reset();
  if (Status carried = board_->carry_tail(); !carried.ok()) return carried;
  if (!unsynced_.ok()) return unsynced_;

  op_.reporter.log("   Duplication database compilation successful\n");
  op_.progress.wait_for_user();
  return Status();
}

// The purged or merged database and the sort's scratch files that an
// earlier run could not delete (its disk failing): the lock keeps every
// other run that writes them out of this directory.
void Compile::remove_stale_work_files() {
  const std::string work = paths_.in_directory(kCompileWorkName);
  if (fs_.file_exists(work)) fs_.delete_file(work);
  remove_sort_scratch(fs_, paths_.directory);
}

// Whether the index at path holds the validation data of the database.
bool Compile::index_fits(const std::string& path) {
  std::unique_ptr<File> index = fs_.open(path, "rb", Share::deny_write);
  if (!index) return false;
  const IndexContents found = read_index(*index, high_perf_, {}, memory_.disk_buffer());
  const ValidationWords& stored = found.last;
  return found.has_magic && found.result != IndexContents::kUnreadable &&
         found.length_crc == stored.index_crc &&
         check_database_sizes(static_cast<int32_t>(database_size_),
                              static_cast<int32_t>(found.length), high_perf_)
                 .result == 0 &&
         open_file_crc32(*database_, stored.compiled_length, memory_.disk_buffer()) ==
             stored.database_crc;
}

// A compile killed between putting its database and its index in place left
// the new index as its work file beside the index: where that one, not the
// index, fits the database, it takes the index's place.
void Compile::finish_interrupted_commit() {
  const PathParts index_parts = split_path(paths_.index);
  const std::string work = index_parts.drive + index_parts.dir + kIndexWorkName;
  if (fs_.file_exists(work) && !index_fits(paths_.index) && index_fits(work)) {
    fs_.rename_file(work, paths_.index);
  }
}

CompileResult Compile::validate() {
  finish_interrupted_commit();
  std::unique_ptr<File> index = fs_.open(paths_.index, "rb", Share::deny_write);
  if (!index) {
    const SizeCheck check = check_database_size(database_size_);
    if (check.result == 0) return Status();
    op_.reporter.report(kError, check.problem, check.argument);
    return Status(Status::kBadSize, paths_.database);
  }
  op_.progress.write(" Validating database files...\n");
  const IndexContents found = read_index(*index, high_perf_, {}, memory_.disk_buffer());
  index.reset();
  if (found.result == IndexContents::kUnreadable && found.error != 0) {
    return cannot_read(paths_.index, found.error);
  }
  if (!found.has_magic) {
    op_.reporter.report(kError, "Invalid duplication database file format");
    return Status(Status::kBadFormat, paths_.index);
  }
  // The validation data where a file of this length holds them.
  const ValidationWords& stored = found.last;
  const int64_t index_length = found.length;
  const uint32_t index_crc = found.length_crc;
  const std::optional<uint32_t> database_crc =
      open_file_crc32(*database_, stored.compiled_length, memory_.disk_buffer());
  if (!database_crc) return cannot_read(paths_.database, errno);

  bool failed = found.result == IndexContents::kUnreadable || database_crc != stored.database_crc ||
                index_crc != stored.index_crc;
  if (!failed) {
    SizeCheck check = check_database_sizes(static_cast<int32_t>(database_size_),
                                           static_cast<int32_t>(index_length), high_perf_);
    if (check.result != 0) {
      op_.reporter.report(kError, check.problem, check.argument);
      failed = true;
    }
  }
  if (failed) {
    op_.reporter.report(kError, "Duplication database validation failed");
    op_.reporter.log(
        "   Validation data:  %08lx %08lx / %08lx %08lx / %ld %ld / %ld\n",
        static_cast<unsigned long>(*database_crc), static_cast<unsigned long>(stored.database_crc),
        static_cast<unsigned long>(index_crc), static_cast<unsigned long>(stored.index_crc),
        static_cast<long>(database_size_), static_cast<long>(index_length),
        static_cast<long>(stored.compiled_length));
    return CompileOutcome::kValidationFailed;
  }
  if (job_.kind == CompileJob::kCompile && !ends_repair_ &&
      database_size_ == stored.compiled_length) {
    op_.reporter.report(kWarning, "Duplication database compilation not required");
    not_required_ = true;
  }
  return Status();
}

// Writes the records young enough to stay into $QATCOMP.WRK, after copying
// the database to QATPURGE.BAK.
Status Compile::purge() {
  op_.progress.print(" Purging database records older than %d months...", job_.months);
  if (Status backup = copy_file_with_retry(
          op_, paths_.database, paths_.in_directory("QATPURGE.BAK"), memory_.disk_buffer());
      !backup.ok()) {
    op_.reporter.report(kError, message(op_.help, kMsgRename), "database file", "purge");
    return report_copy_failure(op_.reporter, backup, paths_.database);
  }
  int error = 0;
  std::unique_ptr<File> work = open_with_retry(
      fs_, op_.reporter, paths_.in_directory(kCompileWorkName), "wb", Share::deny_all, &error);
  if (!work) return cannot_open("purge", paths_.in_directory(kCompileWorkName), error);
  bool written = write_all(*work, kDupMagic, kDupMagicSize);
  long purged = 0;
  const std::span<uint8_t> block = memory_.record_block();
  const DateTime today = fs_.clock().now();
  database_->seek(kDupMagicSize, SEEK_SET);
  int64_t left = database_size_ - static_cast<int64_t>(kDupMagicSize);
  int read_error = 0;
  while (size_t count = read_records(*database_, block, &left, &read_error)) {
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      DupRecord record;
      std::memcpy(&record, block.data() + i * kDupRecordSize, kDupRecordSize);
      if (age_in_months(record.date, today, nullptr, config_.date_format, config_.date_separator) >
          job_.months) {
        ++purged;
      } else {
        std::memmove(block.data() + kept++ * kDupRecordSize, &record, kDupRecordSize);
      }
    }
    written = written && write_all(*work, block.data(), kept * kDupRecordSize);
  }
  op_.progress.print("%ld records purged\n", purged);
  if (read_error != 0) return cannot_open("purge", paths_.database, read_error, "read");
  if (!(work->close() && written)) {
    return cannot_write("purge", *work, paths_.in_directory(kCompileWorkName));
  }
  op_.reporter.log("   Purged duplication database at %d months...%ld records purged\n",
                   job_.months, purged);
  return Status();
}

// Writes the database followed by the pre-built database's records into
// $QATCOMP.WRK, after copying the database to QATMERGE.BAK.
Status Compile::merge() {
  const std::string database(field_text(config_.dup_database));
  op_.progress.print(" Merging '%s' into '%s'...", job_.prebuilt_path.c_str(), database.c_str());
  // The backup's failure does not stop the merge: it is said.
  (void)report_copy_failure(op_.reporter,
                            copy_file_with_retry(op_, paths_.database,
                                                 paths_.in_directory("QATMERGE.BAK"),
                                                 memory_.disk_buffer()),
                            paths_.database);
  std::unique_ptr<File> source = fs_.open(job_.prebuilt_path, "rb", Share::deny_all);
  if (!source) return cannot_open("merge", job_.prebuilt_path, errno);
  int error = 0;
  std::unique_ptr<File> work = open_with_retry(
      fs_, op_.reporter, paths_.in_directory(kCompileWorkName), "wb", Share::deny_all, &error);
  if (!work) return cannot_open("merge", paths_.in_directory(kCompileWorkName), error);
  // A database of 0 bytes has no magic yet.
  bool written = database_size_ == 0
                     ? write_all(*work, kDupMagic, kDupMagicSize)
                     : copy_file_start(*database_, database_size_, *work, memory_.disk_buffer());
  long merged = 0;
  const std::span<uint8_t> block = memory_.record_block();
  int read_error = 0;
  if (source->seek(kDupMagicSize, SEEK_SET)) {
    int64_t left = INT64_MAX;
    while (size_t count = read_records(*source, block, &left, &read_error)) {
      written = written && write_all(*work, block.data(), count * kDupRecordSize);
      merged += static_cast<long>(count);
    }
  }
  op_.progress.print("%ld records merged\n", merged);
  source.reset();
  if (read_error != 0) return cannot_open("merge", job_.prebuilt_path, read_error, "read");
  if (!(work->close() && written)) {
    return cannot_write("merge", *work, paths_.in_directory(kCompileWorkName));
  }
  op_.reporter.log("   Merged '%s' with duplication database...%ld records merged\n",
                   job_.prebuilt_path.c_str(), merged);
  return Status();
}

// Sorts into the new database's work file ($QATSORT.WRK), which the sort
// writes by name.
CompileResult Compile::sort(const std::string& input) {
  op_.progress.write(" Compiling database file...\n");
  op_.progress.label(" Disk Sort ");
  new_database_ = fs_.replace_file(paths_.database, kSortOutputName);
  const bool ready = new_database_->file() != nullptr && new_database_->release_file();
  PatientFileOps ops(fs_, op_.stop, input, input == paths_.database ? database_size_ : INT64_MAX);
  const int code =
      ready ? disk_sort(fs_, input.c_str(), new_database_->work_path().c_str(), paths_.directory,
                        ops, dup_record_key, kDupRecordSize, kDupMagicSize, true)
            : kSortDone;
  if (input != paths_.database) fs_.delete_file(input);
  if (!ready) return cannot_replace(*new_database_, "database file");
  if (code == kSortDone) return Status();
  if (code == kSortStopped) {
    op_.reporter.log("   Duplication database compilation stopped\n");
    return CompileOutcome::kSortFailed;
  }
  op_.reporter.report(kError, "Sort module failure (return code: %d)", code);
  if (code == kSortNoRecordMemory || code == kSortNoMergeMemory || code == kSortNoRunTable ||
      ops.read_error() == ENOMEM) {
    op_.reporter.report(kError, message(op_.help, kMsgNoMemory), "disk sort");
    return Status(Status::kNoMemory, "disk sort", ENOMEM);
  }
  if (ops.write_error() != 0) {
    // The sort's files lie beside the database: its work space is twice the
    // database's size there.
    op_.reporter.report(kError, "Can't write the sort's files in %s (%s)", paths_.directory.c_str(),
                        open_error_text(ops.write_error()).c_str());
    return Status(Status::kCannotWrite, paths_.directory, ops.write_error());
  }
  if (ops.read_error() != 0) {
    op_.reporter.report(kError, "Can't read the sort's files in %s (%s)", paths_.directory.c_str(),
                        open_error_text(ops.read_error()).c_str());
  }
  return CompileOutcome::kSortFailed;
}

// Indexes the sorted database into the new index's work file ($QATIDX.WRK);
// both are on the disk afterwards.
Status Compile::build_index() {
  op_.progress.write(" Indexing compiled database file...\n");
  int error = 0;
  std::unique_ptr<File> sorted = open_with_retry(fs_, op_.reporter, new_database_->work_path(),
                                                 "r+b", Share::deny_all, &error);
  if (!sorted) return cannot_open("index", new_database_->work_path(), error);
  // The sort of an empty file is empty; a compiled database has its magic,
  // so that records added later keep the validation intact.
  bool ok = sorted->size() != 0 || write_all(*sorted, kDupMagic, kDupMagicSize);
  IndexSums sums;
  const std::span<uint32_t> table = memory_.index_table();
  ok = ok && index_compiled_database(*sorted, high_perf_, table, memory_.record_block(), &sums);
  ok = ok && sorted->sync();
  ok = sorted->close() && ok;
  if (sorted->write_error() != 0) return cannot_write("index", *sorted, new_database_->work_path());
  if (!ok) return cannot_open("index", new_database_->work_path(), errno, "read");
  // An index made afresh takes the database's owner, group and mode.
  new_index_ = fs_.replace_file(paths_.index, kIndexWorkName, paths_.database);
  File* index = new_index_->file();
  ok = index != nullptr && write_index(*index, high_perf_, table, sums) && index->sync() &&
       index->write_error() == 0;
  if (index == nullptr)
    return cannot_create_index(replacement_failure(*new_index_, Status::kCannotOpen));
  if (!ok) {
    return cannot_create_index(
        Status(Status::kCannotWrite, new_index_->work_path(), index->write_error()));
  }
  block_sums_ = index_block_sums(high_perf_, table, sums);
  return Status();
}

// Puts the new database and index in place. As DOS refuses to replace a file
// that another program has open, both are first held exclusively, waiting
// as for any shared file; while either stays held, neither changes. Between
// any two steps after that, the database and index on the disk pass the
// next compile's checks.
Status Compile::commit() {
  database_.reset();
  // Records appended while the hold changes hands (an add that got in) lie
  // past the bytes compiled, and are carried into the new database.
  int error = 0;
  database_ = open_with_retry(fs_, op_.reporter, paths_.database, "rb", Share::deny_all, &error);
  if (!database_) return cannot_open("compile", paths_.database, error);
  std::unique_ptr<File> old_index;
  if (fs_.file_exists(paths_.index)) {
    old_index = open_with_retry(fs_, op_.reporter, paths_.index, "rb", Share::deny_all, &error);
    if (!old_index) return cannot_create_index(Status(Status::kCannotOpen, paths_.index, error));
  }
  if (!board_->before_rename()) return Status(Status::kCannotOpen, paths_.database);
  if (!put_in_place(*new_database_)) return cannot_replace(*new_database_, "database file");
  if (!put_in_place(*new_index_)) {
    // The old index does not fit the new database: without it, the next
    // compile takes the database as it is.
    old_index.reset();
    fs_.delete_file(paths_.index);
    return cannot_create_index(replacement_failure(*new_index_));
  }
  return Status();
}

// Commits a replacement. True when it is in place, also when only its
// folder's sync failed: that is reported, and ends the compile once the
// board's records are carried, which the old file would otherwise take
// along.
bool Compile::put_in_place(FileReplacement& replacement) {
  if (replacement.commit()) return true;
  const ReplacementProblem& problem = replacement.problem();
  if (problem.step != ReplacementProblem::kSync) return false;
  report_not_replaced(op_.reporter, replacement);
  unsynced_ = Status(Status::kCannotWrite, problem.where, problem.error);
  return true;
}

// Writes the block sums of the pair just put in place, so that look-ups need
// not validate the whole compiled part. Without them a look-up validates it
// whole, as before: a failure here is logged and costs only time.
void Compile::write_sums() {
  const std::string path = paths_.in_directory(kBlockSumsName);
  if (!write_block_sums(fs_, path, paths_.database, block_sums_)) {
    op_.reporter.log("   Can't write %s: look-ups validate the whole database\n", path.c_str());
  }
}

}  // namespace

int compare_dup_records(const void* const* a, const void* const* b) {
  const uint64_t x = dup_record_key(*a);
  const uint64_t y = dup_record_key(*b);
  if (x != y) return x < y ? -1 : 1;
  return 0;
}

Status copy_file_with_retry(const EngineContext& op, std::string_view source,
                            std::string_view destination, std::span<uint8_t> buffer) {
  std::unique_ptr<File> from =
      open_for_copy(op.fs, op.reporter, source, "rb", Share::deny_write, "src");
  // An old backup is held as opening it for writing would hold it, and then
  // replaced as a whole.
  const bool replacing = op.fs.file_exists(destination);
  std::unique_ptr<File> held;
  if (from && replacing) {
    held = open_for_copy(op.fs, op.reporter, destination, "rb", Share::deny_all, "dest");
  }
  if (!from || (replacing && !held)) {
    return Status(Status::kCannotOpen, std::string(from ? destination : source));
  }
  const std::unique_ptr<FileReplacement> to = op.fs.replace_file(destination, kBackupWorkName);
  if (to->file() == nullptr) return replacement_failure(*to, Status::kCannotOpen);
  uint16_t date = 0, time = 0;
  const bool dated = op.fs.get_file_date_time(source, &date, &time);
  int read_error = 0;
  const bool copied = copy_whole_file(*from, *to->file(), buffer, &read_error);
  if (!copied && to->file()->write_error() == 0) {
    // The source could not be read: a copy cut short is not put in place.
    return Status(Status::kCannotOpen, std::string(source), read_error != 0 ? read_error : EIO);
  }
  // A write that fell short left the work file's error set: commit names it
  // and refuses.
  if (!to->commit() || !copied) return replacement_failure(*to);
  if (dated) op.fs.set_file_date_time(destination, date, time);
  return Status();
}

Status report_copy_failure(ProblemReporter& reporter, Status failure, std::string_view source) {
  const bool read = failure.code() == Status::kCannotOpen && failure.what() == source;
  return report_failure(reporter, std::move(failure), read ? "read" : nullptr);
}

CompileResult compile_database(const EngineContext& op, const WorkingBuffers& buffers,
                               const CompileJob& job) {
  return Compile(op, buffers, job).run();
}

CompileResult compile_repaired_database(const EngineContext& op, const WorkingBuffers& buffers,
                                        DupDatabaseLock lock) {
  return Compile(op, buffers, CompileJob(), std::move(lock)).run();
}

}  // namespace qat

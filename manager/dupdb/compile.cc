#include "manager/dupdb/compile.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "formats/crc32.h"
#include "formats/dates.h"
#include "formats/dup_database.h"
#include "manager/dupdb/disk_sort.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/dup_index.h"
#include "manager/messages/message_numbers.h"
#include "manager/session/session.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace qat {
namespace {

constexpr int kGoOn = -1;  // a step passed and the compile continues

// Restores pause_length when it goes out of scope.
class SavedPause {
 public:
  explicit SavedPause(int16_t ticks) : saved_(session().pause_length) {
    session().pause_length = ticks;
  }
  ~SavedPause() { session().pause_length = saved_; }
  SavedPause(const SavedPause&) = delete;
  SavedPause& operator=(const SavedPause&) = delete;

 private:
  int16_t saved_;
};

constexpr int kOpenRetries = 10;

// Opens a file for copy_file_with_retry: up to 11 attempts, a report after
// each failed one but the last.
std::unique_ptr<File> open_for_copy(FileSystem& fs, std::string_view path, const char* mode,
                                    Share share, const char* side) {
  for (int retry = 1;; ++retry) {
    std::unique_ptr<File> file = fs.open(path, mode, share);
    if (file || retry > kOpenRetries) return file;
    const std::string name(path);
    report_problem(kError, "Can't open '%s' (copy %s)...retry %d", name.c_str(), side, retry);
  }
}

// Reads whole records into block; the number of records read.
size_t read_records(File& file, std::span<uint8_t> block) {
  return file.read(block.data(), block.size()) / kDupRecordSize;
}

bool write_all(File& file, const void* data, size_t size) {
  return file.write(data, size) == size;
}

// Copies a whole open file from its start.
bool copy_open_file(File& from, File& to, std::span<uint8_t> buffer) {
  if (!from.seek(0, SEEK_SET)) return false;
  for (;;) {
    const size_t got = from.read(buffer.data(), buffer.size());
    if (got == 0) return !from.error();
    if (!write_all(to, buffer.data(), got)) return false;
  }
}

// The stream operations of the sort, except that an open that fails is
// tried again a few ticks later: another program's open racing ours (an add
// trying the database) makes both fail for that moment.
constexpr int kSortOpenAttempts = 5;

class PatientFileOps : public StreamFileOps {
 public:
  using StreamFileOps::StreamFileOps;

  SortStream* open(const char* name, int mode, size_t buffer_size) override {
    for (int attempt = 1;; ++attempt) {
      SortStream* stream = StreamFileOps::open(name, mode, buffer_size);
      if (stream != nullptr || attempt == kSortOpenAttempts) return stream;
      pause_ticks(1);
    }
  }
};

class Compile {
 public:
  Compile(FileSystem& fs, int months, std::string_view prebuilt)
      : fs_(fs),
        s_(session()),
        months_(months),
        prebuilt_(prebuilt),
        high_perf_(s_.config.dup_high_perf_index != 0) {}

  int run();

 private:
  const char* title() const;
  int validate();
  int purge();
  int merge();
  int sort(const std::string& input);
  int build_index();
  int commit();
  void remove_work_files();
  int cannot_open(const char* context) {
    report_problem(kError, message(kMsgDupFileOpen), context);
    return kCompileCannotOpen;
  }

  FileSystem& fs_;
  Session& s_;
  const int months_;
  const std::string prebuilt_;
  const bool high_perf_;
  ui::Window* window_ = nullptr;
  DupPaths paths_;
  WorkMemory memory_;
  std::optional<DupDatabaseLock> lock_;  // let go after the database
  std::unique_ptr<File> database_;       // held open against writers for the whole compile
  int64_t database_size_ = 0;
};

const char* Compile::title() const {
  if (months_ > 0) return " Purging Duplication Database ";
  if (!prebuilt_.empty()) return " Merging Pre-built Duplication Database ";
  return " Compiling Duplication Database ";
}

int Compile::run() {
  window_ = &open_operation_window(title());
  std::optional<DupPaths> paths = dup_paths(fs_, s_.config);
  FindData entry;
  if (!paths || !fs_.stat_entry(paths->database, &entry) || (entry.attrib & kAttrDirectory)) {
    report_problem(kError, message(kMsgDupFileOpen), "compile");
    return kCompileNoDatabase;
  }
  paths_ = *paths;
  if (!lock_.emplace(fs_, paths_).held()) return cannot_open("compile");
  database_ = open_with_retry(fs_, paths_.database, "rb", Share::deny_write);
  if (!database_) return cannot_open("compile");
  database_size_ = database_->size();

  if (int result = validate(); result != kGoOn) return result;
  std::string sort_input = paths_.database;
  if (months_ > 0 || !prebuilt_.empty()) {
    if (int result = months_ > 0 ? purge() : merge(); result != kGoOn) {
      fs_.delete_file(paths_.in_directory(kCompileWorkName));
      return result;
    }
    sort_input = paths_.in_directory(kCompileWorkName);
  }
  if (int result = sort(sort_input); result != kGoOn) return result;
  if (int result = build_index(); result != kGoOn) return result;
  if (int result = commit(); result != kGoOn) return result;
  database_.reset();

  session_log_write("   Duplication database compilation successful\n");
  press_any_key(*window_);
  close_operation_window(*window_);
  return kCompileDone;
}

int Compile::validate() {
  std::unique_ptr<File> index = fs_.open(paths_.index, "rb", Share::deny_write);
  if (!index) {
    SizeCheck check = check_database_sizes(static_cast<int32_t>(database_size_), 0, high_perf_);
    if (check.result == 0) return kGoOn;
    report_problem(kError, check.problem, check.argument);
    return kCompileBadSize;
  }
  window_->write(" Validating database files...\n");
  const int64_t index_length = index->size();
  char magic[kDupMagicSize];
  if (index->read(magic, sizeof magic) != sizeof magic ||
      std::memcmp(magic, kDupMagic, kDupMagicSize) != 0) {
    report_problem(kError, "Invalid duplication database file format");
    return kCompileBadIndexMagic;
  }
  // compiled length, index CRC, database CRC: the last twelve bytes
  uint32_t stored[3] = {};
  if (index_length >= 12 && index->seek(index_length - 12, SEEK_SET)) {
    index->read(stored, sizeof stored);
  }
  const uint32_t index_crc =
      open_file_crc32(*index, static_cast<uint32_t>(index_length - 8), memory_.disk_buffer());
  index.reset();
  const uint32_t database_crc = open_file_crc32(*database_, stored[0], memory_.disk_buffer());

  bool failed = database_crc != stored[2] || index_crc != stored[1];
  if (!failed) {
    SizeCheck check = check_database_sizes(static_cast<int32_t>(database_size_),
                                           static_cast<int32_t>(index_length), high_perf_);
    if (check.result != 0) {
      report_problem(kError, check.problem, check.argument);
      failed = true;
    }
  }
  if (failed) {
    report_problem(kError, "Duplication database validation failed");
    session_log_write("   Validation data:  %08lx %08lx / %08lx %08lx / %ld %ld / %ld\n",
                      static_cast<unsigned long>(database_crc),
                      static_cast<unsigned long>(stored[2]), static_cast<unsigned long>(index_crc),
                      static_cast<unsigned long>(stored[1]), static_cast<long>(database_size_),
                      static_cast<long>(index_length), static_cast<long>(stored[0]));
    return kCompileValidationFailed;
  }
  if (months_ <= 0 && prebuilt_.empty() && database_size_ == stored[0]) {
    report_problem(kWarning, "Duplication database compilation not required");
    close_operation_window(*window_);
    return kCompileDone;
  }
  return kGoOn;
}

// Writes the records young enough to stay into $QATCOMP.WRK, after copying
// the database to QATPURGE.BAK.
int Compile::purge() {
  window_->print(" Purging database records older than %d months...", months_);
  change_directory(fs_, paths_.database);
  const int backup =
      copy_file_with_retry(fs_, paths_.database, paths_.in_directory("QATPURGE.BAK"));
  if (backup != 0) {
    report_problem(kError, message(kMsgRename), "database file", "purge");
    change_directory(fs_, s_.start_dir);
    return kCompileCannotOpen;
  }
  std::unique_ptr<File> work =
      open_with_retry(fs_, paths_.in_directory(kCompileWorkName), "wb", Share::deny_all);
  if (!work) {
    change_directory(fs_, s_.start_dir);
    return cannot_open("purge");
  }
  bool written = write_all(*work, kDupMagic, kDupMagicSize);
  long purged = 0;
  const std::span<uint8_t> block = memory_.record_block();
  database_->seek(kDupMagicSize, SEEK_SET);
  while (size_t count = read_records(*database_, block)) {
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      DupRecord record;
      std::memcpy(&record, block.data() + i * kDupRecordSize, kDupRecordSize);
      if (age_in_months(record.date, nullptr, s_.config.date_format, s_.config.date_separator) >
          months_) {
        ++purged;
      } else {
        std::memmove(block.data() + kept++ * kDupRecordSize, &record, kDupRecordSize);
      }
    }
    written = written && write_all(*work, block.data(), kept * kDupRecordSize);
  }
  window_->print("%ld records purged\n", purged);
  written = work->close() && written;
  change_directory(fs_, s_.start_dir);
  if (!written) return cannot_open("purge");
  session_log_write("   Purged duplication database at %d months...%ld records purged\n", months_,
                    purged);
  return kGoOn;
}

// Writes the database followed by the pre-built database's records into
// $QATCOMP.WRK, after copying the database to QATMERGE.BAK.
int Compile::merge() {
  window_->print(" Merging '%s' into '%s'...", prebuilt_.c_str(),
                 std::string(s_.config.dup_database,
                             strnlen(s_.config.dup_database, sizeof s_.config.dup_database))
                     .c_str());
  change_directory(fs_, paths_.database);
  copy_file_with_retry(fs_, paths_.database, paths_.in_directory("QATMERGE.BAK"));
  std::unique_ptr<File> source = fs_.open(prebuilt_, "rb", Share::deny_all);
  std::unique_ptr<File> work;
  if (source) {
    work = open_with_retry(fs_, paths_.in_directory(kCompileWorkName), "wb", Share::deny_all);
  }
  if (!source || !work) {
    change_directory(fs_, s_.start_dir);
    return cannot_open("merge");
  }
  // A database of 0 bytes has no magic yet.
  bool written = database_size_ == 0 ? write_all(*work, kDupMagic, kDupMagicSize)
                                     : copy_open_file(*database_, *work, memory_.disk_buffer());
  long merged = 0;
  const std::span<uint8_t> block = memory_.record_block();
  if (source->seek(kDupMagicSize, SEEK_SET)) {
    while (size_t count = read_records(*source, block)) {
      written = written && write_all(*work, block.data(), count * kDupRecordSize);
      merged += static_cast<long>(count);
    }
  }
  window_->print("%ld records merged\n", merged);
  written = work->close() && written;
  source.reset();
  change_directory(fs_, s_.start_dir);
  if (!written) return cannot_open("merge");
  session_log_write("   Merged '%s' with duplication database...%ld records merged\n",
                    prebuilt_.c_str(), merged);
  return kGoOn;
}

int Compile::sort(const std::string& input) {
  window_->write(" Compiling database file...\n");
  window_->bottom_text(" Disk Sort ", ui::Window::kCentred, window_->attr());
  change_directory(fs_, paths_.database);
  const std::string output = paths_.in_directory(kSortOutputName);
  PatientFileOps ops(fs_);
  const int code = disk_sort(fs_, input.c_str(), output.c_str(), paths_.directory, ops,
                             dup_record_key, kDupRecordSize, kDupMagicSize, true);
  if (input != paths_.database) fs_.delete_file(input);
  change_directory(fs_, s_.start_dir);
  if (code == kSortDone) return kGoOn;
  report_problem(kError, "Sort module failure (return code: %d)", code);
  fs_.delete_file(output);
  return code;
}

// Indexes $QATSORT.WRK into $QATIDX.WRK; both are on the disk afterwards.
int Compile::build_index() {
  window_->write(" Indexing compiled database file...\n");
  std::unique_ptr<File> sorted =
      open_with_retry(fs_, paths_.in_directory(kSortOutputName), "r+b", Share::deny_all);
  if (!sorted) {
    remove_work_files();
    return cannot_open("index");
  }
  // The sort of an empty file is empty; a compiled database has its magic,
  // so that records added later keep the validation intact.
  bool ok = sorted->size() != 0 || write_all(*sorted, kDupMagic, kDupMagicSize);
  IndexSums sums;
  const std::span<uint32_t> table = memory_.index_table();
  ok = ok && index_compiled_database(*sorted, high_perf_, table, memory_.record_block(), &sums);
  ok = ok && sorted->sync();
  ok = sorted->close() && ok;
  if (!ok) {
    remove_work_files();
    return cannot_open("index");
  }
  std::unique_ptr<File> index =
      open_with_retry(fs_, paths_.beside_index(kIndexWorkName), "wb", Share::deny_all);
  ok = index && write_index(*index, high_perf_, table, sums);
  ok = index && index->close() && ok;
  if (!ok) {
    report_problem(kError, "Can't create duplication database index file");
    remove_work_files();
    return kCompileCannotOpen;
  }
  return kGoOn;
}

// Puts the new database and index in place. Between any two steps the
// database and index on the disk pass the next compile's checks.
int Compile::commit() {
  if (fs_.file_exists(paths_.index) && !fs_.delete_file(paths_.index)) {
    report_problem(kError, message(kMsgRename), "index file", "sort");
    remove_work_files();
    return kCompileCannotOpen;
  }
  if (!fs_.rename_file(paths_.in_directory(kSortOutputName), paths_.database)) {
    report_problem(kError, message(kMsgRename), "database file", "sort");
    remove_work_files();
    return kCompileCannotOpen;
  }
  if (!fs_.rename_file(paths_.beside_index(kIndexWorkName), paths_.index)) {
    report_problem(kError, "Can't create duplication database index file");
    remove_work_files();
    return kCompileCannotOpen;
  }
  return kGoOn;
}

void Compile::remove_work_files() {
  fs_.delete_file(paths_.in_directory(kSortOutputName));
  fs_.delete_file(paths_.beside_index(kIndexWorkName));
}

}  // namespace

int compare_dup_records(const void* const* a, const void* const* b) {
  const uint64_t x = dup_record_key(*a);
  const uint64_t y = dup_record_key(*b);
  if (x != y) return x < y ? -1 : 1;
  return 0;
}

uint64_t dup_record_key(const void* record) {
  DupRecord r;
  std::memcpy(&r, record, kDupRecordSize);
  return uint64_t{r.crc} << 32 | (static_cast<uint32_t>(r.size) ^ 0x80000000u);
}

int copy_file_with_retry(FileSystem& fs, std::string_view source, std::string_view destination) {
  SavedPause pause(kRetryPauseTicks);
  std::unique_ptr<File> from = open_for_copy(fs, source, "rb", Share::deny_write, "src");
  std::unique_ptr<File> to;
  if (from) to = open_for_copy(fs, destination, "w+b", Share::deny_all, "dest");
  if (!from || !to) return -1;
  uint16_t date = 0, time = 0;
  const bool dated = fs.get_file_date_time(source, &date, &time);
  WorkMemory memory;
  const std::span<uint8_t> buffer = memory.disk_buffer();
  for (;;) {
    const size_t got = from->read(buffer.data(), buffer.size());
    if (got == 0) break;
    if (!write_all(*to, buffer.data(), got)) {
      to.reset();
      fs.delete_file(destination);
      return -2;
    }
  }
  if (!to->close()) {
    fs.delete_file(destination);
    return -2;
  }
  if (dated) fs.set_file_date_time(destination, date, time);
  return 0;
}

int compile_database(FileSystem& fs, int months, std::string_view prebuilt_path) {
  return Compile(fs, months, prebuilt_path).run();
}

}  // namespace qat

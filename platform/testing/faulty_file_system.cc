#include "platform/testing/faulty_file_system.h"

#include <errno.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace qat {
namespace {

// The folder of a full DOS path ("C:\QAT" of "C:\QAT\DATA.DB", "C:\" of
// "C:\DATA.DB"), or of a host path.
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  const bool root = slash == 0 || (slash == 2 && path[1] == ':');
  return path.substr(0, root ? slash + 1 : slash);
}

}  // namespace

struct FaultyFileSystem::Disk {
  std::optional<int64_t> room;      // bytes it still takes; nullopt: room for everything
  std::optional<int64_t> readable;  // bytes still read without fault; nullopt: all
  bool read_failed = false;         // a read met the end of the readable bytes
  int64_t bytes_read = 0;           // through every file, since the faults were cleared
  std::vector<int64_t> read_starts;  // bytes_read where each read or get_line began
  int lease_error = 0;              // errno of leases refused; 0: granted as the host grants them
  bool one_inode_number = false;    // every file reports the same inode number
  int64_t operations_left = 0;      // until the operation that fails; 0: none fails
  int operation_error = 0;
  FaultLasts lasts = FaultLasts::kOnce;
  bool operation_failed = false;
  bool delete_failed = false;
  struct SyncFault {
    std::string path;  // full DOS path of the file or folder; empty: every one
    int error = 0;
    FaultLasts lasts = FaultLasts::kOnce;
    bool failed = false;
  };
  std::optional<SyncFault> sync_fault;

  // Whether the sync of a file or folder (a full DOS path) fails, with
  // errno set.
  bool sync_fails(const std::string& path) {
    if (!sync_fault || (!sync_fault->path.empty() && sync_fault->path != path)) return false;
    if (sync_fault->failed && sync_fault->lasts == FaultLasts::kOnce) return false;
    sync_fault->failed = true;
    errno = sync_fault->error;
    return true;
  }
  // The same for the folder of a file.
  bool folder_sync_fails(const std::string& file_path) { return sync_fails(folder_of(file_path)); }

  // The same for a delete.
  bool delete_fails() {
    const bool first = !operation_failed;
    if (!fails()) return false;
    if (first) delete_failed = true;
    return true;
  }
  // Counts an operation: true, with errno set, for the one that fails and,
  // for a fault for good, every one after it.
  bool fails() {
    const bool failing_for_good = operation_failed && lasts == FaultLasts::kForGood;
    if (!failing_for_good && (operations_left <= 0 || --operations_left > 0)) return false;
    operation_failed = true;
    errno = operation_error;
    return true;
  }
};

struct FaultyFileSystem::Board {
  BoardScript script;
  Clock* clock;
  uint32_t busy_until;
  int calls = 0;
  bool held = false;

  bool busy() const { return static_cast<int32_t>(clock->ticks() - busy_until) < 0; }
  // Counts a lease call; the one the script names is the board's open.
  void call() {
    if (++calls != script.open_at_call) return;
    held = false;
    busy_until = clock->ticks() + static_cast<uint32_t>(script.busy_after_open);
    if (script.on_open) script.on_open();
  }
  LeaseResult take() {
    call();
    held = !busy();
    return held ? LeaseResult::kHeld : LeaseResult::kBusy;
  }
  bool still_held() {
    call();
    return held;
  }
};

namespace {

// What is left of size bytes in budget (all, without a budget).
size_t allowed_by(const std::optional<int64_t>& budget, size_t size) {
  return budget ? static_cast<size_t>(std::min<int64_t>(*budget, size)) : size;
}

void spend(std::optional<int64_t>& budget, size_t bytes) {
  if (budget) *budget -= static_cast<int64_t>(bytes);
}

}  // namespace

// Passes everything to the file it wraps; a write the disk has no room for
// is cut short, and so is a read past the disk's readable bytes.
class FaultyFileSystem::FaultyFile : public File {
 public:
  FaultyFile(std::unique_ptr<File> file, std::string path, std::shared_ptr<Disk> disk)
      : owned_(std::move(file)),
        file_(owned_.get()),
        path_(std::move(path)),
        disk_(std::move(disk)) {}
  // Over a file that another object owns (a replacement's work file).
  FaultyFile(File& file, std::string path, std::shared_ptr<Disk> disk)
      : file_(&file), path_(std::move(path)), disk_(std::move(disk)) {}

  size_t write(const void* buffer, size_t size) override {
    if (failed_write()) return 0;
    const size_t allowed = allowed_by(disk_->room, size);
    const size_t written = allowed > 0 ? file_->write(buffer, allowed) : 0;
    spend(disk_->room, written);
    if (allowed < size) note_write_error(ENOSPC);
    return written;
  }
  ReadResult read(void* buffer, size_t size) override {
    if (disk_->fails()) return ReadResult(0, size, errno);
    disk_->read_starts.push_back(disk_->bytes_read);
    return read_readable(buffer, size);
  }
  int write_error() override { return write_error_ != 0 ? write_error_ : file_->write_error(); }

  // One operation, its characters read one by one within the readable
  // bytes (translated as the wrapped file's reads translate them).
  ReadResult get_line(char* buffer, int size) override {
    if (disk_->fails()) return ReadResult::line(0, errno);
    disk_->read_starts.push_back(disk_->bytes_read);
    return line_of_bytes(buffer, size, [this](char* byte) { return read_readable(byte, 1); });
  }
  bool seek(int64_t offset, int origin) override { return file_->seek(offset, origin); }
  int64_t tell() override { return file_->tell(); }
  int64_t size() override { return file_->size(); }
  bool set_buffer(size_t size) override { return file_->set_buffer(size); }
  bool flush() override { return !failed_write() && file_->flush(); }
  // A file whose write or sync failed never syncs clean again.
  bool sync() override {
    if (write_error_ != 0) {
      errno = write_error_;
      return false;
    }
    if (disk_->sync_fails(path_)) {
      note_write_error(errno);
      return false;
    }
    return !failed_write() && file_->sync();
  }
  bool truncate(int64_t size) override { return !disk_->fails() && file_->truncate(size); }
  // A close that fails closes the file all the same, as fclose does.
  bool close() override {
    const bool failed = disk_->fails();
    const int error = errno;
    const bool closed = file_->close();
    if (!failed) return closed;
    errno = error;
    return false;
  }
  bool lock_region(int64_t offset, int64_t length) override {
    return file_->lock_region(offset, length);
  }
  bool unlock_region(int64_t offset, int64_t length) override {
    return file_->unlock_region(offset, length);
  }
  std::optional<FileId> id() override {
    std::optional<FileId> id = file_->id();
    if (id && disk_->one_inode_number) id->inode = 1;
    return id;
  }
  std::optional<FileId> inode_at_open() override { return file_->inode_at_open(); }
  std::optional<ContentKey> key_at_open() override { return file_->key_at_open(); }
  LeaseResult take_lease(LeaseKind kind) override {
    if (disk_->lease_error != 0) {
      errno = disk_->lease_error;
      return LeaseResult::kUnsupported;
    }
    return board_ ? board_->take() : file_->take_lease(kind);
  }
  bool lease_held() override { return board_ ? board_->still_held() : file_->lease_held(); }
  void release_lease() override {
    if (board_) {
      board_->held = false;
    } else {
      file_->release_lease();
    }
  }
  void set_board(std::shared_ptr<Board> board) { board_ = std::move(board); }

 private:
  std::shared_ptr<Board> board_;  // the scripted board of this file, if any
  std::unique_ptr<File> owned_;
  File* file_;
  std::string path_;  // full DOS path, or the host path it was opened by
  std::shared_ptr<Disk> disk_;
  // A read that asks past the readable bytes fails with EIO after them,
  // also where the file would have ended first.
  ReadResult read_readable(void* buffer, size_t size) {
    const size_t allowed = allowed_by(disk_->readable, size);
    const ReadResult got = allowed > 0 ? file_->read(buffer, allowed) : ReadResult(0, 0);
    spend(disk_->readable, got.bytes());
    disk_->bytes_read += static_cast<int64_t>(got.bytes());
    if (got.failed()) return got;
    if (allowed == size) return ReadResult(got.bytes(), size);
    disk_->read_failed = true;
    return ReadResult(got.bytes(), size, EIO);
  }
  // Counts a write, flush or sync: true for the one that fails, which the
  // file keeps as its write error.
  bool failed_write() {
    if (!disk_->fails()) return false;
    note_write_error(errno);
    return true;
  }
  void note_write_error(int error) {
    errno = error;
    if (write_error_ == 0) write_error_ = error;
  }

  int write_error_ = 0;  // errno of the first write here that failed
};

// The wrapped file system's replacement, its work file written through the
// disk's room, its rename failing with the renames, and each of its steps
// counted as an operation. A step that fails ends it as the host's does: the
// work file gone, the target as it was.
class FaultyFileSystem::FaultyReplacement : public FileReplacement {
 public:
  FaultyReplacement(std::unique_ptr<FileReplacement> base, std::string target,
                    std::shared_ptr<Disk> disk, int rename_error)
      : base_(std::move(base)),
        target_(std::move(target)),
        work_path_(base_->work_path()),
        disk_(std::move(disk)),
        rename_error_(rename_error) {
    if (base_->file() == nullptr) return;
    if (disk_->fails()) {
      fail(ReplacementProblem::kFolder, errno);
      return;
    }
    file_ = std::make_unique<FaultyFile>(*base_->file(), target_, disk_);
  }

  File* file() override { return file_.get(); }
  const std::string& work_path() const override { return work_path_; }
  bool release_file() override {
    if (!file_) return false;
    file_.reset();
    if (disk_->fails()) return fail(ReplacementProblem::kWrite, errno);
    return base_->release_file();
  }
  bool remove_target() override {
    if (!base_) return false;
    if (disk_->fails()) return fail(ReplacementProblem::kRename, errno);
    return base_->remove_target();
  }
  bool commit() override {
    if (!base_) return false;
    if (file_ && file_->write_error() != 0) {
      return fail(ReplacementProblem::kWrite, file_->write_error());
    }
    // The sync and close of the work file, then the rename.
    for (int step = file_ ? 0 : 2; step < 3; ++step) {
      if (disk_->fails()) {
        return fail(step < 2 ? ReplacementProblem::kWrite : ReplacementProblem::kRename, errno);
      }
    }
    if (rename_error_ != 0) return fail(ReplacementProblem::kRename, rename_error_);
    if (file_ && disk_->sync_fails(target_)) return fail(ReplacementProblem::kWrite, errno);
    if (!base_->commit()) return false;
    // In place, its folder's sync failed: the target stays as it now is.
    if (!disk_->folder_sync_fails(target_)) return true;
    problem_ = {ReplacementProblem::kSync, folder_of(target_), errno};
    return false;
  }
  const ReplacementProblem& problem() const override {
    return problem_.step != ReplacementProblem::kNone || !base_ ? problem_ : base_->problem();
  }

 private:
  // Records the problem and drops the work file.
  bool fail(ReplacementProblem::Step step, int error) {
    problem_ = {step, target_, error};
    file_.reset();
    base_.reset();
    work_path_.clear();
    return false;
  }

  std::unique_ptr<FileReplacement> base_;  // deletes the work file unless committed
  std::string target_;
  std::string work_path_;
  std::shared_ptr<Disk> disk_;
  std::unique_ptr<FaultyFile> file_;
  int rename_error_;
  ReplacementProblem problem_;
};

FaultyFileSystem::FaultyFileSystem(FileSystem& base)
    : FileSystemWrapper(base), disk_(std::make_shared<Disk>()) {}

void FaultyFileSystem::fill_disk_after(int64_t bytes) {
  disk_->room = bytes;
}

void FaultyFileSystem::fail_reads_after(int64_t bytes) {
  disk_->readable = bytes;
}

void FaultyFileSystem::fail_opens(std::string_view path, int error, int times) {
  open_faults_.push_back({full_dos_path(path).value_or(std::string(path)), error, times});
}

void FaultyFileSystem::fail_renames(int error) {
  rename_error_ = error;
}

void FaultyFileSystem::refuse_leases(int error) {
  disk_->lease_error = error;
}

void FaultyFileSystem::reuse_inode_numbers() {
  disk_->one_inode_number = true;
}

void FaultyFileSystem::fail_operation(int64_t nth, int error, FaultLasts lasts) {
  disk_->operations_left = nth;
  disk_->operation_error = error;
  disk_->lasts = lasts;
  disk_->operation_failed = false;
  disk_->delete_failed = false;
}

bool FaultyFileSystem::operation_failed() const {
  return disk_->operation_failed;
}

bool FaultyFileSystem::delete_failed() const {
  return disk_->delete_failed;
}

int64_t FaultyFileSystem::sweep(const std::function<void()>& job, FaultLasts lasts, int64_t limit) {
  for (int64_t nth = 1; nth <= limit; ++nth) {
    fail_operation(nth, EIO, lasts);
    job();
    const bool faulted = operation_failed();
    clear_faults();
    if (!faulted) return nth - 1;
  }
  return -1;
}

int64_t FaultyFileSystem::sweep_reads(const std::function<void()>& job) {
  clear_faults();
  job();
  std::vector<int64_t> starts = disk_->read_starts;
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  for (const int64_t start : starts) {
    fail_reads_after(start + 1);
    job();
    clear_faults();
  }
  return static_cast<int64_t>(starts.size());
}

bool FaultyFileSystem::read_failed() const {
  return disk_->read_failed;
}

void FaultyFileSystem::clear_faults() {
  disk_->read_failed = false;
  disk_->bytes_read = 0;
  disk_->read_starts.clear();
  disk_->operations_left = 0;
  disk_->operation_failed = false;
  disk_->lease_error = 0;
  disk_->one_inode_number = false;
  disk_->room.reset();
  disk_->readable.reset();
  disk_->sync_fault.reset();
  open_faults_.clear();
  rename_error_ = 0;
}

std::unique_ptr<File> FaultyFileSystem::open(std::string_view path, const char* mode, Share share) {
  const std::string full = full_dos_path(path).value_or(std::string(path));
  for (OpenFault& fault : open_faults_) {
    if (fault.path != full || fault.times == 0) continue;
    if (fault.times > 0) --fault.times;
    errno = fault.error;
    return nullptr;
  }
  if (disk_->fails()) return nullptr;
  std::unique_ptr<File> file = base().open(path, mode, share);
  if (!file) return nullptr;
  auto faulty = std::make_unique<FaultyFile>(std::move(file), full, disk_);
  for (const auto& [board_path, board] : boards_) {
    if (board_path == full) faulty->set_board(board);
  }
  return faulty;
}

void FaultyFileSystem::script_board(std::string_view path, BoardScript script) {
  const std::string full = full_dos_path(path).value_or(std::string(path));
  auto board = std::make_shared<Board>(Board{std::move(script), &clock(), 0});
  board->busy_until = board->clock->ticks() + static_cast<uint32_t>(board->script.busy_ticks);
  for (auto& [board_path, scripted] : boards_) {
    if (board_path == full) {
      scripted = std::move(board);
      return;
    }
  }
  boards_.emplace_back(full, std::move(board));
}

bool FaultyFileSystem::rename_file(std::string_view from, std::string_view to) {
  if (rename_error_ != 0) {
    errno = rename_error_;
    return false;
  }
  return !disk_->fails() && base().rename_file(from, to) && folder_synced(to);
}

bool FaultyFileSystem::link_file(std::string_view from, std::string_view to) {
  return !disk_->fails() && base().link_file(from, to) && folder_synced(to);
}

bool FaultyFileSystem::delete_file(std::string_view path) {
  return !disk_->delete_fails() && base().delete_file(path) && folder_synced(path);
}

bool FaultyFileSystem::make_directory(std::string_view path) {
  return !disk_->fails() && base().make_directory(path) && folder_synced(path);
}

bool FaultyFileSystem::folder_synced(std::string_view path) {
  return !disk_->folder_sync_fails(full_dos_path(path).value_or(std::string(path)));
}

void FaultyFileSystem::fail_syncs(int error, FaultLasts lasts, std::string_view path) {
  disk_->sync_fault = Disk::SyncFault{
      path.empty() ? "" : full_dos_path(path).value_or(std::string(path)), error, lasts};
}

bool FaultyFileSystem::sync_failed() const {
  return disk_->sync_fault && disk_->sync_fault->failed;
}

bool FaultyFileSystem::remove_directory(std::string_view path) {
  return !disk_->delete_fails() && base().remove_directory(path);
}

bool FaultyFileSystem::set_file_date_time(std::string_view path, uint16_t date, uint16_t time) {
  return !disk_->fails() && base().set_file_date_time(path, date, time);
}

std::unique_ptr<FileReplacement> FaultyFileSystem::replace_file(std::string_view target,
                                                                std::string_view work_name,
                                                                std::string_view model) {
  return std::make_unique<FaultyReplacement>(base().replace_file(target, work_name, model),
                                             full_dos_path(target).value_or(std::string(target)),
                                             disk_, rename_error_);
}

std::unique_ptr<File> FaultyFileSystem::open_host(const std::string& host_path, const char* mode,
                                                  Share share) {
  if (disk_->fails()) return nullptr;
  std::unique_ptr<File> file = base().open_host(host_path, mode, share);
  if (!file) return nullptr;
  return std::make_unique<FaultyFile>(std::move(file), host_path, disk_);
}

}  // namespace qat

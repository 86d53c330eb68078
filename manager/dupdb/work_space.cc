#include "manager/dupdb/work_space.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_utilities.h"
#include "platform/find.h"
#include "platform/tree_removal.h"
#include "platform/wait_policy.h"

namespace qat {

namespace {

// An archive is unpacked where this many times its size is free.
constexpr int64_t kWorkSpaceFactor = 6;

// The drive letter a host directory lies on, or 0.
char drive_of(FileSystem& fs, const std::string& host_dir) {
  const std::optional<std::string> dos = fs.full_dos_path(host_dir);
  return dos ? (*dos)[0] : 0;
}

bool is_real_directory(FileSystem& fs, const std::string& host_path) {
  FindData entry;
  bool is_link = false;
  return fs.host_entry(host_path, &entry, &is_link) && !is_link &&
         (entry.attrib & kAttrDirectory) != 0;
}

// Where the work space goes: the archive work directory when its drive has
// room (for an archive the walk found), else beside the archive.
std::optional<std::string> parent_for(FileSystem& fs, const ConfigRecord& config,
                                      const std::string& archive_dir, int64_t archive_size,
                                      int depth) {
  const int64_t needed = kWorkSpaceFactor * archive_size;
  const std::string_view work_root = field_text(config.archive_work_dir);
  if (depth == 1 && !work_root.empty() && free_disk_space(fs, work_root[0]) > needed &&
      fs.directory_exists(work_root)) {
    if (std::optional<std::string> host = fs.host_path(work_root)) return host;
  }
  if (free_disk_space(fs, drive_of(fs, archive_dir)) < needed) return std::nullopt;
  return archive_dir;
}

// An flock taken on a directory, held while this object lives (or until
// released); not held where the directory cannot be opened (error() is
// then why) or, with LOCK_NB, another open holds it (EWOULDBLOCK).
class DirectoryLock {
 public:
  DirectoryLock(const std::string& dir, int how) {
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) error_ = errno;
    if (fd_ >= 0 && flock(fd_, how) != 0) {
      error_ = errno;
      close(fd_);
      fd_ = -1;
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Whether another run unpacks in a work space: it holds its lock.
bool in_use(const std::string& work) {
  return DirectoryLock(work, LOCK_EX | LOCK_NB).error() == EWOULDBLOCK;
}

}  // namespace

std::optional<WorkSpace> WorkSpace::make(FileSystem& fs, const ConfigRecord& config,
                                         const std::string& archive_dir, int64_t archive_size,
                                         int depth, const RemovalBound& bound,
                                         LeftoverRemoval& leftovers, const WorkSpaceWait& wait,
                                         Failure* failure) {
  const auto failed = [failure](int error) {
    failure->error = error;
    return std::nullopt;
  };
  const std::optional<std::string> parent =
      parent_for(fs, config, archive_dir, archive_size, depth);
  failure->dir = host_child(parent.value_or(archive_dir), kAddWorkDir);
  if (!parent) return failed(ENOSPC);
  if (depth == 1) leftovers.look_in(*parent);
  const auto began = std::chrono::steady_clock::now();
  const std::string& work = failure->dir;
  WaitPolicy waiting(fs.clock(), WaitPolicy::Ticks{int64_t{wait.seconds} * kTicksPerSecond}, 1,
                     bound.stop, [&](int retry) {
                       if (retry == 1 && wait.waiting) wait.waiting(work);
                     });
  // Runs at once make their uploads' work spaces one at a time (a nested
  // one lies in its upload's, this run's alone); each holds its own while
  // it lives, so that no other run takes it for a leftover. A run that
  // finds another's in use waits for it with the making lock held, so that
  // the other's next upload waits in turn: each run gets its turn.
  std::optional<DirectoryLock> making;
  if (depth == 1) {
    making.emplace(*parent, LOCK_EX | LOCK_NB);
    while (!making->held() && making->error() == EWOULDBLOCK && waiting.another_try()) {
      making.emplace(*parent, LOCK_EX | LOCK_NB);
    }
    if (making->error() == EWOULDBLOCK) {
      return failed(bound.stop.stop_requested() ? EINTR : kSharingViolation);
    }
  }
  while (!fs.make_directory(work)) {
    if (depth > 1) return failed(errno);  // a nested one is never left over
    if (!in_use(work)) {
      // Left over from an earlier run: moved aside, and made anew.
      if (!leftovers.set_aside(work) || !fs.make_directory(work)) return failed(errno);
      break;
    }
    if (!waiting.another_try()) {
      return failed(bound.stop.stop_requested() ? EINTR : kSharingViolation);
    }
  }
  if (!is_real_directory(fs, work)) return failed(ENOTDIR);
  DirectoryLock held(work, LOCK_EX | LOCK_NB);
  if (!held.held()) {
    return failed(held.error() == EWOULDBLOCK ? kSharingViolation : held.error());
  }
  RemovalBound moved = bound;
  moved.deadline += std::chrono::steady_clock::now() - began;
  return WorkSpace(work, moved, held.release());
}

WorkSpace::WorkSpace(WorkSpace&& other) noexcept
    : host_dir_(std::exchange(other.host_dir_, "")),
      bound_(other.bound_),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

// Cut short at the upload's deadline or the run's stop, it is a leftover
// for a later upload.
WorkSpace::~WorkSpace() {
  if (host_dir_.empty()) return;
  remove_tree_until(host_dir_, [this] {
    return !bound_.stop.stop_requested() && std::chrono::steady_clock::now() < bound_.deadline;
  });
  if (lock_fd_ >= 0) close(lock_fd_);
}

void LeftoverRemoval::look_in(const std::string& parent) {
  const std::lock_guard lock(mutex_);
  if (!looked_in_.insert(parent).second) return;
  const std::string aside = host_child(parent, kLeftoverDir);
  DIR* listing = opendir(aside.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") queue(host_child(aside, name));
  }
  closedir(listing);
}

bool LeftoverRemoval::set_aside(const std::string& work) {
  const std::lock_guard lock(mutex_);
  const std::string aside = host_child(work.substr(0, work.rfind('/')), kLeftoverDir);
  struct stat st;
  if (mkdir(aside.c_str(), 0700) != 0 &&
      (errno != EEXIST || lstat(aside.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    return false;
  }
  // Numbered from 1, past those still there.
  for (int number = 1; number < 10000; ++number) {
    std::string leftover = host_child(aside, std::to_string(number));
    if (renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, leftover.c_str(), RENAME_NOREPLACE) == 0) {
      queue(std::move(leftover));
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void LeftoverRemoval::queue(std::string leftover) {
  leftovers_.push_back(std::move(leftover));
  if (!deadline_) {
    deadline_ = std::chrono::steady_clock::now() + budget_;
    remover_ = std::jthread([this](std::stop_token cut) { remove_queued(cut); });
  }
  queued_.notify_one();
}

void LeftoverRemoval::remove_queued(std::stop_token cut) {
  const auto go_on = [&] {
    return !cut.stop_requested() && !stop_.stop_requested() &&
           std::chrono::steady_clock::now() < *deadline_;
  };
  std::unique_lock lock(mutex_);
  while (queued_.wait(lock, cut, [this] { return !leftovers_.empty(); })) {
    const std::string leftover = std::move(leftovers_.front());
    leftovers_.pop_front();
    lock.unlock();
    const bool removed = remove_tree_until(leftover, go_on) == TreeRemoval::kRemoved;
    lock.lock();
    if (!go_on()) return;
    // The folder they wait in goes with the last (set_aside makes it anew).
    if (removed) rmdir(leftover.substr(0, leftover.rfind('/')).c_str());
  }
}

SpawnResult WorkSpace::unpack(const EngineContext& op, const CommandSlot& command, int archiver,
                              const std::string& archive, const ChildRules& rules,
                              std::string_view time_limit_setting, int borne) const {
  std::vector<std::string> args = command.args;
  substitute_token(args, "@ARC@", archive);
  substitute_token(args, "@FILE@", "*.*");
  ProgramRun run;
  run.program = command.program;
  if (!args.empty()) run.args.assign(args.begin() + 1, args.end());
  run.expected = op.config.archiver_errorlevel[archiver];
  run.borne = borne;
  run.windowed = op.config.archiver_window[archiver] != 0;
  run.title = " Unpacking Archive ";
  run.rules = rules;
  run.rules.stop = op.stop;
  run.time_limit_setting = time_limit_setting;
  // By its host path: a DOS path cannot hold a folder name with a backslash.
  run.working_directory = host_dir_;
  return op.progress.run_program(run, op.reporter);
}

}  // namespace qat

#include "platform/confine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace qat {
namespace {

using Clock = std::chrono::steady_clock;

// Landlock file system rights, numbered as the kernel numbers them (older
// kernel headers lack the newer ones).
constexpr uint64_t kExecute = 1ULL << 0;
constexpr uint64_t kWriteFile = 1ULL << 1;
constexpr uint64_t kReadFile = 1ULL << 2;
constexpr uint64_t kReadDir = 1ULL << 3;
constexpr uint64_t kRemoveDir = 1ULL << 4;
constexpr uint64_t kRemoveFile = 1ULL << 5;
constexpr uint64_t kMakeChar = 1ULL << 6;
constexpr uint64_t kMakeDir = 1ULL << 7;
constexpr uint64_t kMakeReg = 1ULL << 8;
constexpr uint64_t kMakeSock = 1ULL << 9;
constexpr uint64_t kMakeFifo = 1ULL << 10;
constexpr uint64_t kMakeBlock = 1ULL << 11;
constexpr uint64_t kMakeSym = 1ULL << 12;
constexpr uint64_t kRefer = 1ULL << 13;     // ABI 2: link or rename across directories
constexpr uint64_t kTruncate = 1ULL << 14;  // ABI 3

// Devices a confined child may still write: tools write to /dev/null and to
// their terminal, by name. Nothing may be made or removed there.
constexpr const char* kWritableDevices[] = {"/dev/null", "/dev/tty", "/dev/pts"};

// The Landlock ABI version of the running kernel; 0 when it has none (too
// old, or switched off at boot).
int landlock_abi() {
  static const int abi = [] {
    const long version =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? static_cast<int>(version) : 0;
  }();
  return abi;
}

// Every right that changes the file system, as far as the kernel knows it.
// Reading and executing are not handled, so they stay allowed everywhere.
uint64_t write_rights(int abi) {
  uint64_t rights = kWriteFile | kRemoveDir | kRemoveFile | kMakeChar | kMakeDir | kMakeReg |
                    kMakeSock | kMakeFifo | kMakeBlock | kMakeSym;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  return rights;
}

// The rights of writing into an existing file.
uint64_t file_write_rights(int abi) {
  return kWriteFile | (abi >= 3 ? kTruncate : 0);
}

// Landlock with every right handled and no rule: no file can be reached.
bool reach_no_file() {
  const int abi = landlock_abi();
  if (abi == 0) return true;
  landlock_ruleset_attr attr = {};
  attr.handled_access_fs = write_rights(abi) | kExecute | kReadFile | kReadDir;
  const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return false;
  const bool restricted = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  close(ruleset);
  return restricted;
}

// Whether this build carries a sanitizer's runtime, which probes memory
// through a pipe and writes its reports to standard error.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// Every system call fails (EPERM) but those a decoder of bytes in memory
// needs; receiving descriptors over `channel` and writing only to it (in a
// sanitized build, the runtime's probes and reports too).
bool allow_decoding_calls(int channel) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) return false;
  bool ok = true;
  for (const int call :
       {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(close),
        SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise),
        SCMP_SYS(futex), SCMP_SYS(clock_gettime), SCMP_SYS(rt_sigreturn), SCMP_SYS(exit),
        SCMP_SYS(exit_group)}) {
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
  }
  const scmp_arg_cmp on_channel = {0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(channel), 0};
  ok = ok && seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, SCMP_SYS(recvmsg), 1, &on_channel) == 0;
  if (kSanitized) {
    // The runtime asks for the signal stack before every call that does not return (_exit).
    for (const int call :
         {SCMP_SYS(write), SCMP_SYS(pipe2), SCMP_SYS(ioctl), SCMP_SYS(sigaltstack)}) {
      ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
    }
  } else {
    ok = ok && seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, &on_channel) == 0;
  }
  ok = ok && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return ok;
}

// Closes every descriptor but `kept` and, in a sanitized build, standard
// error, where the runtime reports.
bool close_all_but(int kept) {
  const int spared = kSanitized ? STDERR_FILENO : -1;
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
    if (fd != kept && fd != spared) close(fd);
  }
  const unsigned above = STDERR_FILENO + 1;
  const auto at = static_cast<unsigned>(kept);
  if (at > above && syscall(SYS_close_range, above, at - 1, 0) != 0) return false;
  return syscall(SYS_close_range, std::max(above, at + 1), ~0U, 0) == 0;
}

bool allow_beneath(int ruleset, const char* path, uint64_t rights) {
  const int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  landlock_path_beneath_attr rule = {};
  rule.allowed_access = rights;
  rule.parent_fd = fd;
  const bool added =
      syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
  close(fd);
  return added;
}

// How often a child whose writes are watched is looked at: a disk that takes
// a gigabyte a second gets 10 MB meanwhile.
constexpr std::chrono::milliseconds kWriteWatchPeriod{10};

// Sets a resource limit, soft and hard (async-signal-safe).
bool set_limit(int resource, int64_t value) {
  const rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  return setrlimit(resource, &limit) == 0;
}

// Reaps a child, whatever signal interrupts the wait.
pid_t reap(pid_t pid, int* status) {
  pid_t got;
  do {
    got = waitpid(pid, status, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

void add_tree(const std::string& host_dir, int64_t most_bytes, int64_t most_entries,
              TreeHeld* held) {
  DIR* dir = opendir(host_dir.c_str());
  if (dir == nullptr) return;
  while (held->bytes <= most_bytes && held->entries <= most_entries) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st = {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    held->bytes += static_cast<int64_t>(st.st_blocks) * 512;
    ++held->entries;
    if (S_ISDIR(st.st_mode)) {
      add_tree(host_dir + "/" + entry->d_name, most_bytes, most_entries, held);
    }
  }
  closedir(dir);
}

}  // namespace

bool confinement_available() {
  return landlock_abi() > 0;
}

std::optional<SpaceLeft> space_left(const std::string& host_dir) {
  struct statvfs fs = {};
  if (statvfs(host_dir.c_str(), &fs) != 0) return std::nullopt;
  SpaceLeft left;
  left.bytes = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
  left.entries = static_cast<int64_t>(fs.f_favail);
  left.counts_entries = fs.f_files != 0;
  return left;
}

TreeHeld tree_held(const std::string& host_dir, int64_t most_bytes, int64_t most_entries) {
  TreeHeld held;
  add_tree(host_dir, most_bytes, most_entries, &held);
  return held;
}

bool over_budget(WriteBudget& budget) {
  const std::optional<SpaceLeft> left = space_left(budget.dir);
  // A file system that can no longer be asked is taken as full.
  if (!left) return true;
  if (left->bytes < budget.min_free_bytes) return true;
  // The drive's counts move with what every program writes: past the budget
  // they only say when to count what the child itself holds.
  if (left->counts_entries && budget.max_entries > 0 &&
      budget.free_entries_at_start - left->entries > budget.max_entries) {
    const int64_t held = tree_held(budget.dir, INT64_MAX, budget.max_entries).entries;
    if (held > budget.max_entries) return true;
    budget.free_entries_at_start = left->entries + held;
  }
  if (budget.free_at_start - left->bytes <= budget.max_bytes) return false;
  const int64_t held = tree_held(budget.dir, budget.max_bytes, INT64_MAX).bytes;
  if (held > budget.max_bytes) return true;
  budget.free_at_start = left->bytes + held;
  return false;
}

ChildConfinement::ChildConfinement(const ChildRules& rules, const std::string& dir) {
  if (rules.confinement == Confinement::kNone) return;
  confined_ = true;
  parent_ = getpid();
  // A second more than its time limit: the watch stops it first, and the
  // limit holds when nobody is left to watch.
  cpu_seconds_ = std::max<int64_t>(rules.time_limit.count(), 0) + 1;
  watch_.deadline = Clock::now() + rules.time_limit;
  watch_.writes = rules.writes;
  watch_.stop = rules.stop;
  const int abi = landlock_abi();
  if (abi == 0) return;
  ok_ = false;
  landlock_ruleset_attr attr = {};
  attr.handled_access_fs = write_rights(abi);
  ruleset_ = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset_ < 0) return;
  ok_ = allow_beneath(ruleset_, dir.c_str(), write_rights(abi));
  // A device the system lacks is simply not allowed.
  for (const char* device : kWritableDevices) {
    allow_beneath(ruleset_, device, file_write_rights(abi));
  }
}

ChildConfinement::~ChildConfinement() {
  if (ruleset_ >= 0) close(ruleset_);
}

bool ChildConfinement::apply_in_child() const {
  if (!confined_) return true;
  // Dies with this program, even one killed outright; a program that died
  // before the call is already gone.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent_) return false;
  if (!set_limit(RLIMIT_CPU, cpu_seconds_)) return false;
  if (watch_.writes && watch_.writes->max_bytes > 0 &&
      !set_limit(RLIMIT_FSIZE, watch_.writes->max_bytes)) {
    return false;
  }
  if (ruleset_ < 0) return true;
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_landlock_restrict_self, ruleset_, 0) == 0;
}

bool confine_decoder(pid_t parent, int channel, int64_t memory_bytes) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) return false;
  // Processor time is limited from outside; the system ends the child past it.
  signal(SIGXCPU, SIG_DFL);
  return close_all_but(channel) &&
         set_limit(RLIMIT_AS, address_space_of(getpid()) + memory_bytes) &&
         set_limit(RLIMIT_FSIZE, 0) && set_limit(RLIMIT_CORE, 0) &&
         prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && reach_no_file() &&
         allow_decoding_calls(channel);
}

bool limit_processor_time(pid_t child, int64_t seconds) {
  clockid_t clock;
  timespec used = {};
  if (clock_getcpuclockid(child, &clock) != 0 || clock_gettime(clock, &used) != 0) return false;
  rlimit limit = {};
  if (prlimit(child, RLIMIT_CPU, nullptr, &limit) != 0) return false;
  // Whole seconds, rounded up: the limit is never below what was asked.
  limit.rlim_cur = static_cast<rlim_t>(used.tv_sec + 1 + std::max<int64_t>(seconds, 0));
  if (limit.rlim_max != RLIM_INFINITY) limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
  return prlimit(child, RLIMIT_CPU, &limit, nullptr) == 0;
}

int64_t address_space_of(pid_t pid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  return got > 0 ? std::strtoll(text, nullptr, 10) * sysconf(_SC_PAGESIZE) : 0;
}

void read_nothing_in_child() {
  const int null = open("/dev/null", O_RDONLY);
  if (null < 0) {
    close(STDIN_FILENO);
  } else if (null != STDIN_FILENO) {
    dup2(null, STDIN_FILENO);
    close(null);
  }
}

std::optional<SpawnResult::Outcome> stop_reason(const ChildWatch& watch) {
  if (!watch.deadline) return std::nullopt;
  if (watch.stop.stop_requested()) return SpawnResult::kStopped;
  if (Clock::now() >= *watch.deadline) return SpawnResult::kTimedOut;
  if (watch.writes && over_budget(*watch.writes)) return SpawnResult::kOverBudget;
  return std::nullopt;
}

SpawnResult stop_child(pid_t pid, SpawnResult::Outcome reason) {
  if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
  int status = 0;
  reap(pid, &status);
  return {reason};
}

bool child_ended(pid_t pid) {
  siginfo_t info = {};
  const int got = waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT);
  return got == 0 ? info.si_pid == pid : errno != EINTR;
}

SpawnResult reap_ended_child(pid_t pid, bool with_group) {
  if (with_group) kill(-pid, SIGKILL);
  int status = 0;
  return reap(pid, &status) == pid ? result_of(status) : SpawnResult();
}

SpawnResult result_of(int status) {
  if (WIFEXITED(status)) return SpawnResult::exited(WEXITSTATUS(status));
  // A file grown past the budget's bound ends the child by SIGXFSZ.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return {SpawnResult::kOverBudget};
  return SpawnResult();
}

SpawnResult wait_for_child(pid_t pid, const ChildWatch& watch) {
  int status = 0;
  if (!watch.deadline) return reap(pid, &status) == pid ? result_of(status) : SpawnResult();
  // A descriptor that becomes readable when the child ends; without one
  // (a kernel before 5.3) the wait looks every 50 ms. The stop's descriptor
  // cuts the wait short, also for a stop asked just before it began.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  SpawnResult result;
  for (;;) {
    if (child_ended(pid)) {
      result = reap_ended_child(pid, true);
      break;
    }
    if (const auto reason = stop_reason(watch)) {
      result = stop_child(pid, *reason);
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*watch.deadline - Clock::now());
    const int64_t period = watch.writes ? kWriteWatchPeriod.count() : pidfd >= 0 ? 1000 : 50;
    const int wait_ms = static_cast<int>(std::min<int64_t>(left.count(), period));
    pollfd ready[2] = {{pidfd, POLLIN, 0}, {watch.stop.wake_fd(), POLLIN, 0}};
    if (poll(ready, 2, std::max(wait_ms, 0)) > 0 && ready[1].revents != 0 &&
        !watch.stop.stop_requested()) {
      watch.stop.drain_wake_fd();
    }
  }
  if (pidfd >= 0) close(pidfd);
  return result;
}

}  // namespace qat

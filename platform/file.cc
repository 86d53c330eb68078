#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/file_replacement.h"
#include "platform/mapped_file.h"
#include "platform/text_format.h"
#include "platform/wait_policy.h"

namespace qat {
namespace {

// Sharing is recorded as locks on four bytes far beyond any real file offset.
// Every open holds some of them for as long as it lasts:
//   a reader that denies nothing     kReading, shared
//   a writer that denies nothing     kWriting, shared
//   a reader that denies writing     kDenyingWrite, shared
//   a writer that denies writing     kWriting and kDenyingWrite, exclusive
//   an open that denies all          all four: exclusive for a writer, else shared
// and fails when another open holds a byte that conflicts with it. Denying
// reading comes only with denying all, so an open that denies all conflicts
// with every other; kDenyingAll is held by such opens alone.
constexpr off_t kShareBase = 0x7000000000000000;
enum ShareByte : off_t { kReading = 0, kWriting = 1, kDenyingWrite = 2, kDenyingAll = 3 };

struct OpenMode {
  bool read = false;
  bool write = false;
  bool create = false;
  bool truncate = false;
  bool append = false;
  bool text = true;
  const char* stdio = "";
};

std::optional<OpenMode> parse_mode(const char* mode) {
  if (mode == nullptr) return std::nullopt;
  OpenMode m;
  bool plus = false;
  for (const char* p = mode + 1; *p != '\0'; ++p) {
    if (*p == '+') {
      plus = true;
    } else if (*p == 'b') {
      m.text = false;
    } else if (*p != 't') {
      return std::nullopt;
    }
  }
  switch (mode[0]) {
    case 'r':
      m.read = true;
      m.write = plus;
      m.stdio = plus ? "r+" : "r";
      break;
    case 'w':
      m.write = m.create = m.truncate = true;
      m.read = plus;
      m.stdio = plus ? "w+" : "w";
      break;
    case 'a':
      m.write = m.create = m.append = true;
      m.read = plus;
      m.stdio = plus ? "a+" : "a";
      break;
    default:
      return std::nullopt;
  }
  return m;
}

struct flock share_lock(short type, ShareByte first, ShareByte last) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + first;
  fl.l_len = last - first + 1;
  return fl;
}

// Takes a lock on the bytes first to last without waiting; false when another
// open holds a conflicting one. Without lock support (or for a shared lock on
// a write-only descriptor) sharing is not recorded; the open itself goes on.
bool lock_share(int fd, short type, ShareByte first, ShareByte last) {
  struct flock fl = share_lock(type, first, last);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0 || (errno != EAGAIN && errno != EACCES);
}

// Whether another open holds any lock on the bytes first to last.
bool held_by_another(int fd, ShareByte first, ShareByte last) {
  struct flock fl = share_lock(F_WRLCK, first, last);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Records this open's sharing and looks for a conflicting open, in one or two
// system calls. A writer whose bytes must be its own takes them exclusively,
// which records and tests at once; otherwise a shared lock records the open
// and a test of the bytes that conflict with it follows. Two opens racing each
// other may both fail, never both succeed.
bool take_share(int fd, const OpenMode& m, Share share) {
  switch (share) {
    case Share::deny_all:
      if (m.write) return lock_share(fd, F_WRLCK, kReading, kDenyingAll);
      return lock_share(fd, F_RDLCK, kReading, kDenyingAll) &&
             !held_by_another(fd, kReading, kDenyingAll);
    case Share::deny_write:
      // Writers hold kWriting, and so does every open that denies all.
      if (m.write) return lock_share(fd, F_WRLCK, kWriting, kDenyingWrite);
      return lock_share(fd, F_RDLCK, kDenyingWrite, kDenyingWrite) &&
             !held_by_another(fd, kWriting, kWriting);
    case Share::deny_none:
      // A writer meets every open that denies writing or all; a reader only
      // those that deny all.
      if (m.write) {
        return lock_share(fd, F_RDLCK, kWriting, kWriting) &&
               !held_by_another(fd, kDenyingWrite, kDenyingWrite);
      }
      return lock_share(fd, F_RDLCK, kReading, kReading) &&
             !held_by_another(fd, kDenyingAll, kDenyingAll);
    case Share::watch_only:
      return true;
  }
  return false;
}

constexpr int kMaxLinks = 40;  // as the kernel follows them

// A host path with its folder in canonical form ("/srv/x/../y/F" is
// "/srv/y/F"), as the kernel resolves it; as it stands when the folder does
// not exist.
std::string in_real_folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  char real[PATH_MAX];
  if (slash == std::string::npos || realpath(host_folder_of(path).c_str(), real) == nullptr) {
    return path;
  }
  const std::string folder = real;
  return (folder == "/" ? "" : folder) + path.substr(slash);
}

int open_with_flags(const std::string& host, const OpenMode& m, int flags) {
  if (!m.write) return open(host.c_str(), flags | O_RDONLY);
  // A writer opens for reading too when it may, so that it can hold shared locks.
  int fd = open(host.c_str(), flags | O_RDWR, 0666);
  if (fd < 0 && errno == EACCES && !m.read) fd = open(host.c_str(), flags | O_WRONLY, 0666);
  return fd;
}

// Opens the file, making it when the mode says so; *made is the host path
// of the file this open made, else empty: a new file is made with O_EXCL
// after an open that found none, where a link to no file yet leads, so that
// the open knows it made the file (its owner, its folder's sync).
int open_descriptor(const std::string& host, const OpenMode& m, std::string* made) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared afterwards.
  const int flags = O_CLOEXEC | O_NONBLOCK | (m.append ? O_APPEND : 0);
  made->clear();
  if (!m.create) return open_with_flags(host, m, flags);
  const int fd = open_with_flags(host, m, flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  const std::string target = follow_host_links(host).value_or(host);
  const int new_fd = open_with_flags(target, m, flags | O_CREAT | O_EXCL);
  if (new_fd >= 0) {
    *made = target;
    return new_fd;
  }
  // Another program made it meanwhile.
  return errno == EEXIST ? open_with_flags(host, m, flags | O_CREAT) : -1;
}

bool fail_with(int fd, int error) {
  close(fd);
  errno = error;
  return false;
}

// Checks what was opened and applies the sharing mode, leaving what it is in
// st; closes fd on failure.
bool prepare(int fd, const OpenMode& m, Share share, struct stat& st) {
  if (fstat(fd, &st) != 0) return fail_with(fd, errno);
  if (S_ISDIR(st.st_mode)) return fail_with(fd, EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return fail_with(fd, kNotRegularFile);
  // O_NONBLOCK changes nothing for a regular file; a device is read and
  // written blocking, as a stream expects.
  if (S_ISCHR(st.st_mode) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return fail_with(fd, errno);
  }
  if (!take_share(fd, m, share)) return fail_with(fd, kSharingViolation);
  // "w" truncates only once the sharing check has let the open through. A
  // file still empty is left alone: truncating even that makes the file
  // system write it out at close, and a work file made afresh pays for it.
  if (m.truncate && S_ISREG(st.st_mode) &&
      (st.st_size > 0 || fstat(fd, &st) != 0 || st.st_size > 0) && ftruncate(fd, 0) != 0) {
    return fail_with(fd, errno);
  }
  return true;
}

// The signals that tell a lease holder that another program opens the file.
// A read lease is only a watch: its handler gives it back at once, so that
// the opener never waits. A write lease is let go by its holder once the
// write in hand is done; its handler only keeps the signal from ending the
// process.
int read_lease_signal() {
  return SIGRTMIN + 4;
}
int write_lease_signal() {
  return SIGRTMIN + 5;
}

void give_back_read_lease(int, siginfo_t* info, void*) {
  const int saved = errno;
  fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

void keep_write_lease(int, siginfo_t*, void*) {}

// The opens that hold a lease, for the stop handler: Ctrl+Z (SIGTSTP) gives
// every lease back before the run stops, or the board's open would wait for
// a stopped program up to the system's lease-break time. A read lease then
// reads as broken after SIGCONT, so its holder carries or refuses as for
// any writer. A write lease is held for one append of whole pieces: the
// stop waits until it is released, so that the block goes in whole.
struct LeaseSlot {
  std::atomic<int> fd{-1};  // -1: free
  std::atomic<bool> write{false};
};
constexpr int kLeaseSlots = 32;
LeaseSlot g_leases[kLeaseSlots];
volatile sig_atomic_t g_stop_pending = 0;
volatile sig_atomic_t g_continued = 0;
struct sigaction g_stop_before;  // what SIGTSTP did before (a screen's handler)

void note_continued(int) {
  g_continued = 1;
}

void stop_with_leases_given_back(int);

void catch_stops() {
  struct sigaction stop = {};
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  stop.sa_handler = stop_with_leases_given_back;
  sigaction(SIGTSTP, &stop, nullptr);
}

// Stops the process as SIGTSTP would have, through the handler that was
// there before (the terminal library's puts the screen away first).
void stop_now() {
  g_stop_pending = 0;
  if (g_stop_before.sa_handler != SIG_DFL && g_stop_before.sa_handler != SIG_IGN) {
    g_stop_before.sa_handler(SIGTSTP);
    return;
  }
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  struct sigaction continued = {}, continued_before;
  continued.sa_handler = note_continued;
  sigemptyset(&continued.sa_mask);
  sigaction(SIGCONT, &continued, &continued_before);
  g_continued = 0;
  raise(SIGTSTP);  // stops here until SIGCONT
  // The kernel discards a SIGTSTP sent to an orphaned process group (a run
  // that cron, systemd or setsid started leads its own): the run stops all
  // the same, on the one signal nothing discards.
  if (!g_continued) raise(SIGSTOP);
  sigaction(SIGCONT, &continued_before, nullptr);
  catch_stops();
}

void stop_with_leases_given_back(int) {
  const int saved = errno;
  bool writing = false;
  for (LeaseSlot& slot : g_leases) {
    const int fd = slot.fd.load();
    if (fd < 0) continue;
    if (slot.write.load()) {
      writing = true;
    } else {
      fcntl(fd, F_SETLEASE, F_UNLCK);
      slot.fd.store(-1);
    }
  }
  if (writing) {
    g_stop_pending = 1;
  } else {
    stop_now();
  }
  errno = saved;
}

// Notes an open about to take a lease, in the slot of one whose lease is
// gone (released, or its file closed) when no slot is free.
void remember_lease(int fd, bool write) {
  LeaseSlot* free_slot = nullptr;
  for (LeaseSlot& slot : g_leases) {
    const int held = slot.fd.load();
    if (held == fd) {
      free_slot = &slot;
      break;
    }
    if (free_slot == nullptr && (held < 0 || fcntl(held, F_GETLEASE) == F_UNLCK)) {
      free_slot = &slot;
    }
  }
  if (free_slot == nullptr) return;
  free_slot->write.store(write);
  free_slot->fd.store(fd);
}

// Forgets a lease no longer held; a stop that waited for it comes now.
void forget_lease(int fd) {
  bool writing = false;
  for (LeaseSlot& slot : g_leases) {
    if (slot.fd.load() == fd) slot.fd.store(-1);
    writing = writing || (slot.fd.load() >= 0 && slot.write.load());
  }
  if (g_stop_pending && !writing) stop_now();
}

void release_lease_on(int fd) {
  fcntl(fd, F_SETLEASE, F_UNLCK);
  forget_lease(fd);
}

void install_lease_handlers() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = give_back_read_lease;
    sigaction(read_lease_signal(), &action, nullptr);
    action.sa_sigaction = keep_write_lease;
    sigaction(write_lease_signal(), &action, nullptr);
    // A run started with stops ignored stays so.
    sigaction(SIGTSTP, nullptr, &g_stop_before);
    if (g_stop_before.sa_handler != SIG_IGN) catch_stops();
    return true;
  }();
  (void)installed;
}

}  // namespace

void catch_stops_without_terminal() {
  const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal >= 0) {
    close(terminal);
    return;
  }
  install_lease_handlers();
}

namespace {

LeaseResult take_lease_on(int fd, LeaseKind kind) {
  install_lease_handlers();
  const bool read = kind == LeaseKind::kRead;
  if (fcntl(fd, F_SETSIG, read ? read_lease_signal() : write_lease_signal()) != 0) {
    return LeaseResult::kUnsupported;
  }
  remember_lease(fd, !read);
  if (fcntl(fd, F_SETLEASE, read ? F_RDLCK : F_WRLCK) == 0) return LeaseResult::kHeld;
  const int error = errno;
  forget_lease(fd);
  errno = error;
  return error == EAGAIN ? LeaseResult::kBusy : LeaseResult::kUnsupported;
}

std::optional<FileId> id_of(int fd) {
  struct statx st;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0) {
    return std::nullopt;
  }
  FileId id{.device = makedev(st.stx_dev_major, st.stx_dev_minor), .inode = st.stx_ino};
  // Asked of files only: on a device the request would reach its driver.
  int generation = 0;
  if (S_ISREG(st.stx_mode) && ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
    id.generation = static_cast<uint32_t>(generation);
  }
  if ((st.stx_mask & STATX_BTIME) != 0) {
    id.born_ns = st.stx_btime.tv_sec * int64_t{1'000'000'000} + st.stx_btime.tv_nsec;
  }
  return id;
}

bool lease_held_on(int fd) {
  const int lease = fcntl(fd, F_GETLEASE);
  return lease == F_RDLCK || lease == F_WRLCK;
}

constexpr size_t kReadBuffer = 4096;

bool writable(FILE* stream) {
  return (fcntl(fileno(stream), F_GETFL) & O_ACCMODE) != O_RDONLY;
}

// A file on a stdio stream over a descriptor that holds its sharing locks.
class StdioFile : public File {
 public:
  StdioFile(FILE* stream, bool text);
  ~StdioFile() override;
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;

  ReadResult read(void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  ReadResult get_line(char* buffer, int size) override;
  bool seek(int64_t offset, int origin) override;
  int64_t tell() override;
  int64_t size() override;
  int write_error() override { return write_error_; }
  bool set_buffer(size_t size) override;
  bool flush() override;
  bool sync() override;
  bool truncate(int64_t size) override;
  bool close() override;
  bool lock_region(int64_t offset, int64_t length) override;
  bool unlock_region(int64_t offset, int64_t length) override;
  std::unique_ptr<MappedFile> map(int64_t length) override;
  std::optional<FileId> id() override {
    return stream_ != nullptr ? id_of(fileno(stream_)) : std::nullopt;
  }
  // The folder of a file this open made, whose new entry the first sync
  // puts on the disk too.
  void sync_folder_too(std::string host_folder) { unsynced_folder_ = std::move(host_folder); }
  LeaseResult take_lease(LeaseKind kind) override {
    return stream_ != nullptr ? take_lease_on(fileno(stream_), kind) : File::take_lease(kind);
  }
  bool lease_held() override { return stream_ != nullptr && lease_held_on(fileno(stream_)); }
  void release_lease() override {
    if (stream_ != nullptr) release_lease_on(fileno(stream_));
  }

 private:
  int get_char();
  size_t write_translated(const void* buffer, size_t size);
  // Keeps the first failure of a write, flush or close.
  void note_write_error(int error) {
    if (write_error_ == 0) write_error_ = error != 0 ? error : EIO;
  }
  // What a read of size bytes that gave done says: a short one failed when
  // the stream's error indicator is set, which read clears before it starts.
  ReadResult read_result(size_t done, size_t size) {
    if (done == size || !ferror(stream_)) return ReadResult(done, size);
    return ReadResult(done, size, errno != 0 ? errno : EIO);
  }

  FILE* stream_;
  bool text_;
  int write_error_ = 0;
  std::string unsynced_folder_;     // of a file made here, until synced
  bool ctrl_z_ = false;             // text reading stopped at a Ctrl-Z
  std::unique_ptr<char[]> buffer_;  // the stream's buffer from set_buffer
};

// A regular file opened "rb": read with pread at a position of its own, with
// no stream between. Small reads (headers, a byte at a time) are served from
// a read-ahead buffer, large ones go straight into the caller's memory; a read
// that reaches the size seen at the open stops there without a further call
// to find the end (a file that has grown since is read on by the next call).
class ReadOnlyFile : public File {
 public:
  ReadOnlyFile(int fd, const struct stat& st)
      : fd_(fd),
        size_at_open_(st.st_size),
        opened_size_(st.st_size),
        modified_(st.st_mtim.tv_sec),
        modified_ns_(st.st_mtim.tv_nsec),
        changed_ns_(int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec),
        inode_{.device = st.st_dev, .inode = st.st_ino} {}
  ~ReadOnlyFile() override { close(); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  ReadResult read(void* buffer, size_t size) override;
  size_t write(const void*, size_t) override {
    write_error_ = errno = EBADF;
    return 0;
  }
  ReadResult get_line(char* buffer, int size) override;
  bool seek(int64_t offset, int origin) override;
  int64_t tell() override { return fd_ < 0 ? -1 : position_; }
  int64_t size() override;
  int write_error() override { return write_error_; }
  bool set_buffer(size_t size) override;
  bool flush() override { return fd_ >= 0; }
  bool sync() override { return fd_ >= 0 && fsync(fd_) == 0; }
  bool truncate(int64_t) override { return false; }
  bool close() override;
  bool lock_region(int64_t offset, int64_t length) override;
  bool unlock_region(int64_t offset, int64_t length) override;
  std::unique_ptr<MappedFile> map(int64_t length) override;
  void will_read() override {
    if (fd_ >= 0) posix_fadvise(fd_, 0, 0, POSIX_FADV_WILLNEED);
  }
  bool first_read_waited() override { return first_read_waited_; }
  std::optional<FileId> id() override { return fd_ >= 0 ? id_of(fd_) : std::nullopt; }
  std::optional<FileId> inode_at_open() override { return inode_; }
  std::optional<FileStamp> stamp_at_open() override {
    const DateTime t = local_date_time(modified_);
    return FileStamp{opened_size_, dos_date(t), dos_time(t)};
  }
  std::optional<ContentKey> key_at_open() override {
    return ContentKey{inode_.device, inode_.inode, opened_size_,
                      modified_ * 1'000'000'000 + modified_ns_, changed_ns_};
  }
  bool changed_since_open() override {
    struct stat st;
    return fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size != opened_size_ ||
           st.st_mtim.tv_sec != modified_ || st.st_mtim.tv_nsec != modified_ns_;
  }
  LeaseResult take_lease(LeaseKind kind) override {
    return fd_ >= 0 ? take_lease_on(fd_, kind) : File::take_lease(kind);
  }
  bool lease_held() override { return fd_ >= 0 && lease_held_on(fd_); }
  void release_lease() override {
    if (fd_ >= 0) release_lease_on(fd_);
  }

 private:
  // Bytes read into to; a read that fails sets *error to its errno.
  size_t read_at(char* to, size_t size, int64_t offset, int* error);
  ssize_t first_pread(char* to, size_t size, int64_t offset);
  bool fill_buffer(int* error);
  size_t buffered_bytes() const;

  int fd_;
  int64_t size_at_open_;  // or the end of the furthest read, when the file grew
  const int64_t opened_size_;
  const int64_t modified_;     // seconds since 1970
  const int64_t modified_ns_;  // and nanoseconds
  const int64_t changed_ns_;   // the change time, nanoseconds since 1970
  const FileId inode_;         // device and inode alone
  int64_t position_ = 0;
  std::unique_ptr<char[]> buffer_;  // the read-ahead, made on the first small read
  size_t buffer_size_ = kReadBuffer;
  int64_t buffer_offset_ = 0;  // the file offset of buffer_[0]
  size_t buffer_length_ = 0;   // bytes of the file in buffer_
  int write_error_ = 0;
  bool read_once_ = false;
  bool first_read_waited_ = false;
};

// Takes (F_RDLCK, F_WRLCK) or lets go of (F_UNLCK) a byte range without
// waiting; the region locks of lock_region and unlock_region.
bool set_region_lock(int fd, short type, int64_t offset, int64_t length) {
  if (type != F_UNLCK && (offset < 0 || length <= 0 || offset > kShareBase - length)) {
    errno = EINVAL;
    return false;
  }
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

// The first read takes only what is in memory (RWF_NOWAIT), which tells
// whether the file comes from the disk; what it did not get is then read as
// any other read is. A system without RWF_NOWAIT cannot tell: it waited.
ssize_t ReadOnlyFile::first_pread(char* to, size_t size, int64_t offset) {
  read_once_ = true;
  struct iovec part = {to, size};
  const ssize_t got = preadv2(fd_, &part, 1, offset, RWF_NOWAIT);
  const int64_t left_at_open = std::max<int64_t>(0, size_at_open_ - offset);
  first_read_waited_ = got < std::min(static_cast<int64_t>(size), left_at_open);
  if (got > 0 || (got == 0 && !first_read_waited_)) return got;
  return pread(fd_, to, size, offset);
}

size_t ReadOnlyFile::read_at(char* to, size_t size, int64_t offset, int* error) {
  size_t done = 0;
  while (done < size) {
    const int64_t at = offset + static_cast<int64_t>(done);
    const ssize_t got = read_once_ ? pread(fd_, to + done, size - done, at)
                                   : first_pread(to + done, size - done, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) *error = errno;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
    // Up to the size seen at the open the file had no more; past it, it grew.
    const int64_t end = offset + static_cast<int64_t>(done);
    if (end == size_at_open_) break;
    size_at_open_ = std::max(size_at_open_, end);
  }
  return done;
}

size_t ReadOnlyFile::buffered_bytes() const {
  const int64_t at = position_ - buffer_offset_;
  return at >= 0 && at < static_cast<int64_t>(buffer_length_) ? buffer_length_ - at : 0;
}

bool ReadOnlyFile::fill_buffer(int* error) {
  if (buffer_ == nullptr) buffer_ = std::make_unique<char[]>(buffer_size_);
  buffer_offset_ = position_;
  buffer_length_ = read_at(buffer_.get(), buffer_size_, position_, error);
  return buffer_length_ > 0;
}

ReadResult ReadOnlyFile::read(void* buffer, size_t size) {
  if (fd_ < 0) return ReadResult(0, size, EBADF);
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  int error = 0;
  while (done < size) {
    if (const size_t held = buffered_bytes(); held > 0) {
      const size_t take = std::min(held, size - done);
      std::memcpy(out + done, buffer_.get() + (position_ - buffer_offset_), take);
      done += take;
      position_ += static_cast<int64_t>(take);
    } else if (size - done >= buffer_size_) {
      const size_t got = read_at(out + done, size - done, position_, &error);
      done += got;
      position_ += static_cast<int64_t>(got);
      break;
    } else if (!fill_buffer(&error)) {
      break;
    }
  }
  return ReadResult(done, size, error);
}

ReadResult ReadOnlyFile::get_line(char* buffer, int size) {
  if (fd_ < 0) return ReadResult::line(0, EBADF);
  return line_of_bytes(buffer, size, [this](char* byte) { return read(byte, 1); });
}

bool ReadOnlyFile::seek(int64_t offset, int origin) {
  if (fd_ < 0) return false;
  int64_t base = 0;
  if (origin == SEEK_CUR) {
    base = position_;
  } else if (origin == SEEK_END) {
    base = size();
  } else if (origin != SEEK_SET) {
    base = -1;
  }
  if (base < 0 || offset < -base) {
    errno = EINVAL;
    return false;
  }
  position_ = base + offset;
  return true;
}

int64_t ReadOnlyFile::size() {
  struct stat st;
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? st.st_size : -1;
}

bool ReadOnlyFile::set_buffer(size_t size) {
  // A read-ahead already filled is kept.
  if (fd_ < 0 || buffer_ != nullptr || size == 0) return false;
  buffer_size_ = size;
  return true;
}

bool ReadOnlyFile::close() {
  if (fd_ < 0) return false;
  const bool ok = ::close(fd_) == 0;
  fd_ = -1;
  buffer_.reset();
  return ok;
}

bool ReadOnlyFile::lock_region(int64_t offset, int64_t length) {
  return fd_ >= 0 && set_region_lock(fd_, F_RDLCK, offset, length);
}

bool ReadOnlyFile::unlock_region(int64_t offset, int64_t length) {
  return fd_ >= 0 && set_region_lock(fd_, F_UNLCK, offset, length);
}

std::unique_ptr<MappedFile> ReadOnlyFile::map(int64_t length) {
  if (fd_ < 0 || length <= 0 || length > size()) return nullptr;
  return MappedFile::map(*this, fd_, static_cast<size_t>(length));
}

StdioFile::StdioFile(FILE* stream, bool text) : stream_(stream), text_(text) {}

StdioFile::~StdioFile() {
  if (stream_ != nullptr) fclose(stream_);
}

int StdioFile::get_char() {
  if (ctrl_z_) return EOF;
  int c = getc(stream_);
  if (c == '\r') {
    int next = getc(stream_);
    if (next == '\n') return '\n';
    if (next != EOF) ungetc(next, stream_);
  } else if (c == 0x1A) {
    ctrl_z_ = true;
    return EOF;
  }
  return c;
}

ReadResult StdioFile::read(void* buffer, size_t size) {
  if (stream_ == nullptr) return ReadResult(0, size, EBADF);
  clearerr(stream_);
  errno = 0;
  if (!text_) return read_result(fread(buffer, 1, size, stream_), size);
  char* out = static_cast<char*>(buffer);
  size_t n = 0;
  int c;
  while (n < size && (c = get_char()) != EOF) out[n++] = static_cast<char>(c);
  return read_result(n, size);
}

size_t StdioFile::write(const void* buffer, size_t size) {
  if (stream_ == nullptr) {
    errno = EBADF;
    return 0;
  }
  errno = 0;
  const size_t done = write_translated(buffer, size);
  if (done < size) note_write_error(errno);
  return done;
}

// Writes through the stream, a newline as CR LF in text mode.
size_t StdioFile::write_translated(const void* buffer, size_t size) {
  if (!text_) return fwrite(buffer, 1, size, stream_);
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const void* newline = memchr(in + done, '\n', size - done);
    size_t run = newline ? static_cast<const char*>(newline) - (in + done) : size - done;
    if (fwrite(in + done, 1, run, stream_) != run) return done;
    done += run;
    if (newline != nullptr) {
      if (fwrite("\r\n", 1, 2, stream_) != 2) return done;
      ++done;
    }
  }
  return done;
}

ReadResult StdioFile::get_line(char* buffer, int size) {
  if (stream_ == nullptr || size <= 0) return ReadResult::line(0, stream_ ? EINVAL : EBADF);
  clearerr(stream_);
  errno = 0;
  // Character by character, so that the length counts NUL bytes too.
  size_t n = 0;
  int c;
  while (n + 1 < static_cast<size_t>(size) && (c = text_ ? get_char() : getc(stream_)) != EOF) {
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  if (!ferror(stream_)) return ReadResult::line(n, 0);
  return ReadResult::line(n, errno != 0 ? errno : EIO);
}

LeaseResult File::take_lease(LeaseKind) {
  errno = ENOTSUP;
  return LeaseResult::kUnsupported;
}

LeaseResult wait_for_lease(File& file, LeaseKind kind, Clock& clock, int wait_ticks,
                           StopToken stop) {
  WaitPolicy wait(clock, WaitPolicy::Ticks{wait_ticks}, 1, stop);
  LeaseResult result = file.take_lease(kind);
  while (result == LeaseResult::kBusy && wait.another_try()) result = file.take_lease(kind);
  return result;
}

bool File::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = vprint(format, args);
  va_end(args);
  return ok;
}

bool File::vprint(const char* format, va_list args) {
  const std::string text = format_text(format, args);
  return write(text.data(), text.size()) == text.size();
}

bool StdioFile::seek(int64_t offset, int origin) {
  if (stream_ == nullptr || fseeko(stream_, offset, origin) != 0) return false;
  ctrl_z_ = false;
  return true;
}

int64_t StdioFile::tell() {
  return stream_ == nullptr ? -1 : ftello(stream_);
}

int64_t StdioFile::size() {
  if (stream_ == nullptr) return -1;
  if (writable(stream_)) fflush(stream_);
  struct stat st;
  return fstat(fileno(stream_), &st) == 0 ? st.st_size : -1;
}

bool StdioFile::set_buffer(size_t size) {
  // The stream may already use an earlier buffer, so that one is kept.
  if (stream_ == nullptr || buffer_ != nullptr || size == 0) return false;
  buffer_ = std::make_unique<char[]>(size);
  return setvbuf(stream_, buffer_.get(), _IOFBF, size) == 0;
}

bool StdioFile::flush() {
  if (stream_ == nullptr) return false;
  if (fflush(stream_) == 0) return true;
  note_write_error(errno);  // buffered writes fail here (ENOSPC)
  return false;
}

// A sync that failed is never taken back by a later one: the system may have
// dropped the bytes it could not write and report the next sync clean.
bool StdioFile::sync() {
  if (write_error_ != 0) {
    errno = write_error_;
    return false;
  }
  if (!flush()) return false;
  if (fsync(fileno(stream_)) != 0 ||
      (!unsynced_folder_.empty() && !sync_folder(unsynced_folder_))) {
    note_write_error(errno);
    return false;
  }
  unsynced_folder_.clear();
  return true;
}

bool StdioFile::truncate(int64_t size) {
  if (stream_ == nullptr) return false;
  __fpurge(stream_);
  return ftruncate(fileno(stream_), size) == 0 && seek(size, SEEK_SET);
}

bool StdioFile::close() {
  if (stream_ == nullptr) return false;
  bool ok = fclose(stream_) == 0;
  if (!ok) note_write_error(errno);
  stream_ = nullptr;
  buffer_.reset();
  return ok;
}

bool StdioFile::lock_region(int64_t offset, int64_t length) {
  return stream_ != nullptr &&
         set_region_lock(fileno(stream_), writable(stream_) ? F_WRLCK : F_RDLCK, offset, length);
}

bool StdioFile::unlock_region(int64_t offset, int64_t length) {
  return stream_ != nullptr && set_region_lock(fileno(stream_), F_UNLCK, offset, length);
}

std::unique_ptr<MappedFile> StdioFile::map(int64_t length) {
  if (stream_ == nullptr || length <= 0 || length > size()) return nullptr;
  return MappedFile::map(*this, fileno(stream_), static_cast<size_t>(length));
}

std::string host_folder_of(const std::string& host_path) {
  const size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

std::optional<std::string> follow_host_links(std::string path) {
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return in_real_folder(path);
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) return std::nullopt;
    const std::string next(target, static_cast<size_t>(length));
    path = next[0] == '/' ? next : host_folder_of(path) + "/" + next;
  }
  errno = ELOOP;
  return std::nullopt;
}

NewFileOwner new_file_owner_of_this_process() {
  return geteuid() == 0 ? NewFileOwner::kFolderOwner : NewFileOwner::kProgramUser;
}

bool give_new_file_its_owner(int fd, const std::string& host_path, NewFileOwner owner) {
  if (owner == NewFileOwner::kProgramUser) return true;
  struct stat folder, made;
  if (stat(host_folder_of(host_path).c_str(), &folder) != 0 || fstat(fd, &made) != 0) return false;
  if (made.st_uid == folder.st_uid && made.st_gid == folder.st_gid) return true;
  return fchown(fd, folder.st_uid, folder.st_gid) == 0;
}

namespace {

// The file over a descriptor just opened; made_in is the folder of a file the
// open made, else empty.
std::unique_ptr<File> file_from_descriptor(int fd, const OpenMode& m, Share share,
                                           std::string made_in) {
  struct stat st;
  if (!prepare(fd, m, share, st)) return nullptr;
  if (!m.write && !m.text && S_ISREG(st.st_mode)) {
    return std::make_unique<ReadOnlyFile>(fd, st);
  }
  FILE* stream = fdopen(fd, m.stdio);
  if (stream == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  auto file = std::make_unique<StdioFile>(stream, m.text);
  file->sync_folder_too(std::move(made_in));
  // A file that is only read gets its buffer now: stdio would first ask the
  // system for the block size, a call per open.
  if (!m.write) file->set_buffer(kReadBuffer);
  return file;
}

}  // namespace

std::unique_ptr<File> open_host_file(const std::string& host_path, const char* mode, Share share,
                                     NewFileOwner owner) {
  auto m = parse_mode(mode);
  if (!m) {
    errno = EINVAL;
    return nullptr;
  }
  std::string made;
  const int fd = open_descriptor(host_path, *m, &made);
  if (fd < 0) return nullptr;
  if (!made.empty() && !give_new_file_its_owner(fd, made, owner)) {
    // Left to root, the file would lock the board's user out.
    const int error = errno;
    close(fd);
    unlink(made.c_str());
    errno = error;
    return nullptr;
  }
  return file_from_descriptor(fd, *m, share, made.empty() ? "" : host_folder_of(made));
}

std::unique_ptr<File> open_host_file_at(int folder, const std::string& name, Share share) {
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  return file_from_descriptor(fd, *parse_mode("rb"), share, "");
}

std::unique_ptr<File> host_file_from_descriptor(int fd, const char* mode, Share share) {
  auto m = parse_mode(mode);
  if (!m) {
    fail_with(fd, EINVAL);
    return nullptr;
  }
  return file_from_descriptor(fd, *m, share, "");
}

std::string open_error_text(int error) {
  if (error == kSharingViolation) return "held by another program";
  return error == kNotRegularFile ? "not a regular file" : std::strerror(error);
}

}  // namespace qat

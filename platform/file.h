// Files with C open modes and DOS sharing modes.
//
// Sharing is enforced between cooperating processes with open-file-description
// locks, so it also holds between two opens in one process: deny all takes an
// exclusive lock, deny write a shared lock for readers and an exclusive one for
// writers, and a deny-none open fails while another open denies what it wants.
// A conflicting open fails at once, as under DOS; callers that should wait use
// open_with_retry. Sharing locks live far beyond any real file offset, so the
// byte-range locks of lock_region never meet them.
//
// Text modes ("rt", "at", "w+t", or a mode without 'b') are DOS text mode:
// "\n" is written as CR LF; CR LF reads back as "\n", and bare LF reads the
// same. A Ctrl-Z (0x1A) ends a text file on reading, as DOS text files end.
#ifndef QAT_PLATFORM_FILE_H_
#define QAT_PLATFORM_FILE_H_

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/stop_token.h"

namespace qat {

class Clock;
class MappedFile;

enum class Share {
  deny_none,
  deny_write,
  deny_all,
  // Records no sharing, so that no open refuses it and it refuses none: for
  // an open that only watches a file (a lease, below) while its own program
  // holds the file with another mode. Never for reading what a mode protects.
  watch_only,
};

// A Linux file lease on an open (fcntl F_SETLEASE): the host's own record of
// who else has the file open, which a program that takes no host locks (the
// board's processor in a DOS emulator) cannot hide from.
enum class LeaseKind {
  // Granted while no program has the file open for writing; given back at
  // once, without waiting, when one opens it for writing, so lease_held()
  // then says that a writer came. Needs an open for reading only.
  kRead,
  // Granted while this open is the file's only one; a program that opens the
  // file meanwhile waits in its open until release_lease (at most the
  // system's lease-break time, 45 s by default). Needs an open for writing.
  kWrite,
};
// A stop (Ctrl+Z, SIGTSTP) gives every lease back before the process stops,
// so that another program's open never waits for a stopped one: a read lease
// at once (after SIGCONT, lease_held() says it was lost), a write lease once
// its holder releases it. SIGSTOP cannot be caught: a process stopped so
// keeps its leases. (catch_stops_without_terminal, below, for runs that
// cron starts.)
// Which file an open reaches, whatever its name now: a file renamed over
// the one a reader opened is another file. The file system gives a freed
// inode number to the next file it makes, so the inode's generation and
// birth time tell a new file from the old one that had its number; both
// stay while the file is written (unlike its size and times), so a file the
// board appends to is still the same file. 0 where the file system does
// not give them.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t generation = 0;  // counts the inode number's reuse
  int64_t born_ns = 0;      // birth time, nanoseconds since 1970
  bool operator==(const FileId&) const = default;
};

// What says that a file's bytes are those seen before, as a cache of
// fingerprints keys them: which file (device, inode), its size, and its
// modification and change times to the nanosecond. Every write moves the
// change time to the clock's now, and no program can set it back.
struct ContentKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;  // nanoseconds since 1970
  int64_t changed_ns = 0;
  bool operator==(const ContentKey&) const = default;
};

// Size, DOS date and DOS time of a file as its open found them, as a
// directory entry gives them (the target's, for a link).
struct FileStamp {
  int64_t size = 0;
  uint16_t date = 0;
  uint16_t time = 0;
};

// A lease's answer. No failure of an operation but the state of the file:
// kBusy is the usual answer while the board writes, and the caller waits on
// it (wait_for_lease); so it is no Status, which is QATSM's and above the
// platform.
enum class LeaseResult {
  kHeld,
  kBusy,         // other opens stand in the way (EAGAIN); time may cure it
  kUnsupported,  // errno says why: EACCES (not the file's owner), EINVAL
                 // (a file system without leases, a network one)
};

// The errno of an open that another open's sharing mode refuses: the file is
// busy with another program, which time may cure. Kept apart from EACCES (no
// permission) and the other errors, which waiting does not change.
inline constexpr int kSharingViolation = EBUSY;
// The errno of an open of what is neither a file nor a device (a FIFO, a
// socket), as the system gives it for a socket.
inline constexpr int kNotRegularFile = ENXIO;

// How long the programs wait for a file that another program holds: the
// open is tried again up to kOpenRetries times, kRetryPauseTicks (about
// 1.5 s) apart.
inline constexpr int kOpenRetries = 10;
inline constexpr int16_t kRetryPauseTicks = 27;

// Why an open failed, for a message: "held by another program" for a
// sharing violation, "not a regular file" for kNotRegularFile, else the
// system's text for the error.
std::string open_error_text(int error);

// What a read gave: the bytes it put in the buffer and, when they are fewer
// than asked, why: the file ended there, or the read failed (after giving
// some bytes, perhaps). A caller tells the two apart, so that a failed read
// never passes for a short file.
//
//   const ReadResult got = file.read(&record, sizeof record);
//   if (got.failed()) return unreadable(got.error());
//   if (got.at_end()) return done;  // got.bytes() of a last, partial record
class [[nodiscard]] ReadResult {
 public:
  // bytes of asked read; error is the errno of a read that failed before
  // giving them all, 0 for one that found the end.
  ReadResult(size_t bytes, size_t asked, int error = 0)
      : bytes_(bytes), asked_(asked), error_(bytes < asked ? error : 0) {}
  // A line of length characters (File::get_line): whole() with text, at_end()
  // with none left, failed() when error is set.
  static ReadResult line(size_t length, int error) {
    return ReadResult(length, length == 0 || error != 0 ? length + 1 : length, error);
  }

  size_t bytes() const { return bytes_; }
  // Every byte asked for.
  bool whole() const { return bytes_ == asked_; }
  // Fewer bytes than asked because the file ends: no failure.
  bool at_end() const { return bytes_ < asked_ && error_ == 0; }
  bool failed() const { return error_ != 0; }
  // The system's error number of a failed read (EIO, say); 0 otherwise.
  int error() const { return error_; }

  bool operator==(const ReadResult&) const = default;

 private:
  size_t bytes_;
  size_t asked_;
  int error_;
};

// File::get_line for a file without a stream: the line read a byte at a
// time with read_byte(char*), which returns the byte's ReadResult.
template <typename ReadByte>
ReadResult line_of_bytes(char* buffer, int size, ReadByte read_byte) {
  if (size <= 0) return ReadResult::line(0, EINVAL);
  size_t n = 0;
  int error = 0;
  while (n + 1 < static_cast<size_t>(size)) {
    const ReadResult got = read_byte(buffer + n);
    error = got.error();
    if (!got.whole() || buffer[n++] == '\n') break;
  }
  buffer[n] = '\0';
  return ReadResult::line(n, error);
}

// An open file. FileSystem::open gives the real one; a test's file system
// may hand out another (one that fails its writes, say).
class File {
 public:
  virtual ~File() = default;

  // Reads up to size bytes at the file's position and moves past them.
  virtual ReadResult read(void* buffer, size_t size) = 0;
  // Bytes written; fewer than asked means the write failed (write_error()).
  virtual size_t write(const void* buffer, size_t size) = 0;
  // Text of at most size - 1 characters up to and including "\n", ended with
  // a NUL, as fgets; bytes() is its length (ReadResult::line).
  virtual ReadResult get_line(char* buffer, int size) = 0;
  // Writes formatted text through write (translated in text mode); false on
  // a short write.
  bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool vprint(const char* format, va_list args);

  // origin is SEEK_SET, SEEK_CUR or SEEK_END; false on failure.
  virtual bool seek(int64_t offset, int origin) = 0;
  virtual int64_t tell() = 0;
  virtual int64_t size() = 0;
  // The system's error number of the first write, flush, sync or close that failed
  // (ENOSPC for a full disk, say), for saying why; 0 when none did. Reads
  // report their own failures (ReadResult).
  virtual int write_error() = 0;

  // Maps the file's first length bytes read-only (platform/mapped_file.h).
  // nullptr when length is 0 or more than the file holds, or when the file
  // cannot be mapped (not a regular file, or a file that is no host file):
  // the caller reads it instead.
  virtual std::unique_ptr<MappedFile> map(int64_t length);

  // Uses a buffer of this many bytes for the stream (setvbuf, fully buffered);
  // for a regular file opened "rb", the read-ahead of its small reads.
  virtual bool set_buffer(size_t size) = 0;
  virtual bool flush() = 0;
  // Flushes and asks the system to put the data on the disk (before a rename
  // replaces another file with this one); for a file this open made, its
  // folder too, so that the file is there after a power cut. False when
  // anything failed, write_error() keeping why, and so is every later sync:
  // the system may have dropped what it could not write.
  virtual bool sync() = 0;
  // Cuts the file to size bytes and goes there; what the stream still holds
  // unwritten is dropped, not written after the cut. False on failure.
  virtual bool truncate(int64_t size) = 0;
  // Closes now and reports whether the close succeeded; the destructor
  // closes a file that is still open.
  virtual bool close() = 0;

  // Non-waiting byte-range lock and its release (the 4-byte lock probe).
  // Exclusive when the file is open for writing; a read-only open takes a
  // shared lock, which still fails against another's exclusive one. false
  // with errno set (EAGAIN or EACCES while another holds the range).
  virtual bool lock_region(int64_t offset, int64_t length) = 0;
  virtual bool unlock_region(int64_t offset, int64_t length) = 0;

  // Tells the system that the whole file will soon be read, so that it
  // starts fetching it from the disk now and the read finds it there. Only a
  // hint: nothing changes what is read, and a file that is no host file
  // takes none.
  virtual void will_read() {}
  // Whether this open's first read had to wait for the disk, its bytes not
  // all being in memory; false before a read. A file that is no host file,
  // or one whose system cannot tell, answers true.
  virtual bool first_read_waited() { return true; }

  // The file this open reaches; nullopt for a file that is no host file.
  // Asks the system twice more (its birth time, its generation): for the
  // files whose replacement matters, not for every file read.
  virtual std::optional<FileId> id() { return std::nullopt; }
  // The device and inode of the file, as the open's own check of it found
  // them, without asking the system again: enough to tell two paths to one
  // file apart, not a file replaced since (id()). nullopt for an open that
  // keeps none (only a regular file opened "rb" keeps them).
  virtual std::optional<FileId> inode_at_open() { return std::nullopt; }
  // What the file was when opened, taken from the open's own check of it, so
  // that a caller needs no other look at the file; nullopt for an open that
  // keeps none (only a regular file opened "rb" keeps it).
  virtual std::optional<FileStamp> stamp_at_open() { return std::nullopt; }
  // The file's content key as the open's own check of it found it; nullopt
  // where stamp_at_open is.
  virtual std::optional<ContentKey> key_at_open() { return std::nullopt; }
  // Whether the file's size or modification time differs now from what the
  // open found: another program wrote it meanwhile. False for an open that
  // keeps no stamp.
  virtual bool changed_since_open() { return false; }

  // Takes a lease (LeaseKind) on this open without waiting. A file that is
  // no host file grants none (kUnsupported, ENOTSUP).
  virtual LeaseResult take_lease(LeaseKind kind);
  // Whether a lease taken on this open still stands.
  virtual bool lease_held() { return false; }
  virtual void release_lease() {}
};

// Catches SIGTSTP at once instead of at the first lease, in a run without a
// controlling terminal (cron, systemd, setsid): the kernel discards such a
// run's SIGTSTP, and the handler stops it all the same, with SIGSTOP once the
// leases are given back. A run with a terminal leaves the signal to the
// terminal library until its first lease.
void catch_stops_without_terminal();

// Takes a lease, trying again every tick while other opens stand in the way,
// for at most wait_ticks clock ticks (0: one attempt); `stop` ends the wait
// at once.
LeaseResult wait_for_lease(File& file, LeaseKind kind, Clock& clock, int wait_ticks,
                           StopToken stop);

// The folder of a host path: "/srv/bbs/F" is in "/srv/bbs", "/F" in "/",
// and a bare name in ".".
std::string host_folder_of(const std::string& host_path);

// The file a host path leads to through symbolic links: the path itself when
// it is no link or does not exist (a new file, or the missing file of a
// dangling link, is made there), with its folder in canonical form. nullopt
// with errno set when a link cannot be read or the links loop.
std::optional<std::string> follow_host_links(std::string path);

// Who owns a file or folder that this program makes: the program's user, as
// the system has it; or, when the program runs as root, the owner and group
// of the folder it is made in, so that the board's own user, who runs the
// upload processor, can go on writing what a root run made first.
enum class NewFileOwner { kProgramUser, kFolderOwner };

// kFolderOwner for a process that runs as root, else kProgramUser.
NewFileOwner new_file_owner_of_this_process();

// Gives a file or folder just made at host_path, open as fd, the owner and
// group of the folder that holds it under kFolderOwner; does nothing under
// kProgramUser. False with errno set when that fails.
bool give_new_file_its_owner(int fd, const std::string& host_path, NewFileOwner owner);

// Opens a host path with a C mode ("rb", "wb", "r+b", "a+b", "at", ...) and
// a sharing mode: the file behind FileSystem::open. A file the open makes
// takes its owner as `owner` says (when it cannot, the file is removed and
// the open fails). nullptr on failure, with errno set (kSharingViolation for
// a sharing conflict).
std::unique_ptr<File> open_host_file(const std::string& host_path, const char* mode, Share share,
                                     NewFileOwner owner);
// The same for reading ("rb") of the entry `name` of a folder open as
// `folder` (a link at the name followed).
std::unique_ptr<File> open_host_file_at(int folder, const std::string& name, Share share);
// The same over a descriptor already open for reading and writing (a work
// file just made): takes it over, and closes it when it fails.
std::unique_ptr<File> host_file_from_descriptor(int fd, const char* mode, Share share);

}  // namespace qat

#endif  // QAT_PLATFORM_FILE_H_

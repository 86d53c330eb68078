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

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

namespace qat {

class MappedFile;

enum class Share { deny_none, deny_write, deny_all };

class File {
 public:
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Bytes read or written; fewer than asked means end of file or an error.
  size_t read(void* buffer, size_t size);
  size_t write(const void* buffer, size_t size);
  // Text of at most size - 1 characters up to and including "\n", as fgets;
  // false at end of file with nothing read.
  bool get_line(char* buffer, int size);
  // Writes formatted text (translated in text mode); false on a short write.
  bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool vprint(const char* format, va_list args);

  // origin is SEEK_SET, SEEK_CUR or SEEK_END; false on failure.
  bool seek(int64_t offset, int origin);
  int64_t tell();
  int64_t size();
  bool eof();
  bool error();

  // Maps the file's first length bytes read-only (platform/mapped_file.h).
  // nullptr when length is 0 or more than the file holds, or when the file
  // cannot be mapped (not a regular file, say): the caller reads it instead.
  std::unique_ptr<MappedFile> map(int64_t length);

  // Uses a buffer of this many bytes for the stream (setvbuf, fully buffered).
  bool set_buffer(size_t size);
  bool flush();
  // Flushes and asks the system to put the data on the disk (before a rename
  // replaces another file with this one).
  bool sync();
  // Closes now and reports whether the close succeeded; the destructor
  // closes a file that is still open.
  bool close();

  // Non-waiting byte-range lock and its release (the 4-byte lock probe).
  // Exclusive when the file is open for writing; a read-only open takes a
  // shared lock, which still fails against another's exclusive one. false
  // with errno set (EAGAIN or EACCES while another holds the range).
  bool lock_region(int64_t offset, int64_t length);
  bool unlock_region(int64_t offset, int64_t length);

 private:
  friend std::unique_ptr<File> open_file(std::string_view, const char*, Share);
  File(FILE* stream, bool text);
  int get_char();

  FILE* stream_;
  bool text_;
  bool ctrl_z_ = false;             // text reading stopped at a Ctrl-Z
  std::unique_ptr<char[]> buffer_;  // the stream's buffer from set_buffer
};

// Opens a DOS (or host) path with a C mode ("rb", "wb", "r+b", "a+b", "at",
// ...) and a sharing mode. nullptr on failure, with errno set (EACCES for a
// sharing conflict). A file created by "w" or "a" takes its name as written.
// A host path on no mapped drive is opened as it stands.
std::unique_ptr<File> open_file(std::string_view path, const char* mode,
                                Share share = Share::deny_none);

}  // namespace qat

#endif  // QAT_PLATFORM_FILE_H_

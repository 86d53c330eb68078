#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace qat {
namespace {

// Sharing is recorded as shared locks on four bytes far beyond any real file
// offset. Every open holds the bytes of what it does and of what it denies,
// and fails when another open holds the byte that conflicts with it.
constexpr off_t kShareBase = 0x7000000000000000;
enum ShareByte : off_t { kReading = 0, kWriting = 1, kDenyingRead = 2, kDenyingWrite = 3 };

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

struct flock share_lock(short type, off_t byte) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + byte;
  fl.l_len = 1;
  return fl;
}

void hold(int fd, off_t byte) {
  struct flock fl = share_lock(F_RDLCK, byte);
  // Without lock support (or on a write-only descriptor) sharing is not
  // recorded; the open itself still succeeds.
  fcntl(fd, F_OFD_SETLK, &fl);
}

bool held_by_another(int fd, off_t byte) {
  struct flock fl = share_lock(F_WRLCK, byte);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Records this open's sharing, then looks for a conflicting open. Two opens
// racing each other may both fail, never both succeed.
bool take_share(int fd, const OpenMode& m, Share share) {
  bool deny_read = share == Share::deny_all;
  bool deny_write = share != Share::deny_none;
  if (m.read) hold(fd, kReading);
  if (m.write) hold(fd, kWriting);
  if (deny_read) hold(fd, kDenyingRead);
  if (deny_write) hold(fd, kDenyingWrite);
  return !((m.read && held_by_another(fd, kDenyingRead)) ||
           (m.write && held_by_another(fd, kDenyingWrite)) ||
           (deny_read && held_by_another(fd, kReading)) ||
           (deny_write && held_by_another(fd, kWriting)));
}

int open_descriptor(const std::string& host, const OpenMode& m) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared afterwards.
  int flags = O_CLOEXEC | O_NONBLOCK | (m.create ? O_CREAT : 0) | (m.append ? O_APPEND : 0);
  if (!m.write) return open(host.c_str(), flags | O_RDONLY);
  // A writer opens for reading too when it may, so that it can hold shared locks.
  int fd = open(host.c_str(), flags | O_RDWR, 0666);
  if (fd < 0 && errno == EACCES && !m.read) fd = open(host.c_str(), flags | O_WRONLY, 0666);
  return fd;
}

bool fail_with(int fd, int error) {
  close(fd);
  errno = error;
  return false;
}

// Checks what was opened and applies the sharing mode; closes fd on failure.
bool prepare(int fd, const OpenMode& m, Share share) {
  struct stat st;
  if (fstat(fd, &st) != 0) return fail_with(fd, errno);
  if (S_ISDIR(st.st_mode)) return fail_with(fd, EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return fail_with(fd, EACCES);
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return fail_with(fd, errno);
  if (!take_share(fd, m, share)) return fail_with(fd, EACCES);
  // "w" truncates only once the sharing check has let the open through.
  if (m.truncate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) return fail_with(fd, errno);
  return true;
}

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

  size_t read(void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool get_line(char* buffer, int size) override;
  bool seek(int64_t offset, int origin) override;
  int64_t tell() override;
  int64_t size() override;
  bool eof() override;
  bool error() override;
  bool set_buffer(size_t size) override;
  bool flush() override;
  bool sync() override;
  bool truncate(int64_t size) override;
  bool close() override;
  bool lock_region(int64_t offset, int64_t length) override;
  bool unlock_region(int64_t offset, int64_t length) override;

 private:
  int get_char();

  FILE* stream_;
  bool text_;
  bool ctrl_z_ = false;             // text reading stopped at a Ctrl-Z
  std::unique_ptr<char[]> buffer_;  // the stream's buffer from set_buffer
};

}  // namespace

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

size_t StdioFile::read(void* buffer, size_t size) {
  if (stream_ == nullptr) return 0;
  if (!text_) return fread(buffer, 1, size, stream_);
  char* out = static_cast<char*>(buffer);
  size_t n = 0;
  int c;
  while (n < size && (c = get_char()) != EOF) out[n++] = static_cast<char>(c);
  return n;
}

size_t StdioFile::write(const void* buffer, size_t size) {
  if (stream_ == nullptr) return 0;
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

bool StdioFile::get_line(char* buffer, int size) {
  if (stream_ == nullptr || size <= 0) return false;
  if (!text_) return fgets(buffer, size, stream_) != nullptr;
  int n = 0;
  int c;
  while (n < size - 1 && (c = get_char()) != EOF) {
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n > 0;
}

bool File::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = vprint(format, args);
  va_end(args);
  return ok;
}

bool File::vprint(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return false;
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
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

bool StdioFile::eof() {
  return stream_ == nullptr || ctrl_z_ || feof(stream_);
}

bool StdioFile::error() {
  return stream_ == nullptr || ferror(stream_);
}

bool StdioFile::set_buffer(size_t size) {
  // The stream may already use an earlier buffer, so that one is kept.
  if (stream_ == nullptr || buffer_ != nullptr || size == 0) return false;
  buffer_ = std::make_unique<char[]>(size);
  return setvbuf(stream_, buffer_.get(), _IOFBF, size) == 0;
}

bool StdioFile::flush() {
  return stream_ != nullptr && fflush(stream_) == 0;
}

bool StdioFile::sync() {
  return flush() && fsync(fileno(stream_)) == 0;
}

bool StdioFile::truncate(int64_t size) {
  if (stream_ == nullptr) return false;
  __fpurge(stream_);
  return ftruncate(fileno(stream_), size) == 0 && seek(size, SEEK_SET);
}

bool StdioFile::close() {
  if (stream_ == nullptr) return false;
  bool ok = fclose(stream_) == 0;
  stream_ = nullptr;
  buffer_.reset();
  return ok;
}

bool StdioFile::lock_region(int64_t offset, int64_t length) {
  if (stream_ == nullptr) return false;
  if (offset < 0 || length <= 0 || offset > kShareBase - length) {
    errno = EINVAL;
    return false;
  }
  struct flock fl = {};
  fl.l_type = writable(stream_) ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  return fcntl(fileno(stream_), F_OFD_SETLK, &fl) == 0;
}

bool StdioFile::unlock_region(int64_t offset, int64_t length) {
  if (stream_ == nullptr) return false;
  struct flock fl = {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  return fcntl(fileno(stream_), F_OFD_SETLK, &fl) == 0;
}

std::unique_ptr<File> open_host_file(const std::string& host_path, const char* mode, Share share) {
  auto m = parse_mode(mode);
  if (!m) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open_descriptor(host_path, *m);
  if (fd < 0 || !prepare(fd, *m, share)) return nullptr;
  FILE* stream = fdopen(fd, m->stdio);
  if (stream == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  return std::make_unique<StdioFile>(stream, m->text);
}

}  // namespace qat

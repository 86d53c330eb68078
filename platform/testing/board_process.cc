#include "platform/testing/board_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>


namespace qat {

BoardProcess::BoardProcess(const std::string& host_path, std::string bytes, size_t flushed) {
  int go[2], ready[2];
  if (pipe(go) != 0 || pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    ::close(go[1]);
    ::close(ready[0]);
    // What a DOS program's buffered writes come to: the bytes go in at the
    // end it found when it sought, however the file changed since.
    const int fd = open(host_path.c_str(), O_RDWR);
    const off_t end = fd < 0 ? -1 : lseek(fd, 0, SEEK_END);
    bool ok = end >= 0 && pwrite(fd, bytes.data(), flushed, end) == static_cast<ssize_t>(flushed);
    char c = ok ? 'o' : 'x';
    ok = write(ready[1], &c, 1) == 1 && ok;
    ok = read(go[0], &c, 1) >= 0 && ok;
    const size_t rest = bytes.size() - flushed;
    ok = ok && pwrite(fd, bytes.data() + flushed, rest, end + static_cast<off_t>(flushed)) ==
                   static_cast<ssize_t>(rest);
    ok = fd >= 0 && ::close(fd) == 0 && ok;
    _exit(ok ? 0 : 1);
  }
  ::close(go[0]);
  ::close(ready[1]);
  go_ = go[1];
  char c = 0;
  if (read(ready[0], &c, 1) != 1 || c != 'o') close();
  ::close(ready[0]);
}

BoardProcess::~BoardProcess() { close(); }

bool BoardProcess::close() {
  if (pid_ <= 0) return false;
  ::close(go_);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qat

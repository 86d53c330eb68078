// A process in the board's place: it writes a file as a DOS program does in
// an emulator that takes no host locks and buffers its writes. It opens the
// file for reading and writing and seeks to its end; its bytes reach the file
// there, where that end was, only when it closes it (or as much of them as it
// is told to flush first).
//
//   BoardProcess board(host_path, record_bytes(records));
//   ... QAT works on the file; the board holds it open ...
//   board.close();   // its bytes go in where its end was
#ifndef QAT_PLATFORM_TESTING_BOARD_PROCESS_H_
#define QAT_PLATFORM_TESTING_BOARD_PROCESS_H_

#include <sys/types.h>

#include <string>

namespace qat {

class BoardProcess {
 public:
  // Returns once the process has the file open and holds `bytes` in its
  // buffer, the first `flushed` of them already written to the file.
  BoardProcess(const std::string& host_path, std::string bytes, size_t flushed = 0);
  ~BoardProcess();
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  // Closes the file, which writes the rest, and waits for the process to end.
  // True when everything was written.
  bool close();

 private:
  pid_t pid_ = -1;
  int go_ = -1;  // the pipe that tells the process to close
};

}  // namespace qat

#endif  // QAT_PLATFORM_TESTING_BOARD_PROCESS_H_

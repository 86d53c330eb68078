// Reading an upload's members as streams (member_stream.h) where a fault in
// a decoder cannot harm this program: one child process, confined once
// (confine_decoder: no file reached by any path, a few system calls, bounded
// memory, killed with this program), serves a run's archives. Each archive's
// descriptor is handed to it over a socket and closed by it once read; it
// sends one fixed record an entry back. The parent takes nothing from it but
// those records, each checked and its path copied within its bounds.
//
//   MemberReader reader;  // one a run; the child starts at the first read
//   ReaderEnd end = reader.read(file, size, budget, stop, on_entry);
//
// A child that dies, runs past the upload's time or sends what is no record
// is killed and that archive's read taken as failed or stopped; the next
// archive gets a fresh child, as does one that follows an archive that left
// the child holding more than kReaderRestartMemory.
#ifndef QAT_MANAGER_DUPDB_MEMBER_READER_H_
#define QAT_MANAGER_DUPDB_MEMBER_READER_H_

#include <sys/types.h>

#include <cstdint>

#include "manager/dupdb/member_stream.h"
#include "platform/file.h"
#include "platform/stop_token.h"

namespace qat {

// Memory the child may take for one archive beyond what it holds before
// it: the nested archives it holds (StreamBudget::nested_bytes) and its
// decoders' own.
inline constexpr int64_t kReaderMemory = int64_t{1536} << 20;
inline constexpr int64_t kReaderNestedBytes = int64_t{512} << 20;
// Address space a child may keep after an archive beyond what it held at
// its start; past it the child is ended, so that what one archive made it
// take is not carried into the next.
inline constexpr int64_t kReaderRestartMemory = int64_t{256} << 20;

// How a confined read ended: as the read itself ended, or kChildFailed (the
// child could not be started or confined, or died), or kStopped for this
// program's stop.
struct ReaderEnd {
  enum Kind { kRead, kChildFailed, kStopRequested };
  Kind kind = kRead;
  StreamEnd end = StreamEnd::kEnd;
};

class MemberReader {
 public:
  MemberReader() = default;
  ~MemberReader();  // the child is killed
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  // Reads the archive open as `archive` (its first `size` bytes) in the
  // child, handing each entry to on_entry as it comes. A file that is no
  // host file has no descriptor to hand over: kChildFailed.
  ReaderEnd read(File& archive, int64_t size, const StreamBudget& budget, const StopToken& stop,
                 const EntryCallback& on_entry);

  // The child serving now, or 0 when none is.
  pid_t child() const { return child_; }

 private:
  bool start();
  void end_child();
  bool send(int descriptor, int64_t size, const StreamBudget& budget);
  ReaderEnd take_records(const StreamBudget& budget, const StopToken& stop,
                         const EntryCallback& on_entry);

  pid_t child_ = 0;
  int channel_ = -1;          // this end of the child's socket
  int64_t held_at_start_ = 0;  // the child's address space when it started
};

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_MEMBER_READER_H_

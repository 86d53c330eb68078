// Reading an upload's members as streams (member_stream.h) where a fault in
// a decoder cannot harm this program: a child process reads the archive
// through the descriptor this program opened, confined (confine_decoder:
// no file reached by any path, a few system calls, bounded memory and
// processor time, killed with this program), and sends one fixed record a
// entry over a pipe. The parent takes nothing from it but those records,
// each checked and its path copied within its bounds; a child that dies or
// runs past the upload's time is killed and its read taken as stopped.
#ifndef QAT_MANAGER_DUPDB_MEMBER_READER_H_
#define QAT_MANAGER_DUPDB_MEMBER_READER_H_

#include <cstdint>

#include "manager/dupdb/member_stream.h"
#include "platform/file.h"
#include "platform/stop_token.h"

namespace qat {

// Memory the child may take beyond what it holds at its start: the nested
// archives it holds (StreamBudget::nested_bytes) and its decoders' own.
inline constexpr int64_t kReaderMemory = int64_t{1536} << 20;
inline constexpr int64_t kReaderNestedBytes = int64_t{512} << 20;

// How a confined read ended: as the read itself ended, or kChildFailed (the
// child could not be started or confined, or died), or kStopped for this
// program's stop.
struct ReaderEnd {
  enum Kind { kRead, kChildFailed, kStopRequested };
  Kind kind = kRead;
  StreamEnd end = StreamEnd::kEnd;
};

// Reads the archive open as `archive` (its first `size` bytes) in a
// confined child, handing each entry to on_entry as it comes.
ReaderEnd read_members_confined(File& archive, int64_t size, const StreamBudget& budget,
                                const StopToken& stop, const EntryCallback& on_entry);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_MEMBER_READER_H_

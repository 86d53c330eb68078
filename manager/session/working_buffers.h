// The working memory of the duplication database operations, had once for
// a run.
//
//   WorkingBuffers buffers;
//   Status had = buffers.allocate(config.disk_buffer_size);
#ifndef QAT_MANAGER_SESSION_WORKING_BUFFERS_H_
#define QAT_MANAGER_SESSION_WORKING_BUFFERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "manager/session/status.h"

namespace qat {

// The working memory of the duplication database operations: held for a
// whole batch run, or while the duplication checking submenu is open.
struct WorkingBuffers {
  static constexpr size_t kIndexTableBytes = 8192;  // 2048 index entries
  std::unique_ptr<uint8_t[]> disk_buffer;           // also the record buffer
  size_t disk_buffer_size = 0;
  std::unique_ptr<uint32_t[]> index_table;  // kIndexTableBytes / 4 entries

  // Allocates the index table, then the disk buffer. On failure frees both
  // and answers kNoMemory with the name the out-of-memory message shows
  // ("duplication database index" or "disk buffer"). A disk buffer smaller
  // than one duplication record cannot be had either.
  Status allocate(size_t disk_buffer_bytes);
  // The disk buffer alone (the BBS ad operations); false when it failed or
  // is smaller than one duplication record.
  bool allocate_disk_buffer(size_t disk_buffer_bytes);
  void free();
};

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_WORKING_BUFFERS_H_

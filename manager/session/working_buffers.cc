#include "manager/session/working_buffers.h"

#include <new>

#include "formats/dup_database.h"

namespace qat {

Status WorkingBuffers::allocate(size_t disk_buffer_bytes) {
  free();
  index_table.reset(new (std::nothrow) uint32_t[kIndexTableBytes / sizeof(uint32_t)]());
  if (!index_table) return Status(Status::kNoMemory, "duplication database index");
  if (!allocate_disk_buffer(disk_buffer_bytes)) {
    free();
    return Status(Status::kNoMemory, "disk buffer");
  }
  return Status();
}

bool WorkingBuffers::allocate_disk_buffer(size_t disk_buffer_bytes) {
  disk_buffer.reset();
  disk_buffer_size = 0;
  // A buffer that cannot hold one record is no buffer to work through (a
  // size of 64K kept to 16 bits reads as 0).
  if (disk_buffer_bytes < kDupRecordSize) return false;
  disk_buffer.reset(new (std::nothrow) uint8_t[disk_buffer_bytes]());
  disk_buffer_size = disk_buffer ? disk_buffer_bytes : 0;
  return disk_buffer != nullptr;
}

void WorkingBuffers::free() {
  disk_buffer.reset();
  index_table.reset();
  disk_buffer_size = 0;
}

}  // namespace qat

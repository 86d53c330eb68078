// The disk sort on an arbitrary input file; the self check aborts when the
// output breaks any of the sort's promises.
#include <cstdint>

#include "manager/dupdb/testing/disk_sort_check.h"
#include "platform/testing/scratch_drives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qat::ScratchDrives drives;
  qat::disk_sort_self_check(drives.fs(), data, size);
  return 0;
}

// The disk sort on an arbitrary input file; the self check aborts when the
// output breaks any of the sort's promises.
#include <cstdint>

#include "fuzz/fuzz_scratch.h"
#include "manager/dupdb/disk_sort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qat::fuzz_scratch_dir();
  qat::disk_sort_self_check(data, size);
  return 0;
}

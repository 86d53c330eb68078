// qat-inspect's reading path on an arbitrary database and index: the first
// input byte picks the index kind and the split between the two files.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "inspect/validation.h"
#include "platform/testing/scratch_drives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool high_perf = data[0] & 1;
  const size_t index_size = ((data[1] << 8) | data[2]) % (size - 2);
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  static qat::ScratchDrives drives;
  drives.write_host("c/DATABASE.IDX", rest.substr(0, index_size));
  drives.write_host("c/DATABASE.DB", rest.substr(std::min(index_size, rest.size())));
  static std::array<char, 8192> buffer;
  qat::validate_database(drives.fs(), "C:\\DATABASE.DB", "C:\\DATABASE.IDX", high_perf, buffer);
  return 0;
}

// qat-inspect's reading path on an arbitrary database and index, and the
// index as the compile and the repair read it (with its bucket table): the
// first input byte picks the index kind and the split between the two files.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "formats/dup_database.h"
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
  if (auto index = drives.fs().open("C:\\DATABASE.IDX", "rb", qat::Share::deny_write)) {
    static std::array<uint32_t, 2048> table;
    static std::array<uint8_t, 512> small_buffer;
    qat::read_index(*index, high_perf, std::span(table).first(qat::bucket_count(high_perf)),
                    small_buffer);
  }
  return 0;
}

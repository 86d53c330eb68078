// qat-inspect's reading path on an arbitrary database and index: the first
// input byte picks the index kind and the split between the two files.
#include <array>
#include <cstdint>

#include "fuzz/fuzz_scratch.h"
#include "inspect/validation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool high_perf = data[0] & 1;
  const size_t index_size = ((data[1] << 8) | data[2]) % (size - 2);
  const uint8_t* rest = data + 3;
  const size_t rest_size = size - 3;
  const std::string index =
      qat::write_fuzz_file("DATABASE.IDX", rest, std::min(index_size, rest_size));
  const std::string db = qat::write_fuzz_file("DATABASE.DB", rest + std::min(index_size, rest_size),
                                              rest_size - std::min(index_size, rest_size));
  static std::array<char, 8192> buffer;
  qat::validate_database(qat::process_file_system(), db, index, high_perf, buffer);
  return 0;
}

// The lookup's reading of an arbitrary database, index and block sums (-K):
// the block sums' parsing, validation, then the records of each
// fingerprint's bucket and the appended part. The first input byte picks the
// index kind, whether the index's CRCs are made to fit, so that the fuzzed
// bucket table and compiled length are read as a valid index's, and whether
// the block sums are made for the files (and then a byte of them changed) or
// taken from the input; the next two split the input between the two files.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "manager/dupdb/block_sums.h"
#include "manager/dupdb/lookup.h"
#include "platform/testing/scratch_drives.h"

namespace {

// Writes the index CRC and the database CRC that validation expects.
void seal(std::string& index, const std::string& database, bool high_perf) {
  const qat::IndexLayout& layout = qat::index_layout(high_perf);
  index.resize(static_cast<size_t>(layout.index_size));
  uint32_t compiled_length;
  std::memcpy(&compiled_length, index.data() + layout.validation_offset, 4);
  compiled_length = static_cast<uint32_t>(std::min<size_t>(compiled_length, database.size()));
  std::memcpy(index.data() + layout.validation_offset, &compiled_length, 4);
  const uint32_t index_crc = qat::crc32_update(0, index.data(), layout.index_crc_span);
  const uint32_t database_crc = qat::crc32_update(0, database.data(), compiled_length);
  std::memcpy(index.data() + layout.index_crc_span, &index_crc, 4);
  std::memcpy(index.data() + layout.index_crc_span + 4, &database_crc, 4);
}

// Block sums of the database's compiled part as the index has it.
std::vector<uint8_t> sums_for(const std::string& index, const std::string& database,
                              bool high_perf) {
  const qat::IndexLayout& layout = qat::index_layout(high_perf);
  qat::BlockSums sums;
  if (index.size() >= static_cast<size_t>(layout.index_size)) {
    std::memcpy(&sums.index, index.data() + layout.validation_offset, sizeof sums.index);
  }
  const size_t length = std::min<size_t>(sums.index.compiled_length, database.size());
  qat::BlockSummer summer;
  if (length > qat::kDupMagicSize) {
    summer.add({reinterpret_cast<const uint8_t*>(database.data()) + qat::kDupMagicSize,
                length - qat::kDupMagicSize});
  }
  sums.crcs = summer.finish();
  return qat::block_sums_bytes(sums);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool high_perf = data[0] & 1;
  const size_t index_size = ((data[1] << 8) | data[2]) % (size - 2);
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  std::string index(rest.substr(0, index_size));
  const std::string database(rest.substr(std::min(index_size, rest.size())));
  if (data[0] & 2) seal(index, database, high_perf);
  std::vector<uint8_t> sum_bytes(data + 3, data + size);
  if (data[0] & 4) {
    sum_bytes = sums_for(index, database, high_perf);
    if (data[0] & 8) sum_bytes[data[1] % sum_bytes.size()] ^= data[2] | 1;
  }
  const std::optional<qat::BlockSums> sums = qat::parse_block_sums(sum_bytes);
  static qat::ScratchDrives drives;
  drives.write_host("c/DATABASE.IDX", index);
  drives.write_host("c/DATABASE.DB", database);
  auto db = drives.fs().open("C:\\DATABASE.DB", "rb", qat::Share::deny_write);
  auto idx = drives.fs().open("C:\\DATABASE.IDX", "rb", qat::Share::deny_write);
  if (!db || !idx) return 0;
  // Fingerprints from the database's own bytes, so that some are found.
  std::vector<qat::LookupEntry> entries;
  for (size_t at = 4; at + qat::kDupRecordSize <= database.size() && entries.size() < 64; at += 7) {
    qat::LookupEntry entry{};
    std::memcpy(&entry.crc, database.data() + at, 4);
    std::memcpy(&entry.size, database.data() + at + 4, 4);
    entries.push_back(entry);
  }
  entries.push_back({0xFFFFFFFF, -1, {}});
  static std::array<uint8_t, 64> buffer;
  qat::find_in_database(*db, idx.get(), sums ? &*sums : nullptr, high_perf, entries, buffer);
  return 0;
}

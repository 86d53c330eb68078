// qat-make-db DB INDEX RECORDS: writes a compiled duplication database of
// random records, its normal index and its block sums (beside the database),
// as a compile leaves them, for the whole-process benchmarks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <random>
#include <vector>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "manager/dupdb/block_sums.h"
#include "manager/dupdb/dup_index.h"
#include "platform/file.h"
#include "platform/posix_file_system.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qat-make-db DB INDEX RECORDS\n");
    return 2;
  }
  // The count is parsed with strtoull, so text that is not a number gives zero records and a
  // database holding only the magic.
  std::vector<qat::DupRecord> records(std::strtoull(argv[3], nullptr, 10));
  // A fixed seed gives the same records for the same count on every run.
  std::mt19937 random(1);
  for (qat::DupRecord& r : records) {
    r.crc = random();
    r.size = static_cast<int32_t>(random() % 4000000);
    // Packs a year field of 15 to 44 from bit 9 and a month of 1 to 12 from bit 5, leaving the day
    // bits zero.
    r.date = static_cast<uint16_t>(((15 + random() % 30) << 9) | ((1 + random() % 12) << 5));
  }
  // Orders records by CRC, then by size, which is the key order the index and block sums are built
  // over.
  std::sort(records.begin(), records.end(), [](const qat::DupRecord& a, const qat::DupRecord& b) {
    return a.crc != b.crc ? a.crc < b.crc : a.size < b.size;
  });

  const size_t bytes = records.size() * sizeof(qat::DupRecord);
  qat::IndexSums sums;
  sums.compiled_length = static_cast<uint32_t>(qat::kDupMagicSize + bytes);
  // Runs over the magic and then the records, the file's bytes in order, as the database is
  // written below.
  sums.database_crc = qat::crc32_update(qat::crc32_update(0, qat::kDupMagic, qat::kDupMagicSize),
                                        records.data(), bytes);
  // The block sums cover the record bytes only, without the magic.
  qat::BlockSummer block_sums;
  block_sums.add({reinterpret_cast<const uint8_t*>(records.data()), bytes});
  sums.block_crcs = block_sums.finish();
  std::vector<uint32_t> table(qat::bucket_count(false));
  qat::fill_bucket_table(records, false, table);

  qat::PosixFileSystem fs = qat::PosixFileSystem::from_environment();
  auto db = fs.open(argv[1], "wb");
  auto index = fs.open(argv[2], "wb");
  // The chain short-circuits, so after the first failed open, write or close no later step runs.
  bool written = db && index && db->write(qat::kDupMagic, qat::kDupMagicSize) == 4 &&
                       db->write(records.data(), bytes) == bytes && db->close() &&
                       qat::write_index(*index, false, table, sums) && index->close();
  // The block sums file sits in the database's folder under kBlockSumsName.
  const std::string sums_path = std::filesystem::path(argv[1]).replace_filename(qat::kBlockSumsName);
  const std::vector<uint8_t> sum_bytes = qat::block_sums_bytes(qat::index_block_sums(false, table, sums));
  // It is opened only once the database and index are fully written; otherwise it stays null and
  // written becomes false.
  auto sums_file = written ? fs.open(sums_path, "wb") : nullptr;
  written = sums_file && sums_file->write(sum_bytes.data(), sum_bytes.size()) == sum_bytes.size() &&
            sums_file->close();
  if (!written) {
    std::perror("qat-make-db");
    return 1;
  }
  return 0;
}

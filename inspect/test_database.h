// Builds a compiled duplication database and its index in memory, as a
// compile writes them: records sorted by crc then size, the bucket table
// filled forward, then compiled length, index CRC and database CRC.
#ifndef QAT_INSPECT_TEST_DATABASE_H_
#define QAT_INSPECT_TEST_DATABASE_H_

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "formats/dup_database.h"

namespace qat {

struct TestDatabase {
  std::string db;     // bytes of the database file
  std::string index;  // bytes of the index file
};

inline TestDatabase build_test_database(std::vector<DupRecord> records, bool high_perf) {
  std::sort(records.begin(), records.end(), [](const DupRecord& a, const DupRecord& b) {
    return a.crc != b.crc ? a.crc < b.crc : a.size < b.size;
  });
  TestDatabase out;
  out.db.assign(kDupMagic, kDupMagicSize);
  out.db.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(DupRecord));

  const int buckets = bucket_count(high_perf);
  std::vector<uint32_t> table(buckets, 0);
  table[0] = 4;
  uint32_t previous = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const uint32_t bucket = bucket_of(records[i].crc, high_perf);
    if (bucket != previous) table[bucket] = static_cast<uint32_t>(4 + 10 * i);
    previous = bucket;
  }
  for (int b = 1; b < buckets; ++b) {
    if (table[b] == 0) table[b] = table[b - 1];
  }
  const auto append_word = [&out](uint32_t word) {
    out.index.append(reinterpret_cast<const char*>(&word), sizeof word);
  };
  out.index.assign(kDupMagic, kDupMagicSize);
  for (uint32_t entry : table) append_word(entry);
  append_word(static_cast<uint32_t>(out.db.size()));
  append_word(crc32_update(0, out.index.data(), out.index.size()));
  append_word(crc32_update(0, out.db.data(), out.db.size()));
  return out;
}

}  // namespace qat

#endif  // QAT_INSPECT_TEST_DATABASE_H_

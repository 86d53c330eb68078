/*
 * Reads, checks and writes the ad database, and reads databases of either format as merge sources.
 * Every record read passes through add_ad_record, which sorts the table and drops duplicates
 * whenever it reaches twice the record limit. This bounds a gathered table until sort_ad_records
 * puts it in final order for write_ad_database. Reading a database runs one CRC from the tag
 * through every record and compares it with the trailer read last.
 */
#include "manager/ads/ad_database.h"

#include <algorithm>
#include <cstring>

#include "formats/crc32.h"

namespace qat {
namespace {

constexpr size_t kRecordsPerRead = 4096;

// Reads up to `most` whole records into the table, continuing *crc over the
// bytes read when crc is given. A last part shorter than a record is left
// out. The number of whole records read; a read that fails ends them and
// sets *read_error.
size_t read_records(File& file, size_t most, std::vector<AdRecord>& table, uint32_t* crc,
                    int* read_error) {
  std::vector<AdRecord> block(kRecordsPerRead);
  size_t count = 0;
  while (count < most) {
    // Each read asks for at most kRecordsPerRead records. With most = SIZE_MAX, as read_ad_source
    // passes, every read asks for a full block until a short one ends the loop.
    const size_t want = std::min(most - count, kRecordsPerRead) * sizeof(AdRecord);
    const ReadResult got = file.read(block.data(), want);
    *read_error = got.error();
    if (crc != nullptr) *crc = crc32_update(*crc, block.data(), got.bytes());
    const size_t whole = got.bytes() / sizeof(AdRecord);
    for (size_t i = 0; i < whole; ++i) add_ad_record(table, block[i]);
    count += whole;
    if (!got.whole()) break;
  }
  return count;
}

// Reads the tag at the file's start: false when the file is shorter or a
// read fails (*read_error).
bool read_tag(File& file, char (&tag)[kAdTagSize], int* read_error) {
  if (!file.seek(0, SEEK_SET)) return false;
  const ReadResult got = file.read(tag, kAdTagSize);
  *read_error = got.error();
  return got.whole();
}

}  // namespace

void add_ad_record(std::vector<AdRecord>& table, const AdRecord& record) {
  // The sort runs before the push, so the table can hold 2 x kMaxAdRecords + 1 entries. At 21844
  // entries the table is sorted and deduplicated, then the new record is appended unsorted.
  if (table.size() >= 2 * kMaxAdRecords) sort_ad_records(table);
  table.push_back(record);
}

void sort_ad_records(std::vector<AdRecord>& table) {
  std::sort(table.begin(), table.end());
  table.erase(std::unique(table.begin(), table.end()), table.end());
}

AdCheck read_ad_database(File& file, std::vector<AdRecord>& table, int* read_error) {
  *read_error = 0;
  char tag[kAdTagSize];
  const bool tagged = read_tag(file, tag, read_error);
  if (*read_error != 0) return AdCheck::kUnreadable;
  if (!tagged || std::memcmp(tag, kAdTag, kAdTagSize) != 0) return AdCheck::kBadTag;
  const int64_t size = file.size();
  const int64_t framing = static_cast<int64_t>(kAdTagSize + kAdTrailerSize);
  // The record count comes from the size alone. With framing 8, a 68-byte file gives (68 - 8) / 6
  // = 10 records, while a 69-byte file is damaged before any record is read.
  if (size < framing || (size - framing) % sizeof(AdRecord) != 0) return AdCheck::kDamaged;
  const size_t count = static_cast<size_t>((size - framing) / sizeof(AdRecord));
  uint32_t crc = crc32_update(0, tag, kAdTagSize);
  const size_t read = read_records(file, count, table, &crc, read_error);
  if (*read_error != 0) return AdCheck::kUnreadable;
  if (read != count) return AdCheck::kDamaged;
  uint32_t trailer;
  const ReadResult got = file.read(&trailer, sizeof trailer);
  *read_error = got.error();
  if (got.failed()) return AdCheck::kUnreadable;
  // A trailer read that falls short without failing gives kDamaged, not kUnreadable.
  return got.whole() && trailer == crc ? AdCheck::kOk : AdCheck::kDamaged;
}

bool read_ad_source(File& file, std::vector<AdRecord>& table, size_t* count, int* read_error) {
  *count = 0;
  *read_error = 0;
  char tag[kAdTagSize];
  if (!read_tag(file, tag, read_error)) return false;
  if (std::memcmp(tag, kAdOldTag, kAdTagSize) == 0) {
    char unused[kAdOldHeaderSize - kAdTagSize];
    const ReadResult got = file.read(unused, sizeof unused);
    *read_error = got.error();
    // An "AD02" file that ends inside its two unused bytes is accepted as a source with no
    // records, unless the read failed.
    if (!got.whole()) return !got.failed();
  } else if (std::memcmp(tag, kAdTag, kAdTagSize) != 0) {
    return false;
  }
  *count = read_records(file, SIZE_MAX, table, nullptr, read_error);
  return *read_error == 0;
}

bool write_ad_database(File& file, const std::vector<AdRecord>& sorted) {
  const size_t bytes = sorted.size() * sizeof(AdRecord);
  uint32_t crc = crc32_update(0, kAdTag, kAdTagSize);
  crc = crc32_update(crc, sorted.data(), bytes);
  return file.write(kAdTag, kAdTagSize) == kAdTagSize &&
         file.write(sorted.data(), bytes) == bytes && file.write(&crc, sizeof crc) == sizeof crc &&
         file.flush();
}

}  // namespace qat

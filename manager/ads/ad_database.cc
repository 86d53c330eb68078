#include "manager/ads/ad_database.h"

#include <algorithm>
#include <cstring>

#include "formats/crc32.h"

namespace qat {
namespace {

constexpr size_t kRecordsPerRead = 4096;

// Reads up to `most` whole records into the table, continuing *crc over the
// bytes read when crc is given. A last part shorter than a record is left
// out. The number of whole records read.
size_t read_records(File& file, size_t most, std::vector<AdRecord>& table, uint32_t* crc) {
  std::vector<AdRecord> block(kRecordsPerRead);
  size_t count = 0;
  while (count < most) {
    const size_t want = std::min(most - count, kRecordsPerRead) * sizeof(AdRecord);
    const size_t got = file.read(block.data(), want);
    if (crc != nullptr) *crc = crc32_update(*crc, block.data(), got);
    const size_t whole = got / sizeof(AdRecord);
    for (size_t i = 0; i < whole; ++i) add_ad_record(table, block[i]);
    count += whole;
    if (got < want) break;
  }
  return count;
}

bool read_tag(File& file, char (&tag)[kAdTagSize]) {
  return file.seek(0, SEEK_SET) && file.read(tag, kAdTagSize) == kAdTagSize;
}

}  // namespace

void add_ad_record(std::vector<AdRecord>& table, const AdRecord& record) {
  if (table.size() >= 2 * kMaxAdRecords) sort_ad_records(table);
  table.push_back(record);
}

void sort_ad_records(std::vector<AdRecord>& table) {
  std::sort(table.begin(), table.end());
  table.erase(std::unique(table.begin(), table.end()), table.end());
}

AdCheck read_ad_database(File& file, std::vector<AdRecord>& table) {
  char tag[kAdTagSize];
  if (!read_tag(file, tag) || std::memcmp(tag, kAdTag, kAdTagSize) != 0) return AdCheck::kBadTag;
  const int64_t size = file.size();
  const int64_t framing = static_cast<int64_t>(kAdTagSize + kAdTrailerSize);
  if (size < framing || (size - framing) % sizeof(AdRecord) != 0) return AdCheck::kDamaged;
  const size_t count = static_cast<size_t>((size - framing) / sizeof(AdRecord));
  uint32_t crc = crc32_update(0, tag, kAdTagSize);
  if (read_records(file, count, table, &crc) != count) return AdCheck::kDamaged;
  uint32_t trailer;
  if (file.read(&trailer, sizeof trailer) != sizeof trailer || trailer != crc) {
    return AdCheck::kDamaged;
  }
  return AdCheck::kOk;
}

bool read_ad_source(File& file, std::vector<AdRecord>& table, size_t* count) {
  char tag[kAdTagSize];
  if (!read_tag(file, tag)) return false;
  if (std::memcmp(tag, kAdOldTag, kAdTagSize) == 0) {
    char unused[kAdOldHeaderSize - kAdTagSize];
    if (file.read(unused, sizeof unused) != sizeof unused) {
      *count = 0;
      return true;
    }
  } else if (std::memcmp(tag, kAdTag, kAdTagSize) != 0) {
    return false;
  }
  *count = read_records(file, SIZE_MAX, table, nullptr);
  return true;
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

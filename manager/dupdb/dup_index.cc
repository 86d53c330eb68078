/*
 * Builds a duplication database's index in one pass over the sorted records, or from records held
 * in memory. BucketFiller turns each record's CRC into a bucket and keeps the file offset of each
 * bucket's first record. index_compiled_database also gathers the length, the whole-file CRC and
 * the block CRCs into IndexSums. index_bytes lays the table and sums out as the index file, and
 * both write_index and index_block_sums build on it.
 */
#include "manager/dupdb/dup_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "formats/crc32.h"
#include "manager/dupdb/block_sums.h"

namespace qat {
namespace {

// Fills a bucket table as the records of a sorted database go by.
class BucketFiller {
 public:
  BucketFiller(bool high_perf, std::span<uint32_t> table) : high_perf_(high_perf), table_(table) {
    std::fill(table_.begin(), table_.end(), 0);
    // add never writes bucket 0, because previous_ starts at 0. So this entry keeps the first
    // record's offset.
    table_[0] = kDupMagicSize;
  }

  // count records of 10 bytes, the first of them at this file offset.
  void add(const uint8_t* records, size_t count, uint32_t offset) {
    for (size_t i = 0; i < count; ++i, offset += kDupRecordSize) {
      uint32_t crc;
      std::memcpy(&crc, records + i * kDupRecordSize, sizeof crc);
      const uint32_t bucket = bucket_of(crc, high_perf_);
      // Records are sorted, so a change of bucket marks a bucket's first record. For example,
      // records in buckets 0, 0 and 3 at offsets 4, 14 and 24 set entry 3 to 24 and leave entries
      // 1 and 2 at 0.
      if (bucket != previous_) table_[bucket] = offset;
      previous_ = bucket;
    }
  }

  // An empty bucket points where the bucket before it points.
  void finish() {
    for (size_t b = 1; b < table_.size(); ++b) {
      // Offsets are at least 4, so 0 only means untouched. In the example, entries 1 and 2 both
      // become 4.
      if (table_[b] == 0) table_[b] = table_[b - 1];
    }
  }

 private:
  bool high_perf_;
  std::span<uint32_t> table_;
  uint32_t previous_ = 0;
};

void append_word(std::vector<uint8_t>& bytes, uint32_t word) {
  const auto* p = reinterpret_cast<const uint8_t*>(&word);
  bytes.insert(bytes.end(), p, p + sizeof word);
}

std::vector<uint8_t> index_bytes(bool high_perf, std::span<const uint32_t> table,
                                 const IndexSums& sums) {
  const IndexLayout& layout = index_layout(high_perf);
  std::vector<uint8_t> bytes(kDupMagic, kDupMagic + kDupMagicSize);
  for (int b = 0; b < layout.buckets; ++b) append_word(bytes, table[b]);
  append_word(bytes, sums.compiled_length);
  // This CRC covers the magic, the table and the length, but not the database CRC after it.
  append_word(bytes, crc32_update(0, bytes.data(), bytes.size()));
  append_word(bytes, sums.database_crc);
  return bytes;
}

}  // namespace

bool index_compiled_database(File& database, bool high_perf, std::span<uint32_t> table,
                             std::span<uint8_t> buffer, IndexSums* sums) {
  BucketFiller filler(high_perf, table.first(bucket_count(high_perf)));
  BlockSummer block_sums;
  if (!database.seek(0, SEEK_SET)) return false;
  uint8_t magic[kDupMagicSize];
  const ReadResult magic_got = database.read(magic, sizeof magic);
  if (magic_got.failed()) return false;
  const size_t magic_read = magic_got.bytes();
  uint32_t crc = crc32_update(0, magic, magic_read);
  uint64_t length = magic_read;
  // A buffer of 65536 bytes gives blocks of 65530, so each read after the magic starts on a record
  // boundary.
  const size_t block = buffer.size() / kDupRecordSize * kDupRecordSize;
  if (block == 0) return false;
  while (magic_read == sizeof magic) {
    const ReadResult read = database.read(buffer.data(), block);
    if (read.failed()) return false;
    const size_t got = read.bytes();
    if (got == 0) break;
    // Offsets and the compiled length are stored as 32-bit words.
    if (length + got > std::numeric_limits<uint32_t>::max()) return false;
    // The bytes of a partial last record count in the length and CRC but are indexed as no record.
    filler.add(buffer.data(), got / kDupRecordSize, static_cast<uint32_t>(length));
    crc = crc32_update(crc, buffer.data(), got);
    block_sums.add(buffer.first(got));
    length += got;
    // A short read means the end of the file.
    if (got < block) break;
  }
  filler.finish();
  sums->compiled_length = static_cast<uint32_t>(length);
  sums->database_crc = crc;
  sums->block_crcs = block_sums.finish();
  return true;
}

void fill_bucket_table(std::span<const DupRecord> records, bool high_perf,
                       std::span<uint32_t> table) {
  BucketFiller filler(high_perf, table.first(bucket_count(high_perf)));
  filler.add(reinterpret_cast<const uint8_t*>(records.data()), records.size(), kDupMagicSize);
  filler.finish();
}

bool write_index(File& index, bool high_perf, std::span<const uint32_t> table,
                 const IndexSums& sums) {
  const std::vector<uint8_t> bytes = index_bytes(high_perf, table, sums);
  // A short write skips the sync.
  return index.write(bytes.data(), bytes.size()) == bytes.size() && index.sync();
}

BlockSums index_block_sums(bool high_perf, std::span<const uint32_t> table,
                           const IndexSums& sums) {
  const std::vector<uint8_t> bytes = index_bytes(high_perf, table, sums);
  BlockSums block_sums{{}, sums.block_crcs};
  std::memcpy(&block_sums.index, bytes.data() + index_layout(high_perf).validation_offset,
              sizeof block_sums.index);
  return block_sums;
}

}  // namespace qat

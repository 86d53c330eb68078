/*
 * Computes a CRC-32 for each kSumBlockBytes block of a compiled part past its first kDupMagicSize
 * bytes, and keeps them in a file beside the index's length and CRCs. BlockSummer is fed the bytes
 * in pieces of any size, and finish gives the block CRCs. block_sums_bytes lays out six head
 * words, the CRCs and a last word holding the CRC of everything before it, each word in the host's
 * byte order. parse_block_sums accepts bytes only if that layout, the count and the closing CRC
 * all agree. read_block_sums bounds the size before reading, and write_block_sums writes through a
 * replacement file it then commits.
 */
#include "manager/dupdb/block_sums.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "formats/crc32.h"
#include "platform/file_replacement.h"

namespace qat {
namespace {

constexpr char kMagic[] = "QSUM";
constexpr size_t kHeadWords = 6;  // magic, records a block, three words, count
constexpr size_t kWord = 4;
// The largest compiled part (a 32-bit length) has this many blocks.
constexpr size_t kMostBlocks = (UINT32_MAX - kDupMagicSize) / kSumBlockBytes + 1;
// The largest file read_block_sums takes: the head words, the most blocks and the closing CRC.
constexpr size_t kLargestFile = (kHeadWords + kMostBlocks + 1) * kWord;

uint32_t word_at(std::span<const uint8_t> bytes, size_t word) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + word * kWord, kWord);
  return value;
}

}  // namespace

uint32_t sum_block_count(uint32_t compiled_length) {
  // The magic is not summed. For example, a length of kDupMagicSize + kSumBlockBytes + 1 rounds up
  // to 2 blocks.
  if (compiled_length <= kDupMagicSize) return 0;
  return (compiled_length - kDupMagicSize + kSumBlockBytes - 1) / kSumBlockBytes;
}

void BlockSummer::add(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    // A piece never runs past the current block's end, so each CRC covers exactly one block across
    // calls to add.
    const size_t piece = std::min<size_t>(bytes.size(), kSumBlockBytes - filled_);
    crc_ = crc32_update(crc_, bytes.data(), piece);
    filled_ += static_cast<uint32_t>(piece);
    bytes = bytes.subspan(piece);
    if (filled_ == kSumBlockBytes) {
      crcs_.push_back(crc_);
      crc_ = 0;
      filled_ = 0;
    }
  }
}

std::vector<uint32_t> BlockSummer::finish() {
  // A partly filled last block still gets a CRC, as sum_block_count rounds up.
  if (filled_ > 0) crcs_.push_back(crc_);
  crc_ = 0;
  filled_ = 0;
  return std::move(crcs_);
}

std::vector<uint8_t> block_sums_bytes(const BlockSums& sums) {
  const size_t words = kHeadWords + sums.crcs.size() + 1;
  std::vector<uint8_t> bytes(words * kWord);
  std::memcpy(bytes.data(), kMagic, kWord);
  const uint32_t head[] = {kSumBlockRecords, sums.index.compiled_length, sums.index.index_crc,
                           sums.index.database_crc, static_cast<uint32_t>(sums.crcs.size())};
  std::memcpy(bytes.data() + kWord, head, sizeof head);
  if (!sums.crcs.empty()) {
    std::memcpy(bytes.data() + kHeadWords * kWord, sums.crcs.data(), sums.crcs.size() * kWord);
  }
  // The CRC covers the magic, the head and every block CRC.
  const uint32_t crc = crc32_update(0, bytes.data(), bytes.size() - kWord);
  std::memcpy(bytes.data() + bytes.size() - kWord, &crc, kWord);
  return bytes;
}

std::optional<BlockSums> parse_block_sums(std::span<const uint8_t> bytes) {
  if (bytes.size() < (kHeadWords + 1) * kWord || bytes.size() % kWord != 0 ||
      std::memcmp(bytes.data(), kMagic, kWord) != 0 || word_at(bytes, 1) != kSumBlockRecords) {
    return std::nullopt;
  }
  BlockSums sums;
  sums.index = {word_at(bytes, 2), word_at(bytes, 3), word_at(bytes, 4)};
  const uint32_t count = word_at(bytes, 5);
  const size_t words = bytes.size() / kWord;
  // The count must fit both the stated length and the file's size.
  if (count != sum_block_count(sums.index.compiled_length) ||
      words != kHeadWords + count + 1 ||
      word_at(bytes, words - 1) != crc32_update(0, bytes.data(), bytes.size() - kWord)) {
    return std::nullopt;
  }
  sums.crcs.resize(count);
  if (count > 0) std::memcpy(sums.crcs.data(), bytes.data() + kHeadWords * kWord, count * kWord);
  return sums;
}

std::optional<BlockSums> read_block_sums(FileSystem& fs, const std::string& path) {
  const std::unique_ptr<File> file = fs.open(path, "rb", Share::deny_write);
  if (!file) return std::nullopt;
  const int64_t size = file->size();
  // The size is checked before allocating, so an empty or oversized file is refused unread.
  if (size <= 0 || size > static_cast<int64_t>(kLargestFile)) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!file->read(bytes.data(), bytes.size()).whole()) return std::nullopt;
  return parse_block_sums(bytes);
}

bool write_block_sums(FileSystem& fs, const std::string& path, const std::string& owner_model,
                      const BlockSums& sums) {
  const std::unique_ptr<FileReplacement> next = fs.replace_file(path, "$QATSUM.WRK", owner_model);
  const std::vector<uint8_t> bytes = block_sums_bytes(sums);
  // commit is reached only when every byte was written.
  return next->file() != nullptr && next->file()->write(bytes.data(), bytes.size()) == bytes.size() &&
         next->commit();
}

}  // namespace qat

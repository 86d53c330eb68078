// The block sums of a compiled database: a small file that the compile writes
// beside the database, so that a look-up can trust the index without reading
// the whole compiled part first.
//
// It names the index it was made with (the index's validation words: the
// compiled length, the index CRC, the database CRC) and holds the CRC-32 of
// every block of the compiled part: block i is the records at file offsets
// 4 + i * kSumBlockBytes up to the next block or the compiled length. A
// look-up takes the sums only for an index whose words are those recorded,
// and checks each block it reads against its sum before it uses a record of
// it. Whatever replaced the database or the index since the compile (another
// compile, a restored backup, a copy from another board, a hand edit) shows
// as an index that is not the one named or as a block whose CRC differs, and
// the look-up then validates the whole compiled part as it does without the
// file. Records appended since lie past the compiled part and leave the sums
// true. Nothing but the file's contents is trusted, so a file left behind by
// an older compile is never taken for the pair in place.
//
// The file: the magic "QSUM", the records a block, the three validation
// words, the number of blocks and their CRCs (all u32, little-endian), then
// the CRC-32 of every byte before it.
#ifndef QAT_MANAGER_DUPDB_BLOCK_SUMS_H_
#define QAT_MANAGER_DUPDB_BLOCK_SUMS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/dup_database.h"
#include "platform/file_system.h"

namespace qat {

// In the database's directory.
inline constexpr char kBlockSumsName[] = "QATDB.SUM";

inline constexpr uint32_t kSumBlockRecords = 6400;
inline constexpr uint32_t kSumBlockBytes = kSumBlockRecords * kDupRecordSize;

struct BlockSums {
  ValidationWords index;        // the words of the index the sums were made with
  std::vector<uint32_t> crcs;   // one a block of the compiled part
};

// The number of blocks of a compiled part of this length (the magic included).
uint32_t sum_block_count(uint32_t compiled_length);

// Sums the compiled part's records as they go by in order, from the first,
// in pieces of any size.
class BlockSummer {
 public:
  void add(std::span<const uint8_t> bytes);
  std::vector<uint32_t> finish();

 private:
  std::vector<uint32_t> crcs_;
  uint32_t crc_ = 0;
  uint32_t filled_ = 0;  // bytes of the current block summed
};

std::vector<uint8_t> block_sums_bytes(const BlockSums& sums);
// nullopt for bytes that are not a whole, consistent block sums file.
std::optional<BlockSums> parse_block_sums(std::span<const uint8_t> bytes);

// The block sums file at path; nullopt when it is missing, unreadable or
// malformed (the look-up then validates the whole compiled part).
std::optional<BlockSums> read_block_sums(FileSystem& fs, const std::string& path);
// Replaces the file at path with these sums; a new file takes the owner,
// group and mode of owner_model (the database). False when it failed (the
// old file is then as it was).
bool write_block_sums(FileSystem& fs, const std::string& path, const std::string& owner_model,
                      const BlockSums& sums);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_BLOCK_SUMS_H_

/*
 * Finds where an ARJ or LZH archive begins among a file's bytes. Each search first looks for a
 * cheap two-byte mark (ARJ's 0x60 0xEA, or the dashes four bytes apart around an LZH method) with
 * find_either_pair, then tests each candidate fully with arj_header_at or lzh_header_at.
 * find_either_pair skips whole 16- or 32-byte blocks that hold neither pair and then checks byte
 * by byte. ArjScan carries the ARJ search across the pieces of a read by keeping each piece's last
 * bytes, so a header split between two pieces is still seen.
 */
#include "manager/dupdb/archive_marks.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "formats/crc32.h"
#include "manager/dupdb/little_endian.h"

namespace qat {

namespace {

// LZH: the method's five bytes at 2, the level at 20. A level 0 or 1 header
// begins with its size (from 2 on) and the checksum of those bytes, a level
// 3 header with its word size, 4.
constexpr size_t kLzhMethodAt = 2;
constexpr size_t kLzhLevelAt = 20;
constexpr size_t kLzhShortest = 22;
constexpr uint16_t kLzhLevel3WordSize = 4;
// What the scans look for first: an ARJ header's signature, and the dashes
// around an LZH header's method.
constexpr BytePair kArjMark{0x60, 0xEA, 1};
constexpr BytePair kLzhDashes{'-', '-', 4};

using Block16 = uint8_t __attribute__((vector_size(16)));
using Block32 = uint8_t __attribute__((vector_size(32)));

// Moves i past the blocks of places where neither pair is, to the first
// block that holds one (or near the end); the caller finds it there. Each
// block's places are compared at once.
template <typename Block, bool kTwo>
size_t skip_blocks_without(const uint8_t* data, size_t size, BytePair a, BytePair b, size_t i) {
  const size_t reach = std::max(a.distance, b.distance);
  // Blocks are tried only while a whole block, and the block `reach` bytes on, lie inside data.
  // With size 100, Block16 and reach 4, the blocks at 0 to 80 are compared and 96 is returned,
  // leaving 96 to 99 to the caller.
  for (; i + sizeof(Block) + reach <= size; i += sizeof(Block)) {
    Block here, after_a, after_b;
    std::memcpy(&here, data + i, sizeof here);
    std::memcpy(&after_a, data + i + a.distance, sizeof after_a);
    // A lane of a vector comparison is all ones where its bytes are equal and zero elsewhere, so a
    // lane is nonzero just where a pair begins.
    Block pairs = (here == a.first) & (after_a == a.second);
    if constexpr (kTwo) {
      std::memcpy(&after_b, data + i + b.distance, sizeof after_b);
      pairs |= (here == b.first) & (after_b == b.second);
    }
    uint64_t lanes[sizeof(Block) / 8];
    std::memcpy(lanes, &pairs, sizeof lanes);
    uint64_t any = 0;
    // Or-ing the block's lanes as 64-bit words tests every lane at once; any set bit stops the
    // loop with i still on this block.
    for (const uint64_t lane : lanes) any |= lane;
    if (any != 0) break;
  }
  return i;
}

// Only this function is compiled for AVX2, and it runs only when kHasAvx2 holds.
__attribute__((target("avx2"))) size_t skip_blocks_avx2(const uint8_t* data, size_t size,
                                                        BytePair a, BytePair b, size_t i) {
  return a == b ? skip_blocks_without<Block32, false>(data, size, a, b, i)
                : skip_blocks_without<Block32, true>(data, size, a, b, i);
}

// Asked once, at start-up: the processor's features are read first, as a
// static initializer may run before anything else has read them.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

bool pair_at(std::span<const uint8_t> bytes, size_t i, BytePair pair) {
  // A pair whose second byte would lie past the end does not count.
  return i + pair.distance < bytes.size() && bytes[i] == pair.first &&
         bytes[i + pair.distance] == pair.second;
}

}  // namespace

std::optional<size_t> find_either_pair(std::span<const uint8_t> bytes, BytePair a, BytePair b,
                                       size_t from) {
  const uint8_t* data = bytes.data();
  size_t i = from;
  if (kHasAvx2) {
    i = skip_blocks_avx2(data, bytes.size(), a, b, from);
  } else if (a == b) {
    i = skip_blocks_without<Block16, false>(data, bytes.size(), a, b, from);
  } else {
    i = skip_blocks_without<Block16, true>(data, bytes.size(), a, b, from);
  }
  // The byte loop finds the exact place within the block the skip stopped on, or in the last bytes
  // no whole block covered.
  for (; i < bytes.size(); ++i) {
    if (pair_at(bytes, i, a) || pair_at(bytes, i, b)) return i;
  }
  return std::nullopt;
}

std::optional<size_t> find_byte_pair(std::span<const uint8_t> bytes, uint8_t first, uint8_t second,
                                     size_t distance, size_t from) {
  const BytePair pair{first, second, distance};
  return find_either_pair(bytes, pair, pair, from);
}

bool arj_header_at(std::span<const uint8_t> bytes, size_t at) {
  if (at + 4 > bytes.size() || bytes[at] != 0x60 || bytes[at + 1] != 0xEA) return false;
  const size_t basic_size = le16(&bytes[at + 2]);
  // The whole basic header and the CRC-32 after it must lie in bytes before the CRC is taken.
  if (basic_size < kArjMinBasicSize || basic_size > kArjMaxBasicSize ||
      at + 4 + basic_size + 4 > bytes.size()) {
    return false;
  }
  const uint8_t* basic = &bytes[at + 4];
  return crc32_update(0, basic, basic_size) == le32(basic + basic_size);
}

std::optional<size_t> find_arj_header(std::span<const uint8_t> bytes) {
  for (std::optional<size_t> at = find_either_pair(bytes, kArjMark, kArjMark); at;
       at = find_either_pair(bytes, kArjMark, kArjMark, *at + 1)) {
    if (arj_header_at(bytes, *at)) return at;
  }
  return std::nullopt;
}

ArjScan::ArjScan(std::span<const uint8_t> head)
    : tail_(head.end() - static_cast<ptrdiff_t>(std::min(head.size(), kArjHeaderMost - 1)),
            head.end()),
      at_(static_cast<int64_t>(head.size())) {}

bool ArjScan::take(std::span<const uint8_t> piece) {
  if (found_ || at_ >= kArjReach) return found_;
  // A header that begins in the tail and ends in the piece.
  std::vector<uint8_t> seam(tail_);
  seam.insert(seam.end(), piece.begin(),
              piece.begin() + static_cast<ptrdiff_t>(std::min(piece.size(), kArjHeaderMost - 1)));
  // Only a header that begins in the tail is taken here; one that begins in the piece is left to
  // the next search, which bounds it by kArjReach.
  if (const std::optional<size_t> at = find_arj_header(seam); at && *at < tail_.size()) {
    found_ = true;
    return true;
  }
  // With at_ 10 bytes short of kArjReach, a header found 12 bytes into the piece lies past the
  // reach and is not taken.
  const auto reach = static_cast<size_t>(kArjReach - at_);
  if (const std::optional<size_t> at = find_arj_header(piece); at && *at < reach) {
    found_ = true;
    return true;
  }
  // The seam holds the whole piece when it is short.
  const std::span<const uint8_t> last = piece.size() >= kArjHeaderMost - 1 ? piece : seam;
  tail_.assign(last.end() - static_cast<ptrdiff_t>(std::min(last.size(), kArjHeaderMost - 1)),
               last.end());
  at_ += static_cast<int64_t>(piece.size());
  return false;
}

bool lzh_header_at(std::span<const uint8_t> bytes, size_t at, bool library_only) {
  if (at + kLzhShortest > bytes.size()) return false;
  const uint8_t* h = &bytes[at];
  const uint8_t* method = h + kLzhMethodAt;
  const bool lh_or_lz = method[1] == 'l' && (method[2] == 'h' || method[2] == 'z');
  const bool pm = !library_only && method[1] == 'p' && method[2] == 'm';
  if (method[0] != '-' || method[4] != '-' || !(lh_or_lz || pm) || method[3] <= ' ' ||
      method[3] == '-') {
    return false;
  }
  switch (h[kLzhLevelAt]) {
    case 0:
    case 1: {
      const size_t size = h[0];
      // h[0] counts the header from byte 2 on. The checksum is the sum of those bytes modulo 256,
      // which the cast to uint8_t takes.
      if (size < kLzhShortest - 2 || at + 2 + size > bytes.size()) return false;
      return static_cast<uint8_t>(std::accumulate(h + 2, h + 2 + size, 0u)) == h[1];
    }
    case 2:
      return le16(h) >= kLzhShortest;
    case 3:
      return le16(h) == kLzhLevel3WordSize;
    default:
      return false;
  }
}

std::optional<size_t> find_lzh_header(std::span<const uint8_t> bytes, bool library_only) {
  const std::span<const uint8_t> reach =
      bytes.first(std::min(bytes.size(), kLzhSearchReach + kLzhShortest));
  for (std::optional<size_t> dash = find_either_pair(reach, kLzhDashes, kLzhDashes); dash;
       dash = find_either_pair(reach, kLzhDashes, kLzhDashes, *dash + 1)) {
    // A dash before byte 2 cannot open a method, as its header would begin before the bytes do.
    if (*dash < kLzhMethodAt) continue;
    const size_t at = *dash - kLzhMethodAt;
    // Dashes come in order, so once one lies past the reach, none after it can begin a header
    // within it.
    if (at > kLzhSearchReach) break;
    if (lzh_header_at(bytes, at, library_only)) return at;
  }
  return std::nullopt;
}

ArchiveBehind find_archive_behind(std::span<const uint8_t> bytes) {
  const std::span<const uint8_t> near =
      bytes.first(std::min(bytes.size(), kLzhSearchReach + kLzhShortest));
  // Candidates of both kinds come in file order, so the nearest archive is returned whichever kind
  // it is.
  for (std::optional<size_t> at = find_either_pair(near, kArjMark, kLzhDashes); at;
       at = find_either_pair(near, kArjMark, kLzhDashes, *at + 1)) {
    if (arj_header_at(bytes, *at)) return {ArchiveBehind::kArj, *at};
    if (*at >= kLzhMethodAt && *at - kLzhMethodAt <= kLzhSearchReach &&
        lzh_header_at(bytes, *at - kLzhMethodAt)) {
      return {ArchiveBehind::kLzh, *at - kLzhMethodAt};
    }
  }
  // An ARJ mark on near's last byte was not seen there, as its second byte lies past near. The
  // second pass starts at that byte and looks through the rest of bytes for ARJ alone.
  const size_t past_near = near.size() > 1 ? near.size() - 1 : 0;
  for (std::optional<size_t> at = find_either_pair(bytes, kArjMark, kArjMark, past_near); at;
       at = find_either_pair(bytes, kArjMark, kArjMark, *at + 1)) {
    if (arj_header_at(bytes, *at)) return {ArchiveBehind::kArj, *at};
  }
  return {};
}

}  // namespace qat

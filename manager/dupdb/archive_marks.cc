#include "manager/dupdb/archive_marks.h"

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

}  // namespace

std::optional<size_t> find_byte_pair(std::span<const uint8_t> bytes, uint8_t first, uint8_t second,
                                     size_t distance, size_t from) {
  using Block = uint8_t __attribute__((vector_size(16)));
  const uint8_t* data = bytes.data();
  const auto pair_at = [&](size_t i) { return data[i] == first && data[i + distance] == second; };
  size_t i = from;
  for (; i + sizeof(Block) + distance <= bytes.size(); i += sizeof(Block)) {
    Block firsts, seconds;
    std::memcpy(&firsts, data + i, sizeof firsts);
    std::memcpy(&seconds, data + i + distance, sizeof seconds);
    const auto pairs = (firsts == first) & (seconds == second);
    uint64_t lanes[2];
    std::memcpy(lanes, &pairs, sizeof lanes);
    if ((lanes[0] | lanes[1]) == 0) continue;
    for (size_t k = 0; k < sizeof(Block); ++k) {
      if (pair_at(i + k)) return i + k;
    }
  }
  for (; i + distance < bytes.size(); ++i) {
    if (pair_at(i)) return i;
  }
  return std::nullopt;
}

bool arj_header_at(std::span<const uint8_t> bytes, size_t at) {
  if (at + 4 > bytes.size() || bytes[at] != 0x60 || bytes[at + 1] != 0xEA) return false;
  const size_t basic_size = le16(&bytes[at + 2]);
  if (basic_size < kArjMinBasicSize || basic_size > kArjMaxBasicSize ||
      at + 4 + basic_size + 4 > bytes.size()) {
    return false;
  }
  const uint8_t* basic = &bytes[at + 4];
  return crc32_update(0, basic, basic_size) == le32(basic + basic_size);
}

std::optional<size_t> find_arj_header(std::span<const uint8_t> bytes) {
  for (std::optional<size_t> at = find_byte_pair(bytes, 0x60, 0xEA, 1); at;
       at = find_byte_pair(bytes, 0x60, 0xEA, 1, *at + 1)) {
    if (arj_header_at(bytes, *at)) return at;
  }
  return std::nullopt;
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
  for (std::optional<size_t> dash = find_byte_pair(reach, '-', '-', 4); dash;
       dash = find_byte_pair(reach, '-', '-', 4, *dash + 1)) {
    if (*dash < kLzhMethodAt) continue;
    const size_t at = *dash - kLzhMethodAt;
    if (at > kLzhSearchReach) break;
    if (lzh_header_at(bytes, at, library_only)) return at;
  }
  return std::nullopt;
}

}  // namespace qat

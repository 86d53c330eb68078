// ARC members read as the bytes they hold (member_stream.h), where every
// member is stored (method 1, the oldest header, or 2): each is its bytes,
// checked against its header's CRC-16 and size. An ARC that holds a member
// of any other method is left to its archiver whole, as no reader here
// decodes those and their CRC-16 cannot tell which file that came out is
// theirs: the read says it is no archive it takes, having given nothing.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "manager/dupdb/little_endian.h"
#include "manager/dupdb/member_bytes.h"

namespace qat {

namespace {

// A header: 0x1A, the method (0 ends the archive), the name in 13 bytes,
// the packed size, the DOS date and time, the CRC-16 of the member's bytes,
// and but for method 1 its size.
constexpr size_t kHeaderSize = 29;
constexpr size_t kOldHeaderSize = 25;
constexpr size_t kName = 2;
constexpr size_t kNameBytes = 13;
constexpr size_t kPackedSize = 15;
constexpr size_t kDate = 19;
constexpr size_t kCrc = 23;
constexpr size_t kSize = 25;
constexpr uint8_t kMark = 0x1A;
constexpr uint8_t kEndMethod = 0;
constexpr uint8_t kOldStored = 1;
constexpr uint8_t kStored = 2;
constexpr uint8_t kLastMethod = 11;  // PAK's own; ARC's end at 9

// The CRC-16 ARC keeps (polynomial 0xA001, reflected, from 0).
constexpr std::array<uint16_t, 256> kCrc16Table = [] {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}();

uint16_t crc16_update(uint16_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ data[i]) & 0xFF]);
  }
  return crc;
}

struct Header {
  uint8_t bytes[kHeaderSize] = {};
  size_t size = 0;  // 0 at the archive's end
  uint8_t method() const { return bytes[1]; }
  int64_t packed() const { return le32(bytes + kPackedSize); }
  int64_t original() const { return method() == kOldStored ? packed() : le32(bytes + kSize); }
  std::string name() const {
    const auto* begin = reinterpret_cast<const char*>(bytes + kName);
    std::string name(begin, kNameBytes);
    return name.substr(0, name.find('\0'));
  }
};

enum class HeaderRead { kRead, kEnd, kBroken, kFailed };

// The header at `at`; kEnd at the end mark or the source's end.
HeaderRead read_header(ByteSource& source, int64_t at, Header* header) {
  size_t got = 0;
  if (!source.read_at(at, header->bytes, kHeaderSize, &got)) return HeaderRead::kFailed;
  if (got == 0) return HeaderRead::kEnd;
  if (got < 2 || header->bytes[0] != kMark) return HeaderRead::kBroken;
  if (header->method() == kEndMethod) return HeaderRead::kEnd;
  header->size = header->method() == kOldStored ? kOldHeaderSize : kHeaderSize;
  if (header->method() > kLastMethod || got < header->size ||
      header->packed() > source.size() - at - static_cast<int64_t>(header->size)) {
    return HeaderRead::kBroken;
  }
  return HeaderRead::kRead;
}

// Whether every member the headers name is stored; the walk stops at a
// header it cannot read, which the read then meets, or past the members
// the budget allows.
bool all_stored(ByteSource& source, int members) {
  Header header;
  int64_t at = 0;
  for (int seen = 0; seen <= members; ++seen) {
    if (read_header(source, at, &header) != HeaderRead::kRead) return true;
    if (header.method() != kStored && header.method() != kOldStored) return false;
    at += static_cast<int64_t>(header.size) + header.packed();
  }
  return true;
}

}  // namespace

bool is_arc(std::span<const uint8_t> head) {
  if (head.size() < 3 || head[0] != kMark || head[1] == kEndMethod || head[1] > kLastMethod) {
    return false;
  }
  size_t end = kName;
  while (end < kName + kNameBytes && end < head.size() && head[end] > 0x20) ++end;
  return end > kName && end < kName + kNameBytes && end < head.size() && head[end] == 0;
}

StreamEnd read_arc_stream(ByteSource& source, StreamState& state, const ArchiveAt& at) {
  if (!all_stored(source, state.budget.members)) return StreamEnd::kNotArchive;
  Header header;
  for (int64_t next = 0;;) {
    switch (read_header(source, next, &header)) {
      case HeaderRead::kRead:
        break;
      case HeaderRead::kEnd:
        return StreamEnd::kEnd;
      case HeaderRead::kBroken:
        return StreamEnd::kStopped;
      case HeaderRead::kFailed:
        return StreamEnd::kUnreadable;
    }
    const int64_t data = next + static_cast<int64_t>(header.size);
    next = data + header.packed();
    const std::string path = at.prefix + header.name();
    MemberBytes bytes(state, at);
    if (const StreamEnd end = bytes.start(); end != StreamEnd::kEnd) return end;
    if (header.original() != header.packed()) {
      give_unchecked(state, path, "defective");
      continue;
    }
    uint16_t crc = 0;
    bool failed = false;
    const char* why = read_stored(
        source, data, header.packed(), bytes, &failed,
        [&crc](const uint8_t* piece, size_t size) { crc = crc16_update(crc, piece, size); });
    if (bytes.spent() != StreamEnd::kEnd) return bytes.spent();
    if (failed) return StreamEnd::kUnreadable;
    if (why) {
      give_unchecked(state, path, why);
      return StreamEnd::kStopped;
    }
    // Bytes that do not give the header's CRC are damaged: not the member.
    if (crc != le16(header.bytes + kCrc)) {
      give_unchecked(state, path, "defective");
      continue;
    }
    if (const StreamEnd end = bytes.finish(header.name(), le16(header.bytes + kDate), {});
        end != StreamEnd::kEnd) {
      return end;
    }
  }
}

}  // namespace qat

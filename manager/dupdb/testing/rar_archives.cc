#include "manager/dupdb/testing/rar_archives.h"

#include "formats/crc32.h"

namespace qat {

namespace {

using namespace std::string_literals;

std::string le16(uint16_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string le32(uint32_t v) {
  return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}
uint32_t crc_of(const std::string& bytes) {
  return crc32_update(0, bytes.data(), bytes.size());
}

// A RAR 4 block: the low half of the CRC-32 of the rest of its header,
// then type, flags, the header's size and its fields.
std::string rar4_block(uint8_t type, uint16_t flags, const std::string& fields) {
  const std::string covered = static_cast<char>(type) + le16(flags) +
                              le16(static_cast<uint16_t>(7 + fields.size())) + fields;
  return le16(static_cast<uint16_t>(crc_of(covered))) + covered;
}

// A number 7 bits a byte, low bits first, the top bit set in all but the last.
std::string vint(uint64_t value) {
  std::string out;
  for (; value >= 0x80; value >>= 7) out += static_cast<char>((value & 0x7F) | 0x80);
  return out + static_cast<char>(value);
}

// A RAR 5 header: the CRC-32 of the rest, its size and its fields.
std::string rar5_header(const std::string& fields) {
  const std::string covered = vint(fields.size()) + fields;
  return le32(crc_of(covered)) + covered;
}

}  // namespace

std::string rar4_archive(const std::vector<RarMember>& members) {
  std::string out = "Rar!\x1A\x07\x00"s + rar4_block(0x73, 0, std::string(6, '\0'));
  for (const RarMember& m : members) {
    const std::string size = le32(static_cast<uint32_t>(m.data.size()));
    // Sizes, DOS host, CRC, 10 June 2001, version 2.9, stored, name, attributes.
    const std::string fields = size + size + '\0' + le32(crc_of(m.data)) + le32(0x2ACA0000) +
                               "\x1D\x30"s + le16(static_cast<uint16_t>(m.name.size())) +
                               le32(0x20) + m.name;
    out += rar4_block(0x74, static_cast<uint16_t>(0x8000 | m.flags), fields) + m.data;
  }
  return out + rar4_block(0x7B, 0x4000, "");
}

std::string rar5_archive(const std::vector<RarMember>& members) {
  std::string out = "Rar!\x1A\x07\x01\x00"s + rar5_header(vint(1) + vint(0) + vint(0));
  for (const RarMember& m : members) {
    // A file header with data; a time and a CRC; stored, made on Unix.
    const uint64_t file_flags = 0x0006 | (m.flags == kRarFolder ? 0x0001 : 0);
    const std::string fields = vint(2) + vint(2) + vint(m.data.size()) + vint(file_flags) +
                               vint(m.data.size()) + vint(0x20) + le32(992174400) +
                               le32(crc_of(m.data)) + vint(0) + vint(1) + vint(m.name.size()) +
                               m.name;
    out += rar5_header(fields) + m.data;
  }
  return out + rar5_header(vint(5) + vint(4) + vint(0));
}

}  // namespace qat

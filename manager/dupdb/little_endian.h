// Little-endian fields of archive headers, read from bytes.
#ifndef QAT_MANAGER_DUPDB_LITTLE_ENDIAN_H_
#define QAT_MANAGER_DUPDB_LITTLE_ENDIAN_H_

#include <cstdint>

namespace qat {

// p[0] is the low byte: bytes 0x34, 0x12 give 0x1234; both bytes promote to int before the shift.
inline uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t* p) {
  // Each byte is widened to uint32_t before its shift, so p[3] << 24 cannot overflow a signed int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) {
  // The first four bytes are the low word.
  return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_LITTLE_ENDIAN_H_

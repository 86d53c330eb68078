/*
 * Builds ARJ and LZH archive images as strings, entirely in memory. arj_archive puts a main header
 * of type 2 first, then an arj_header and the data for each member, and ends with a header whose
 * basic size is zero. lzh_archive wraps one member in a level 0 header and computes that header's
 * CRC-16 and one-byte checksum over the bytes it has just laid out.
 */
#include "manager/dupdb/testing/arj_lzh_archives.h"

#include <cstring>

#include "formats/crc32.h"

namespace qat {

namespace {

std::string le32_of(uint32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), 4);
}

// The CRC-16 an LZH header holds of its member's data.
uint16_t crc16_of(const std::string& data) {
  uint16_t crc = 0;
  for (const char c : data) {
    crc ^= static_cast<uint8_t>(c);
    // The CRC uses the reflected polynomial 0xA001, starts from zero and takes each byte low bit
    // first.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

}  // namespace

std::string arj_header(const std::string& name, uint8_t type, uint32_t size, uint32_t crc,
                       uint8_t method) {
  std::string basic(30, '\0');
  basic[0] = 30;
  basic[5] = static_cast<char>(method);
  basic[6] = static_cast<char>(type);
  // Both size fields get the same value because member data are stored exactly as given.
  std::memcpy(&basic[12], &size, 4);
  std::memcpy(&basic[16], &size, 4);
  std::memcpy(&basic[20], &crc, 4);
  basic += name + '\0' + '\0';
  // For the main header "A.ARJ" this is 30 + 5 + 2 = 37, and the CRC-32 that follows covers
  // exactly those 37 bytes.
  const auto basic_size = static_cast<uint16_t>(basic.size());
  return "\x60\xEA" + std::string(reinterpret_cast<const char*>(&basic_size), 2) + basic +
         le32_of(crc32_update(0, basic.data(), basic.size())) + std::string(2, '\0');
}

std::string arj_archive(const std::vector<std::pair<std::string, std::string>>& members,
                        uint8_t method) {
  std::string out = arj_header("A.ARJ", 2, 0);
  for (const auto& [name, data] : members) {
    out += arj_header(name, 0, static_cast<uint32_t>(data.size()),
                      crc32_update(0, data.data(), data.size()), method) +
           data;
  }
  return out + std::string("\x60\xEA\0\0", 4);
}

std::string lzh_archive(const std::string& method, const std::string& data) {
  const auto size = static_cast<uint32_t>(data.size());
  // With a five-byte method the body is 5+4+4+6+1+5+2 = 27 bytes, so the leading size byte is 27.
  // Its last two bytes are filled with the CRC-16 before the sum is taken, so the checksum covers
  // them.
  std::string body = method + le32_of(size) + le32_of(size) + std::string("\0\0\0\0\x20\0", 6) +
                     "\x05" + "A.TXT" + std::string(2, '\0');
  const uint16_t crc = crc16_of(data);
  std::memcpy(&body[body.size() - 2], &crc, 2);
  uint8_t sum = 0;
  for (const char c : body) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum) + body + data +
         std::string(1, '\0');
}

}  // namespace qat

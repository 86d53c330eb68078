// CRC-32/ISO-HDLC, the CRC of ZIP and IEEE 802.3: reflected polynomial
// 0xEDB88320, initial value and final exclusive-or 0xFFFFFFFF. The CRC of
// "123456789" is 0xCBF43926.
#ifndef QAT_FORMATS_CRC32_H_
#define QAT_FORMATS_CRC32_H_

#include <isa-l/crc.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/file.h"

namespace qat {

class FileSystem;

// Continues a CRC over a block of memory; start with crc = 0. ISA-L picks the
// widest carry-less multiply the processor has (AVX-512 VPCLMULQDQ, then
// PCLMULQDQ, then tables) on its first call; inline, so a caller pays nothing
// beyond ISA-L's own dispatch.
inline uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

// Read size of file_crc32 without a caller's buffer: large reads keep the
// system call cost far below the cost of reading the bytes themselves.
inline constexpr size_t kCrcReadSize = 256 * 1024;

// CRC of a file's first count bytes, or of the whole file when count is 0 or
// beyond its end. The file is opened "rb" denying all other access; nullopt
// when it cannot be opened or a read fails. The read size does not change
// the result.
std::optional<uint32_t> file_crc32(FileSystem& fs, std::string_view path, uint32_t count);
// The same, reading through the caller's buffer (its size is the read size).
std::optional<uint32_t> file_crc32(FileSystem& fs, std::string_view path, uint32_t count,
                                   std::span<char> buffer);
// The same over a file the caller already holds open (against writers, say),
// read from its start; nullopt with errno set when a read fails or the
// buffer is empty (EINVAL).
std::optional<uint32_t> open_file_crc32(File& file, uint32_t count, std::span<uint8_t> buffer);
// The same for one large file read once: mapped where it lies in the page
// cache when the system can map it, read through buffer otherwise. nullopt
// when the file was cut short (by another program, say) or failed before the
// bytes it held when this began were all read: such a CRC would cover bytes
// that are no longer there.
std::optional<uint32_t> mapped_file_crc32(File& file, uint32_t count, std::span<char> buffer);

}  // namespace qat

#endif  // QAT_FORMATS_CRC32_H_

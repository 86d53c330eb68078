#include "formats/crc32.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {
namespace {

// Bytes to read: all of them for count 0, else count or fewer at end of file.
uint64_t bytes_wanted(uint32_t count) {
  return count == 0 ? UINT64_MAX : count;
}

uint32_t crc_of_stream(File& file, uint64_t wanted, std::span<char> buffer) {
  uint32_t crc = 0;
  while (wanted > 0) {
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(wanted, buffer.size()));
    const size_t got = file.read(buffer.data(), ask);
    crc = crc32_update(crc, buffer.data(), got);
    if (got < ask) break;
    wanted -= got;
  }
  return crc;
}

}  // namespace

uint32_t open_file_crc32(File& file, uint32_t count, std::span<uint8_t> buffer) {
  if (buffer.empty() || !file.seek(0, SEEK_SET)) return 0;
  return crc_of_stream(file, bytes_wanted(count),
                       {reinterpret_cast<char*>(buffer.data()), buffer.size()});
}

uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
  return libdeflate_crc32(crc, data, size);
}

uint32_t file_crc32(FileSystem& fs, std::string_view path, uint32_t count, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  auto file = fs.open(path, "rb", Share::deny_all);
  if (!file) return 0;
  return crc_of_stream(*file, bytes_wanted(count), buffer);
}

uint32_t file_crc32(FileSystem& fs, std::string_view path, uint32_t count) {
  auto file = fs.open(path, "rb", Share::deny_all);
  if (!file) return 0;
  // A buffer no larger than what will be read: small files stay cheap.
  const int64_t file_size = file->size();
  const uint64_t wanted = std::min<uint64_t>(bytes_wanted(count), file_size > 0 ? file_size : 1);
  const size_t buffer_size = static_cast<size_t>(std::min<uint64_t>(wanted + 1, kCrcReadSize));
  auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  return crc_of_stream(*file, bytes_wanted(count), {buffer.get(), buffer_size});
}

}  // namespace qat

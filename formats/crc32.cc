#include "formats/crc32.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/mapped_file.h"

namespace qat {
namespace {

// Bytes to read: all of them for count 0, else count or fewer at end of file.
uint64_t bytes_wanted(uint32_t count) {
  return count == 0 ? UINT64_MAX : count;
}

// CRC of up to wanted bytes from the file's position, fewer where the file
// ends first; *read_count tells how many there were. nullopt when a read
// failed: the CRC of the bytes before the failure is no file's.
std::optional<uint32_t> crc_of_stream(File& file, uint64_t wanted, std::span<char> buffer,
                                      uint64_t* read_count = nullptr) {
  uint32_t crc = 0;
  uint64_t total = 0;
  while (total < wanted) {
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(wanted - total, buffer.size()));
    const ReadResult got = file.read(buffer.data(), ask);
    if (got.failed()) {
      errno = got.error();
      return std::nullopt;
    }
    crc = crc32_update(crc, buffer.data(), got.bytes());
    total += got.bytes();
    if (got.at_end()) break;
  }
  if (read_count != nullptr) *read_count = total;
  return crc;
}

void add_to_crc(void* crc, const uint8_t* data, size_t size) {
  *static_cast<uint32_t*>(crc) = crc32_update(*static_cast<uint32_t*>(crc), data, size);
}

}  // namespace

std::optional<uint32_t> open_file_crc32(File& file, uint32_t count, std::span<uint8_t> buffer) {
  if (buffer.empty()) errno = EINVAL;
  if (buffer.empty() || !file.seek(0, SEEK_SET)) return std::nullopt;
  return crc_of_stream(file, bytes_wanted(count),
                       {reinterpret_cast<char*>(buffer.data()), buffer.size()});
}

std::optional<uint32_t> mapped_file_crc32(File& file, uint32_t count, std::span<char> buffer) {
  const int64_t size = file.size();
  if (size < 0) return std::nullopt;
  const uint64_t wanted = std::min<uint64_t>(bytes_wanted(count), size);
  uint32_t crc = 0;
  if (auto mapped = file.map(static_cast<int64_t>(wanted))) {
    if (!mapped->read(add_to_crc, &crc)) return std::nullopt;
    return crc;
  }
  if ((buffer.empty() && wanted > 0) || !file.seek(0, SEEK_SET)) return std::nullopt;
  uint64_t read_count = 0;
  const std::optional<uint32_t> read = crc_of_stream(file, wanted, buffer, &read_count);
  if (read_count < wanted) return std::nullopt;
  return read;
}

std::optional<uint32_t> file_crc32(FileSystem& fs, std::string_view path, uint32_t count,
                                   std::span<char> buffer) {
  if (buffer.empty()) return std::nullopt;
  auto file = fs.open(path, "rb", Share::deny_all);
  if (!file) return std::nullopt;
  return crc_of_stream(*file, bytes_wanted(count), buffer);
}

std::optional<uint32_t> file_crc32(FileSystem& fs, std::string_view path, uint32_t count) {
  auto file = fs.open(path, "rb", Share::deny_all);
  if (!file) return std::nullopt;
  // A buffer no larger than what will be read: small files stay cheap.
  const int64_t file_size = file->size();
  const uint64_t wanted = std::min<uint64_t>(bytes_wanted(count), file_size > 0 ? file_size : 1);
  const size_t buffer_size = static_cast<size_t>(std::min<uint64_t>(wanted + 1, kCrcReadSize));
  auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  return crc_of_stream(*file, bytes_wanted(count), {buffer.get(), buffer_size});
}

}  // namespace qat

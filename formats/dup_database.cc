/*
 * Reads an index file's magic, bucket table, validation words and the CRCs that check them, mostly
 * from one read of its start. It also checks database and index sizes against the format's rules.
 * read_index takes the file's size, seeks to its start and reads into a head array sized for the
 * larger layout, so one array serves both kinds.
 */
#include "formats/dup_database.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/crc32.h"
#include "platform/file.h"

namespace qat {

IndexContents read_index(File& index, bool high_perf, std::span<uint32_t> table,
                         std::span<uint8_t> buffer) {
  const IndexLayout& layout = index_layout(high_perf);
  IndexContents found;
  found.length = index.size();
  if (found.length < 0 || !index.seek(0, SEEK_SET)) {
    found.error = errno;
    return found;
  }

  // One read holds everything the layout places: the largest index is 8208 bytes.
  std::array<uint8_t, kHighPerfIndex.index_size> head{};
  // A short read is not a failure here: the bytes that came decide the Result, and the zeroed head
  // leaves zeros where the file ended.
  const ReadResult head_read = index.read(head.data(), static_cast<size_t>(layout.index_size));
  bool failed = head_read.failed();
  found.error = head_read.error();
  const size_t got = head_read.bytes();
  found.has_magic = got >= kDupMagicSize && std::memcmp(head.data(), kDupMagic, kDupMagicSize) == 0;
  // Copies no more than the caller's table holds or the layout has buckets; an empty table copies
  // nothing.
  const size_t table_bytes = std::min(table.size_bytes(), 4 * static_cast<size_t>(layout.buckets));
  if (table_bytes > 0) std::memcpy(table.data(), head.data() + kDupMagicSize, table_bytes);
  std::memcpy(&found.laid_out, head.data() + layout.validation_offset, sizeof found.laid_out);
  found.laid_out_crc =
      crc32_update(0, head.data(), std::min(got, static_cast<size_t>(layout.index_crc_span)));

  // The index CRC as a file of this length has it: count 0 is the whole file.
  const uint32_t count = static_cast<uint32_t>(found.length - 8);
  const uint64_t wanted = count == 0 ? UINT64_MAX : count;
  // The head is enough when the file ended inside it or the wanted bytes all lie in it; otherwise
  // the prefix is read again from the start through buffer.
  if (got < static_cast<size_t>(layout.index_size) || wanted <= got) {
    found.length_crc =
        crc32_update(0, head.data(), static_cast<size_t>(std::min<uint64_t>(wanted, got)));
  } else {
    const std::optional<uint32_t> crc = open_file_crc32(index, count, buffer);
    // errno is taken only when no earlier read failed, so error keeps the first failure's code.
    if (!crc && !failed) found.error = errno;
    failed = failed || !crc;
    found.length_crc = crc.value_or(0);
  }
  if (found.length >= static_cast<int64_t>(sizeof found.last)) {
    const int64_t last = found.length - static_cast<int64_t>(sizeof found.last);
    if (found.length <= static_cast<int64_t>(got)) {
      std::memcpy(&found.last, head.data() + last, sizeof found.last);
    } else if (!index.seek(last, SEEK_SET)) {
      found.last = {};
    } else if (const ReadResult read = index.read(&found.last, sizeof found.last); !read.whole()) {
      if (!failed) found.error = read.error();
      failed = failed || read.failed();
      found.last = {};
    }
  }

  if (failed) {
    found.result = IndexContents::kUnreadable;
  } else if (got == static_cast<size_t>(layout.index_size)) {
    found.result = IndexContents::kRead;
  } else if (got >= static_cast<size_t>(layout.validation_offset)) {
    found.result = IndexContents::kNoValidation;
  } else {
    found.result = IndexContents::kNoTable;
  }
  return found;
}

SizeCheck check_database_limit(int64_t db_size) {
  constexpr int64_t kLargestDatabase = INT32_MAX;
  if (db_size <= kLargestDatabase) return {};
  return {-1, "Database file is %ld bytes, more than the 2147483647 a database can hold",
          static_cast<long>(db_size)};
}

SizeCheck check_database_size(int64_t db_size) {
  if (db_size != 0 && db_size % 10 != 4) {
    return {-1, "Database file qvalid failed (%ld)", static_cast<long>(db_size % 10)};
  }
  return {};
}

SizeCheck check_database_sizes(int32_t db_size, int32_t index_size, bool high_perf) {
  if (const SizeCheck database = check_database_size(db_size); database.result != 0) {
    return database;
  }
  if (index_size == 0) return {};
  // 4N table bytes plus 16 for the magic, the compiled length and two CRCs; a normal index of 1041
  // bytes gives 1041 - 1024 = 17.
  const long excess = static_cast<long>(index_size) - 4L * bucket_count(high_perf);
  if (excess == 16) return {};
  return {-1, "Database index qvalid failed (%ld)", excess};
}

}  // namespace qat

#include "inspect/validation.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

Validation validate_database(FileSystem& fs, std::string_view db_path, std::string_view index_path,
                             bool high_perf, std::span<char> buffer) {
  const IndexLayout& layout = index_layout(high_perf);
  Validation v;
  bool have_words = false;
  {
    // One exclusive open gives the magic, the validation data and the bytes
    // of the index CRC: the largest index is read whole.
    auto index = fs.open(index_path, "rb", Share::deny_all);
    if (!index) return {.status = ValidationStatus::index_not_opened};
    std::array<char, kHighPerfIndex.index_size> bytes;
    const size_t got = index->read(bytes.data(), layout.index_size);
    if (got < kDupMagicSize || std::memcmp(bytes.data(), kDupMagic, kDupMagicSize) != 0) {
      return {.status = ValidationStatus::index_bad_magic};
    }
    if (got == static_cast<size_t>(layout.index_size)) {
      uint32_t words[3];
      std::memcpy(words, bytes.data() + layout.validation_offset, sizeof words);
      v.compiled_length = words[0];
      v.stored_index_crc = words[1];
      v.stored_db_crc = words[2];
      have_words = true;
    }
    v.computed_index_crc =
        crc32_update(0, bytes.data(), std::min<size_t>(got, layout.index_crc_span));
  }
  if (auto db = fs.open(db_path, "rb", Share::deny_all)) {
    const auto crc = mapped_file_crc32(*db, v.compiled_length, buffer);
    if (!crc) return {.status = ValidationStatus::database_cut_short};
    v.computed_db_crc = *crc;
  }
  v.passed = have_words && v.computed_index_crc == v.stored_index_crc &&
             v.computed_db_crc == v.stored_db_crc;
  return v;
}

}  // namespace qat

#include "inspect/validation.h"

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
    auto index = fs.open(index_path, "rb", Share::deny_all);
    if (!index) return {.status = ValidationStatus::index_not_opened};
    char magic[kDupMagicSize];
    if (index->read(magic, sizeof magic) != sizeof magic ||
        std::memcmp(magic, kDupMagic, kDupMagicSize) != 0) {
      return {.status = ValidationStatus::index_bad_magic};
    }
    uint32_t words[3];
    if (index->seek(layout.validation_offset, SEEK_SET) &&
        index->read(words, sizeof words) == sizeof words) {
      v.compiled_length = words[0];
      v.stored_index_crc = words[1];
      v.stored_db_crc = words[2];
      have_words = true;
    }
  }  // closed here: file_crc32 opens both files exclusively
  v.computed_index_crc =
      file_crc32(fs, index_path, static_cast<uint32_t>(layout.index_crc_span), buffer);
  v.computed_db_crc = file_crc32(fs, db_path, v.compiled_length, buffer);
  v.passed = have_words && v.computed_index_crc == v.stored_index_crc &&
             v.computed_db_crc == v.stored_db_crc;
  return v;
}

}  // namespace qat

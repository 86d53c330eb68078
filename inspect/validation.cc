#include "inspect/validation.h"

#include <cerrno>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

Validation validate_database(const CheckOpener& open, std::string_view db_path,
                             std::string_view index_path, bool high_perf, std::span<char> buffer) {
  Validation v;
  bool have_words = false;
  {
    // One exclusive open gives the magic, the validation data and the bytes
    // of the index CRC.
    auto index = open(index_path);
    if (!index) return {.status = ValidationStatus::index_not_opened, .open_error = errno};
    const IndexContents found = read_index(
        *index, high_perf, {}, {reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()});
    if (!found.has_magic) return {.status = ValidationStatus::index_bad_magic};
    if (found.result == IndexContents::kRead) {
      v.compiled_length = found.laid_out.compiled_length;
      v.stored_index_crc = found.laid_out.index_crc;
      v.stored_db_crc = found.laid_out.database_crc;
      have_words = true;
    }
    v.computed_index_crc = found.laid_out_crc;
  }
  auto db = open(db_path);
  if (!db) return {.status = ValidationStatus::database_not_opened, .open_error = errno};
  const auto crc = mapped_file_crc32(*db, v.compiled_length, buffer);
  if (!crc) return {.status = ValidationStatus::database_cut_short};
  v.computed_db_crc = *crc;
  v.passed = have_words && v.computed_index_crc == v.stored_index_crc &&
             v.computed_db_crc == v.stored_db_crc;
  return v;
}

Validation validate_database(FileSystem& fs, std::string_view db_path, std::string_view index_path,
                             bool high_perf, std::span<char> buffer) {
  const CheckOpener open_once = [&fs](std::string_view path) {
    return fs.open(path, "rb", Share::deny_all);
  };
  return validate_database(open_once, db_path, index_path, high_perf, buffer);
}

}  // namespace qat

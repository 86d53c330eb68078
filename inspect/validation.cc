/*
 * Checks a database and its index against the validation words stored in the index. The index is
 * opened, read and closed first; only then is the database opened and its CRC computed over the
 * compiled length. A failing verdict reopens both paths to learn whether either name now leads to
 * another file, which marks the pair as replaced rather than corrupt. The FileSystem overload
 * builds a CheckOpener that tries each open once with all sharing denied, and hands off to the
 * CheckOpener form.
 */
#include "inspect/validation.h"

#include <cerrno>
#include <memory>
#include <optional>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

namespace {

// Whether a path no longer leads to the file read through it.
bool named_elsewhere(const CheckOpener& open, std::string_view path, std::optional<FileId> read) {
  // A path that no longer opens counts as named elsewhere.
  const std::unique_ptr<File> now = open(path);
  return !now || now->id() != read;
}

}  // namespace

Validation validate_database(const CheckOpener& open, std::string_view db_path,
                             std::string_view index_path, bool high_perf, std::span<char> buffer) {
  Validation v;
  bool have_words = false;
  std::optional<FileId> index_id;
  {
    // One exclusive open gives the magic, the validation data and the bytes
    // of the index CRC.
    auto index = open(index_path);
    if (!index) return {.status = ValidationStatus::index_not_opened, .open_error = errno};
    const IndexContents found = read_index(
        *index, high_perf, {}, {reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()});
    // An index too short to hold the validation words comes back as kUnreadable with no errno and
    // falls through here. With the magic present it still gets a checked, failing verdict, because
    // have_words stays false.
    if (found.result == IndexContents::kUnreadable && found.error != 0) {
      return {.status = ValidationStatus::index_unreadable, .open_error = found.error};
    }
    if (!found.has_magic) return {.status = ValidationStatus::index_bad_magic};
    if (found.result == IndexContents::kRead) {
      v.compiled_length = found.laid_out.compiled_length;
      v.stored_index_crc = found.laid_out.index_crc;
      v.stored_db_crc = found.laid_out.database_crc;
      have_words = true;
    }
    v.computed_index_crc = found.laid_out_crc;
    index_id = index->id();
  }
  auto db = open(db_path);
  if (!db) return {.status = ValidationStatus::database_not_opened, .open_error = errno};
  const std::optional<FileId> db_id = db->id();
  const auto crc = mapped_file_crc32(*db, v.compiled_length, buffer);
  if (!crc) return {.status = ValidationStatus::database_cut_short};
  v.computed_db_crc = *crc;
  v.passed = have_words && v.computed_index_crc == v.stored_index_crc &&
             v.computed_db_crc == v.stored_db_crc;
  // The database is closed before the reopen because both opens deny all sharing, so the second
  // would otherwise fail against this one. The index was already closed when its block ended.
  db.reset();
  v.replaced = !v.passed && (named_elsewhere(open, index_path, index_id) ||
                             named_elsewhere(open, db_path, db_id));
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

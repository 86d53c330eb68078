// The check of a duplication database against the validation data of its
// index: the reading path of qat-inspect, kept apart so that it can be driven
// with any file contents.
#ifndef QAT_INSPECT_VALIDATION_H_
#define QAT_INSPECT_VALIDATION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace qat {

class File;
class FileSystem;

enum class ValidationStatus {
  checked,              // the CRCs were computed; passed tells the verdict
  index_not_opened,     // missing, or held by another program
  index_unreadable,     // a read failed (open_error tells why)
  index_bad_magic,      // does not begin with "DB02"
  database_not_opened,  // missing, or held by another program
  database_cut_short,   // shrank (or failed) while its CRC was computed
};

struct Validation {
  ValidationStatus status = ValidationStatus::checked;
  uint32_t compiled_length = 0;
  uint32_t stored_index_crc = 0;
  uint32_t stored_db_crc = 0;
  uint32_t computed_index_crc = 0;
  uint32_t computed_db_crc = 0;
  bool passed = false;
  // A check that failed because the files were replaced while it read them
  // (a compile put a new database and index in place): either name now leads
  // to another file than the one read. The pair is to be read again.
  bool replaced = false;
  int open_error = 0;  // errno of a file that was not opened or read
};

// Opens a file of the check for reading with all sharing denied; nullptr
// with errno set when it cannot. The caller decides how long to wait for a
// file that another program holds.
using CheckOpener = std::function<std::unique_ptr<File>(std::string_view path)>;

// Reads the index's magic and its validation data at 4 + 4N (N from
// high_perf), then computes the CRC of the index's first 8 + 4N bytes and of
// the database's first compiled-length bytes; the database is mapped, or read
// through buffer where it cannot be. An index too short to hold the
// validation data fails the check (its stored words count as 0). A file
// that cannot be opened gives no verdict: a database the board holds open is
// not a corrupt one.
Validation validate_database(const CheckOpener& open, std::string_view db_path,
                             std::string_view index_path, bool high_perf, std::span<char> buffer);
// The same, opening each file once, without waiting.
Validation validate_database(FileSystem& fs, std::string_view db_path, std::string_view index_path,
                             bool high_perf, std::span<char> buffer);

}  // namespace qat

#endif  // QAT_INSPECT_VALIDATION_H_

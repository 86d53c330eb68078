// Whole-file operations on DOS paths: existence, rename, delete, directories,
// attributes, dates and free disk space.
#ifndef QAT_PLATFORM_FILE_OPS_H_
#define QAT_PLATFORM_FILE_OPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qat {

bool file_exists(std::string_view path);
bool directory_exists(std::string_view path);
// Renames or moves within a drive; replaces an existing target atomically.
bool rename_file(std::string_view from, std::string_view to);
// A name in the directory of `target` that no file has yet, for writing a
// new file beside it until it is complete and can be renamed over it: the
// prefix, four digits and ".TMP" ("$UPD0000.TMP"). nullopt when the
// directory lies on no mapped drive or every name is taken.
std::optional<std::string> temporary_beside(std::string_view target, std::string_view prefix);
// Deletes a file or a symbolic link itself, never what a link points to. A
// read-only file is refused (EACCES), as DOS refuses it.
bool delete_file(std::string_view path);
// A new directory takes its DOS name as written, upper case.
bool make_directory(std::string_view path);
bool remove_directory(std::string_view path);

// DOS date and time of a file's last change; false when it does not exist.
bool get_file_date_time(std::string_view path, uint16_t* date, uint16_t* time);
bool set_file_date_time(std::string_view path, uint16_t date, uint16_t time);
// DOS attribute bits of a file; -1 when it does not exist.
int get_file_attributes(std::string_view path);
// Sets or clears read-only; other bits have no host meaning and are ignored.
// A link is never read-only and what it points to is never changed: setting
// read-only on a link fails.
bool set_file_attributes(std::string_view path, uint8_t attrib);

// Free bytes on a drive ('C') for this user, or -1 when the drive is not
// mapped or cannot be asked.
int64_t disk_free_bytes(char drive);

}  // namespace qat

#endif  // QAT_PLATFORM_FILE_OPS_H_

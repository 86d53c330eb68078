/*
 * Helpers over a FileSystem that work on whole files and directories: changing drive and
 * directory, clamping free space, copying all or the start of an open file through a caller's
 * buffer, taking a file's identity, emptying a directory by pattern, and reading a short list of
 * numbers. Removal walks host names from list_directory and filters them with dos_wildcard_match,
 * so no DOS path is rebuilt for an entry. Both copies seek `from` to 0 themselves, so where the
 * caller left it does not matter.
 */
#include "platform/file_utilities.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/find.h"

namespace qat {

// A '/' is added only when missing, so "/x/" and "/x" both give "/x/a" for "a", and an empty
// host_dir gives "/a".
std::string host_child(const std::string& host_dir, std::string_view name) {
  std::string out = host_dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

int change_directory(FileSystem& fs, std::string_view path) {
  if (path.empty()) return 0;
  PathParts parts = split_path(path);
  if (!parts.drive.empty()) {
    // A lower-case drive letter is raised first, so "c:\" selects drive C.
    const char drive = to_upper(parts.drive[0]);
    if (!fs.set_current_drive(drive)) return -1;
  }
  if (parts.dir.empty()) return 0;
  // Drops the trailing separator but keeps a lone root: "C:\QAT\WORK\" becomes "\QAT\WORK", while
  // "C:\" stays "\".
  if (parts.dir.size() > 1) parts.dir.pop_back();
  return fs.set_current_directory(parts.drive + parts.dir) ? 0 : -1;
}

int64_t free_disk_space(FileSystem& fs, char drive) {
  // Any negative count from disk_free_bytes becomes 0.
  return std::max<int64_t>(fs.disk_free_bytes(drive), 0);
}

bool copy_whole_file(File& from, File& to, std::span<uint8_t> buffer, int* read_error) {
  *read_error = 0;
  // Seeking to 0 first means the copy ignores wherever the caller left `from`.
  if (buffer.empty() || !from.seek(0, SEEK_SET)) return false;
  for (;;) {
    const ReadResult got = from.read(buffer.data(), buffer.size());
    *read_error = got.error();
    if (to.write(buffer.data(), got.bytes()) != got.bytes()) return false;
    // A read that does not fill the buffer ends the copy; its bytes are still written, and only a
    // failed read makes the result false.
    if (!got.whole()) return !got.failed();
  }
}

std::optional<FileId> file_id_of(FileSystem& fs, std::string_view path) {
  // The file is closed again when the pointer goes out of scope on return.
  const std::unique_ptr<File> file = fs.open(path, "rb", Share::deny_none);
  return file ? file->id() : std::nullopt;
}

bool copy_file_start(File& from, int64_t length, File& to, std::span<uint8_t> buffer) {
  if (buffer.empty() || !from.seek(0, SEEK_SET)) return false;
  for (int64_t left = length; left > 0;) {
    // Each pass moves at most one buffer: length 10 through 4 bytes goes as 4, 4, 2. A length of 0
    // or less copies nothing and yields true.
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, buffer.size()));
    // Unlike in copy_whole_file, a short read fails the copy, since the whole length must be met.
    if (!from.read(buffer.data(), want).whole() || to.write(buffer.data(), want) != want) {
      return false;
    }
    left -= static_cast<int64_t>(want);
  }
  return true;
}

bool remove_tree(FileSystem& fs, std::string_view pattern, bool with_subdirectories) {
  // Splits after the last '\', '/' or ':', so "C:\WRK\*.ZIP" gives directory "C:\WRK\" and name
  // "*.ZIP", and "C:*.TXT" gives directory "C:".
  const size_t cut = pattern.find_last_of("\\/:");
  const std::string_view directory =
      cut == std::string_view::npos ? "" : pattern.substr(0, cut + 1);
  std::string_view name = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  // A pattern ending in a separator names every entry.
  if (name.empty()) name = "*.*";
  const std::optional<std::string> host_dir =
      fs.host_path(directory.empty() ? fs.current_directory() : std::string(directory));
  FindData dir;
  bool dir_is_link = false;
  if (!host_dir || !fs.host_entry(*host_dir, &dir, &dir_is_link) ||
      (dir.attrib & kAttrDirectory) == 0 || dir_is_link) {
    return false;
  }
  const std::optional<std::vector<std::string>> names = fs.list_directory(*host_dir);
  if (!names) return false;
  for (const std::string& entry_name : *names) {
    if (!dos_wildcard_match(name, entry_name)) continue;
    const std::string path = host_child(*host_dir, entry_name);
    FindData entry;
    bool is_link = false;
    if (!fs.host_entry(path, &entry, &is_link)) continue;
    // A directory that is not a link is kept unless subdirectories are asked for; a link to a
    // directory passes, so the link itself goes.
    if ((entry.attrib & kAttrDirectory) != 0 && !is_link && !with_subdirectories) continue;
    // Its result is not looked at; true reports only that the directory was found and listed.
    fs.remove_host_tree(path);
  }
  return true;
}

std::vector<int64_t> read_number_lines(FileSystem& fs, std::string_view path) {
  std::vector<int64_t> numbers;
  std::unique_ptr<File> file = fs.open(path, "rb", Share::deny_write);
  char bytes[64];
  // At most 64 bytes are read, so only lines within them count.
  const ReadResult got = file ? file->read(bytes, sizeof bytes) : ReadResult(0, 1, EIO);
  const std::string_view text(bytes, got.failed() ? 0 : got.bytes());
  for (size_t at = 0;;) {
    const size_t end = text.find('\n', at);
    // Only lines ended by '\n' count: "12\r\n34\r\n5" gives 12 and 34, and the cut-off "5" is
    // dropped.
    if (end == std::string_view::npos) return numbers;
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    int64_t value = 0;
    const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    // An empty line, anything around the digits or a value out of range ends the list.
    if (line.empty() || error != std::errc() || stop != line.data() + line.size()) return numbers;
    numbers.push_back(value);
    at = end + 1;
  }
}

}  // namespace qat

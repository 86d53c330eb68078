#include "platform/file_system.h"

#include <cstdio>

#include "platform/dos_path.h"
#include "platform/process.h"

namespace qat {

std::string FileSystem::home_dir() {
  std::optional<std::string> dir;
  if (std::optional<std::string> home = get_env("QAT_HOME"); home && !home->empty()) {
    dir = full_dos_path(*home);
  } else if (std::optional<std::string> exe_dir = executable_directory()) {
    dir = full_dos_path(*exe_dir);
  }
  if (!dir) return "";
  if (dir->back() != '\\') *dir += '\\';
  return *dir;
}

bool FileSystem::get_file_date_time(std::string_view path, uint16_t* date, uint16_t* time) {
  FindData data;
  if (!stat_entry(path, &data)) return false;
  *date = data.date;
  *time = data.time;
  return true;
}

int FileSystem::get_file_attributes(std::string_view path) {
  FindData data;
  if (!stat_entry(path, &data)) return -1;
  return data.attrib;
}

std::optional<std::string> FileSystem::temporary_beside(std::string_view target,
                                                        std::string_view prefix) {
  const std::optional<std::string> full = full_dos_path(target);
  if (!full) return std::nullopt;
  const PathParts parts = split_path(*full);
  for (int n = 0; n < 10000; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%04d", n);
    std::string candidate = parts.drive + parts.dir + std::string(prefix) + number + ".TMP";
    if (!file_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> unmapped_path_refusal(FileSystem& fs,
                                                 std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) {
    if (!path.empty() && !fs.full_dos_path(path)) {
      return std::string(path) + " lies on no drive of QAT_DRIVES";
    }
  }
  return std::nullopt;
}

}  // namespace qat

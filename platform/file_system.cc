#include "platform/file_system.h"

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

/*
 * Chooses where QATSM.HLP is looked for. qatsm_home_dir() takes FileSystem::home_dir() when
 * QAT_HOME is found or no configuration file is named, else the DOS drive and folder of that file.
 * open_help_file() tries that folder, then the executable's, then a data folder found relative to
 * it, stopping at the first open that succeeds.
 */
#include "manager/messages/help_file_place.h"

#include <filesystem>
#include <optional>

#include "platform/dos_path.h"
#include "platform/process.h"

#ifndef QAT_DATA_DIR_FROM_BIN
#define QAT_DATA_DIR_FROM_BIN "../share/qat"
#endif

namespace qat {

std::string qatsm_home_dir(FileSystem& fs, const std::string& config_path) {
  if (get_env("QAT_HOME") || config_path.empty()) return fs.home_dir();
  const std::optional<std::string> config = fs.full_dos_path(config_path);
  if (!config) return "";
  const PathParts parts = split_path(*config);
  return parts.drive + parts.dir;
}

bool open_help_file(HelpFile& help, FileSystem& fs, const std::string& home_dir) {
  if (!home_dir.empty() && help.open(fs, home_dir + "QATSM.HLP")) return true;
  const std::optional<std::string> exe_dir = executable_directory();
  if (!exe_dir) return false;
  if (help.open(fs, *exe_dir + "/QATSM.HLP")) return true;
  const std::filesystem::path data_dir =
      (std::filesystem::path(*exe_dir) / QAT_DATA_DIR_FROM_BIN).lexically_normal();
  return help.open(fs, (data_dir / "QATSM.HLP").string());
}

}  // namespace qat

/*
 * Gives FileSystem its non-virtual helpers and its default held-folder operations, all built on
 * its virtual methods. A HostFolder records which folder it is, read from its descriptor or else
 * its path. The default hold keeps only the path, so look_in_folder and open_in_folder join the
 * name to that path and go through look_host and open_host. home_dir and unmapped_path_refusal
 * rest on full_dos_path, and the date and attribute getters rest on stat_entry.
 */
#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/dos_path.h"
#include "platform/file_utilities.h"
#include "platform/process.h"

namespace qat {

HostFolder::HostFolder(std::string path, int descriptor)
    : path_(std::move(path)), descriptor_(descriptor) {
  struct stat st;
  // A failed stat leaves device_ and inode_ at 0.
  if ((descriptor_ >= 0 ? fstat(descriptor_, &st) : stat(path_.c_str(), &st)) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

HostFolder::~HostFolder() {
  // Only a descriptor that is held is closed; -1 means the folder is reached by its path.
  if (descriptor_ >= 0) close(descriptor_);
}

std::shared_ptr<const HostFolder> FileSystem::hold_host_folder(const std::string& host_dir) {
  return std::make_shared<const HostFolder>(host_dir, -1);
}

std::optional<FileSystem::LookedFile> FileSystem::look_in_folder(const HostFolder& folder,
                                                                 const std::string& name) {
  return look_host(host_child(folder.path(), name));
}

std::unique_ptr<File> FileSystem::open_in_folder(const HostFolder& folder, const std::string& name,
                                                 Share share) {
  return open_host(host_child(folder.path(), name), "rb", share);
}

std::string FileSystem::home_dir() {
  std::optional<std::string> dir;
  // An empty QAT_HOME counts as unset, so the executable's folder is used instead.
  if (std::optional<std::string> home = get_env("QAT_HOME"); home && !home->empty()) {
    dir = full_dos_path(*home);
  } else if (std::optional<std::string> exe_dir = executable_directory()) {
    dir = full_dos_path(*exe_dir);
  }
  if (!dir) return "";
  // "C:\QAT" becomes "C:\QAT\"; a root such as "C:\" already ends in a backslash and stays as it
  // is.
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

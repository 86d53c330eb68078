#include "platform/testing/scratch_drives.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qat {
namespace {

std::string make_scratch_folder() {
  std::string pattern = std::filesystem::temp_directory_path() / "qat_drives_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  std::filesystem::create_directory(pattern + "/c");
  std::filesystem::create_directory(pattern + "/d");
  return pattern;
}

}  // namespace

ScratchDrives::ScratchDrives(Clock* clock)
    : root_(make_scratch_folder()), fs_(DriveMap::parse(drive_map_text()), root_ + "/c", clock) {}

ScratchDrives::~ScratchDrives() {
  std::error_code ignored;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(root_, ignored);
}

std::string ScratchDrives::drive_map_text() const {
  return "C=" + root_ + "/c;D=" + root_ + "/d";
}

std::string ScratchDrives::host(std::string_view relative) const {
  return root_ + "/" + std::string(relative);
}

void ScratchDrives::write_host(std::string_view relative, std::string_view bytes) const {
  std::ofstream(host(relative), std::ios::binary).write(bytes.data(), bytes.size());
}

std::string ScratchDrives::read_host(std::string_view relative) const {
  std::ifstream in(host(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ScratchDrives::make_host_dir(std::string_view relative) const {
  std::filesystem::create_directories(host(relative));
}

}  // namespace qat

/*
 * Creates the temporary folder behind ScratchDrives and removes it, and gives tests direct host
 * access to the files in it. mkdtemp makes a uniquely named folder with c and d inside it, and the
 * constructor builds a PosixFileSystem whose drive map names those two. The host helpers read and
 * write by paths relative to the folder, without going through the file system. drop_from_memory
 * asks the kernel to drop a file's cached pages, then checks with mincore whether it did.
 */
#include "platform/testing/scratch_drives.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace qat {
namespace {

std::string make_scratch_folder() {
  std::string pattern = std::filesystem::temp_directory_path() / "qat_drives_XXXXXX";
  // mkdtemp fills in the XXXXXX in place, which is why it gets pattern.data() and pattern is
  // returned. A failure throws.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  std::filesystem::create_directory(pattern + "/c");
  std::filesystem::create_directory(pattern + "/d");
  return pattern;
}

}  // namespace

// root_ is declared before fs_, so it is already set when fs_ is built from it.
ScratchDrives::ScratchDrives(Clock* clock)
    : root_(make_scratch_folder()), fs_(DriveMap::parse(drive_map_text()), root_ + "/c", clock) {}

ScratchDrives::~ScratchDrives() {
  std::error_code ignored;
  // Owner permissions are restored first so that a folder a test made read-only can still be
  // removed. Errors are ignored so the destructor does not throw.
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

bool ScratchDrives::drop_from_memory(std::string_view relative) const {
  const int fd = open(host(relative).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // An empty file is rejected here, since mapping zero bytes would fail.
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  // fdatasync writes dirty pages out first, because only clean pages can be dropped.
  const bool dropped = fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  // Whether any page stayed in memory: the hint may be ignored.
  const size_t length = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (map == MAP_FAILED) return false;
  const long page = sysconf(_SC_PAGESIZE);
  // One entry per page, rounded up: 5000 bytes with 4096-byte pages gives 2.
  std::vector<unsigned char> resident((length + page - 1) / page);
  const bool none_resident =
      mincore(map, length, resident.data()) == 0 &&
      std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; });
  munmap(map, length);
  return dropped && none_resident;
}

}  // namespace qat

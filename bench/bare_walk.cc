// qat-bare-walk DIR THREADS [--dos-open]: the floor of an add. Lists a tree in
// the add's walk order (each folder's entries sorted by name, a folder walked
// where it stands among them), then on THREADS threads opens, reads whole and
// CRCs every file, nothing else, with the same CRC and read size as the add.
// With --dos-open each file is opened as the add opens it, through the DOS
// sharing of the platform layer (a look at the file and the locks that deny
// all others), and read through that open. Prints the number of files and the
// sum of their CRCs, so that nothing is left out.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formats/crc32.h"
#include "platform/file.h"

namespace {

void list_tree(const std::string& dir, std::vector<std::string>& files) {
  DIR* handle = opendir(dir.c_str());
  if (!handle) return;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  while (const dirent* entry = readdir(handle)) {
    if (entry->d_name[0] == '.') continue;
    entries.emplace_back(entry->d_name, entry->d_type == DT_DIR);
  }
  closedir(handle);
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, is_dir] : entries) {
    if (is_dir) {
      list_tree(dir + "/" + name, files);
    } else {
      files.push_back(dir + "/" + name);
    }
  }
}

uint32_t dos_open_file_crc(const std::string& path, std::vector<uint8_t>& buffer) {
  const std::unique_ptr<qat::File> file =
      qat::open_host_file(path, "rb", qat::Share::deny_all, qat::NewFileOwner::kProgramUser);
  if (!file) return 0;
  uint32_t crc = 0;
  for (bool whole = true; whole;) {
    const qat::ReadResult got = file->read(buffer.data(), buffer.size());
    crc = qat::crc32_update(crc, buffer.data(), got.bytes());
    whole = got.whole();
  }
  return crc;
}

uint32_t file_crc(const std::string& path, std::vector<uint8_t>& buffer) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint32_t crc = 0;
  for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;) {
    crc = qat::crc32_update(crc, buffer.data(), static_cast<size_t>(got));
  }
  close(fd);
  return crc;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc == 3 || argc == 4 ? std::atoi(argv[2]) : 0;
  const bool dos_open = argc == 4 && std::string(argv[3]) == "--dos-open";
  if (threads < 1 || (argc == 4 && !dos_open)) {
    std::fprintf(stderr, "usage: qat-bare-walk DIR THREADS [--dos-open]\n");
    return 2;
  }
  const auto crc_of = dos_open ? dos_open_file_crc : file_crc;
  std::vector<std::string> files;
  list_tree(argv[1], files);
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> sum{0};
  const auto work = [&] {
    std::vector<uint8_t> buffer(qat::kCrcReadSize);
    uint64_t mine = 0;
    for (size_t i; (i = next.fetch_add(1)) < files.size();) mine += crc_of(files[i], buffer);
    sum += mine;
  };
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  std::printf("%zu files, CRC sum %llu\n", files.size(), static_cast<unsigned long long>(sum));
  return 0;
}

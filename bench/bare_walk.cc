// qat-bare-walk DIR THREADS [--dos-open|--by-size]: the floor of an add. Lists
// a tree in the add's walk order (each folder's entries sorted by name, a
// folder walked where it stands among them), then on THREADS threads opens,
// reads whole and CRCs every file, nothing else, with the same CRC and read
// size as the add. With --dos-open each file is opened as the add opens it,
// through the DOS sharing of the platform layer (a look at the file and the
// locks that deny all others), and read through that open. With --by-size,
// the floor of a duplicate report on plain files: each file is looked at
// for its size alone, and only those whose size another shares are read,
// their first 4 KiB first and the rest only when those equal another's
// (by CRC). Prints the number of files and the sum of their CRCs, so that
// nothing is left out.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

// The CRC of a file's first `most` bytes.
uint32_t head_crc(const std::string& path, std::vector<uint8_t>& buffer, size_t most) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint32_t crc = 0;
  for (ssize_t got; most > 0 && (got = read(fd, buffer.data(), std::min(buffer.size(), most))) > 0;
       most -= static_cast<size_t>(got)) {
    crc = qat::crc32_update(crc, buffer.data(), static_cast<size_t>(got));
  }
  close(fd);
  return crc;
}

uint32_t file_crc(const std::string& path, std::vector<uint8_t>& buffer) {
  return head_crc(path, buffer, SIZE_MAX);
}

// Calls work(i, buffer) for each i below n on `threads` threads.
void side_by_side(int threads, size_t n,
                  const std::function<void(size_t, std::vector<uint8_t>&)>& work) {
  std::atomic<size_t> next{0};
  const auto run = [&] {
    std::vector<uint8_t> buffer(qat::kCrcReadSize);
    for (size_t i; (i = next.fetch_add(1)) < n;) work(i, buffer);
  };
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i) workers.emplace_back(run);
  run();
  for (std::thread& worker : workers) worker.join();
}

// Of the files, those whose key another one shares.
std::vector<size_t> sharing(const std::vector<std::pair<uint64_t, size_t>>& keyed) {
  std::map<uint64_t, int> count;
  for (const auto& [key, file] : keyed) ++count[key];
  std::vector<size_t> shared;
  for (const auto& [key, file] : keyed) {
    if (count[key] > 1) shared.push_back(file);
  }
  return shared;
}

// Looks at every file, reads the heads of those of a shared size, and whole
// those whose heads match another's.
uint64_t by_size(const std::vector<std::string>& files, int threads) {
  constexpr size_t kHead = 4096;
  std::vector<uint64_t> sizes(files.size());
  side_by_side(threads, files.size(), [&](size_t i, std::vector<uint8_t>&) {
    struct stat st;
    if (stat(files[i].c_str(), &st) == 0) sizes[i] = static_cast<uint64_t>(st.st_size);
  });
  std::vector<std::pair<uint64_t, size_t>> by_size;
  for (size_t i = 0; i < files.size(); ++i) by_size.push_back({sizes[i], i});
  const std::vector<size_t> shared = sharing(by_size);
  std::vector<uint64_t> heads(shared.size());
  side_by_side(threads, shared.size(), [&](size_t i, std::vector<uint8_t>& buffer) {
    heads[i] = sizes[shared[i]] << 32 ^ head_crc(files[shared[i]], buffer, kHead);
  });
  std::vector<std::pair<uint64_t, size_t>> by_head;
  for (size_t i = 0; i < shared.size(); ++i) {
    if (sizes[shared[i]] > kHead) by_head.push_back({heads[i], shared[i]});
  }
  const std::vector<size_t> whole = sharing(by_head);
  std::atomic<uint64_t> sum{0};
  side_by_side(threads, whole.size(), [&](size_t i, std::vector<uint8_t>& buffer) {
    sum += file_crc(files[whole[i]], buffer);
  });
  return sum + shared.size();
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc == 3 || argc == 4 ? std::atoi(argv[2]) : 0;
  const std::string mode = argc == 4 ? argv[3] : "";
  const bool dos_open = mode == "--dos-open";
  if (threads < 1 || (argc == 4 && !dos_open && mode != "--by-size")) {
    std::fprintf(stderr, "usage: qat-bare-walk DIR THREADS [--dos-open|--by-size]\n");
    return 2;
  }
  const auto crc_of = dos_open ? dos_open_file_crc : file_crc;
  std::vector<std::string> files;
  list_tree(argv[1], files);
  if (mode == "--by-size") {
    std::printf("%zu files, CRC sum %llu\n", files.size(),
                static_cast<unsigned long long>(by_size(files, threads)));
    return 0;
  }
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

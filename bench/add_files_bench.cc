// qat-add-bench: the file area and the adding run of the -A benchmark
// (bench/add_bench.sh).
//
//   qat-add-bench tree DIR       makes a file area: 20 directories of 1000
//                                files, lower-case names, sizes from 100
//                                bytes to 112 KiB (16 KiB on average), one file in ten a ZIP
//                                archive of three stored members
//   qat-add-bench config CFG DB  writes a configuration for that qatsm run
//
// DOS paths are taken through QAT_DRIVES, which the caller sets.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"
#include "formats/crc32.h"

namespace {

constexpr int kDirectories = 20;
constexpr int kFilesPerDirectory = 1000;
// Sizes spread evenly on a log scale: 16 KiB on average, as a file area of
// small uploads holds them.
constexpr double kSmallest = 100, kLargest = 112 * 1024;
constexpr char kExtensions[][4] = {"txt", "exe", "doc", "dat", "gif", "com", "bin", "lst"};

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A ZIP archive of stored members, as a file area holds them.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  constexpr uint16_t kDate = (2001 - 1980) << 9 | 6 << 5 | 10;
  std::string out, central;
  for (const auto& [name, data] : members) {
    const uint32_t crc = qat::crc32_update(0, data.data(), data.size());
    const uint32_t offset = static_cast<uint32_t>(out.size());
    out += "PK\x03\x04";
    put16(out, 10), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, kDate);
    put32(out, crc), put32(out, data.size()), put32(out, data.size());
    put16(out, name.size()), put16(out, 0);
    out += name + data;
    central += "PK\x01\x02";
    put16(central, 10), put16(central, 10), put16(central, 0), put16(central, 0);
    put16(central, 0), put16(central, kDate);
    put32(central, crc), put32(central, data.size()), put32(central, data.size());
    put16(central, name.size()), put16(central, 0), put16(central, 0), put16(central, 0);
    put16(central, 0), put32(central, 0), put32(central, offset);
    central += name;
  }
  const uint32_t central_offset = static_cast<uint32_t>(out.size());
  out += central + "PK\x05\x06";
  put16(out, 0), put16(out, 0), put16(out, members.size()), put16(out, members.size());
  put32(out, central.size()), put32(out, central_offset), put16(out, 0);
  return out;
}

int make_tree(const std::filesystem::path& root) {
  std::mt19937_64 random(20010610);
  std::uniform_real_distribution<double> log_size(std::log(kSmallest), std::log(kLargest));
  std::string bytes;
  auto fill = [&](size_t size) {
    bytes.resize(size);
    for (size_t i = 0; i < size; i += 8) {
      const uint64_t word = random();
      std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, size - i));
    }
    return bytes;
  };
  for (int d = 0; d < kDirectories; ++d) {
    const auto dir = root / ("area" + std::to_string(d));
    std::filesystem::create_directories(dir);
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      const size_t size = static_cast<size_t>(std::exp(log_size(random)));
      std::string name = "file" + std::to_string(f);
      std::string contents;
      if (f % 10 == 0) {
        name += ".zip";
        contents = stored_zip({{"PROGRAM.EXE", fill(size / 2)},
                               {"README.TXT", fill(size / 4 + 1)},
                               {"FILE_ID.DIZ", "A program\r\n"}});
      } else {
        name += std::string(".") + kExtensions[f % std::size(kExtensions)];
        contents = fill(size);
      }
      std::ofstream(dir / name, std::ios::binary).write(contents.data(), contents.size());
    }
  }
  return 0;
}

// The configuration of the runs: the default archivers, the database and its
// index beside it (its name ending in ".IDX"), no swapping, and no session log.
qat::ConfigRecord bench_config(const char* database) {
  qat::ConfigRecord c{};
  std::memcpy(c.magic, qat::kConfigMagic, sizeof qat::kConfigMagic);
  c.disk_buffer_size = 32768;
  c.swap_mode = 240;
  c.date_separator = '-';
  c.time_separator = ':';
  std::snprintf(c.dup_database, sizeof c.dup_database, "%s", database);
  const std::string_view name(database);
  std::snprintf(c.dup_index, sizeof c.dup_index, "%.*s.IDX",
                static_cast<int>(name.substr(0, name.rfind('.')).size()), database);
  std::snprintf(c.archive_work_dir, sizeof c.archive_work_dir, "C:\\");
  static constexpr const char* kArchivers[][2] = {
      {"ARJ", "ARJ x -y @ARC@"}, {"LZH", "UNAR -q -f -D @ARC@"}, {"ZIP", "UNZIP -o -qq @ARC@"}};
  c.archiver_count = std::size(kArchivers);
  for (int i = 0; i < c.archiver_count; ++i) {
    std::snprintf(c.archiver_ext[i], sizeof c.archiver_ext[i], "%s", kArchivers[i][0]);
    std::snprintf(c.archiver_unpack[i], sizeof c.archiver_unpack[i], "%s", kArchivers[i][1]);
    c.archiver_known[i] = 1;
  }
  return c;
}

int write_config(const char* path, const char* database) {
  const qat::ConfigRecord c = bench_config(database);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&c), sizeof c);
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "tree") == 0) return make_tree(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "config") == 0) return write_config(argv[2], argv[3]);
  std::fprintf(stderr, "usage: qat-add-bench tree DIR | config CFG DATABASE\n");
  return 2;
}

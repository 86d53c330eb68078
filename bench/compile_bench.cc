// compile_bench [RECORDS]: compiles a duplication database of RECORDS records
// (default 3,000,000; one in ten a copy of an earlier record) through
// compile_database, the way a -S batch run does, and does the same work the
// ideal way in memory (read all, sort, unique, write, index) in the same run.
// The ideal puts its database and index on the disk as the compile puts its
// work files there, so that both pay for the same syncs.
// Prints both times, their ratio (goal: at most 2), the compile's time per
// n log2 n records (the same figure at every size: the time grows as n log n)
// and the peak memory of the compile, which the disk sort's profile bounds
// whatever the database size. scripts/bench.sh runs it at 6, 10 and 30
// million records, each in a process of its own so that each peak is its own.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "manager/dupdb/compile.h"
#include "manager/dupdb/dup_index.h"
#include "manager/session/working_buffers.h"
#include "platform/file.h"
#include "platform/posix_file_system.h"

namespace {

namespace fs = std::filesystem;
using qat::DupRecord;
using Clock = std::chrono::steady_clock;

constexpr char kInput[] = "C:\\INPUT.DB";
constexpr char kDatabase[] = "C:\\DATABASE.DB";
constexpr char kIndex[] = "C:\\DATABASE.IDX";
constexpr char kIdealDatabase[] = "C:\\IDEAL.DB";
constexpr char kIdealIndex[] = "C:\\IDEAL.IDX";

// Writes the unsorted database a block at a time, so that generating it
// leaves the process's peak memory low.
void write_input(qat::FileSystem& fs, size_t count) {
  auto out = fs.open(kInput, "wb");
  out->write(qat::kDupMagic, qat::kDupMagicSize);
  std::mt19937 random(1);
  std::vector<DupRecord> block;
  std::vector<DupRecord> kept;  // a sample of earlier records to copy
  for (size_t i = 0; i < count; ++i) {
    DupRecord r;
    if (i % 10 == 9 && !kept.empty()) {
      r = kept[random() % kept.size()];
    } else {
      r = {static_cast<uint32_t>(random()), static_cast<int32_t>(random() % 4000000),
           static_cast<uint16_t>(((15 + random() % 30) << 9) | ((1 + random() % 12) << 5))};
      if (kept.size() < 100000) kept.push_back(r);
    }
    block.push_back(r);
    if (block.size() == 65536 || i + 1 == count) {
      out->write(block.data(), block.size() * sizeof(DupRecord));
      block.clear();
    }
  }
}

// Starts the peak anew where Linux lets a process do so, so that the
// compile's peak is not the input generator's; false elsewhere.
bool reset_peak_rss() {
  std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr) return false;
  const bool reset = std::fputs("5", clear) >= 0;
  return std::fclose(clear) == 0 && reset;
}

// The peak resident memory since the start or the last reset, in KB.
long peak_rss_kb() {
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    }
    std::fclose(status);
    if (kb >= 0) return kb;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same result in memory: every record read at once, sorted, made unique,
// written, indexed.
void ideal_compile(qat::FileSystem& fs) {
  auto in = fs.open(kDatabase, "rb", qat::Share::deny_write);
  std::vector<DupRecord> records((in->size() - qat::kDupMagicSize) / sizeof(DupRecord));
  in->seek(qat::kDupMagicSize, SEEK_SET);
  if (!in->read(records.data(), records.size() * sizeof(DupRecord)).whole()) std::abort();
  in.reset();
  const auto key = [](const DupRecord& r) { return std::pair<uint32_t, int32_t>(+r.crc, +r.size); };
  std::sort(records.begin(), records.end(),
            [&](const DupRecord& a, const DupRecord& b) { return key(a) < key(b); });
  records.erase(
      std::unique(records.begin(), records.end(),
                  [&](const DupRecord& a, const DupRecord& b) { return key(a) == key(b); }),
      records.end());
  auto out = fs.open(kIdealDatabase, "wb", qat::Share::deny_all);
  out->write(qat::kDupMagic, qat::kDupMagicSize);
  out->write(records.data(), records.size() * sizeof(DupRecord));
  out->sync();
  out.reset();
  std::vector<uint32_t> table(qat::bucket_count(false));
  qat::fill_bucket_table(records, false, table);
  qat::IndexSums sums;
  sums.compiled_length = static_cast<uint32_t>(qat::kDupMagicSize + records.size() * 10);
  sums.database_crc = qat::crc32_update(qat::crc32_update(0, qat::kDupMagic, 4), records.data(),
                                        records.size() * sizeof(DupRecord));
  auto index = fs.open(kIdealIndex, "wb", qat::Share::deny_all);
  qat::write_index(*index, false, table, sums);
}

// The configuration of a -S batch run on drive C: (the folder given).
qat::ConfigRecord batch_config() {
  qat::ConfigRecord config{};
  config.disk_buffer_size = 32768;
  config.dup_records_per_read = 1024;
  std::strcpy(config.dup_database, kDatabase);
  std::strcpy(config.dup_index, kIndex);
  return config;
}

std::string read_file(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::FILE* in = std::fopen(path.c_str(), "rb");
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
  std::fclose(in);
  bytes.resize(got);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3000000;
  const fs::path root = fs::temp_directory_path() / "qat_compile_bench";
  fs::remove_all(root);
  fs::create_directories(root);
  qat::PosixFileSystem file_system(qat::DriveMap::parse("C=" + root.string()), root.string());

  write_input(file_system, count);
  const qat::ConfigRecord config = batch_config();
  qat::WorkingBuffers buffers;
  if (!buffers.allocate(config.disk_buffer_size).ok()) return 1;
  qat::PlainReporter reporter(file_system.clock());
  const qat::HelpFile help;
  qat::PlainProgress progress(file_system, help);
  const qat::EngineContext op{file_system, config, reporter, progress, help};

  fs::copy_file(root / "INPUT.DB", root / "DATABASE.DB");
  const long rss_before = peak_rss_kb();
  const bool rss_reset = reset_peak_rss();
  auto start = Clock::now();
  const qat::CompileResult result = qat::compile_database(op, buffers, qat::CompileJob());
  const double compile_seconds = seconds_since(start);
  const long rss_compile = peak_rss_kb();
  if (!result.ok()) {
    std::fprintf(stderr, "compile_database failed: %d/%d (%s)\n", result.status.code(),
                 static_cast<int>(result.outcome), result.status.what().c_str());
    return 1;
  }

  fs::rename(root / "DATABASE.DB", root / "COMPILED.DB");
  fs::copy_file(root / "INPUT.DB", root / "DATABASE.DB");
  start = Clock::now();
  ideal_compile(file_system);
  const double ideal_seconds = seconds_since(start);

  const bool same = read_file(root / "COMPILED.DB") == read_file(root / "IDEAL.DB") &&
                    read_file(root / "DATABASE.IDX") == read_file(root / "IDEAL.IDX");
  std::printf("records:                 %zu (one in ten a copy)\n", count);
  std::printf("compile_database:        %.3f s\n", compile_seconds);
  std::printf("in-memory ideal:         %.3f s\n", ideal_seconds);
  std::printf("ratio:                   %.2f (goal: at most 2)\n", compile_seconds / ideal_seconds);
  std::printf("per n log2 n:            %.2f ns\n",
              compile_seconds * 1e9 / (static_cast<double>(count) * std::log2(count)));
  std::printf("compile peak RSS:        %ld KB (%s: %ld KB; database %ld KB)\n", rss_compile,
              rss_reset ? "peak before the compile" : "including the peak before it", rss_before,
              static_cast<long>(fs::file_size(root / "INPUT.DB") / 1024));
  std::printf("same records and index:  %s\n", same ? "yes" : "NO");
  fs::remove_all(root);
  return same ? 0 : 1;
}

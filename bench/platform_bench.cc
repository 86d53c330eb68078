// Resolving DOS paths in a directory of 20,000 lower-case names: exact
// matches, case-insensitive matches and misses, against a walk of the
// directory per lookup (what resolution without a cache of names costs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix_file_system.h"

namespace {

constexpr int kNames = 20000;

// Lays out <tmp>/qat_platform_bench/files with kNames files once.
const std::filesystem::path& bench_drive() {
  static const std::filesystem::path root = [] {
    auto dir = std::filesystem::temp_directory_path() / "qat_platform_bench";
    std::filesystem::create_directories(dir / "files");
    for (int i = 0; i < kNames; ++i) {
      auto file = dir / "files" / ("file" + std::to_string(i) + ".zip");
      if (!std::filesystem::exists(file)) std::ofstream(file) << 'x';
    }
    return dir;
  }();
  return root;
}

void lookups(benchmark::State& state, const std::string& prefix, const std::string& suffix) {
  qat::PosixFileSystem fs(qat::DriveMap::parse("C=" + bench_drive().string()), "");
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fs.host_path(prefix + std::to_string(i) + suffix));
    i = (i + 7919) % kNames;
  }
}

void BM_ExactName(benchmark::State& state) {
  lookups(state, "C:\\files\\file", ".zip");
}
void BM_OtherCase(benchmark::State& state) {
  lookups(state, "C:\\FILES\\FILE", ".ZIP");
}
void BM_Miss(benchmark::State& state) {
  lookups(state, "C:\\FILES\\NEW", ".ZIP");
}

// The peer: compare every name of the directory on each lookup.
void BM_WalkPerLookup(benchmark::State& state) {
  auto dir = bench_drive() / "files";
  int i = 0;
  for (auto _ : state) {
    std::string wanted = "NEW" + std::to_string(i) + ".ZIP";
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      found |= name.size() == wanted.size() &&
               std::equal(name.begin(), name.end(), wanted.begin(),
                          [](char a, char b) { return std::toupper(a) == std::toupper(b); });
    }
    benchmark::DoNotOptimize(found);
    i = (i + 7919) % kNames;
  }
}

BENCHMARK(BM_ExactName);
BENCHMARK(BM_OtherCase);
BENCHMARK(BM_Miss);
BENCHMARK(BM_WalkPerLookup)->Unit(benchmark::kMillisecond);

}  // namespace

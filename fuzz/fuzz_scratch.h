// A scratch directory for a fuzz target, mapped as drive C: and made current,
// where each input is written as files before the reader under test runs.
#ifndef QAT_FUZZ_FUZZ_SCRATCH_H_
#define QAT_FUZZ_FUZZ_SCRATCH_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "platform/dos_path.h"
#include "platform/process.h"

namespace qat {

inline const std::string& fuzz_scratch_dir() {
  static const std::string dir = [] {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("qat_fuzz_" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    fs::current_path(dir);
    set_env("QAT_DRIVES", "C=" + dir.string());
    reset_drive_map();
    return dir.string();
  }();
  return dir;
}

// Writes bytes as a file of the scratch directory; returns its host path.
inline std::string write_fuzz_file(std::string_view name, const uint8_t* data, size_t size) {
  std::string path = fuzz_scratch_dir() + "/" + std::string(name);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
  return path;
}

}  // namespace qat

#endif  // QAT_FUZZ_FUZZ_SCRATCH_H_

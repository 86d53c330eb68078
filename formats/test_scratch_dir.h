// A fresh host directory for a test, mapped as drive C: (QAT_DRIVES) so that
// both DOS paths ("C:\DATA.DB") and host paths reach it. Removed at the end.
#ifndef QAT_FORMATS_TEST_SCRATCH_DIR_H_
#define QAT_FORMATS_TEST_SCRATCH_DIR_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"
#include "platform/process.h"

namespace qat {

class TestScratchDir {
 public:
  TestScratchDir() {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("qat_test_" + std::to_string(random()));
    std::filesystem::create_directories(root_);
    set_env("QAT_DRIVES", "C=" + root_.string());
    reset_drive_map();
  }
  ~TestScratchDir() {
    std::error_code ignored;
    // A test may have made the drive current; leave it before removing it.
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  TestScratchDir(const TestScratchDir&) = delete;
  TestScratchDir& operator=(const TestScratchDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Host path of a name in the directory.
  std::string host(std::string_view name) const { return (root_ / name).string(); }

  void write(std::string_view name, std::string_view bytes) const {
    std::ofstream(root_ / name, std::ios::binary).write(bytes.data(), bytes.size());
  }
  std::string read(std::string_view name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool exists(std::string_view name) const { return std::filesystem::exists(root_ / name); }

 private:
  std::filesystem::path root_;
};

}  // namespace qat

#endif  // QAT_FORMATS_TEST_SCRATCH_DIR_H_

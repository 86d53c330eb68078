// Test fixture: a fresh temporary folder mapped as drives C: and D:
// (QAT_DRIVES="C=<tmp>/c;D=<tmp>/d"), with the host's current directory in
// C:\. Everything is removed and the environment restored afterwards.
#ifndef QAT_PLATFORM_TEMP_DRIVES_H_
#define QAT_PLATFORM_TEMP_DRIVES_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos_path.h"

namespace qat {

class TempDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = std::filesystem::current_path();
    if (const char* drives = std::getenv("QAT_DRIVES")) saved_drives_ = drives;
    std::string pattern = (std::filesystem::temp_directory_path() / "qat_platform_XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directory(root_ + "/c");
    std::filesystem::create_directory(root_ + "/d");
    setenv("QAT_DRIVES", ("C=" + root_ + "/c;D=" + root_ + "/d").c_str(), 1);
    std::filesystem::current_path(root_ + "/c");
    reset_drive_map();
  }

  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    if (saved_drives_.empty()) {
      unsetenv("QAT_DRIVES");
    } else {
      setenv("QAT_DRIVES", saved_drives_.c_str(), 1);
    }
    reset_drive_map();
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  // Host path of a name relative to the temporary folder ("c/files/a.txt").
  std::string host(const std::string& relative) const { return root_ + "/" + relative; }

  void write_host(const std::string& relative, const std::string& bytes) const {
    std::ofstream out(host(relative), std::ios::binary);
    out << bytes;
  }

  std::string read_host(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void make_host_dir(const std::string& relative) const {
    std::filesystem::create_directories(host(relative));
  }

  std::string root_;

 private:
  std::filesystem::path saved_cwd_;
  std::string saved_drives_;
};

}  // namespace qat

#endif  // QAT_PLATFORM_TEMP_DRIVES_H_

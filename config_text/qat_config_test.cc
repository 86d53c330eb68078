#include "config_text/qat_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/config_record.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

class QatConfigTest : public ::testing::Test, public ScratchDrives {
 protected:
  // The exit code; what went to standard error in *err.
  int run(FileSystem& on, std::vector<std::string> args, std::string* err) {
    args.insert(args.begin(), "qat-config");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    ::testing::internal::CaptureStderr();
    const int code = run_qat_config(on, static_cast<int>(argv.size()), argv.data());
    *err = ::testing::internal::GetCapturedStderr();
    return code;
  }
};

// A disk that fills while the new version is written: the sysop is told
// why, and the file and its folder are as they were.
TEST_F(QatConfigTest, AFullDiskSaysWhyAndLeavesTheFile) {
  ConfigRecord c{};
  std::memcpy(c.magic, kConfigMagic, sizeof kConfigMagic);
  const std::string original(reinterpret_cast<const char*>(&c), sizeof c);
  write_host("c/QAT.CFG", original);
  write_host("c/EDIT.TOML", "[configuration]\nlog_file = 'C:\\NEW.LOG'\n");
  FaultyFileSystem faulty(fs());
  faulty.fill_disk_after(100);
  std::string err;
  EXPECT_EQ(run(faulty, {"import", "C:\\QAT.CFG", "C:\\EDIT.TOML"}, &err), kConfigCantWrite);
  EXPECT_NE(err.find("(No space left on device); 'C:\\QAT.CFG' is unchanged\n"), std::string::npos)
      << err;
  EXPECT_EQ(read_host("c/QAT.CFG"), original);
  EXPECT_FALSE(fs().file_exists("C:\\$QAT0000.TMP"));
}

}  // namespace
}  // namespace qat

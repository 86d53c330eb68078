#include "config_text/qat_config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config_text/qat_config_test_fixture.h"
#include "formats/config_record.h"
#include "manager/session/run_settings.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_system_wrapper.h"
#include "platform/testing/faulty_file_system.h"

namespace qat {
namespace {

// Opens of C:\QAT.CFG for writing fail with `error`, as on a read-only
// mount (EROFS) or for another user's file (EACCES); opens for reading pass.
class UnwritableFileSystem : public FileSystemWrapper {
 public:
  UnwritableFileSystem(FileSystem& fs, int error) : FileSystemWrapper(fs), error_(error) {}
  std::unique_ptr<File> open(std::string_view path, const char* mode, Share share) override {
    if (path == "C:\\QAT.CFG" &&
        std::string_view(mode).find_first_of("wa+") != std::string_view::npos) {
      errno = error_;
      return nullptr;
    }
    return FileSystemWrapper::open(path, mode, share);
  }

 private:
  int error_;
};

// A configuration that can be read but not replaced is 3, "cannot be
// replaced", not 2; one another program holds cannot be read.
TEST_F(QatConfigTest, AnUnreplaceableConfigurationIsNotAnUnreadableOne) {
  struct Case {
    int error;
    int exit_code;
    const char* says;
  } cases[] = {
      {EROFS, kConfigCantWrite,
       "qat-config: can't replace 'C:\\QAT.CFG' (Read-only file system); it is unchanged\n"},
      {EACCES, kConfigCantWrite,
       "qat-config: can't replace 'C:\\QAT.CFG' (Permission denied); it is unchanged\n"},
      {kSharingViolation, kConfigCantRead,
       "qat-config: can't open 'C:\\QAT.CFG' (held by another program)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    UnwritableFileSystem unwritable(fs(), c.error);
    std::string err;
    EXPECT_EQ(run(unwritable, {"import", "C:\\QAT.CFG", "C:\\EDIT.TOML"}, &err), c.exit_code);
    EXPECT_EQ(err, c.says);
    EXPECT_EQ(read_host("c/QAT.CFG"), original_);
  }
}

// An import waits for a qatsm run that holds the site (its session log in
// the archive work directory), as a batch run waits, and gives up after
// QAT_RUN_WAIT seconds; the site is let go afterwards.
TEST_F(QatConfigTest, ImportWaitsForARunOnTheSite) {
  std::unique_ptr<File> run_holds = fs().open("C:\\WORK\\$QATSM.LOG", "w+t", Share::deny_all);
  ASSERT_TRUE(run_holds);
  RunSettings settings;
  settings.run_wait_seconds = 5;
  std::string err;
  EXPECT_EQ(run(fs(), {"import", "C:\\QAT.CFG", "C:\\EDIT.TOML"}, &err, settings), kConfigSiteBusy);
  EXPECT_EQ(err,
            "qat-config: a qatsm run works on this site (it holds 'C:\\WORK\\$QATSM.LOG'): "
            "waiting up to 5 s for it to end\n"
            "qat-config: a qatsm run still works on this site after 5 s; 'C:\\QAT.CFG' is "
            "unchanged\n");
  EXPECT_EQ(read_host("c/QAT.CFG"), original_);

  // The run ends while the import waits.
  run_holds.reset();
  FaultyFileSystem faulty(fs());
  faulty.fail_opens("C:\\WORK\\$QATSM.LOG", kSharingViolation, 3);
  EXPECT_EQ(run(faulty, {"import", "C:\\QAT.CFG", "C:\\EDIT.TOML"}, &err), kConfigDone) << err;
  EXPECT_NE(read_host("c/QAT.CFG").find("C:\\NEW.LOG"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(host("c/WORK/$QATSM.LOG")));
}

// A disk that fills while the new version is written: the sysop is told
// why, and the file and its folder are as they were.
TEST_F(QatConfigTest, AFullDiskSaysWhyAndLeavesTheFile) {
  const std::string& original = original_;
  FaultyFileSystem faulty(fs());
  faulty.fill_disk_after(100);
  std::string err;
  EXPECT_EQ(run(faulty, {"import", "C:\\QAT.CFG", "C:\\EDIT.TOML"}, &err), kConfigCantWrite);
  EXPECT_NE(err.find("(No space left on device); 'C:\\QAT.CFG' is unchanged\n"), std::string::npos)
      << err;
  EXPECT_EQ(read_host("c/QAT.CFG"), original);
  EXPECT_FALSE(fs().file_exists("C:\\$QAT0000.TMP"));
}

// A read that fails part of the way through the configuration or the text
// is no end of the file: the run says which file and why, and leaves it.
TEST_F(QatConfigTest, AFailedReadSaysWhyAndLeavesTheFile) {
  const std::string with_directories = original_ + std::string(2 * sizeof(UploadDirRecord), 'D');
  write_host("c/QAT.CFG", with_directories);
  const int64_t size = static_cast<int64_t>(with_directories.size());
  const int64_t second_directory = sizeof(ConfigRecord) + sizeof(UploadDirRecord) + 3;
  struct Case {
    const char* command;
    int64_t failing_byte;  // counted over every read of the run
    const char* said;
  };
  const Case cases[] = {
      {"export", 100, "qat-config: can't read 'C:\\QAT.CFG' (Input/output error)\n"},
      {"export", second_directory, "qat-config: can't read 'C:\\QAT.CFG' (Input/output error)\n"},
      {"import", second_directory, "qat-config: can't read 'C:\\QAT.CFG' (Input/output error)\n"},
      // The second read is the one under the hold.
      {"import", size + second_directory,
       "qat-config: can't read 'C:\\QAT.CFG' (Input/output error)\n"},
      // A read that asks more than is left fails, also the one that finds the end.
      {"import", 2 * size + static_cast<int64_t>(sizeof(UploadDirRecord)) + 5,
       "qat-config: can't read 'C:\\EDIT.TOML' (Input/output error)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.failing_byte));
    FaultyFileSystem faulty(fs());
    faulty.fail_reads_after(c.failing_byte);
    std::vector<std::string> args = {c.command, "C:\\QAT.CFG"};
    if (args[0] == "import") args.push_back("C:\\EDIT.TOML");
    std::string err;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(faulty, args, &err), kConfigCantRead);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, c.said);
    EXPECT_EQ(read_host("c/QAT.CFG"), with_directories);
  }
}

}  // namespace
}  // namespace qat

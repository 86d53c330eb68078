/*
 * Runs check_configuration on scratch drives that hold a few host files, and expects its exact
 * lines in field order.
 */
#include "config_text/config_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "manager/config/upload_directories.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

class ConfigChecksTest : public ::testing::Test, public ScratchDrives {};

// What exists passes; what is missing or out of bounds is named, in the
// order of the fields.
TEST_F(ConfigChecksTest, NameWhatTheFormsWouldReport) {
  make_host_dir("c/UP");
  make_host_dir("c/WORK");
  write_host("c/UP.LST", "");
  write_host("c/PRIV.LST", "");
  // The record is zeroed, so data_work_dir is empty and the only line about it is "must not be
  // empty".
  ConfigRecord c{};
  // Below the lower bound of 8192.
  c.disk_buffer_size = 4096;
  std::strcpy(c.archive_work_dir, "C:\\WORK\\");
  std::strcpy(c.privileged_user_list, "C:\\PRIV.LST");
  std::strcpy(c.privileged_file_list, "C:\\NOPE.LST");
  UploadDirRecord good = new_upload_directory();
  std::strcpy(good.source_dir, "C:\\UP\\");
  std::strcpy(good.source_list, "C:\\UP.LST");
  std::strcpy(good.dest_dir, "%TEMP%");  // the processor's business
  // This directory has no source list, and its failure subdirectory repeats its missing source
  // one. That gives both missing-subdirectory lines and the overlap line.
  UploadDirRecord bad = new_upload_directory();
  std::strcpy(bad.source_dir, "C:\\GONE\\");
  std::strcpy(bad.fail_dir, "C:\\GONE\\");
  std::strcpy(bad.fail_list, "C:\\FAIL.LST");
  // Above the 100 percent limit.
  bad.total_dup_limit = 120;
  EXPECT_EQ(check_configuration(fs(), c, std::vector{good, bad}),
            (std::vector<std::string>{
                "data_work_dir: must not be empty",
                "disk_buffer_size: should be 8192 to 16384",
                "privileged_file_list: no such file 'C:\\NOPE.LST'",
                "directory 2: no source subdirectory 'C:\\GONE\\'",
                "directory 2: no source list file",
                "directory 2: no failure subdirectory 'C:\\GONE\\'",
                "directory 2: no failure list file 'C:\\FAIL.LST'",
                "directory 2: the source subdirectory is the failure one",
                "directory 2: total duplication limit above 100%",
            }));
}

}  // namespace
}  // namespace qat

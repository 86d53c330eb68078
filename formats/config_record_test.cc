/*
 * Checks that ConfigRecord and UploadDirRecord are exact memory images of their files. Chosen
 * fields are set in zeroed records and looked for at fixed byte offsets in a copy of their memory,
 * upload_dir_count is checked against file sizes, and a random image is written and read back
 * unchanged through the scratch drives.
 */
#include "formats/config_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

// Copies a record's memory into sizeof record bytes, so any padding or reordering would show in
// the offsets the tests check.
template <typename Record>
std::vector<uint8_t> bytes_of(const Record& record) {
  std::vector<uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

TEST(ConfigRecordTest, FieldsLieAtTheirBytes) {
  ConfigRecord config{};
  // 16384 is 0x4000, stored low byte first, so bytes 9 and 10 read 0x00, 0x40.
  config.disk_buffer_size = 16384;
  // Each extension takes four bytes, NUL included, so the second entry starts at 1314.
  std::memcpy(config.archiver_ext[0], "ZIP", 4);
  std::memcpy(config.archiver_ext[1], "LZH", 4);
  config.normal_mode_max_size = 0x00080000;
  // Bytes 4005 and 4006 hold -2 in two's complement, low byte first: 0xFE, 0xFF.
  config.default_age_limit = -2;
  const auto bytes = bytes_of(config);

  EXPECT_EQ(bytes[9], 0x00);
  EXPECT_EQ(bytes[10], 0x40);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1310, bytes.begin() + 1318),
            (std::vector<uint8_t>{'Z', 'I', 'P', 0, 'L', 'Z', 'H', 0}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4176, bytes.begin() + 4180),
            (std::vector<uint8_t>{0x00, 0x00, 0x08, 0x00}));
  EXPECT_EQ(bytes[4005], 0xFE);
  EXPECT_EQ(bytes[4006], 0xFF);
}

TEST(ConfigRecordTest, ArrayEntriesFollowEachOther) {
  ConfigRecord config{};
  std::strcpy(config.tester_command[9], "SCAN @FILE@");
  config.tester_run_time[9] = 3;
  const auto bytes = bytes_of(config);
  // tester_command entries are 61 bytes from 455, so entry 9 starts at 1004; run times are 2 bytes
  // from 1065, so entry 9 is at 1083.
  EXPECT_EQ(std::memcmp(&bytes[455 + 61 * 9], "SCAN @FILE@", 12), 0);
  EXPECT_EQ(bytes[1065 + 2 * 9], 3);
}

TEST(UploadDirRecordTest, ConferenceNoneIsFFFF) {
  UploadDirRecord dir{};
  dir.conference = -1;
  dir.total_dup_limit = 55;
  const auto bytes = bytes_of(dir);
  EXPECT_EQ(bytes[192], 0xFF);
  EXPECT_EQ(bytes[193], 0xFF);
  EXPECT_EQ(bytes[186], 55);
  EXPECT_EQ(bytes[187], 0);
}

TEST(ConfigRecordTest, UploadDirCountFromFileSize) {
  EXPECT_EQ(upload_dir_count(0), 0);
  EXPECT_EQ(upload_dir_count(4695), 0);
  EXPECT_EQ(upload_dir_count(4696), 0);
  EXPECT_EQ(upload_dir_count(4696 + 205), 0);
  EXPECT_EQ(upload_dir_count(4696 + 206), 1);
  EXPECT_EQ(upload_dir_count(4696 + 3 * 206 + 100), 3);
  // A partial entry does not count, and the count stops at 250: 300 whole entries after the 4696
  // bytes still give 250.
  EXPECT_EQ(upload_dir_count(4696 + 206 * 300), 250);
}

// Every byte, reserved ranges included, survives a write and a read through a
// file: the records hold no padding and no translation happens.
TEST(ConfigRecordTest, FileRoundTripIsByteEqual) {
  ScratchDrives drives;
  const std::string path = "C:\\CONFIG.CFG";

  // A fixed seed gives the same image on each run.
  std::mt19937 random(7);
  std::vector<uint8_t> image(kConfigRecordSize + 2 * kUploadDirRecordSize);
  for (auto& byte : image) byte = static_cast<uint8_t>(random());
  ConfigRecord config;
  UploadDirRecord dirs[2];
  std::memcpy(&config, image.data(), sizeof config);
  std::memcpy(dirs, image.data() + sizeof config, sizeof dirs);

  {
    auto file = drives.fs().open(path, "wb", Share::deny_all);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->write(&config, sizeof config), sizeof config);
    ASSERT_EQ(file->write(dirs, sizeof dirs), sizeof dirs);
  }
  ConfigRecord config_read;
  UploadDirRecord dirs_read[2];
  {
    auto file = drives.fs().open(path, "rb", Share::deny_write);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), static_cast<int64_t>(image.size()));
    ASSERT_TRUE(file->read(&config_read, sizeof config_read).whole());
    ASSERT_TRUE(file->read(dirs_read, sizeof dirs_read).whole());
  }
  EXPECT_EQ(bytes_of(config_read), bytes_of(config));
  EXPECT_EQ(std::memcmp(dirs_read, dirs, sizeof dirs), 0);
  // The host file under c/ holds exactly the image, with no bytes added or changed.
  EXPECT_EQ(drives.read_host("c/CONFIG.CFG"), std::string(image.begin(), image.end()));
}

}  // namespace
}  // namespace qat

/*
 * Tests the layout readers and writer against files built in memory. file_of lays out a
 * ConfigRecord and numbered directories, and sources reads them back through
 * read_upload_directories, keeping each source_dir. FaultyFileSystem fails reads or fills the disk
 * at chosen byte counts.
 */
#include "manager/config/upload_directories.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

constexpr char kPath[] = "C:\\QAT.CFG";

// Each directory differs by its source text and conference, and one reserved byte is set, so
// comparisons also cover bytes no form shows.
UploadDirRecord directory(int number) {
  UploadDirRecord r{};
  std::snprintf(r.source_dir, sizeof r.source_dir, "C:\\UP%d\\", number);
  r.conference = static_cast<int16_t>(number);
  r.reserved[11] = 0x5A;
  return r;
}

std::string bytes_of(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

class UploadDirectoriesTest : public ::testing::Test, public ScratchDrives {
 protected:
  // A non-zero magic byte gives the memcmp against the read record something to catch.
  UploadDirectoriesTest() { config_.magic[0] = 'C'; }

  std::string file_of(int directories, const std::string& tail = "") {
    std::string bytes = bytes_of(&config_, sizeof config_);
    for (int i = 1; i <= directories; ++i) {
      const UploadDirRecord r = directory(i);
      bytes += bytes_of(&r, sizeof r);
    }
    return bytes + tail;
  }

  std::vector<std::string> sources(FileSystem& on, bool* read) {
    std::vector<UploadDirRecord> directories;
    *read = read_upload_directories(*on.open(kPath, "rb", Share::deny_write), &directories);
    std::vector<std::string> names;
    for (const UploadDirRecord& r : directories) names.emplace_back(field_text(r.source_dir));
    return names;
  }

  ConfigRecord config_{};
};

TEST_F(UploadDirectoriesTest, ReadsEveryWholeRecordAfterTheConfigRecord) {
  const struct {
    const char* name;
    std::string bytes;
    size_t count;
  } cases[] = {
      {"shorter than the record", std::string(100, 'x'), 0},
      {"the record alone", file_of(0), 0},
      {"a part record at the end", file_of(2, std::string(100, 'x')), 2},
      {"more than 250", file_of(252), 252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_host("c/QAT.CFG", c.bytes);
    bool read = false;
    const std::vector<std::string> names = sources(fs(), &read);
    EXPECT_TRUE(read);
    ASSERT_EQ(names.size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(names.back(), "C:\\UP" + std::to_string(c.count) + "\\");
    }
  }
}

TEST_F(UploadDirectoriesTest, TextsThatFillTheirFieldsEndInANul) {
  UploadDirRecord full;
  // With every byte 'A', each text comes back one byte short of its field, while the numbers keep
  // their raw bytes.
  std::memset(&full, 'A', sizeof full);
  write_host("c/QAT.CFG", file_of(0) + bytes_of(&full, sizeof full));
  std::vector<UploadDirRecord> directories;
  ASSERT_TRUE(read_upload_directories(*fs().open(kPath, "rb", Share::deny_write), &directories));
  ASSERT_EQ(directories.size(), 1u);
  const UploadDirRecord& r = directories[0];
  for (const char* field :
       {r.source_dir, r.source_list, r.dest_dir, r.dest_list, r.fail_dir, r.fail_list}) {
    EXPECT_EQ(std::string(field), std::string(30, 'A'));
  }
  EXPECT_EQ(r.total_dup_limit, 0x4141);  // numbers as they stand
  EXPECT_EQ(r.reserved[11], 'A');
}

TEST_F(UploadDirectoriesTest, AFailedReadIsNoShortList) {
  write_host("c/QAT.CFG", file_of(3));
  FaultyFileSystem faulty(fs());
  // read_upload_directories seeks past the ConfigRecord, so the bytes counted start at the first
  // directory, and the failure lands ten bytes into the second.
  faulty.fail_reads_after(sizeof(UploadDirRecord) + 10);  // in the second record
  bool read = true;
  sources(faulty, &read);
  EXPECT_FALSE(read);
}

TEST_F(UploadDirectoriesTest, TheConfigRecordAsItStands) {
  ConfigRecord record;
  write_host("c/QAT.CFG", file_of(1));
  auto file = fs().open(kPath, "rb", Share::deny_write);
  std::vector<UploadDirRecord> directories;
  ASSERT_TRUE(read_upload_directories(*file, &directories));
  // The directory read left the file at its end, so read_config_record must seek back by itself.
  ASSERT_TRUE(
      read_config_record(*file, &record).whole());  // from the start, wherever the file stood
  EXPECT_EQ(std::memcmp(&record, &config_, sizeof record), 0);

  // Dropping the first byte makes the file one byte shorter than the record, which reads as
  // at_end.
  write_host("c/QAT.CFG", file_of(0).substr(1));
  EXPECT_TRUE(read_config_record(*fs().open(kPath, "rb", Share::deny_write), &record).at_end());
}

TEST_F(UploadDirectoriesTest, WritesTheRecordThenTheDirectoriesInOrder) {
  const std::vector<UploadDirRecord> directories = {directory(1), directory(2), directory(3)};
  ASSERT_TRUE(write_configuration_file(*fs().open(kPath, "wb", Share::deny_all), config_,
                                       directories));
  EXPECT_EQ(read_host("c/QAT.CFG"), file_of(3));

  // The three cases give no room at all, room for the record alone, and room ending partway into
  // the directories; each short write must make the call return false.
  for (int64_t room : {int64_t{0}, int64_t{kConfigRecordSize}, int64_t{kConfigRecordSize} + 300}) {
    SCOPED_TRACE(room);
    FaultyFileSystem faulty(fs());
    faulty.fill_disk_after(room);
    EXPECT_FALSE(write_configuration_file(*faulty.open(kPath, "wb", Share::deny_all), config_,
                                          directories));
  }
}

}  // namespace
}  // namespace qat

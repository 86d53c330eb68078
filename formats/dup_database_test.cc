#include "formats/dup_database.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qat {
namespace {

TEST(DupDatabaseTest, RecordBytes) {
  const DupRecord record = {0x11223344, -2, 0x1E60};
  unsigned char bytes[kDupRecordSize];
  std::memcpy(bytes, &record, sizeof bytes);
  const unsigned char expected[] = {0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xFF, 0xFF, 0x60, 0x1E};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
}

TEST(DupDatabaseTest, IndexLayouts) {
  EXPECT_EQ(bucket_count(false), 256);
  EXPECT_EQ(bucket_count(true), 2048);
  EXPECT_EQ(index_layout(false).validation_offset, 1028);
  EXPECT_EQ(index_layout(true).validation_offset, 8196);
  EXPECT_EQ(index_layout(false).index_size, 1040);
  EXPECT_EQ(index_layout(true).index_size, 8208);
  EXPECT_EQ(bucket_of(0xCBF43926, false), 0xCBu);
  EXPECT_EQ(bucket_of(0xCBF43926, true), 0xCBF43926u >> 21);
  EXPECT_EQ(bucket_of(0x00FFFFFF, false), 0u);
  EXPECT_EQ(bucket_of(0x001FFFFF, true), 0u);
  EXPECT_EQ(bucket_of(0x00200000, true), 1u);
}

TEST(DupDatabaseTest, SizeRule) {
  struct Case {
    int32_t db_size, index_size;
    bool high_perf;
    int result;
    const char* problem;
    long argument;
  };
  const char* kFile = "Database file qvalid failed (%ld)";
  const char* kIndex = "Database index qvalid failed (%ld)";
  const Case cases[] = {
      {0, 0, false, 0, nullptr, 0},       {4, 0, false, 0, nullptr, 0},
      {14, 0, true, 0, nullptr, 0},       {5, 0, false, -1, kFile, 5},
      {13, 0, false, -1, kFile, 3},       {15, 1040, false, -1, kFile, 5},
      {4, 1040, false, 0, nullptr, 0},    {4, 8208, true, 0, nullptr, 0},
      {0, 1040, false, 0, nullptr, 0},    {4, 1040, true, -1, kIndex, -7152},
      {4, 8208, false, -1, kIndex, 7184}, {1004, 1041, false, -1, kIndex, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.db_size << " " << c.index_size << " " << c.high_perf);
    const SizeCheck check = check_database_sizes(c.db_size, c.index_size, c.high_perf);
    EXPECT_EQ(check.result, c.result);
    if (c.problem) {
      EXPECT_STREQ(check.problem, c.problem);
    } else {
      EXPECT_EQ(check.problem, nullptr);
    }
    EXPECT_EQ(check.argument, c.argument);
  }
}

}  // namespace
}  // namespace qat

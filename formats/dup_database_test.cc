/*
 * Checks the byte layout of DupRecord and of the two index layouts, the size rules with the texts
 * and values they report, and read_index over well-formed, shortened, lengthened and misread index
 * files. index_bytes builds each index in memory before it is written to the scratch drives.
 * crc_of and words_at take the expected words and CRCs back from those same bytes, so each case
 * checks read_index against the file's contents.
 */
#include "formats/dup_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

TEST(DupDatabaseTest, RecordBytes) {
  const DupRecord record = {0x11223344, -2, 0x1E60};
  unsigned char bytes[kDupRecordSize];
  std::memcpy(bytes, &record, sizeof bytes);
  // Little-endian: -2 is FE FF FF FF, and the date 0x1E60 is 60 1E.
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
  // The normal index shifts by 24, so 0xCBF43926 falls in bucket 0xCB; the high-performance one
  // shifts by 21, so bucket 1 starts at 0x00200000.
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
  // Expected arguments: 1040 - 4 * 2048 = -7152 and 8208 - 4 * 256 = 7184; with db_size 15 the
  // database fails first, so the index is not looked at.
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

// An index of n buckets whose table entry b is 4 + 10b, followed by its
// validation words (compiled length, its own CRC, a database CRC).
std::string index_bytes(int buckets, uint32_t compiled_length, uint32_t database_crc) {
  std::string bytes = "DB02";
  // Appends each word as its four in-memory bytes, which is little-endian.
  auto put = [&](uint32_t word) { bytes.append(reinterpret_cast<const char*>(&word), 4); };
  for (int b = 0; b < buckets; ++b) put(4 + 10 * b);
  put(compiled_length);
  // Here bytes holds the magic, the table and the compiled length: the 8 + 4N bytes that the index
  // CRC covers.
  put(crc32_update(0, bytes.data(), bytes.size()));
  put(database_crc);
  return bytes;
}

uint32_t crc_of(const std::string& bytes, size_t count) {
  return crc32_update(0, bytes.data(), std::min(count, bytes.size()));
}

ValidationWords words_at(const std::string& bytes, size_t offset) {
  ValidationWords words;
  // Copies only the bytes the string has past offset and leaves zeros for the rest; callers pass
  // an offset below the size.
  std::memcpy(&words, bytes.data() + offset, std::min(sizeof words, bytes.size() - offset));
  return words;
}

// The test compares ValidationWords field by field with this.
bool operator==(const ValidationWords& a, const ValidationWords& b) {
  return a.compiled_length == b.compiled_length && a.index_crc == b.index_crc &&
         a.database_crc == b.database_crc;
}

// Each file is read both ways of the layout: what is found where, and the two
// index CRCs, against values taken from the bytes themselves.
TEST(DupDatabaseTest, ReadIndexFindsTableWordsAndCrcs) {
  const std::string normal = index_bytes(256, 5004, 0xDEADBEEF);
  const std::string high = index_bytes(2048, 74, 0x12345678);
  using R = IndexContents::Result;
  struct Case {
    const char* what;
    std::string bytes;
    bool high_perf;
    R result;
    bool has_magic;
  };
  // The 8208-byte high index read as normal holds all 1040 normal bytes, so kRead; the 1040-byte
  // normal index read as high ends before 8196, so kNoTable. A wrong magic still gives kRead: the
  // result depends on length alone, and has_magic reports the magic.
  const Case cases[] = {
      {"normal", normal, false, R::kRead, true},
      {"high performance", high, true, R::kRead, true},
      {"high performance read as normal", high, false, R::kRead, true},
      {"normal read as high performance", normal, true, R::kNoTable, true},
      {"normal with bytes after it", normal + "0123456789", false, R::kRead, true},
      {"normal without its last word", normal.substr(0, 1036), false, R::kNoValidation, true},
      {"ends in the validation data", normal.substr(0, 1030), false, R::kNoValidation, true},
      {"ends in the table", normal.substr(0, 500), false, R::kNoTable, true},
      {"magic only", "DB02", false, R::kNoTable, true},
      {"eight bytes", "DB02abcd", false, R::kNoTable, true},
      {"cut magic", "DB0", false, R::kNoTable, false},
      {"empty", "", false, R::kNoTable, false},
      {"other magic", "DB01" + normal.substr(4), false, R::kRead, false},
  };
  ScratchDrives drives;
  for (const Case& c : cases) {
    drives.write_host("c/DATABASE.IDX", c.bytes);
    auto index = drives.fs().open("C:\\DATABASE.IDX", "rb", Share::deny_write);
    ASSERT_NE(index, nullptr);
    const IndexLayout& layout = index_layout(c.high_perf);
    std::vector<uint32_t> table(static_cast<size_t>(layout.buckets), 0xFFFFFFFF);
    // With a 300-byte buffer, the length CRC of a file longer than its layout, such as the one
    // with bytes after it, takes several reads.
    std::vector<uint8_t> buffer(300);
    const IndexContents found = read_index(*index, c.high_perf, table, buffer);
    EXPECT_EQ(found.result, c.result) << c.what;
    EXPECT_EQ(found.has_magic, c.has_magic) << c.what;
    EXPECT_EQ(found.length, static_cast<int64_t>(c.bytes.size())) << c.what;
    if (c.result == R::kRead) {
      // Bucket 1 holds 4 + 10 * 1 = 14, as index_bytes wrote it.
      EXPECT_EQ(table[1], 14u) << c.what;
      EXPECT_EQ(table.back(), 4u + 10u * (table.size() - 1)) << c.what;
    }
    const size_t offset = static_cast<size_t>(layout.validation_offset);
    EXPECT_TRUE(found.laid_out ==
                (c.bytes.size() > offset ? words_at(c.bytes, offset) : ValidationWords{}))
        << c.what;
    EXPECT_TRUE(found.last ==
                (c.bytes.size() >= 12 ? words_at(c.bytes, c.bytes.size() - 12) : ValidationWords{}))
        << c.what;
    EXPECT_EQ(found.laid_out_crc, crc_of(c.bytes, static_cast<size_t>(layout.index_crc_span)))
        << c.what;
    // As file_crc32 counts: a count of 0 (an 8-byte file), or one that wraps
    // below 0, is the whole file.
    const size_t length_count = c.bytes.size() > 8 ? c.bytes.size() - 8 : c.bytes.size();
    EXPECT_EQ(found.length_crc, crc_of(c.bytes, length_count)) << c.what;
  }
  // A well-formed index reads the same words and CRC both ways.
  drives.write_host("c/DATABASE.IDX", normal);
  auto index = drives.fs().open("C:\\DATABASE.IDX", "rb", Share::deny_write);
  // An empty table and buffer work here: the 1040-byte index needs only its first 1032 bytes for
  // the length CRC, and the head read holds them.
  const IndexContents found = read_index(*index, false, {}, {});
  EXPECT_TRUE(found.laid_out == found.last);
  EXPECT_EQ(found.laid_out.index_crc, found.laid_out_crc);
  // In a well-formed index, the last twelve bytes are the laid-out words and 8 + 4N is the length
  // less 8, so the two CRCs agree.
  EXPECT_EQ(found.laid_out_crc, found.length_crc);
}

TEST(DupDatabaseTest, ReadIndexTellsOfAReadError) {
  ScratchDrives drives;
  FaultyFileSystem faulty(drives.fs());
  const std::string high = index_bytes(2048, 74, 0x12345678);
  // Two copies make a 16416-byte file, longer than the 8208-byte layout, so the length CRC must
  // read past the head.
  drives.write_host("c/DATABASE.IDX", high + high);
  // In the laid-out part, and in the rest that only the length's CRC reads.
  for (int64_t readable : {500, 9000}) {
    faulty.fail_reads_after(readable);
    auto index = faulty.open("C:\\DATABASE.IDX", "rb", Share::deny_write);
    ASSERT_NE(index, nullptr);
    std::vector<uint8_t> buffer(1024);
    EXPECT_EQ(read_index(*index, true, {}, buffer).result, IndexContents::kUnreadable) << readable;
  }
}

}  // namespace
}  // namespace qat

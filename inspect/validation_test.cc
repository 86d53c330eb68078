#include "inspect/validation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "formats/crc32.h"
#include "inspect/test_database.h"
#include "platform/file.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

const std::vector<DupRecord> kRecords = {
    {0xCBF43926, 9, 0x1E60}, {0x00000001, 100, 0x1E60}, {0xFFFFFFFF, 5, 0x2000},
    {0xCB000000, 7, 0x1E60}, {0xCBF43926, 8, 0x1E60},   {0x80000000, 1, 0x1E60},
};

class ValidationTest : public ::testing::Test, public ScratchDrives {
 protected:
  void write(const TestDatabase& files) {
    write_host("c/DATABASE.DB", files.db);
    write_host("c/DATABASE.IDX", files.index);
  }
  Validation validate(bool high_perf) {
    return validate_database(fs(), "C:\\DATABASE.DB", "C:\\DATABASE.IDX", high_perf, buffer_);
  }

  std::vector<char> buffer_ = std::vector<char>(4096);
};

TEST_F(ValidationTest, CompiledDatabasePassesWithItsOwnKindOfIndex) {
  for (bool high_perf : {false, true}) {
    const TestDatabase files = build_test_database(kRecords, high_perf);
    write(files);
    const Validation v = validate(high_perf);
    EXPECT_EQ(v.status, ValidationStatus::checked);
    EXPECT_TRUE(v.passed);
    EXPECT_EQ(v.compiled_length, 4u + 10 * kRecords.size());
    EXPECT_EQ(v.computed_db_crc, crc32_update(0, files.db.data(), files.db.size()));
    EXPECT_EQ(v.stored_db_crc, v.computed_db_crc);
    EXPECT_EQ(v.stored_index_crc, v.computed_index_crc);
    EXPECT_EQ(files.index.size(), high_perf ? 8208u : 1040u);
  }
}

TEST_F(ValidationTest, EmptyDatabaseAndAppendedRecordsPass) {
  TestDatabase files = build_test_database({}, false);
  EXPECT_EQ(files.db.size(), 4u);
  files.db.append(std::string(30, '\x5A'));  // three records added after the compile
  write(files);
  const Validation v = validate(false);
  EXPECT_TRUE(v.passed);
  EXPECT_EQ(v.compiled_length, 4u);
}

// A compile that puts a new pair in place while the check reads the old one:
// the check fails as it must for the index and database it read, and says
// that the files were replaced, so that the pair is read again; also where
// the new files got the inode numbers of the old ones.
TEST_F(ValidationTest, APairReplacedDuringTheCheckIsMarkedForAnotherRead) {
  const TestDatabase old_pair = build_test_database(kRecords, false);
  std::vector<DupRecord> more = kRecords;
  more.push_back({0x12345678, 3, 0x1E60});
  const TestDatabase new_pair = build_test_database(more, false);
  FaultyFileSystem reused(fs());
  reused.reuse_inode_numbers();
  for (FileSystem* files : std::initializer_list<FileSystem*>{&fs(), &reused}) {
    SCOPED_TRACE(files == &reused ? "inode numbers reused" : "inode numbers new");
    write(old_pair);
    bool replaced = false;
    const CheckOpener open = [&](std::string_view path) {
      if (path == "C:\\DATABASE.DB" && !replaced) {
        // Between the index and the database, as a compile renames them.
        write_host("c/NEW.DB", new_pair.db);
        write_host("c/NEW.IDX", new_pair.index);
        std::filesystem::rename(host("c/NEW.DB"), host("c/DATABASE.DB"));
        std::filesystem::rename(host("c/NEW.IDX"), host("c/DATABASE.IDX"));
        replaced = true;
      }
      return files->open(path, "rb", Share::deny_all);
    };
    Validation v = validate_database(open, "C:\\DATABASE.DB", "C:\\DATABASE.IDX", false, buffer_);
    EXPECT_FALSE(v.passed);
    EXPECT_TRUE(v.replaced);
    v = validate_database(open, "C:\\DATABASE.DB", "C:\\DATABASE.IDX", false, buffer_);
    EXPECT_TRUE(v.passed);
    EXPECT_FALSE(v.replaced);
    // A pair that fails on its own is not marked.
    write_host("c/DATABASE.DB", old_pair.db);
    v = validate_database(*files, "C:\\DATABASE.DB", "C:\\DATABASE.IDX", false, buffer_);
    EXPECT_FALSE(v.passed);
    EXPECT_FALSE(v.replaced);
  }
}

TEST_F(ValidationTest, AlteredFilesFail) {
  const TestDatabase good = build_test_database(kRecords, false);
  struct Case {
    const char* what;
    size_t db_byte;     // flipped in the database, or npos
    size_t index_byte;  // flipped in the index, or npos
  };
  const size_t none = std::string::npos;
  const Case cases[] = {
      {"record", 20, none},      {"bucket", none, 100},        {"compiled length", none, 1028},
      {"index CRC", none, 1032}, {"database CRC", none, 1036},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase files = good;
    if (c.db_byte != none) files.db[c.db_byte] ^= 1;
    if (c.index_byte != none) files.index[c.index_byte] ^= 1;
    write(files);
    const Validation v = validate(false);
    EXPECT_EQ(v.status, ValidationStatus::checked);
    EXPECT_FALSE(v.passed);
  }
}

TEST_F(ValidationTest, ShortOrForeignIndex) {
  const TestDatabase good = build_test_database(kRecords, false);
  write(good);
  // A normal index read as high performance: no validation data at 8196.
  Validation v = validate(true);
  EXPECT_EQ(v.status, ValidationStatus::checked);
  EXPECT_FALSE(v.passed);
  EXPECT_EQ(v.compiled_length, 0u);

  write_host("c/DATABASE.IDX", good.index.substr(0, 1035));
  EXPECT_FALSE(validate(false).passed);
  write_host("c/DATABASE.IDX", "DB02");
  EXPECT_FALSE(validate(false).passed);
  write_host("c/DATABASE.IDX", "DB0");
  EXPECT_EQ(validate(false).status, ValidationStatus::index_bad_magic);
  write_host("c/DATABASE.IDX", "DB01" + good.index.substr(4));
  EXPECT_EQ(validate(false).status, ValidationStatus::index_bad_magic);
  write_host("c/DATABASE.IDX", "");
  EXPECT_EQ(validate(false).status, ValidationStatus::index_bad_magic);
}

TEST_F(ValidationTest, FileMissingOrHeldGivesNoVerdict) {
  const TestDatabase good = build_test_database(kRecords, false);
  write_host("c/DATABASE.DB", good.db);
  EXPECT_EQ(validate(false).status, ValidationStatus::index_not_opened);
  write_host("c/DATABASE.IDX", good.index);
  {
    auto held = fs().open("C:\\DATABASE.IDX", "rb", Share::deny_all);
    ASSERT_TRUE(held);
    EXPECT_EQ(validate(false).status, ValidationStatus::index_not_opened);
  }
  // An index whose read fails is no index of another kind: the check says why.
  {
    FaultyFileSystem faulty(fs());
    faulty.fail_reads_after(0);
    const Validation v =
        validate_database(faulty, "C:\\DATABASE.DB", "C:\\DATABASE.IDX", false, buffer_);
    EXPECT_EQ(v.status, ValidationStatus::index_unreadable);
    EXPECT_EQ(v.open_error, EIO);
  }
  // A database that cannot be read gives no verdict, and says why.
  auto held = fs().open("C:\\DATABASE.DB", "rb", Share::deny_all);
  ASSERT_TRUE(held);
  const Validation v = validate(false);
  EXPECT_EQ(v.status, ValidationStatus::database_not_opened);
  EXPECT_EQ(v.open_error, kSharingViolation);
  EXPECT_FALSE(v.passed);
}

}  // namespace
}  // namespace qat

#include "manager/dupdb/repair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/dup_test_fixture.h"
#include "platform/testing/faulty_file_system.h"

namespace qat {
namespace {

class RepairTest : public DupTest {
 protected:
  // Compiles the records into the database and its index.
  void compile_records(const std::vector<DupRecord>& records) {
    write_database(records);
    std::filesystem::remove(host(kIndex));
    compile_ok();
    session_.session_log.reset();
    open_session_log();
  }
  // Overwrites the crc of a database record in place.
  void overwrite_crc(size_t position, uint32_t crc) {
    std::string db = database();
    std::memcpy(db.data() + kDupMagicSize + position * kDupRecordSize, &crc, sizeof crc);
    write_host(kDatabase, db);
  }
  std::string log_line(long retained, long total) {
    return "   Duplication database repair successful..." + std::to_string(retained) + " of " +
           std::to_string(total) + " retained\n";
  }
};

const std::vector<DupRecord> kRecords = {{0x01000000, 1, 0}, {0x05000001, 1, 0}, {0x05000002, 2, 0},
                                         {0x05000003, 3, 0}, {0x05000004, 4, 0}, {0x05000005, 5, 0},
                                         {0x09000000, 9, 0}, {0x09000001, 9, 0}, {0xC8000000, 7, 0},
                                         {0xFF000000, 8, 0}};

TEST_F(RepairTest, DamagedRecordEndsItsBucketAndTheRestSurvives) {
  compile_records(kRecords);
  const std::string old_index = index();
  overwrite_crc(3, 0x09000000);  // the third record of bucket 5 now claims bucket 9
  const std::string damaged = database();

  EXPECT_TRUE(repair().ok());
  EXPECT_EQ(ui_->active(), nullptr);  // the repair and its compile closed their windows
  std::vector<DupRecord> kept = kRecords;
  kept.erase(kept.begin() + 3, kept.begin() + 6);
  EXPECT_EQ(database(), compiled(kept).db);
  EXPECT_EQ(index(), compiled(kept).index);
  EXPECT_EQ(read_host("c/QAT/QATREP.DB"), damaged);
  EXPECT_EQ(read_host("c/QAT/QATREP.IDX"), old_index);
  EXPECT_NE(log_text().find(log_line(7, 10)), std::string::npos);
  EXPECT_NE(log_text().find("   Duplication database compilation successful\n"), std::string::npos);
  EXPECT_FALSE(exists("c/QAT/$QATREP.WRK"));

  // The backups stay, and while they do a further repair changes nothing.
  const std::string repaired = database();
  EXPECT_FALSE(repair().ok());
  EXPECT_EQ(problems().back(), error_line("Can't rename the database files (repair)"));
  EXPECT_EQ(database(), repaired);
  EXPECT_EQ(read_host("c/QAT/QATREP.DB"), damaged);
}

// Database and index kept elsewhere behind links: the links stay and lead
// to the repaired database and its new index; the backups are copies.
TEST_F(RepairTest, LinkedFilesStayLinked) {
  compile_records(kRecords);
  const std::string old_index = index();
  overwrite_crc(3, 0x09000000);
  const std::string damaged = database();
  const std::string real = root() + "/real";
  std::filesystem::create_directories(real);
  for (const char* name : {"DATABASE.DB", "DATABASE.IDX"}) {
    std::filesystem::rename(host(std::string("c/QAT/") + name), real + "/" + name);
    std::filesystem::create_symlink(real + "/" + name, host(std::string("c/QAT/") + name));
  }
  EXPECT_TRUE(repair().ok()) << log_text();
  std::vector<DupRecord> kept = kRecords;
  kept.erase(kept.begin() + 3, kept.begin() + 6);
  EXPECT_TRUE(std::filesystem::is_symlink(host(kDatabase)));
  EXPECT_TRUE(std::filesystem::is_symlink(host(kIndex)));
  EXPECT_EQ(database(), compiled(kept).db);
  EXPECT_EQ(index(), compiled(kept).index);
  EXPECT_EQ(read_host("c/QAT/QATREP.DB"), damaged);
  EXPECT_EQ(read_host("c/QAT/QATREP.IDX"), old_index);
  EXPECT_FALSE(std::filesystem::is_symlink(host("c/QAT/QATREP.IDX")));
}

TEST_F(RepairTest, AppendedRecordsSurviveOnlyWhenTheyContinueTheLastBucket) {
  compile_records(kRecords);
  const std::vector<DupRecord> appended = {{0xFF000009, 1, 0}, {0x03000000, 1, 0}};
  write_host(kDatabase, database() + record_bytes(appended));
  EXPECT_TRUE(repair().ok());
  std::vector<DupRecord> kept = kRecords;
  kept.push_back(appended[0]);
  EXPECT_EQ(database(), compiled(kept).db);
  EXPECT_NE(log_text().find(log_line(11, 12)), std::string::npos);
}

// The board reads the index at any moment: a repair renames its new index
// over the old one, never deleting it first. Whichever operation fails, an
// index is there, unless the new index itself could not be put in place
// (said): the old one does not fit the new database, and goes, as a compile
// does it. The compile that follows makes the pair fit again.
TEST_F(RepairTest, TheIndexIsNeverMissing) {
  FaultyFileSystem faulty(fs());
  int64_t failures = 0;
  const int64_t operations = faulty.sweep([&] {
    std::filesystem::remove(host("c/QAT/QATREP.DB"));
    std::filesystem::remove(host("c/QAT/QATREP.IDX"));
    compile_records(kRecords);
    overwrite_crc(3, 0x09000000);
    (void)repair(&faulty);
    if (faulty.operation_failed()) ++failures;
    if (exists(kIndex)) return;
    std::string said;
    for (const std::string& problem : problems()) said += problem + "\n";
    EXPECT_NE(said.find("the new C:\\QAT\\DATABASE.IDX"), std::string::npos)
        << "operation " << failures << ":\n"
        << said;
  });
  EXPECT_GT(operations, 0);
  EXPECT_GT(failures, 10);
  EXPECT_TRUE(compile().ok()) << log_text();
}

TEST_F(RepairTest, UnsoundIndexStopsBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> problems;
  } cases[] = {
      {"no index",
       [this] { std::filesystem::remove(host(kIndex)); },
       {error_line("Can't open a duplication database file (idx/repair)"),
        error_line("Can't open 'C:\\QAT\\DATABASE.IDX' (No such file or directory)")}},
      {"index CRC",
       [this] {
         std::string idx = index();
         idx[40] ^= 1;
         write_host(kIndex, idx);
       },
       {error_line("Duplication database index validation failed")}},
      {"short index",
       [this] { write_host(kIndex, index().substr(0, 600)); },
       {error_line("Error reading database index file")}},
      {"index of the other kind",
       [this] {
         set_high_perf(true);
         compile_records(kRecords);
         set_high_perf(false);
       },
       {error_line("Duplication database index validation failed")}},
      {"no database",
       [this] { std::filesystem::remove(host(kDatabase)); },
       {error_line("Can't rename the database files (repair)")}},
      {"backup left",
       [this] { write_host("c/QAT/QATREP.IDX", "old"); },
       {error_line("Can't rename the database files (repair)")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(host("c/QAT/QATREP.IDX"));
    compile_records(kRecords);
    c.prepare();
    const std::string db = exists(kDatabase) ? database() : "";
    const std::string idx = exists(kIndex) ? index() : "";
    EXPECT_FALSE(repair().ok());
    EXPECT_EQ(ui_->active(), nullptr);
    EXPECT_EQ(problems(), c.problems);
    if (!db.empty()) {
      EXPECT_EQ(database(), db);
    }
    if (!idx.empty()) {
      EXPECT_EQ(index(), idx);
    }
    EXPECT_FALSE(exists("c/QAT/QATREP.DB"));
    EXPECT_FALSE(exists("c/QAT/$QATREP.WRK"));
  }
}

}  // namespace
}  // namespace qat

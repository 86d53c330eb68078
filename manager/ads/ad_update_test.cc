/*
 * Tests update_ad_database through the AdUpdateTest fixture, which keeps the disk as host files
 * and collects the problem, progress and log text. Written databases are read back by the format
 * alone. Refusals, the record limit, disk faults and a database held open elsewhere must each
 * leave the old bytes and no work file.
 */
#include "manager/ads/ad_update.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "manager/ads/ad_database.h"
#include "manager/ads/ad_test_fixture.h"
#include "platform/testing/faulty_file_system.h"

namespace qat {
namespace {

// Reads a database by the format alone and checks what every database must
// be: the tag, whole records in strictly ascending order, the trailer.
std::vector<AdRecord> checked_records(const std::string& bytes) {
  // The layout read here is a 4-byte tag, then 6-byte records (a 4-byte CRC, then a little-endian
  // 16-bit size), then 4 bytes holding the CRC of everything before them. Two records make 4 + 12
  // + 4 = 20 bytes.
  std::vector<AdRecord> records;
  EXPECT_GE(bytes.size(), 8u);
  // Below 8 bytes the size arithmetic further down would wrap, so the function returns early once
  // the failure is recorded.
  if (bytes.size() < 8) return records;
  EXPECT_EQ(bytes.substr(0, 4), "AD03");
  EXPECT_EQ((bytes.size() - 8) % 6, 0u);
  const std::string body = bytes.substr(0, bytes.size() - 4);
  EXPECT_EQ(le32(zlib_crc(body)), bytes.substr(bytes.size() - 4));
  // body leaves out the trailer, so the loop never reads it as a record. The strict order check is
  // what catches a duplicate record.
  for (size_t at = 4; at + 6 <= body.size(); at += 6) {
    AdRecord r;
    std::memcpy(&r.crc, body.data() + at, 4);
    r.size = static_cast<uint16_t>(static_cast<uint8_t>(body[at + 4]) |
                                   static_cast<uint8_t>(body[at + 5]) << 8);
    if (!records.empty()) {
      const AdRecord& p = records.back();
      EXPECT_TRUE(p.crc < r.crc || (p.crc == r.crc && p.size < r.size)) << "order at " << at;
    }
    records.push_back(r);
  }
  return records;
}

AdRecord ad_of(const std::string& contents) {
  return {zlib_crc(contents), static_cast<uint16_t>(contents.size())};
}

std::vector<AdRecord> sorted(std::vector<AdRecord> records) {
  std::sort(records.begin(), records.end());
  return records;
}

// A.TXT at 20 bytes is kept and SMALL.TXT at 19 is skipped, so 20 is the smallest size taken. A
// missing database only warns.
TEST_F(AdUpdateTest, FirstAddCreatesASortedDatabaseAndSkipsSmallSizes) {
  const std::string a(20, 'a'), b(300, 'b'), small(19, 's'), wrapped(65540, 'w');
  write_host("c/ADS/A.TXT", a);
  write_host("c/ADS/B.TXT", b);
  write_host("c/ADS/SMALL.TXT", small);
  write_host("c/ADS/WRAPPED.TXT", wrapped);  // size value 4
  EXPECT_TRUE(add("C:\\ADS\\*.*").ok());
  EXPECT_EQ(checked_records(database()), sorted({ad_of(a), ad_of(b)}));
  EXPECT_EQ(problems(),
            "QATSM WARNING: BBS ad database 'C:\\QAT\\BBSADS.DB' not found: creating it\n"
            "QATSM WARNING: 'SMALL.TXT' skipped: counted as 19 bytes, under 20\n"
            "QATSM WARNING: 'WRAPPED.TXT' skipped: counted as 4 bytes, under 20\n");
  EXPECT_NE(progress().find(" Adding Files to BBS Ads Database \n"), std::string::npos);
  EXPECT_NE(progress().find("\r Processing:  COMPLETE!   \n Compiling updated BBS ads "
                            "database...\n 2 new entries added to BBS ads database...\n"),
            std::string::npos)
      << progress();
  const std::string log_text = log();
  EXPECT_NE(log_text.find("   Added 'C:\\ADS\\*.*' to BBS ads database\n"), std::string::npos);
  EXPECT_NE(log_text.find("   2 new entries added to BBS ads database...\n"), std::string::npos);
  EXPECT_FALSE(work_files_left());
}

// The second add, reached through a relative name, yields a record that is already present. So the
// rebuilt file must equal the earlier bytes exactly.
TEST_F(AdUpdateTest, AddingTheSameFileAgainGainsNothingAndKeepsTheContent) {
  write_host("c/ADS/AD.TXT", std::string(40, 'x'));
  write_host("c/OTHER/ONE.TXT", std::string(50, 'y'));
  ASSERT_TRUE(add("C:\\ADS\\AD.TXT").ok());
  ASSERT_TRUE(add("C:\\OTHER\\ONE.TXT").ok());
  const std::string before = database();
  // A relative target is taken from the current directory.
  ASSERT_TRUE(fs().set_current_directory("C:\\ADS"));
  EXPECT_TRUE(add("AD.TXT").ok());
  EXPECT_EQ(database(), before);
  EXPECT_NE(progress().find(" 0 new entries added"), std::string::npos);
}

TEST_F(AdUpdateTest, MergesBothFormatsKeepingEqualCrcsBySize) {
  write_host(kAdDatabase, database_bytes({{500, 30}, {100, 40}}));
  // AD02: tag, two unused bytes, records; a short last part is no record.
  write_host("c/IN/OLD.DB", "AD02xx" + record_bytes({{300, 25}, {100, 40}, {300, 21}}) + "zz");
  // AD03: its trailer (wrong on purpose) is not a record and not checked.
  write_host("c/IN/NEW.DB", "AD03" + record_bytes({{7, 99}, {500, 30}}) + "TRLR");
  EXPECT_TRUE(merge("C:\\IN\\OLD.DB").ok());
  EXPECT_TRUE(merge("C:\\IN\\NEW.DB").ok());
  // {100, 40} and {500, 30} were already present and appear once. The two CRC-300 records stay
  // distinct and are ordered by size.
  EXPECT_EQ(checked_records(database()),
            (std::vector<AdRecord>{{7, 99}, {100, 40}, {300, 21}, {300, 25}, {500, 30}}));
  EXPECT_EQ(problems(), "");
  EXPECT_NE(progress().find(" Merging 'C:\\IN\\OLD.DB' into 'C:\\QAT\\BBSADS.DB'...\n"),
            std::string::npos);
  // Net gains: 2 of 3, then 1 of 2.
  EXPECT_NE(progress().find(" 2 new entries"), std::string::npos);
  EXPECT_NE(progress().find(" 1 new entries"), std::string::npos);
  EXPECT_NE(log().find("   Merged 'C:\\IN\\NEW.DB' with BBS ads database\n"), std::string::npos);
}

TEST_F(AdUpdateTest, RefusalsLeaveTheDatabaseByteForByte) {
  std::vector<AdRecord> ten;
  for (uint32_t i = 0; i < 10; ++i) ten.push_back({i * 1000, 100});
  std::string damaged = database_bytes(ten);
  // Offset 4 + 6 * 3 + 1 is the second byte of the fourth record's CRC. Flipping one bit there
  // keeps the shape but breaks the trailer.
  damaged[4 + 6 * 3 + 1] ^= 0x20;
  write_host("c/ADS/AD.TXT", std::string(64, 'a'));
  write_host("c/IN/BAD.DB", "XX03" + record_bytes({{1, 30}}));
  // The cut-short case keeps 50 of the 68 bytes; 50 - 8 = 42 is seven whole records, so only the
  // trailer check refuses it. Naming the database as its own source gives one line, where a
  // missing source gives two.
  const struct {
    const char* name;
    std::string database;
    bool adding;
    const char* source;
    AdUpdateResult result;
    const char* problem;
  } cases[] = {
      {"damaged trailer", damaged, true, "C:\\ADS\\*.*", AdUpdateOutcome::kValidationFailed,
       "QATSM ERROR: The BBS ad database is damaged (its check value does not match)\n"},
      {"cut short", database_bytes(ten).substr(0, 50), true, "C:\\ADS\\*.*",
       AdUpdateOutcome::kValidationFailed,
       "QATSM ERROR: The BBS ad database is damaged (its check value does not match)\n"},
      {"wrong tag", "AD02" + database_bytes(ten).substr(4), true, "C:\\ADS\\*.*",
       Status(Status::kBadFormat), "QATSM ERROR: Not a BBS ad database (wrong format tag)\n"},
      {"source with a wrong tag", database_bytes(ten), false, "C:\\IN\\BAD.DB",
       Status(Status::kBadFormat), "QATSM ERROR: Not a BBS ad database (wrong format tag)\n"},
      {"no source", database_bytes(ten), false, "C:\\IN\\NONE.DB", Status(Status::kCannotOpen),
       "QATSM ERROR: Can't open 'C:\\IN\\NONE.DB' (No such file or directory)\n"
       "QATSM ERROR: Can't open the pre-built database 'C:\\IN\\NONE.DB'\n"},
      {"the database itself", database_bytes(ten), false, "C:\\QAT\\BBSADS.DB",
       Status(Status::kCannotOpen),
       "QATSM ERROR: Can't open the pre-built database 'C:\\QAT\\BBSADS.DB'\n"},
      {"no file matches", database_bytes(ten), true, "C:\\ADS\\*.ZIP",
       AdUpdateOutcome::kNothingAdded,
       "QATSM ERROR: No file matches 'C:\\ADS\\*.ZIP'\n"
       "QATSM WARNING: No BBS ad was added\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own database first, and its problem text is compared from the length it
    // had before the call.
    write_host(kAdDatabase, c.database);
    const size_t before = problems().size();
    // An empty span makes the update use a buffer of its own.
    const AdUpdateResult result = update_ad_database(context(), {}, c.source, c.adding);
    EXPECT_EQ(result.status.code(), c.result.status.code());
    EXPECT_EQ(result.outcome, c.result.outcome);
    EXPECT_EQ(problems().substr(before), c.problem);
    EXPECT_EQ(database(), c.database);
    EXPECT_FALSE(work_files_left());
  }
}

// "tiny" is 4 bytes, under 20, so no record is added. The new file is then tag plus trailer, 8
// bytes, and the next update must still accept it.
TEST_F(AdUpdateTest, ANewDatabaseIsWholeEvenWhenNothingWasAdded) {
  write_host("c/ADS/TINY.TXT", "tiny");
  EXPECT_EQ(add("C:\\ADS\\*.*").outcome, AdUpdateOutcome::kNothingAdded);
  EXPECT_EQ(checked_records(database()), std::vector<AdRecord>{});
  EXPECT_EQ(database().size(), 8u);
  // And the next update takes it.
  write_host("c/ADS/REAL.TXT", std::string(25, 'r'));
  EXPECT_TRUE(add("C:\\ADS\\REAL.TXT").ok());
  EXPECT_EQ(checked_records(database()), std::vector<AdRecord>{ad_of(std::string(25, 'r'))});
}

// full holds CRCs 0 through kMaxAdRecords - 2. ONE.DB repeats 1 and 5 and adds 1 << 30, which
// gains exactly one record and reaches the limit. TWO.DB's one new record would pass the limit and
// is refused.
TEST_F(AdUpdateTest, MoreRecordsThanTheProcessorLoadsAreRefused) {
  std::vector<AdRecord> full;
  for (uint32_t i = 0; i < kMaxAdRecords - 1; ++i) full.push_back({i, 20});
  write_host(kAdDatabase, database_bytes(full));
  // Duplicates of what is there do not count against the limit.
  write_host("c/IN/ONE.DB", "AD03" + record_bytes({{1, 20}, {5, 20}, {1u << 30, 20}}));
  EXPECT_TRUE(merge("C:\\IN\\ONE.DB").ok());
  const std::string at_limit = database();
  EXPECT_EQ(checked_records(at_limit).size(), kMaxAdRecords);

  write_host("c/IN/TWO.DB", "AD03" + record_bytes({{(1u << 30) + 1, 20}}));
  EXPECT_EQ(merge("C:\\IN\\TWO.DB").outcome, AdUpdateOutcome::kTooLarge);
  EXPECT_NE(problems().find("QATSM ERROR: More than 10922 BBS ads: the database was left as it "
                            "was\n"),
            std::string::npos);
  EXPECT_EQ(database(), at_limit);
  EXPECT_FALSE(work_files_left());
}

TEST_F(AdUpdateTest, AFailedRewriteLeavesTheOldDatabase) {
  const std::string old = database_bytes({{1, 30}, {2, 30}});
  write_host("c/IN/MORE.DB", "AD03" + record_bytes({{3, 30}, {4, 30}, {5, 30}}));
  // There are three faults: a disk full from the first byte, a disk full after 14 bytes, and a
  // failed rename. Each must end with kCannotWrite and two error lines.
  for (int fault = 0; fault < 3; ++fault) {
    SCOPED_TRACE(fault);
    write_host(kAdDatabase, old);
    FaultyFileSystem faulty(fs());
    std::string why = "Can't write the new C:\\QAT\\BBSADS.DB (No space left on device)";
    if (fault == 0) faulty.fill_disk_after(0);
    if (fault == 1) faulty.fill_disk_after(14);  // tag and some records
    if (fault == 2) {
      faulty.fail_renames(EIO);
      why = "Can't put the new C:\\QAT\\BBSADS.DB in place (Input/output error)";
    }
    const size_t before = problems().size();
    EXPECT_EQ(update_ad_database(context(faulty), {}, "C:\\IN\\MORE.DB", false).status.code(),
              Status::kCannotWrite);
    EXPECT_EQ(problems().substr(before),
              "QATSM ERROR: " + why +
                  "\nQATSM ERROR: Can't write 'C:\\QAT\\BBSADS.DB': left as it was\n");
    EXPECT_EQ(database(), old);
    EXPECT_FALSE(work_files_left());
  }
}

TEST_F(AdUpdateTest, ADatabaseHeldByAnotherProgramIsNotTouched) {
  const std::string old = database_bytes({{1, 30}});
  write_host(kAdDatabase, old);
  write_host("c/ADS/AD.TXT", std::string(64, 'a'));
  // A handle opened with Share::deny_all makes the update's own open fail, so it stops with
  // kCannotOpen.
  auto other = fs().open("C:\\QAT\\BBSADS.DB", "rb", Share::deny_all);
  ASSERT_TRUE(other);
  EXPECT_EQ(add("C:\\ADS\\*.*").status.code(), Status::kCannotOpen);
  EXPECT_NE(problems().find("QATSM ERROR: Can't open the BBS ad database 'C:\\QAT\\BBSADS.DB'\n"),
            std::string::npos);
  other.reset();
  EXPECT_EQ(database(), old);
}

}  // namespace
}  // namespace qat

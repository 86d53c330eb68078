#include "manager/dupdb/import.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/dup_test_fixture.h"
#include "platform/testing/faulty_file_system.h"

namespace qat {
namespace {

using ImportTest = DupTest;

constexpr uint16_t kJune2001 = month_date(2001, 6);  // the fixture's today

TEST(FwkcsRecordTest, FieldsAndMarker) {
  struct Case {
    std::string line;
    bool entry;
    uint32_t crc;
    int32_t size;
  } cases[] = {
      {"1A2B3C4D0000FFFF", true, 0x1A2B3C4D, 65535},
      {"1a2b3c4d0000ffff  FILE.ZIP  some description", true, 0x1A2B3C4D, 65535},
      {std::string(35, 'x') + "cs comment", false, 0, 0},
      {"1A2B3C4D00000010" + std::string(19, ' ') + "c", true, 0x1A2B3C4D, 16},  // too short to mark
      {"  1234  0x00001F", true, 0x1234, 0x1F},         // blanks and "0x" in a field of its own
      {"-1      -10     ", true, 0xFFFFFFFF, -16},      // signs
      {"FFFFFFFF80000000", true, 0xFFFFFFFF, INT_MAX},  // size held to the signed range
      {"ZZZZZZZZ12G45678", true, 0, 0x12},              // no digits, then a stop
      {"", true, 0, 0},
      {"12", true, 0x12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DupRecord record = {};
    ASSERT_EQ(fwkcs_record(c.line, kJune2001, &record), c.entry);
    if (!c.entry) continue;
    EXPECT_EQ(+record.crc, c.crc);
    EXPECT_EQ(+record.size, c.size);
    EXPECT_EQ(+record.date, kJune2001);
  }
}

TEST_F(ImportTest, LinesOfAnyLengthGiveOneEntryEach) {
  const std::string marker_line = std::string(35, ' ') + "cs\r\n";
  std::string text = "00000001000000A1\r\n" + marker_line;
  text += "00000002000000A2" + std::string(300, 'y') + "\r\n";     // longer than 254
  text += "00000003000000A3" + std::string(238, 'z') + "\n";       // exactly 254
  text += "00000004000000A4" + std::string(100000, 'w') + "\r\n";  // very long
  text += "00000005000000A5";                                      // no line end
  write_host("c/FWKCS.TXT", text);
  auto file = fs().open("C:\\FWKCS.TXT", "rt");
  ASSERT_TRUE(file);
  std::vector<DupRecord> records;
  int read_error = 0;
  const long count = read_fwkcs_database(
      *file, kJune2001,
      [&](const DupRecord& r) {
        records.push_back(r);
        return true;
      },
      &read_error);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(read_error, 0);
  ASSERT_EQ(records.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(+records[i].crc, i + 1);
    EXPECT_EQ(+records[i].size, static_cast<int32_t>(0xA1 + i));
  }
}

TEST_F(ImportTest, ImportCreatesTheDatabaseAndAppendsDatedRecords) {
  write_host("c/FWKCS.TXT", "1A2B3C4D0000FFFF FILE.ZIP\r\n" + std::string(35, '-') +
                                "cs header\r\n00000001FFFFFFFF\r\n");
  ASSERT_TRUE(import("C:\\FWKCS.TXT").ok());
  EXPECT_EQ(ui_->active(), nullptr);
  const std::vector<DupRecord> expected = {{0x1A2B3C4D, 65535, kJune2001}, {1, INT_MAX, kJune2001}};
  EXPECT_EQ(database(), database_bytes(expected));
  EXPECT_NE(log_text().find("   Foreign database import successful...2 records imported\n"),
            std::string::npos);

  // A second import doubles the records; the next compile removes the copies.
  ASSERT_TRUE(import("C:\\FWKCS.TXT").ok());
  EXPECT_EQ(database(), database_bytes({expected[0], expected[1], expected[0], expected[1]}));
  compile_ok();
  EXPECT_EQ(database(), compiled(expected).db);
}

// Wherever the disk fills, the database keeps what it held: its magic and
// whole records.
TEST_F(ImportTest, FullDiskKeepsWhatTheDatabaseHeld) {
  std::string text;
  for (int i = 1; i <= 20; ++i) text += "0000000" + std::to_string(i % 10) + "000000A1\r\n";
  write_host("c/FWKCS.TXT", text);
  FaultyFileSystem faulty(fs());
  const std::string one_record = database_bytes({{5, 5, kJune2001}});
  const struct {
    std::string before;
    int room;
    std::string after;
  } cases[] = {
      {one_record, 0, one_record},
      {one_record, 7, one_record},
      {one_record, 195, one_record},
      {"", 0, ""},
      {"", 3, ""},
      {"", 17, "DB02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before.size()) + " bytes, room " + std::to_string(c.room));
    write_host(kDatabase, c.before);
    faulty.fill_disk_after(c.room);
    EXPECT_EQ(import("C:\\FWKCS.TXT", &faulty).code(), Status::kCannotWrite);
    faulty.clear_faults();
    EXPECT_EQ(database(), c.after);
  }
}

// What an earlier compile left beside the database (the old database's
// tail past the size it read, the records its new database could not take)
// goes in before the imported records, and the files go.
TEST_F(ImportTest, RecordsEarlierCompilesLeftGoInFirst) {
  const DupRecord in_database{1, 1, kJune2001}, read{2, 2, kJune2001}, board{3, 3, kJune2001},
      kept{4, 4, kJune2001}, imported{5, 0xA1, kJune2001};
  write_database({in_database});
  write_host("c/QAT/QATOLD.DB", database_bytes({read, board}));
  write_host("c/QAT/QATOLD.SIZ", std::to_string(database_bytes({read}).size()) + "\r\n");
  write_host("c/QAT/QATTAIL.DB", database_bytes({kept}));
  write_host("c/FWKCS.TXT", "00000005000000A1\r\n");
  ASSERT_TRUE(import("C:\\FWKCS.TXT").ok());
  EXPECT_EQ(database(), database_bytes({in_database, board, kept, imported}));
  for (const char* gone : {"c/QAT/QATOLD.DB", "c/QAT/QATOLD.SIZ", "c/QAT/QATTAIL.DB"}) {
    EXPECT_FALSE(std::filesystem::exists(host(gone))) << gone;
  }
  EXPECT_NE(log_text().find("   1 records written to the old database (C:\\QAT\\QATOLD.DB) "
                            "carried into the database\n"),
            std::string::npos);

  // Kept records that cannot be carried stop the import before it writes.
  write_host("c/QAT/QATTAIL.DB", "not a database");
  const std::string before = database();
  EXPECT_EQ(import("C:\\FWKCS.TXT").code(), Status::kCannotOpen);
  EXPECT_EQ(database(), before);
  EXPECT_EQ(read_host("c/QAT/QATTAIL.DB"), "not a database");
}

TEST_F(ImportTest, FailuresAreReported) {
  EXPECT_EQ(import("C:\\NONE.TXT").code(), Status::kNotFound);
  EXPECT_EQ(problems().back(), error_line("Foreign database file 'C:\\NONE.TXT' not found"));

  write_database({});
  auto holder = fs().open("C:\\QAT\\DATABASE.DB", "rb", Share::deny_write);
  ASSERT_TRUE(holder);
  write_host("c/FWKCS.TXT", "00000001000000A1\r\n");
  const Status held = import("C:\\FWKCS.TXT");
  EXPECT_EQ(held.code(), Status::kCannotOpen);
  EXPECT_EQ(held.detail(), kSharingViolation);
  const std::vector<std::string> said = problems();
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[said.size() - 2], error_line("Can't open a duplication database file (import)"));
  EXPECT_EQ(said.back(), error_line("Can't open 'C:\\QAT\\DATABASE.DB' (held by another program)"));
  EXPECT_EQ(database(), "DB02");
  EXPECT_EQ(ui_->active(), nullptr);
}

// What a power cut left of an append at the database's end (part of a
// record, or of the magic, and records of zeros where the size grew over
// blocks never written) is dropped before the records an earlier compile
// kept aside and the imported ones go in; a short file of another kind is
// no database and takes none.
TEST_F(ImportTest, ATornEndIsDroppedAndAFileOfAnotherKindTakesNothing) {
  const DupRecord in_database{1, 1, kJune2001}, kept{4, 4, kJune2001}, imported{5, 0xA1, kJune2001};
  const std::string whole = database_bytes({in_database});
  write_host("c/FWKCS.TXT", "00000005000000A1\r\n");
  const struct {
    const char* what;
    std::string before;
    bool kept_aside;
    Status::Code result;
    std::string after;
  } cases[] = {
      {"part of a record", whole + "xyz", false, Status::kOk,
       database_bytes({in_database, imported})},
      {"part of the magic", "DB0", false, Status::kOk, database_bytes({imported})},
      {"records of zeros, then part of one", whole + std::string(20, '\0') + "xy", false,
       Status::kOk, database_bytes({in_database, imported})},
      {"records of zeros only", "DB02" + std::string(30, '\0'), false, Status::kOk,
       database_bytes({imported})},
      {"a record of zeros that another follows", database_bytes({in_database, {}, kept}), false,
       Status::kOk, database_bytes({in_database, {}, kept, imported})},
      {"records kept aside", whole + "xyz", true, Status::kOk,
       database_bytes({in_database, kept, imported})},
      {"another kind", "XY", false, Status::kNotDatabase, "XY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_host(kDatabase, c.before);
    if (c.kept_aside) write_host("c/QAT/QATTAIL.DB", database_bytes({kept}));
    EXPECT_EQ(import("C:\\FWKCS.TXT").code(), c.result);
    EXPECT_EQ(database(), c.after);
  }
  EXPECT_EQ(problems().back(),
            error_line("'C:\\QAT\\DATABASE.DB' is not a duplication database: it does not begin "
                       "with DB02"));
}

// A disk that fills during an import leaves whole records: the write that
// failed is cut back and reported, the count shown is what the file took,
// and the next import appends after it.
TEST_F(ImportTest, FullDiskLeavesWholeRecords) {
  session_.config.dup_records_per_read = 2;  // two records a write
  std::string text;
  for (int i = 1; i <= 5; ++i)
    text += "0000000" + std::to_string(i) + "000000A" + std::to_string(i) + "\r\n";
  write_host("c/FWKCS.TXT", text);
  struct Case {
    int64_t room;    // bytes the disk takes
    size_t records;  // whole records left
  };
  for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{4 + 25, 2}, Case{4 + 47, 4}}) {
    SCOPED_TRACE(c.room);
    std::filesystem::remove(host(kDatabase));
    FaultyFileSystem faulty(fs());
    faulty.fill_disk_after(c.room);
    char* shown = nullptr;
    size_t shown_size = 0;
    std::FILE* out = open_memstream(&shown, &shown_size);
    PlainProgress progress(faulty, session_.help, out);
    SessionReporter reporter(session_);
    const EngineContext op{faulty, session_.config, reporter, progress, session_.help};
    EXPECT_EQ(import_foreign_database(op, session_.buffers, "C:\\FWKCS.TXT", 'F').code(),
              Status::kCannotWrite);
    std::fclose(out);
    EXPECT_NE(std::string(shown, shown_size)
                  .find("..." + std::to_string(c.records) + " records imported\n"),
              std::string::npos)
        << shown;
    std::free(shown);
    EXPECT_EQ(problems().back(),
              error_line("Can't write 'C:\\QAT\\DATABASE.DB' (No space left on device)"));
    const std::string bytes = read_host(kDatabase);
    EXPECT_EQ(bytes.size(), c.records == 0 && c.room < 4 ? 0 : 4 + 10 * c.records);
    faulty.clear_faults();
    ASSERT_TRUE(import("C:\\FWKCS.TXT", &faulty).ok());
    EXPECT_EQ(read_host(kDatabase).size(), 4 + 10 * (c.records + 5));
  }
}

}  // namespace
}  // namespace qat

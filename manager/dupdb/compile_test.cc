#include "manager/dupdb/compile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "formats/crc32.h"
#include "inspect/validation.h"
#include "manager/dupdb/disk_sort.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/dup_test_fixture.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"
#include "platform/file_system_wrapper.h"
#include "platform/posix_file_system.h"
#include "platform/termination.h"
#include "platform/testing/board_process.h"
#include "platform/testing/faulty_file_system.h"

namespace qat {
namespace {

class CompileTest : public DupTest {
 protected:
  // Compiles 300 records, then appends two: the database a failing compile
  // must leave as it is. Its bytes.
  std::string compiled_then_appended(uint32_t seed);
};

// Records with distinct crc and size spread over all buckets, then copies of
// every tenth of them (equal dates, so either copy may survive).
std::vector<DupRecord> random_records(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<DupRecord> records;
  for (size_t i = 0; i < count; ++i) {
    records.push_back({static_cast<uint32_t>(random()), static_cast<int32_t>(random() % 100000),
                       month_date(2000, 1 + static_cast<int>(i % 12))});
  }
  for (size_t i = 0; i < count; i += 10) records.push_back(records[i]);
  std::shuffle(records.begin(), records.end(), random);
  return records;
}

std::vector<std::string> work_files_left(const std::string& dir) {
  std::vector<std::string> left;
  for (const char* name :
       {kSortOutputName, kCompileWorkName, kIndexWorkName, "$SMRG.A", "$SMRG.B"}) {
    if (std::filesystem::exists(dir + "/" + name)) left.push_back(name);
  }
  return left;
}

std::string CompileTest::compiled_then_appended(uint32_t seed) {
  write_database(random_records(300, seed));
  compile_ok();
  const std::string db = database() + record_bytes({{7, 7, 0}, {3, 3, 0}});
  write_host(kDatabase, db);
  return db;
}

// The validation of qat-inspect passes on the compiled files.
void expect_inspect_passes(FileSystem& fs, bool high_perf) {
  std::vector<char> buffer(8192);
  Validation v =
      validate_database(fs, "C:\\QAT\\DATABASE.DB", "C:\\QAT\\DATABASE.IDX", high_perf, buffer);
  EXPECT_EQ(v.status, ValidationStatus::checked);
  EXPECT_TRUE(v.passed);
}

TEST(CompareDupRecordsTest, CrcUnsignedThenSizeSignedDateIgnored) {
  struct Case {
    DupRecord a, b;
    int expected;
  } cases[] = {
      {{1, 5, 0}, {2, 5, 0}, -1},
      {{0x80000000, 5, 0}, {0x7FFFFFFF, 5, 0}, 1},  // crc compared unsigned
      {{7, -1, 0}, {7, 1, 0}, -1},                  // size compared signed
      {{7, 3, 0x2A20}, {7, 3, 0x1000}, 0},          // the date takes no part
  };
  for (const Case& c : cases) {
    const void* a = &c.a;
    const void* b = &c.b;
    EXPECT_EQ(compare_dup_records(&a, &b), c.expected);
    EXPECT_EQ(compare_dup_records(&b, &a), -c.expected);
  }
}

class CompileKindTest : public CompileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CompileKindTest, CompilesThenSecondCompileIsNotRequired) {
  set_high_perf(GetParam());
  std::vector<DupRecord> records = random_records(3000, 1);
  records.push_back({0x12345678, 40, month_date(1999, 3) | 1});  // deleted mark
  write_database(records);
  compile_ok();
  const TestDatabase expected = compiled(records);
  EXPECT_EQ(database(), expected.db);
  EXPECT_EQ(index(), expected.index);
  expect_inspect_passes(fs(), GetParam());
  EXPECT_TRUE(work_files_left(host("c/QAT")).empty());
  EXPECT_NE(log_text().find("   Duplication database compilation successful\n"), std::string::npos);
  EXPECT_TRUE(problems().empty());

  compile_ok();
  EXPECT_EQ(problems(), std::vector<std::string>{
                            warning_line("Duplication database compilation not required")});
  EXPECT_EQ(database(), expected.db);
  EXPECT_EQ(index(), expected.index);
}

INSTANTIATE_TEST_SUITE_P(NormalAndHighPerformance, CompileKindTest, ::testing::Bool());

TEST_F(CompileTest, RecordsAddedAfterACompileKeepTheValidation) {
  std::vector<DupRecord> records = random_records(500, 2);
  write_database(records);
  compile_ok();
  std::vector<DupRecord> added = random_records(200, 3);
  added.push_back(records[0]);  // a duplicate of a compiled record
  write_host(kDatabase, database() + record_bytes(added));
  compile_ok();
  EXPECT_TRUE(problems().empty());
  records.insert(records.end(), added.begin(), added.end());
  EXPECT_EQ(database(), compiled(records).db);
  EXPECT_EQ(index(), compiled(records).index);
}

TEST_F(CompileTest, ChangedIndexKindFailsValidationUntilTheIndexIsDeleted) {
  write_database(random_records(100, 4));
  compile_ok();
  const std::string compiled_db = database();
  set_high_perf(true);
  EXPECT_EQ(compile().outcome, CompileOutcome::kValidationFailed);
  const std::vector<std::string> expected = {error_line("Database index qvalid failed (-7152)"),
                                             error_line("Duplication database validation failed")};
  EXPECT_EQ(problems(), expected);
  EXPECT_NE(log_text().find("   Validation data:  "), std::string::npos);
  EXPECT_EQ(database(), compiled_db);

  std::filesystem::remove(host(kIndex));
  compile_ok();
  expect_inspect_passes(fs(), true);
}

TEST_F(CompileTest, ValidationFailureLogsTheFigures) {
  write_database({{0x01000000, 1, 0}, {0x02000000, 2, 0}});
  compile_ok();
  std::string db = database();
  db[5] ^= 1;  // inside the compiled part
  write_host(kDatabase, db);
  EXPECT_EQ(compile().outcome, CompileOutcome::kValidationFailed);
  const uint32_t stored_db_crc =
      crc32_update(0, database_bytes({{0x01000000, 1, 0}, {0x02000000, 2, 0}}).data(), 24);
  const uint32_t db_crc = crc32_update(0, db.data(), db.size());
  const uint32_t index_crc = crc32_update(0, index().data(), 1032);
  char line[160];
  std::snprintf(line, sizeof line,
                "   Validation data:  %08lx %08lx / %08lx %08lx / 24 1040 / 24\n",
                static_cast<unsigned long>(db_crc), static_cast<unsigned long>(stored_db_crc),
                static_cast<unsigned long>(index_crc), static_cast<unsigned long>(index_crc));
  EXPECT_NE(log_text().find(line), std::string::npos) << log_text();
  EXPECT_EQ(database(), db);  // nothing changed
}

// Each case prepares the files and names the result and the reports.
struct RefusalCase {
  const char* name;
  std::function<void()> prepare;
  CompileResult result;
  std::vector<std::string> problems;
};

TEST_F(CompileTest, RefusalsChangeNothing) {
  const std::vector<DupRecord> records = {{0x01000000, 1, 0}, {0x05000000, 2, 0}};
  const RefusalCase cases[] = {
      {"no database",
       [this] { std::filesystem::remove(host(kDatabase)); },
       Status(Status::kNotFound),
       {error_line("Can't open a duplication database file (compile)"),
        error_line("Can't open 'C:\\QAT\\DATABASE.DB' (No such file or directory)")}},
      {"another kind, no index",
       [this] {
         write_host(kDatabase, "XYZ");
         std::filesystem::remove(host(kIndex));
       },
       Status(Status::kNotDatabase),
       {error_line("'C:\\QAT\\DATABASE.DB' is not a duplication database: it does not begin "
                   "with DB02")}},
      {"index magic",
       [this] { write_host(kIndex, "DB01" + index().substr(4)); },
       Status(Status::kBadFormat),
       {error_line("Invalid duplication database file format")}},
      {"empty index",
       [this] { write_host(kIndex, ""); },
       Status(Status::kBadFormat),
       {error_line("Invalid duplication database file format")}},
      {"index damaged",
       [this] {
         std::string idx = index();
         idx[100] ^= 0x40;
         write_host(kIndex, idx);
       },
       CompileOutcome::kValidationFailed,
       {error_line("Duplication database validation failed")}},
      {"sort output cannot be made",
       [this] {
         write_host(kDatabase, database() + record_bytes({{9, 9, 0}}));
         std::filesystem::create_directory(host("c/QAT/$QATSORT.WRK"));
       },
       Status(Status::kCannotWrite),
       {error_line("Can't rename the database file (sort)"),
        error_line("C:\\QAT takes no new file (File exists)")}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_database(records);
    std::filesystem::remove(host(kIndex));
    compile_ok();
    session_.session_log.reset();
    open_session_log();
    c.prepare();
    const std::string db_before = exists(kDatabase) ? database() : "";
    const std::string index_before = exists(kIndex) ? index() : "";
    const CompileResult result = compile();
    EXPECT_EQ(result.status.code(), c.result.status.code());
    EXPECT_EQ(result.outcome, c.result.outcome);
    EXPECT_EQ(problems(), c.problems);
    if (!db_before.empty()) {
      EXPECT_EQ(database(), db_before);
    }
    if (!index_before.empty()) {
      EXPECT_EQ(index(), index_before);
    }
    std::filesystem::remove_all(host("c/QAT/$QATSORT.WRK"));
  }
}

// Part of a record, or of the magic, at the database's end, and the records
// of zeros before it, with no other program writing the file, are what a
// power cut left of an append: dropped,
// said in a warning and its bytes logged, before the compile reads the
// database, with an index or without. The board's record in the making is
// never cut: a board that keeps the file open past the waits makes the
// compile keep the old pair, the board's bytes as it wrote them.
TEST_F(CompileTest, ATornEndIsDroppedOnlyWhenNoOtherProgramWritesIt) {
  const std::vector<DupRecord> old_records = random_records(40, 27);
  const std::vector<DupRecord> added = {{7, 7, 0}, {3, 3, 0}};
  std::vector<DupRecord> all = old_records;
  all.insert(all.end(), added.begin(), added.end());
  const std::string board_records = record_bytes({{9, 9, 0}, {8, 8, 0}});
  session_.settings.board_wait_seconds = 1;
  const struct {
    const char* what;
    bool records;  // records compiled, then two appended; else no bytes
    bool indexed;
    std::string torn;      // what ends the database
    size_t board_flushed;  // the board's bytes on the disk; 0: no board
    Status::Code result;
    const char* dropped;  // the torn bytes the log gives, or nullptr: nothing cut
  } cases[] = {
      {"part of a record, indexed", true, true, "xyz", 0, Status::kOk, "78 79 7A"},
      {"part of a record, no index", true, false, "xyz", 0, Status::kOk, "78 79 7A"},
      {"part of the magic, no index", false, false, "DB", 0, Status::kOk, "44 42"},
      // Blocks never written where the size grew: no record is zeros.
      {"records of zeros, indexed", true, true, std::string(20, '\0'), 0, Status::kOk,
       "20 zeros"},
      {"records of zeros, then part of one", true, false, std::string(30, '\0') + "xyz", 0,
       Status::kOk, "30 zeros, then 78 79 7A"},
      {"the board keeps writing", true, true, "", 5, Status::kCannotOpen, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(host(kIndex));
    std::string start_db;
    if (c.records) {
      write_database(old_records);
      compile_ok();
      start_db = database() + record_bytes(added);
    }
    if (!c.indexed) std::filesystem::remove(host(kIndex));
    const std::string start_index = c.indexed ? index() : "";
    write_host(kDatabase, start_db + c.torn);
    session_.session_log.reset();
    open_session_log();
    std::optional<BoardProcess> board;
    if (c.board_flushed > 0) board.emplace(host(kDatabase), board_records, c.board_flushed);

    EXPECT_EQ(compile().status.code(), c.result) << log_text();
    const std::string log = log_text();
    if (c.dropped) {
      const std::string lines = warning_line("Dropped the " + std::to_string(c.torn.size()) +
                                             " bytes that ended 'C:\\QAT\\DATABASE.DB', part "
                                             "of an append no run finished") +
                                "\n   The bytes dropped: " + c.dropped + "\n";
      EXPECT_NE(log.find(lines), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Dropped"), std::string::npos) << log;
    }
    if (c.result == Status::kOk) {
      EXPECT_EQ(problems().size(), 1u);  // the warning
      const std::vector<DupRecord> kept = c.records ? all : std::vector<DupRecord>{};
      EXPECT_EQ(database(), compiled(kept).db);
      EXPECT_EQ(index(), compiled(kept).index);
    } else {
      EXPECT_EQ(problems().back(),
                error_line("'C:\\QAT\\DATABASE.DB' is being written by another program"));
      ASSERT_TRUE(board->close());
      EXPECT_EQ(database(), start_db + board_records);
      EXPECT_EQ(index(), start_index);
    }
  }
}

// A database past the 2 GiB that the size rule counts (an add may make one)
// is refused with its size and the limit; nothing is read or written.
TEST_F(CompileTest, ADatabasePastTheLimitSaysItsSize) {
  write_database({{0x01000000, 1, 0}});
  std::filesystem::remove(host(kIndex));
  const auto size = static_cast<std::uintmax_t>((int64_t{1} << 31) + 14);
  std::filesystem::resize_file(host(kDatabase), size);  // sparse: no disk taken
  EXPECT_EQ(compile().status.code(), Status::kBadSize);
  EXPECT_EQ(problems(), std::vector<std::string>{error_line(
                            "Database file is 2147483662 bytes, more than the 2147483647 a "
                            "database can hold")});
  EXPECT_EQ(std::filesystem::file_size(host(kDatabase)), size);
  EXPECT_FALSE(exists(kIndex));
  std::filesystem::remove(host(kDatabase));
}

TEST_F(CompileTest, IndexThatCannotBeWrittenLeavesTheOldPair) {
  write_database(random_records(50, 5));
  compile_ok();
  const std::string db = database() + record_bytes({{7, 7, 0}});
  write_host(kDatabase, db);
  const std::string old_index = index();
  std::filesystem::create_directory(host("c/QAT/$QATIDX.WRK"));
  EXPECT_EQ(compile().status.code(), Status::kCannotOpen);
  const std::vector<std::string> said = problems();
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[said.size() - 2], error_line("Can't create duplication database index file"));
  EXPECT_EQ(said.back(), error_line("C:\\QAT takes no new file (File exists)"));
  EXPECT_EQ(database(), db);
  EXPECT_EQ(index(), old_index);
  EXPECT_FALSE(exists("c/QAT/$QATSORT.WRK"));

  std::filesystem::remove(host("c/QAT/$QATIDX.WRK"));
  compile_ok();
  expect_inspect_passes(fs(), false);
}

// On the host the compile sorts without a limit on runs, and where the
// fixed large profile succeeds it gives that profile's bytes: the same record
// of several with equal crc and size (dated apart) survives.
TEST_F(CompileTest, CompilesToTheBytesOfTheFixedLargeProfile) {
  std::mt19937 random(23);
  std::vector<DupRecord> records;
  for (int i = 0; i < 13 * 8000; ++i) {  // 13 runs: two merge passes
    records.push_back({static_cast<uint32_t>(random() % 20000) << 12,
                       static_cast<int32_t>(random() % 3), month_date(1990 + i % 30, 1 + i % 12)});
  }
  write_database(records);
  StreamFileOps ops(fs());
  ASSERT_EQ(disk_sort(fs(), "C:\\QAT\\DATABASE.DB", "C:\\FIXED.DB", "C:\\", ops, dup_record_key,
                      kDupRecordSize, kDupMagicSize, true, kLargeSortProfile),
            kSortDone);
  compile_ok();
  EXPECT_TRUE(database() == read_host("c/FIXED.DB"));
  expect_inspect_passes(fs(), false);
}

// Wherever the disk fills during a compile, the database and its index stay
// as they were and no work file is left; with room again the compile succeeds.
TEST_F(CompileTest, FullDiskLeavesTheOldPair) {
  const std::string db = compiled_then_appended(11);
  const std::string old_index = index();
  FaultyFileSystem faulty(fs());
  // The sort writes its one run, then the output; then the index is written.
  const int64_t run = db.size() - kDupMagicSize;
  const int64_t output = db.size();
  const int64_t index_size = old_index.size();
  for (int64_t room : {int64_t{0}, int64_t{5}, run - 1, run, run + 10, run + output - 1,
                       run + output + 1, run + output + index_size - 1}) {
    SCOPED_TRACE(room);
    faulty.fill_disk_after(room);
    EXPECT_FALSE(compile({}, &faulty).ok());
    if (room < run + output) {
      EXPECT_EQ(problems().back(),
                error_line("Can't write the sort's files in C:\\QAT\\ (No space left on device)"));
    }
    faulty.clear_faults();
    EXPECT_EQ(database(), db);
    EXPECT_EQ(index(), old_index);
    EXPECT_EQ(work_files_left(host("c/QAT")), std::vector<std::string>{});
  }
  compile_ok();
  expect_inspect_passes(fs(), false);
}

// A write that fails, or a sync of a file or folder, fails the compile as
// a write (never as an open) with the file and the system's reason after
// the step's message; never "successful". A sync fault once or for good
// alike: the file that failed its sync is never taken as written. Where only
// a folder's sync failed, the new pair is in place and fits.
TEST_F(CompileTest, AFailedWriteOrSyncIsAWriteFailureNamingTheFileAndWhy) {
  using Lasts = FaultyFileSystem::FaultLasts;
  const struct {
    const char* fault;
    CompileJob job;
    std::function<void(FaultyFileSystem&, int64_t database_size)> inject;
    std::vector<std::string> said;  // the last problems, in order
    bool replaced;                  // the new pair is in place
  } cases[] = {
      {"sort's output: sync fails once",
       CompileJob(),
       [](FaultyFileSystem& faulty, int64_t) {
         faulty.fail_syncs(EIO, Lasts::kOnce, "C:\\QAT\\$QATSORT.WRK");
       },
       {"Can't open a duplication database file (index)",
        "Can't write 'C:\\QAT\\$QATSORT.WRK' (Input/output error)"},
       false},
      {"sort's output: sync fails for good",
       CompileJob(),
       [](FaultyFileSystem& faulty, int64_t) {
         faulty.fail_syncs(EIO, Lasts::kForGood, "C:\\QAT\\$QATSORT.WRK");
       },
       {"Can't open a duplication database file (index)",
        "Can't write 'C:\\QAT\\$QATSORT.WRK' (Input/output error)"},
       false},
      {"new index: sync fails",
       CompileJob(),
       [](FaultyFileSystem& faulty, int64_t) {
         faulty.fail_syncs(EIO, Lasts::kOnce, "C:\\QAT\\DATABASE.IDX");
       },
       {"Can't create duplication database index file",
        "Can't write 'C:\\QAT\\$QATIDX.WRK' (Input/output error)"},
       false},
      {"database folder: sync fails for good",
       CompileJob(),
       [](FaultyFileSystem& faulty, int64_t) {
         faulty.fail_syncs(EIO, Lasts::kForGood, "C:\\QAT");
       },
       {"Can't put the folder C:\\QAT on the disk (Input/output error)",
        "Can't put the folder C:\\QAT on the disk (Input/output error)"},
       true},
      {"purge: the disk fills",
       CompileJob::purge(6),
       [](FaultyFileSystem& faulty, int64_t database_size) {
         // Room for the backup, not for the purged copy.
         faulty.fill_disk_after(database_size + 5);
       },
       {"Can't open a duplication database file (purge)",
        "Can't write 'C:\\QAT\\$QATCOMP.WRK' (No space left on device)"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::filesystem::remove(host(kIndex));
    const std::string db = compiled_then_appended(21);
    const std::string old_index = index();
    const size_t log_before = log_text().size();
    FaultyFileSystem faulty(fs());
    c.inject(faulty, static_cast<int64_t>(db.size()));
    const CompileResult result = compile(c.job, &faulty);
    EXPECT_EQ(result.status.code(), Status::kCannotWrite);
    EXPECT_NE(result.status.detail(), 0);
    faulty.clear_faults();
    const std::string logged = log_text().substr(log_before);
    EXPECT_EQ(logged.find("compilation successful"), std::string::npos) << logged;
    std::string expected;
    for (const std::string& text : c.said) expected += error_line(text) + "\n";
    EXPECT_NE(logged.find(expected), std::string::npos) << logged;
    EXPECT_EQ(database() == db, !c.replaced);
    EXPECT_EQ(index() == old_index, !c.replaced);
    if (c.replaced) expect_inspect_passes(fs(), false);
    EXPECT_EQ(work_files_left(host("c/QAT")), std::vector<std::string>{});
  }
}

// A purge whose backup copy cannot read the database says its step's
// message, then the file and the system's reason, as a read (113), and
// changes nothing: no backup cut short is put in place.
TEST_F(CompileTest, ABackupThatCannotReadTheDatabaseSaysTheStepThenTheFile) {
  std::filesystem::remove(host(kIndex));
  const std::string db = compiled_then_appended(21);
  std::filesystem::remove(host(kIndex));
  FaultyFileSystem faulty(fs());
  // Past the magic the compile checks, within the copy's first block.
  faulty.fail_reads_after(20);
  const size_t log_before = log_text().size();
  const CompileResult result = compile(CompileJob::purge(6), &faulty);
  EXPECT_EQ(result.status.code(), Status::kCannotOpen);
  EXPECT_EQ(result.status.detail(), EIO);
  const std::string logged = log_text().substr(log_before);
  EXPECT_NE(logged.find(error_line("Can't rename the database file (purge)") + "\n" +
                        error_line("Can't read 'C:\\QAT\\DATABASE.DB' (Input/output error)") +
                        "\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(database(), db);
  EXPECT_FALSE(exists("c/QAT/QATPURGE.BAK"));
}

// The operation's stop (a termination signal) stops the sort: the run that
// is being ended leaves the database and its index as they were, and no
// work file.
TEST_F(CompileTest, TheStopEndsTheSortAndChangesNothing) {
  const std::string db = compiled_then_appended(14);
  const std::string old_index = index();
  stop_.request_stop(SIGTERM);
  const CompileResult result = compile();
  EXPECT_TRUE(result.status.ok());
  EXPECT_EQ(result.outcome, CompileOutcome::kSortFailed);
  EXPECT_NE(log_text().find("   Duplication database compilation stopped\n"), std::string::npos);
  EXPECT_EQ(database(), db);
  EXPECT_EQ(index(), old_index);
  EXPECT_EQ(work_files_left(host("c/QAT")), std::vector<std::string>{});
}

// A rename that fails leaves the database and its index as they were.
TEST_F(CompileTest, FailedRenameLeavesADatabaseTheNextCompileTakes) {
  const std::vector<DupRecord> records = random_records(100, 13);
  write_database(records);
  compile_ok();
  const std::string db = database() + record_bytes({{7, 7, 0}});
  write_host(kDatabase, db);
  FaultyFileSystem faulty(fs());
  faulty.fail_renames(EIO);
  const std::string old_index = index();
  EXPECT_EQ(compile({}, &faulty).status.code(), Status::kCannotWrite);
  EXPECT_EQ(database(), db);
  EXPECT_EQ(index(), old_index);
  EXPECT_EQ(work_files_left(host("c/QAT")), std::vector<std::string>{});
  faulty.clear_faults();
  ASSERT_TRUE(compile({}, &faulty).ok()) << log_text();
  std::vector<DupRecord> all = records;
  all.push_back({7, 7, 0});
  EXPECT_EQ(database(), compiled(all).db);
  expect_inspect_passes(fs(), false);
}

// Another program holding the index or the database, even only to read it,
// keeps both as they are: the compile waits through the retries, then fails.
TEST_F(CompileTest, AFileAnotherProgramHoldsIsRetriedThenLeftAlone) {
  write_database(random_records(100, 17));
  compile_ok();
  const std::string db = database() + record_bytes({{7, 7, 0}});
  write_host(kDatabase, db);
  const std::string old_index = index();
  for (const char* held : {"C:\\QAT\\DATABASE.IDX", "C:\\QAT\\DATABASE.DB"}) {
    SCOPED_TRACE(held);
    std::unique_ptr<File> holder = fs().open(held, "rb", Share::deny_none);
    ASSERT_NE(holder, nullptr);
    const size_t before = problems().size();
    EXPECT_EQ(compile().status.code(), Status::kCannotOpen);
    const std::vector<std::string> all = problems();
    const std::vector<std::string> reports(all.begin() + static_cast<ptrdiff_t>(before), all.end());
    ASSERT_EQ(reports.size(), 12u);
    EXPECT_EQ(reports[9], error_line("Can't open '" + std::string(held) + "'...retry 10"));
    EXPECT_EQ(reports[10], error_line(held == std::string("C:\\QAT\\DATABASE.IDX")
                                          ? "Can't create duplication database index file"
                                          : "Can't open a duplication database file (compile)"));
    EXPECT_EQ(reports[11],
              error_line("Can't open '" + std::string(held) + "' (held by another program)"));
    EXPECT_EQ(database(), db);
    EXPECT_EQ(index(), old_index);
    EXPECT_EQ(work_files_left(host("c/QAT")), std::vector<std::string>{});
  }
  compile_ok();
}

// Database and index reached through links off the drives, as a board keeps
// its real copies: the links stay, the files they lead to are compiled, with
// their owner, group and mode.
TEST_F(CompileTest, LinkedFilesKeepTheirLinksOwnerAndMode) {
  const std::string real = root() + "/real";
  std::filesystem::create_directories(real);
  write_database(random_records(200, 19));
  compile_ok();
  std::filesystem::rename(host(kDatabase), real + "/DATABASE.DB");
  std::filesystem::rename(host(kIndex), real + "/DATABASE.IDX");
  std::filesystem::create_symlink(real + "/DATABASE.DB", host(kDatabase));
  std::filesystem::create_symlink(real + "/DATABASE.IDX", host(kIndex));
  const bool root_user = geteuid() == 0;
  for (const char* name : {"/DATABASE.DB", "/DATABASE.IDX"}) {
    const std::string path = real + name;
    if (root_user) {
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  }
  const std::vector<DupRecord> added = {{7, 7, 0}, {3, 3, 0}};
  write_host(kDatabase, database() + record_bytes(added));
  compile_ok();
  EXPECT_TRUE(std::filesystem::is_symlink(host(kDatabase)));
  EXPECT_TRUE(std::filesystem::is_symlink(host(kIndex)));
  expect_inspect_passes(fs(), false);
  for (const char* name : {"/DATABASE.DB", "/DATABASE.IDX"}) {
    struct stat st;
    ASSERT_EQ(stat((real + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    if (root_user) {
      EXPECT_EQ(st.st_uid, 65534u) << name;
    }
  }
  EXPECT_EQ(work_files_left(real), std::vector<std::string>{});
}

TEST_F(CompileTest, EmptyDatabasesCompileToTheMagicAndAnIndexOfFours) {
  for (const std::string& bytes : {std::string("DB02"), std::string()}) {
    write_host(kDatabase, bytes);
    std::filesystem::remove(host(kIndex));
    compile_ok();
    EXPECT_EQ(database(), "DB02");
    EXPECT_EQ(index(), compiled({}).index);
    // Records added later keep the validation.
    write_host(kDatabase, database() + record_bytes({{3, 3, 0}}));
    compile_ok();
    EXPECT_EQ(database(), compiled({{3, 3, 0}}).db);
  }
}

TEST_F(CompileTest, PurgeKeepsAgeSixAndRemovesAgeSeven) {
  // On 10 June 2001 a record of December 2000 is 6 months old, of November 7.
  const std::vector<DupRecord> records = {{0x10, 1, month_date(2000, 12)},
                                          {0x20, 2, month_date(2000, 11)},
                                          {0x30, 3, month_date(2001, 6)},
                                          {0x40, 4, month_date(1995, 1)},
                                          {0x10, 1, month_date(2000, 12)}};
  write_database(records);
  const std::string before = database();
  ASSERT_TRUE(compile(CompileJob::purge(6)).ok()) << log_text();
  EXPECT_EQ(database(), compiled({records[0], records[2]}).db);
  EXPECT_EQ(index(), compiled({records[0], records[2]}).index);
  EXPECT_EQ(read_host("c/QAT/QATPURGE.BAK"), before);
  EXPECT_NE(log_text().find("   Purged duplication database at 6 months...2 records purged\n"),
            std::string::npos);
  EXPECT_TRUE(work_files_left(host("c/QAT")).empty());
}

TEST_F(CompileTest, MergeAppendsWhateverTheTagAndDropsATrailingPiece) {
  const std::vector<DupRecord> records = {{0x10, 1, 0}, {0x20, 2, 0}};
  const std::vector<DupRecord> prebuilt = {{0x05, 5, 0}, {0x20, 2, 0}, {0xFFFFFFFF, 9, 0}};
  write_database(records);
  compile_ok();
  const std::string before = database();
  write_host("c/PRE.DB", "XXXX" + record_bytes(prebuilt) + "tail");
  ASSERT_TRUE(compile(CompileJob::merge("C:\\PRE.DB")).ok()) << log_text();
  std::vector<DupRecord> all = records;
  all.insert(all.end(), prebuilt.begin(), prebuilt.end());
  EXPECT_EQ(database(), compiled(all).db);
  EXPECT_EQ(index(), compiled(all).index);
  EXPECT_EQ(read_host("c/QAT/QATMERGE.BAK"), before);
  // The progress window as the final pause showed it.
  const ui::Screen& screen = driver_.screen();
  EXPECT_EQ(screen.text(7, 20, 40), " Merging Pre-built Duplication Database ");
  EXPECT_EQ(screen.text(8, 3, 30), " Validating database files... ");
  EXPECT_EQ(screen.text(9, 3, 65),
            " Merging 'C:\\PRE.DB' into 'C:\\QAT\\DATABASE.DB'...3 records merged");
  EXPECT_EQ(screen.text(10, 3, 28), " Compiling database file... ");
  EXPECT_EQ(screen.text(17, 34, 11), " Disk Sort ");
  EXPECT_NE(
      log_text().find("   Merged 'C:\\PRE.DB' with duplication database...3 records merged\n"),
      std::string::npos);
  EXPECT_TRUE(work_files_left(host("c/QAT")).empty());
}

TEST_F(CompileTest, MergeOfAMissingFileChangesNothing) {
  write_database({{0x10, 1, 0}});
  compile_ok();
  const std::string db = database();
  const std::string idx = index();
  EXPECT_EQ(compile(CompileJob::merge("C:\\NONE.DB")).status.code(), Status::kCannotOpen);
  const std::vector<std::string> said = problems();
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[said.size() - 2], error_line("Can't open a duplication database file (merge)"));
  EXPECT_EQ(said.back(), error_line("Can't open 'C:\\NONE.DB' (No such file or directory)"));
  EXPECT_EQ(database(), db);
  EXPECT_EQ(index(), idx);
  EXPECT_FALSE(exists("c/QAT/$QATCOMP.WRK"));
}

// The states a compile killed between its steps leaves behind: each one is
// put right by the next compile.
TEST_F(CompileTest, EveryStateOfAKilledCompileIsRecovered) {
  const std::vector<DupRecord> first = random_records(300, 6);
  const std::vector<DupRecord> later = random_records(100, 7);
  std::vector<DupRecord> all = first;
  all.insert(all.end(), later.begin(), later.end());
  const TestDatabase old_pair = compiled(first);
  const std::string old_db = old_pair.db + record_bytes(later);
  const TestDatabase new_pair = compiled(all);

  struct State {
    const char* name;
    std::string db;
    std::string index;  // empty: none
    std::vector<std::pair<std::string, std::string>> leftovers;
  } states[] = {
      {"sorting", old_db, old_pair.index, {{"$SMRG.A", "DB02junk"}, {"$QATSORT.WRK", "DB"}}},
      {"indexing", old_db, old_pair.index, {{"$QATSORT.WRK", new_pair.db}, {"$QATIDX.WRK", "DB"}}},
      {"old index deleted",
       old_db,
       "",
       {{"$QATSORT.WRK", new_pair.db}, {"$QATIDX.WRK", new_pair.index}}},
      {"database replaced", new_pair.db, old_pair.index, {{"$QATIDX.WRK", new_pair.index}}},
      {"database replaced, no index", new_pair.db, "", {{"$QATIDX.WRK", new_pair.index}}},
      {"purge or merge", old_db, old_pair.index, {{"$QATCOMP.WRK", "DB02abc"}}},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    write_host(kDatabase, state.db);
    std::filesystem::remove(host(kIndex));
    if (!state.index.empty()) write_host(kIndex, state.index);
    for (const auto& [name, bytes] : state.leftovers) write_host("c/QAT/" + name, bytes);
    compile_ok();
    EXPECT_EQ(database(), new_pair.db);
    EXPECT_EQ(index(), new_pair.index);
  }
}

// Runs compile_database in a child process on a file system (the fixture's,
// or one on the system clock where the child must wait real time); it
// exits 0 when the compile succeeded, else 1. The child keeps its own
// session log, C:\<name>.LOG.
pid_t fork_compile(Session& session, FileSystem& fs, const std::string& name = "CHILD") {
  session.session_log->flush();
  const pid_t pid = fork();
  if (pid == 0) {
    session.fs = &fs;
    session.session_log = fs.open("C:\\" + name + ".LOG", "w+t", Share::deny_all);
    SessionEngineContext op(session);
    _exit(compile_database(op.context(), session.buffers, CompileJob()).ok() ? 0 : 1);
  }
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST_F(CompileTest, CompileKilledAtRandomMomentsLosesNothing) {
  const std::vector<DupRecord> first = random_records(60000, 8);
  const std::vector<DupRecord> later = random_records(20000, 9);
  write_database(first);
  compile_ok();
  const std::string start_db = database() + record_bytes(later);
  const std::string start_index = index();
  std::vector<DupRecord> all = first;
  all.insert(all.end(), later.begin(), later.end());
  const TestDatabase expected = compiled(all);

  write_host(kDatabase, start_db);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(exit_status(fork_compile(session_, fs())), 0);
  const auto whole = std::chrono::steady_clock::now() - began;
  std::mt19937 random(10);
  int killed = 0;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    write_host(kDatabase, start_db);
    write_host(kIndex, start_index);
    const pid_t child = fork_compile(session_, fs());
    std::this_thread::sleep_for(whole * (random() % 1000) / 1000);
    kill(child, SIGKILL);
    if (exit_status(child) == -SIGKILL) ++killed;
    compile_ok();
    ASSERT_EQ(database(), expected.db);
    ASSERT_EQ(index(), expected.index);
  }
  // Kills spread over the time of a whole compile; under load some land after
  // the end, but a test whose kills never meet a compile at work shows nothing.
  EXPECT_GE(killed, 1);
}

// The board's upload processor, in a DOS emulator, writes the database
// without host locks; its records reach the file only when it closes it.
// Whenever it closes the file, none of its records is lost.
TEST_F(CompileTest, RecordsTheBoardWritesDuringACompileAreKept) {
  const std::vector<DupRecord> first = random_records(3000, 21);
  const std::vector<DupRecord> later = random_records(500, 22);
  const std::vector<DupRecord> boards = random_records(600, 23);
  write_database(first);
  compile_ok();
  const std::string start_db = database() + record_bytes(later);
  const std::string start_index = index();
  session_.settings.board_wait_seconds = 1;
  struct Case {
    const char* name;
    size_t flushed_records;  // on the disk, with part of the next, when the compile starts
    bool closes_before_rename;
  } cases[] = {
      {"closes while the compile waits to rename", 0, true},
      {"half a record on the disk at the start", 409, true},
      {"holds the file past the compile's wait", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_host(kDatabase, start_db);
    write_host(kIndex, start_index);
    const size_t flushed_bytes =
        c.flushed_records * sizeof(DupRecord) + (c.flushed_records ? 6 : 0);
    BoardProcess board(host(kDatabase), record_bytes(boards), flushed_bytes);
    // The board closes the file once the compile has its new files ready.
    clock_.on_sleep = [&] {
      if (c.closes_before_rename && exists("c/QAT/$QATIDX.WRK")) board.close();
    };
    std::vector<DupRecord> compiled_records = first;
    compiled_records.insert(compiled_records.end(), later.begin(), later.end());
    if (c.closes_before_rename) {
      compiled_records.insert(compiled_records.end(), boards.begin(),
                              boards.begin() + static_cast<ptrdiff_t>(c.flushed_records));
      compile_ok();
      const std::vector<DupRecord> carried(
          boards.begin() + static_cast<ptrdiff_t>(c.flushed_records), boards.end());
      EXPECT_EQ(database(), compiled(compiled_records).db + record_bytes(carried));
      EXPECT_EQ(index(), compiled(compiled_records).index);
      EXPECT_NE(log_text().find("   " + std::to_string(carried.size()) +
                                " records another program wrote meanwhile carried"),
                std::string::npos);
    } else {
      EXPECT_EQ(compile().status.code(), Status::kCannotOpen);
      EXPECT_EQ(problems().back(),
                error_line("'C:\\QAT\\DATABASE.DB' is being written by another program"));
      ASSERT_TRUE(board.close());
      EXPECT_EQ(database(), start_db + record_bytes(boards));
      EXPECT_EQ(index(), start_index);
    }
    clock_.on_sleep = nullptr;
  }
}

// A file system on which the process ends, as if killed, right after the
// database's replacement is renamed into place.
class KilledAfterRename : public FileSystemWrapper {
 public:
  static constexpr int kKilled = 77;

  using FileSystemWrapper::FileSystemWrapper;
  std::unique_ptr<FileReplacement> replace_file(std::string_view target, std::string_view work_name,
                                                std::string_view model = {}) override {
    return std::make_unique<Replacement>(FileSystemWrapper::replace_file(target, work_name, model),
                                         target.ends_with(".DB"));
  }

 private:
  class Replacement : public FileReplacement {
   public:
    Replacement(std::unique_ptr<FileReplacement> base, bool database)
        : base_(std::move(base)), database_(database) {}
    File* file() override { return base_->file(); }
    const std::string& work_path() const override { return base_->work_path(); }
    bool release_file() override { return base_->release_file(); }
    bool remove_target() override { return base_->remove_target(); }
    bool commit() override {
      if (base_->commit() && database_) _exit(kKilled);
      return false;
    }
    const ReplacementProblem& problem() const override { return base_->problem(); }

   private:
    std::unique_ptr<FileReplacement> base_;
    bool database_;
  };
};

// The records the board wrote to the old database after the compile read
// it are carried once, by the compile itself or, when it was killed right
// after its rename or the board held the old file past the wait, by the
// next one from the old database's second name.
TEST_F(CompileTest, RecordsTheBoardWroteToTheReplacedDatabaseAreCarriedOnce) {
  const std::vector<DupRecord> first = random_records(2000, 31);
  const std::vector<DupRecord> boards = random_records(300, 32);
  const std::vector<DupRecord> late = random_records(200, 33);
  const std::vector<DupRecord> extra = random_records(2, 34);  // a compile to do
  write_database(first);
  compile_ok();
  const std::string start_db = database();
  const std::string start_index = index();
  session_.settings.board_wait_seconds = 1;
  auto append_host = [&](const std::string& relative, const std::vector<DupRecord>& records) {
    std::ofstream(host(relative), std::ios::binary | std::ios::app) << record_bytes(records);
  };
  auto expect_all_carried = [&](std::vector<DupRecord> records) {
    const std::string expected = compiled(records).db;
    ASSERT_EQ(records_of(database()).size(), records_of(expected).size());
    EXPECT_EQ(database(), expected);
    EXPECT_FALSE(exists("c/QAT/QATOLD.DB"));
    EXPECT_FALSE(exists("c/QAT/QATOLD.SIZ"));
  };
  std::vector<DupRecord> with_boards = first;
  with_boards.insert(with_boards.end(), boards.begin(), boards.end());

  {
    SCOPED_TRACE("killed right after the rename");
    write_host(kDatabase, start_db + record_bytes({extra[0]}));
    FaultyFileSystem faulty(fs());
    faulty.script_board("C:\\QAT\\DATABASE.DB",
                        {.open_at_call = 2, .on_open = [&] { append_host(kDatabase, boards); }});
    KilledAfterRename killed(faulty);
    ASSERT_EQ(exit_status(fork_compile(session_, killed)), KilledAfterRename::kKilled);
    ASSERT_TRUE(exists("c/QAT/QATOLD.DB"));
    std::vector<DupRecord> expected = with_boards;
    expected.push_back(extra[0]);
    compile_ok();
    expect_all_carried(expected);
    EXPECT_NE(log_text().find("   " + std::to_string(boards.size()) +
                              " records written to the old database (C:\\QAT\\QATOLD.DB) "
                              "carried into the database"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("killed before the rename: the link is the database");
    write_host(kDatabase, start_db + record_bytes(boards));
    write_host(kIndex, start_index);
    std::filesystem::create_hard_link(host(kDatabase), host("c/QAT/QATOLD.DB"));
    write_host("c/QAT/QATOLD.SIZ", std::to_string(start_db.size()) + "\r\n");
    compile_ok();
    expect_all_carried(with_boards);
  }
  {
    SCOPED_TRACE("the board holds the old file past the wait after the rename");
    write_host(kDatabase, start_db);
    write_host(kIndex, start_index);
    FaultyFileSystem faulty(fs());
    faulty.script_board("C:\\QAT\\DATABASE.DB",
                        {.open_at_call = 3, .busy_after_open = 5000, .on_open = [&] {
                           append_host("c/QAT/QATOLD.DB", boards);
                           // The new database is not the board's.
                           faulty.script_board("C:\\QAT\\DATABASE.DB", {});
                         }});
    append_host(kDatabase, {extra[1]});
    std::vector<DupRecord> with_extra = first;
    with_extra.push_back(extra[1]);
    EXPECT_EQ(compile(CompileJob(), &faulty).status.code(), Status::kCannotOpen);
    EXPECT_EQ(problems().back(),
              error_line("'C:\\QAT\\DATABASE.DB' is still being written by another program; its "
                         "records wait in C:\\QAT\\QATOLD.DB"));
    // What the board wrote by the wait's end is in; what it writes later
    // reaches the old file only.
    EXPECT_EQ(database(), compiled(with_extra).db + record_bytes(boards));
    append_host("c/QAT/QATOLD.DB", late);
    {
      // A replacement now would leave its own old file without a second name.
      SCOPED_TRACE("the next compile while the board still writes the old file");
      FaultyFileSystem holding(fs());
      holding.script_board("C:\\QAT\\QATOLD.DB", {.busy_ticks = 1 << 20});
      const std::string before = database();
      EXPECT_EQ(compile(CompileJob(), &holding).status.code(), Status::kCannotOpen);
      EXPECT_EQ(problems().back(),
                error_line("Can't replace 'C:\\QAT\\DATABASE.DB' while C:\\QAT\\QATOLD.DB is "
                           "still being written by another program"));
      EXPECT_EQ(database(), before);
    }
    compile_ok();
    std::vector<DupRecord> expected = with_boards;
    expected.insert(expected.end(), late.begin(), late.end());
    expected.push_back(extra[1]);
    expect_all_carried(expected);
  }
  {
    // Said as a read that failed, not as a board still writing; the
    // records wait all the same, and the next compile carries them.
    SCOPED_TRACE("the read of what the board wrote after the rename fails");
    write_host(kDatabase, start_db);
    write_host(kIndex, start_index);
    FaultyFileSystem faulty(fs());
    faulty.script_board("C:\\QAT\\DATABASE.DB", {.open_at_call = 3, .on_open = [&] {
                                                   append_host("c/QAT/QATOLD.DB", boards);
                                                   faulty.fail_reads_after(0);
                                                 }});
    append_host(kDatabase, {extra[1]});
    EXPECT_EQ(compile(CompileJob(), &faulty).status.code(), Status::kCannotOpen);
    EXPECT_EQ(problems().back(),
              error_line("Can't read 'C:\\QAT\\DATABASE.DB' (Input/output error); its records "
                         "wait in C:\\QAT\\QATOLD.DB"));
    compile_ok();
    std::vector<DupRecord> expected = with_boards;
    expected.push_back(extra[1]);
    expect_all_carried(expected);
  }
}

// Two runs that write one database take turns, whichever configuration
// (node, work directory) they came from: the lock file lies beside the
// database. A run waits up to QAT_RUN_WAIT, then says what holds it back.
TEST_F(CompileTest, RunsThatWriteOneDatabaseTakeTurns) {
  write_database(random_records(50, 27));
  compile_ok();
  write_host("c/FOREIGN.TXT", "00000001000000A1\r\n");
  session_.settings.run_wait_seconds = 2;
  struct Case {
    const char* name;
    std::function<bool()> run;  // whether it succeeded
  } jobs[] = {
      {"compile", [&] { return compile(CompileJob::purge(6)).ok(); }},
      {"import", [&] { return import("C:\\FOREIGN.TXT").ok(); }},
  };
  for (const Case& job : jobs) {
    for (const bool lets_go : {true, false}) {
      SCOPED_TRACE(std::string(job.name) + (lets_go ? ", the other run ends" : ", it does not"));
      const std::string db = database();
      // Another configuration's run, writing the same database.
      std::unique_ptr<File> other = fs().open("C:\\QAT\\$QATDB.LCK", "a+b", Share::deny_all);
      ASSERT_NE(other, nullptr);
      int sleeps = 0;
      clock_.on_sleep = [&] {
        if (lets_go && ++sleeps == kTicksPerSecond + 1) other.reset();
      };
      const bool succeeded = job.run();
      clock_.on_sleep = nullptr;
      other.reset();
      EXPECT_GE(sleeps, lets_go ? kTicksPerSecond + 1 : 0);
      if (lets_go) {
        EXPECT_TRUE(succeeded) << log_text();
        continue;
      }
      EXPECT_FALSE(succeeded);
      EXPECT_EQ(database(), db);
      const std::vector<std::string> said = problems();
      const auto held =
          std::find(said.begin(), said.end(),
                    error_line("Can't open 'C:\\QAT\\$QATDB.LCK' (held by another program)"));
      ASSERT_NE(held, said.end());
      ASSERT_NE(held, said.begin());
      EXPECT_EQ(held[-1].find("   *** ERROR : Can't open a duplication database file ("), 0u);
    }
  }
}

// Where leases cannot be had (not the file's owner, a network file system),
// the compile says so once and goes on as it can, with the whole records: a
// board caught half-way through one is no broken database.
TEST_F(CompileTest, ACompileWithoutLeasesSaysSoOnceAndGoesOn) {
  write_database(random_records(100, 24));
  compile_ok();
  write_host(kDatabase, database() + record_bytes({{7, 7, 0}}) + "half");
  FaultyFileSystem faulty(fs());
  faulty.refuse_leases(EACCES);
  ASSERT_TRUE(compile({}, &faulty).ok()) << log_text();
  const std::vector<std::string> said = problems();
  EXPECT_EQ(std::count(said.begin(), said.end(),
                       warning_line("Can't watch C:\\QAT\\DATABASE.DB for the board's writes "
                                    "(Permission denied)")),
            1);
  EXPECT_NE(log_text().find("   run QAT as the owner of the board's files, or as root"),
            std::string::npos);
  expect_inspect_passes(fs(), false);
}

// Records the board wrote during the compile that the new database cannot
// take are kept beside it, the failure says why, and the next compile
// carries them in.
TEST_F(CompileTest, RecordsTheNewDatabaseCannotTakeAreKeptForTheNextCompile) {
  write_database(random_records(300, 25));
  compile_ok();
  const std::vector<DupRecord> boards = random_records(20, 26);
  const std::string start_db = database() + record_bytes({{7, 7, 0}});
  write_host(kDatabase, start_db);
  session_.settings.board_wait_seconds = 1;
  FaultyFileSystem faulty(fs());
  BoardProcess board(host(kDatabase), record_bytes(boards));
  clock_.on_sleep = [&] {
    if (!exists("c/QAT/$QATIDX.WRK")) return;
    board.close();
    faulty.fail_opens("C:\\QAT\\DATABASE.DB", EIO);
  };
  EXPECT_EQ(compile({}, &faulty).status.code(), Status::kCannotWrite);
  clock_.on_sleep = nullptr;
  EXPECT_EQ(read_host("c/QAT/QATTAIL.DB"), database_bytes(boards));
  const std::vector<std::string> said = problems();
  EXPECT_NE(std::find(said.begin(), said.end(),
                      error_line(std::to_string(boards.size()) +
                                 " records another program wrote meanwhile are kept in "
                                 "C:\\QAT\\QATTAIL.DB")),
            said.end());
  // The failure gives the system's reason, once, where it was met.
  EXPECT_NE(std::find(said.begin(), said.end(),
                      error_line("Can't open 'C:\\QAT\\DATABASE.DB' (Input/output error)")),
            said.end());
  EXPECT_NE(std::find(said.begin(), said.end(), error_line("Can't write 'C:\\QAT\\DATABASE.DB'")),
            said.end())
      << log_text();

  const std::vector<DupRecord> before = records_of(database());
  compile_ok();
  EXPECT_FALSE(exists("c/QAT/QATTAIL.DB"));
  EXPECT_NE(log_text().find("   " + std::to_string(boards.size()) +
                            " records kept in C:\\QAT\\QATTAIL.DB carried into the database\n"),
            std::string::npos);
  std::vector<DupRecord> all = before;
  all.insert(all.end(), boards.begin(), boards.end());
  EXPECT_EQ(database(), compiled(all).db);
  expect_inspect_passes(fs(), false);

  // A kept file that is no database stays, and the compile changes nothing.
  write_host("c/QAT/QATTAIL.DB", "not a database");
  const std::string compiled_db = database();
  EXPECT_EQ(compile().status.code(), Status::kCannotWrite);
  EXPECT_EQ(problems().back(), error_line("Can't carry the records kept in C:\\QAT\\QATTAIL.DB "
                                          "into 'C:\\QAT\\DATABASE.DB'"));
  EXPECT_EQ(read_host("c/QAT/QATTAIL.DB"), "not a database");
  EXPECT_EQ(database(), compiled_db);
}

// How often each record is among the records of these databases.
std::map<std::string, int> record_counts(std::initializer_list<std::string> databases) {
  std::map<std::string, int> counts;
  for (const std::string& bytes : databases) {
    for (size_t at = kDupMagicSize; at + kDupRecordSize <= bytes.size(); at += kDupRecordSize) {
      ++counts[bytes.substr(at, kDupRecordSize)];
    }
  }
  return counts;
}

// A carry of the board's records that fails part of the way (each file
// operation from the board's close on failing in turn, a full disk) is
// never done twice: the database and the records kept beside it hold no
// record more often than the board and the database wrote it, and the next
// compile has each.
TEST_F(CompileTest, ACarryThatFailsPartOfTheWayIsNotDoneTwice) {
  write_database(random_records(300, 25));
  compile_ok();
  const std::vector<DupRecord> boards = random_records(1000, 27);  // three pieces of a carry
  const std::string start_db = database() + record_bytes({{7, 7, 0}});
  const std::string start_index = index();
  session_.settings.board_wait_seconds = 1;
  const std::vector<DupRecord> start = records_of(start_db);
  std::vector<DupRecord> all = start;
  all.insert(all.end(), boards.begin(), boards.end());
  const std::string expected = compiled(all).db;
  const std::map<std::string, int> written = record_counts({start_db, database_bytes(boards)});
  int failed_in_carry = 0;
  for (int64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    write_host(kDatabase, start_db);
    write_host(kIndex, start_index);
    FaultyFileSystem faulty(fs());
    BoardProcess board(host(kDatabase), record_bytes(boards));
    bool armed = false;
    clock_.on_sleep = [&] {
      if (armed || !exists("c/QAT/$QATIDX.WRK")) return;
      board.close();
      faulty.fail_operation(nth, ENOSPC);
      armed = true;
    };
    const CompileResult result = compile({}, &faulty);
    clock_.on_sleep = nullptr;
    ASSERT_TRUE(armed);
    const bool faulted = faulty.operation_failed();
    EXPECT_TRUE(faulted || result.ok()) << log_text();
    failed_in_carry += exists("c/QAT/QATTAIL.DB");
    for (const auto& [record, count] : record_counts({database(), read_host("c/QAT/QATTAIL.DB")})) {
      const auto found = written.find(record);
      ASSERT_LE(count, found == written.end() ? 0 : found->second) << log_text();
    }
    faulty.clear_faults();
    compile_ok();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(database() == expected) << log_text();
    if (!faulted) break;
    ASSERT_LT(nth, 400);
  }
  EXPECT_GT(failed_in_carry, 0);
}

TEST_F(CompileTest, ConcurrentCompilesAndAppendsLoseNothing) {
  const std::vector<DupRecord> first = random_records(60000, 11);
  write_database(first);
  compile_ok();
  const std::vector<DupRecord> later = random_records(20000, 12);
  write_host(kDatabase, database() + record_bytes(later));

  // A third process appends a record whenever it can open the database, as
  // an add would, and counts them: until both compiles have ended and it has
  // appended at least once, however the machine schedules the three.
  session_.session_log->flush();
  const pid_t appender = fork();
  if (appender == 0) {
    session_.session_log.reset();
    uint32_t added = 0;
    while (added == 0 || !std::filesystem::exists(host("c/COMPILED"))) {
      if (auto db = fs().open("C:\\QAT\\DATABASE.DB", "a+b", Share::deny_all)) {
        const DupRecord record = {0xA0000000 + added, 1, 0};
        if (db->write(&record, sizeof record) == sizeof record && db->close()) ++added;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::ofstream(host("c/APPENDED.TXT")) << added;
    _exit(0);
  }
  // The compiles wait for each other in real time.
  PosixFileSystem system_time(DriveMap::parse(drive_map_text()), host("c"));
  const pid_t one = fork_compile(session_, system_time, "ONE");
  const pid_t two = fork_compile(session_, system_time, "TWO");
  // Both compiles end with new files: what the appender wrote while a compile
  // ran is carried into the compile's new database, and the next compile
  // sorts it in.
  for (const auto& [child, log] : {std::pair{one, "c/ONE.LOG"}, std::pair{two, "c/TWO.LOG"}}) {
    EXPECT_EQ(exit_status(child), 0) << read_host(log);
  }
  write_host("c/COMPILED", "");
  EXPECT_EQ(exit_status(appender), 0);

  compile_ok();  // sorts in what was appended after the last compile
  expect_inspect_passes(fs(), false);
  std::set<uint32_t> appended;
  std::vector<DupRecord> others;
  for (const DupRecord& r : records_of(database())) {
    if ((r.crc & 0xF0000000) == 0xA0000000 && r.size == 1) {
      appended.insert(+r.crc);
    } else {
      others.push_back(r);
    }
  }
  std::vector<DupRecord> all = first;
  all.insert(all.end(), later.begin(), later.end());
  std::erase_if(
      all, [](const DupRecord& r) { return (r.crc & 0xF0000000) == 0xA0000000 && r.size == 1; });
  EXPECT_EQ(record_bytes(others), record_bytes(records_of(compiled(all).db)));
  // Every append that succeeded is there.
  size_t added = 0;
  std::ifstream(host("c/APPENDED.TXT")) >> added;
  EXPECT_GT(added, 0u);
  EXPECT_EQ(appended.size(), added);
}

TEST_F(CompileTest, CopyFileWithRetryCopiesBytesAndDate) {
  write_host("c/SRC.DAT", std::string(20000, 'q') + "end");
  ASSERT_TRUE(fs().set_file_date_time("C:\\SRC.DAT", month_date(1999, 5) | 7, 0x6000));
  SessionEngineContext op(session_);
  std::vector<uint8_t> buffer(8192);
  EXPECT_TRUE(copy_file_with_retry(op.context(), "C:\\SRC.DAT", "C:\\DST.DAT", buffer).ok());
  EXPECT_EQ(read_host("c/DST.DAT"), read_host("c/SRC.DAT"));
  uint16_t date = 0, time = 0;
  ASSERT_TRUE(fs().get_file_date_time("C:\\DST.DAT", &date, &time));
  EXPECT_EQ(date, month_date(1999, 5) | 7);
  EXPECT_EQ(time, 0x6000);

  EXPECT_EQ(copy_file_with_retry(op.context(), "C:\\NONE.DAT", "C:\\DST2.DAT", buffer).code(),
            Status::kCannotOpen);
  const std::vector<std::string> reports = problems();
  ASSERT_EQ(reports.size(), 10u);
  EXPECT_EQ(reports[9], error_line("Can't open 'C:\\NONE.DAT' (copy src)...retry 10"));
  EXPECT_FALSE(exists("c/DST2.DAT"));
  EXPECT_EQ(session_.pause_length_ticks, 0);
}

}  // namespace
}  // namespace qat

#include "manager/dupdb/dup_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "manager/dupdb/add_files.h"
#include "manager/dupdb/dup_test_fixture.h"
#include "manager/dupdb/lookup.h"
#include "platform/testing/faulty_file_system.h"

namespace qat {
namespace {

class DupFilesTest : public DupTest {
 protected:
  void SetUp() override {
    DupTest::SetUp();
    make_host_dir("c/FILES");
    write_host("c/FILES/A.TXT", "a");
    write_host("c/FWKCS.TXT", "00000005000000A1\r\n");
  }

  WalkResult add() {
    SessionEngineContext op(session_);
    return add_to_database(op.context(), ArchiverCommands{}, "C:\\FILES\\", WalkOptions());
  }
  WalkResult look_up() {
    SessionEngineContext op(session_);
    std::FILE* out = std::tmpfile();
    LookupSummary summary;
    const WalkResult result =
        look_up_files(op.context(), ArchiverCommands{}, "C:\\FILES\\", {}, out, &summary);
    std::fclose(out);
    return result;
  }
  Status carry() {
    SessionEngineContext op(session_);
    return carry_kept_tail(op.context(), "C:\\QAT\\DATABASE.DB") ? Status()
                                                                 : Status(Status::kCannotWrite);
  }

  // How often a record lies in the database.
  size_t count_of(const DupRecord& record) {
    const std::vector<DupRecord> all = records_of(database());
    return static_cast<size_t>(std::count(all.begin(), all.end(), record));
  }
};

// A file of another kind named as the database (a README, a text file of a
// size the rule takes, one with another magic) is refused by every
// operation with its name, under the errorlevel of a bad size, and left as
// it was: no torn end cut, no record added, no index, no backup.
TEST_F(DupFilesTest, AFileOfAnotherKindIsRefusedAndLeftAlone) {
  const std::string good_size_text =
      "README\r\nThis board runs QAT. Please upload your files as ZIPs.\r\n";  // 4 + 10 n bytes
  ASSERT_EQ(good_size_text.size() % kDupRecordSize, kDupMagicSize);
  const std::string files[] = {
      good_size_text,
      good_size_text + "Thanks\r\n",  // a size that breaks the rule
      "DX02" + record_bytes({{1, 1, 0}, {2, 2, 0}}),
  };
  const struct {
    const char* what;
    std::function<Status()> run;
  } operations[] = {
      {"add", [this] { return add().status; }},
      {"compile", [this] { return compile().status; }},
      {"purge", [this] { return compile(CompileJob::purge(6)).status; }},
      {"merge", [this] { return compile(CompileJob::merge("C:\\PRE.DB")).status; }},
      {"import", [this] { return import("C:\\FWKCS.TXT"); }},
      {"look-up", [this] { return look_up().status; }},
  };
  write_host("c/PRE.DB", database_bytes({{3, 3, 0}}));
  const std::string refused = error_line(
      "'C:\\QAT\\DATABASE.DB' is not a duplication database: it does not begin with DB02");
  for (const std::string& file : files) {
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(operation.what) + " of " + file.substr(0, 4));
      write_host(kDatabase, file);
      EXPECT_EQ(operation.run().code(), Status::kNotDatabase);
      EXPECT_EQ(problems().back(), refused);
      EXPECT_EQ(database(), file);
      for (const char* made : {kIndex, "c/QAT/QATPURGE.BAK", "c/QAT/QATMERGE.BAK"}) {
        EXPECT_FALSE(exists(made)) << made;
      }
    }
  }
}

// The repair, made for damaged databases, rebuilds a file of another kind
// from what its index reaches, but names what it found first.
TEST_F(DupFilesTest, TheRepairNamesAFileOfAnotherKindAndGoesOn) {
  write_database({{1, 1, 0}, {2, 2, 0}});
  compile_ok();
  std::string foreign = database();
  foreign.replace(0, kDupMagicSize, "DX02");
  write_host(kDatabase, foreign);
  EXPECT_TRUE(repair().ok()) << log_text();
  EXPECT_EQ(problems().front(),
            warning_line("'C:\\QAT\\DATABASE.DB' is not a duplication database: it does not begin "
                         "with DB02"));
  EXPECT_EQ(database().substr(0, kDupMagicSize), "DB02");
}

// The carries of records left beside the database (QATOLD.DB past the size
// in QATOLD.SIZ, QATTAIL.DB) mark where they begin before they append: a
// run killed after part or all of the append, before it removed the file,
// leaves the mark, and the next run appends only the records it does not
// find past that mark (the board's records between them passed over).
TEST_F(DupFilesTest, ACarryKilledBeforeItRemovedItsFileIsNotCarriedAgain) {
  const DupRecord compiled{1, 1, 0}, t1{0x41, 1, 0}, t2{0x42, 2, 0}, board{0x99, 9, 0};
  const std::string start = database_bytes({compiled});
  const std::string at_start = std::to_string(start.size()) + "\r\n";
  const struct {
    const char* what;
    std::string database;  // as the killed run left it
    std::string mark;      // the mark's second line (or part of it)
  } states[] = {
      {"killed before its mark", start, ""},
      {"killed after its mark", start, at_start},
      {"its mark cut short", start, "1"},
      {"killed part way", start + record_bytes({t1}), at_start},
      {"killed before the removal", start + record_bytes({t1, t2}), at_start},
      {"the board's record between", start + record_bytes({board, t1}), at_start},
  };
  for (const bool old_file : {true, false}) {
    for (const auto& state : states) {
      SCOPED_TRACE(std::string(old_file ? "QATOLD.DB: " : "QATTAIL.DB: ") + state.what);
      write_host(kDatabase, state.database);
      if (old_file) {
        // The old database past the size its replacement read.
        write_host("c/QAT/QATOLD.DB", database_bytes({compiled, t1, t2}));
        write_host("c/QAT/QATOLD.SIZ", "14\r\n" + state.mark);
      } else {
        write_host("c/QAT/QATTAIL.DB", database_bytes({t1, t2}));
        if (!state.mark.empty()) write_host("c/QAT/QATTAIL.SIZ", "4\r\n" + state.mark);
      }
      ASSERT_TRUE(carry().ok()) << log_text();
      EXPECT_EQ(count_of(t1), 1u);
      EXPECT_EQ(count_of(t2), 1u);
      EXPECT_EQ(database().substr(0, state.database.size()), state.database);
      for (const char* gone :
           {"c/QAT/QATOLD.DB", "c/QAT/QATOLD.SIZ", "c/QAT/QATTAIL.DB", "c/QAT/QATTAIL.SIZ"}) {
        EXPECT_FALSE(exists(gone)) << gone;
      }
    }
  }
}

// An add killed at any step of its carry (every file operation from the
// nth on fails, as nothing more happens after a kill) leaves the records
// for the next add to carry once.
TEST_F(DupFilesTest, AnAddKilledAtAnyStepOfItsCarryCarriesOnce) {
  const DupRecord compiled{1, 1, 0}, t1{0x41, 1, 0}, t2{0x42, 2, 0};
  FaultyFileSystem faulty(fs());
  int killed = 0;
  faulty.sweep(
      [&] {
        write_host(kDatabase, database_bytes({compiled}));
        write_host("c/QAT/QATOLD.DB", database_bytes({compiled, t1, t2}));
        write_host("c/QAT/QATOLD.SIZ", "14\r\n");
        SessionEngineContext op(session_);
        (void)add_to_database(with(op, &faulty), ArchiverCommands{}, "C:\\FILES\\", WalkOptions());
        if (!faulty.operation_failed()) return;
        ++killed;
        SCOPED_TRACE(killed);
        EXPECT_TRUE(add().ok()) << log_text();
        EXPECT_EQ(count_of(t1), 1u);
        EXPECT_EQ(count_of(t2), 1u);
        EXPECT_FALSE(exists("c/QAT/QATOLD.DB"));
      },
      FaultyFileSystem::FaultLasts::kForGood);
  EXPECT_GT(killed, 10);
}

// A purge killed while it copied its backup leaves the copy under its work
// name: the next run that writes the database removes it, and names it in
// the log; files of other names stay.
TEST_F(DupFilesTest, ABackupCopyAKilledRunLeftIsRemoved) {
  write_database({{1, 1, 0}});
  write_host("c/QAT/$BAK0000.TMP", std::string(1000, 'x'));
  write_host("c/QAT/$BAK0001.TMP", "y");
  write_host("c/QAT/$BAKNOTE.TMP", "the sysop's");
  write_host("c/QAT/BAK0002.TMP", "the sysop's");
  for (const std::function<Status()>& run :
       {std::function<Status()>([this] { return add().status; }),
        std::function<Status()>([this] { return compile(CompileJob::purge(6)).status; })}) {
    EXPECT_TRUE(run().ok()) << log_text();
    EXPECT_FALSE(exists("c/QAT/$BAK0000.TMP"));
    EXPECT_FALSE(exists("c/QAT/$BAK0001.TMP"));
    EXPECT_TRUE(exists("c/QAT/$BAKNOTE.TMP"));
    EXPECT_TRUE(exists("c/QAT/BAK0002.TMP"));
    write_host("c/QAT/$BAK0000.TMP", "x");
  }
  EXPECT_NE(log_text().find("   Removed C:\\QAT\\$BAK0000.TMP, left by a run that ended early\n"),
            std::string::npos)
      << log_text();
}

}  // namespace
}  // namespace qat

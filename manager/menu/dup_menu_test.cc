/*
 * Drives the duplicate checking menu through a scripted driver: each test queues keys and screen
 * checks, then opens the menu as main menu entry G does and checks the database, index, log and
 * problems the run leaves. DupMenuTest turns on interactive mode and internal checking and makes
 * the host directory that the adds walk. run appends an Esc to close the menu, then checks that
 * every queued key was read and that no window is still active. An action queued with push_action
 * sits between keys, so it sees the screen as the preceding keys left it. Records are compared by
 * crc and size through fingerprints, with dates left out.
 */
#include "manager/menu/dup_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "manager/dupdb/dup_test_fixture.h"
#include "manager/menu/main_menu.h"

namespace qat {
namespace {

using ui::Key;

// The duplicate checking menu of an interactive run over a small board:
// C:\QAT\DATABASE.DB and its index, files in C:\FILES\.
class DupMenuTest : public DupTest {
 protected:
  // A dup_checking of 1 is the setting the operations accept; OperationsNeedInternalChecking shows
  // that 0 and 2 are refused.
  void SetUp() override {
    DupTest::SetUp();
    Session& s = session_;
    s.interactive_mode = true;
    s.config.dup_checking = 1;
    s.config.default_total_dup_limit = 55;
    s.config.default_exe_dup_limit = 80;
    make_host_dir("c/FILES");
  }

  // Opens the menu as main menu entry G does, types the keys, leaves it.
  void run(const std::vector<Key>& keys) {
    // The caller's keys go first and the closing Esc last, so the menu shuts only after the
    // scripted operations. A pending count above zero means the script queued keys that nothing
    // read, or that the menu closed early.
    driver_.push(keys);
    driver_.push(Key::kEsc);
    open_dup_menu(session_);
    EXPECT_EQ(driver_.pending(), 0u);
    EXPECT_EQ(ui_->active(), nullptr);
  }

  // Builds what an added file should yield: the crc32 of its bytes from a seed of 0, its length as
  // the size, and a date of 0.
  static DupRecord file_record(const std::string& text) {
    return {crc32_update(0, text.data(), text.size()), static_cast<int32_t>(text.size()), 0};
  }
  // The database's records by crc, dates left out.
  std::vector<std::pair<uint32_t, int32_t>> fingerprints() {
    std::vector<std::pair<uint32_t, int32_t>> prints;
    // The unary plus passes each field to emplace_back as a value rather than binding a reference
    // to the record's member.
    for (const DupRecord& r : records_of(database())) prints.emplace_back(+r.crc, +r.size);
    // Sorting makes the comparison ignore the order in which the add or the compile stored the
    // records.
    std::sort(prints.begin(), prints.end());
    return prints;
  }
};

std::vector<Key> typed(const char* text) {
  return ui::chars(text);
}

// 'b' opens the add form, the path fills it and F10 starts the add. The Enter after the screen
// check dismisses the add's summary. run then adds 'c' and Enter for the compile and its summary.
// A pause of zero ticks keeps the add's timed boxes from waiting.
TEST_F(DupMenuTest, AddThenCompileFromTheMenu) {
  write_host("c/FILES/A.TXT", "alpha");
  write_host("c/FILES/B.TXT", "bravo!");
  driver_.push(Key::character('b'));
  driver_.push(typed("c:\\files\\"));
  driver_.push(Key::kF10);  // the add: its summary stays until a key, whatever -T says
  session_.pause_length_ticks = 0;
  driver_.push_action([this] {
    std::string window;  // the add's window, rows 8 to 15
    for (int row = 8; row <= 15; ++row) window += driver_.screen().row_text(row) + "\n";
    EXPECT_NE(window.find("Total files:  2"), std::string::npos) << window;
    EXPECT_NE(window.find("Press any key to continue..."), std::string::npos) << window;
  });
  driver_.push(Key::kEnter);
  run({Key::character('c'), Key::kEnter});  // the compile; its summary waits for a key too

  const std::vector<DupRecord> records = records_of(database());
  // There must be one record per file written. The log is printed on failure to show what the add
  // did.
  ASSERT_EQ(records.size(), 2u) << log_text();
  // Comparing against a fresh compile of exactly these records shows that the compile ran after
  // the add and rebuilt both the database and its index.
  const TestDatabase expected = compiled(records);
  EXPECT_EQ(database(), expected.db);
  EXPECT_EQ(index(), expected.index);
  const std::vector<std::pair<uint32_t, int32_t>> prints = fingerprints();
  std::vector<std::pair<uint32_t, int32_t>> wanted;
  for (const char* text : {"alpha", "bravo!"}) {
    const DupRecord r = file_record(text);
    wanted.emplace_back(+r.crc, +r.size);
  }
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(prints, wanted);
  EXPECT_NE(log_text().find("   Adding 'C:\\FILES\\' to duplication database\n"),
            std::string::npos);
  EXPECT_TRUE(session_.interactive_mode);          // back after the add
  for (const std::string& problem : problems()) {  // text files are no known format
    EXPECT_EQ(problem.find("*** ERROR"), std::string::npos) << problem;
  }
}

// Each case starts from three files and no database. The Esc reaches the add during its first
// file; 'y' stops the walk after that one record, while 'n' lets all three in. The log grows
// across cases, so only the increase in abort lines is counted.
TEST_F(DupMenuTest, EscDuringTheAddAsksWhetherToStop) {
  const struct {
    char answer;
    size_t records;
  } cases[] = {{'y', 1}, {'n', 3}};
  const auto aborts = [this] {
    const std::string log = log_text();
    int count = 0;
    for (size_t at = 0;
         (at = log.find("Aborted by user during database add", at)) != std::string::npos; ++at) {
      ++count;
    }
    return count;
  };
  for (const auto& c : cases) {
    const int aborted_before = aborts();
    write_host("c/FILES/A.TXT", "one");
    write_host("c/FILES/B.TXT", "two");
    write_host("c/FILES/C.TXT", "three");
    // Removing the database lets the record count of each case begin at zero.
    std::filesystem::remove(host(kDatabase));
    driver_.push(Key::character('b'));
    driver_.push(typed("c:\\files\\"));
    driver_.push(Key::kF10);
    driver_.push_typed_ahead(Key::kEsc);  // typed while the first file is added
    driver_.push_action([this] {
      EXPECT_NE(driver_.screen().row_text(13).find(
                    "Do you wish to discontinue processing of this directory (Y/N)? "),
                std::string::npos);
      EXPECT_NE(driver_.screen().row_text(8).find(" Adding to Duplication Database "),
                std::string::npos);
    });
    driver_.push(Key::character(c.answer));
    run({});
    EXPECT_EQ(records_of(database()).size(), c.records) << c.answer;
    EXPECT_EQ(aborts() - aborted_before, c.answer == 'y' ? 1 : 0);
  }
}

// Age 5 is refused by the form, so the database stays byte-for-byte the same and one problem is
// logged. With age 6, young (5 months) is kept and old (7 months) is dropped, so the result equals
// a compile of young alone.
TEST_F(DupMenuTest, PurgeTakesItsAgeFromTheForm) {
  const DupRecord young{0x11111111, 10, month_date(2001, 1)};  // 5 months
  const DupRecord old{0x22222222, 20, month_date(2000, 11)};   // 7 months
  write_database({young, old});
  const std::string before = database();

  // Keys: 'd' opens the purge form, '5' is the age, F10 submits and Enter dismisses the box.
  std::vector<Key> refused = {Key::character('d'), Key::character('5'), Key::kF10,
                              Key::kEnter};  // the box of message 57716
  run(refused);
  EXPECT_EQ(database(), before);
  ASSERT_EQ(problems().size(), 1u);
  EXPECT_EQ(problems()[0], error_line(message(session_.help, kMsgPurgeAge)));

  run({Key::character('d'), Key::character('6'), Key::kF10, Key::kEnter});
  EXPECT_EQ(database(), compiled({young}).db) << log_text();
  EXPECT_TRUE(exists("c/QAT/QATPURGE.BAK"));
}

// Each operation is reached through its own entry letter and form, and each is checked by its
// effect on the database and by the backup or work file it leaves behind.
TEST_F(DupMenuTest, MergeImportAndRepairReachTheirOperations) {
  const DupRecord a{0x10000001, 1, month_date(2001, 5)};
  const DupRecord b{0x20000002, 2, month_date(2001, 5)};
  write_database({a});
  write_host("c/PRE.DB", database_bytes({b}));
  std::vector<Key> merge = {Key::character('e')};
  for (Key k : typed("c:\\pre.db")) merge.push_back(k);
  merge.insert(merge.end(), {Key::kF10, Key::kEnter});
  run(merge);
  EXPECT_EQ(database(), compiled({a, b}).db) << log_text();
  EXPECT_TRUE(exists("c/QAT/QATMERGE.BAK"));

  // The test expects this line to import as crc 0x1A2B3C4D and size 65535, matching its first and
  // last eight hex digits.
  write_host("c/FW.TXT", "1A2B3C4D0000FFFF\r\n");
  std::vector<Key> import = {Key::character('g')};
  for (Key k : typed("c:\\fw.txt")) import.push_back(k);
  import.insert(import.end(), {Key::kTab, Key::character('f'), Key::kF10, Key::kEnter});
  run(import);
  const DupRecord imported{0x1A2B3C4D, 65535, month_date(2001, 6)};
  std::vector<DupRecord> records = records_of(database());
  // There are three records: a and b from the merge, plus the imported record appended after them.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records.back() == imported);

  run({Key::character('f'), Key::kEnter});  // repair, then its compile's summary
  EXPECT_TRUE(exists("c/QAT/QATREP.DB"));
  EXPECT_EQ(database(), compiled({a, b}).db) << log_text();  // the import was never compiled in
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

// The index kind switched in the parameters form: the warning, then a compile
// that fails validation until the old index is gone.
TEST_F(DupMenuTest, IndexKindSwitchedFailsTheNextCompile) {
  // Five Tabs down from the top of the parameters form, 'y' switches the index kind and F10 saves
  // it. The warning box appears on row 9.
  const DupRecord a{0x10000001, 1, month_date(2001, 5)};
  const TestDatabase normal = build_test_database({a}, false);
  write_host(kDatabase, normal.db);
  write_host(kIndex, normal.index);
  std::vector<Key> keys = {Key::character('a'), Key::kTab, Key::kTab,           Key::kTab,
                           Key::kTab,           Key::kTab, Key::character('y'), Key::kF10};
  driver_.push(keys);
  driver_.push_action(
      [this] { EXPECT_NE(driver_.screen().row_text(9).find(" WARNING "), std::string::npos); });
  // Enter dismisses the warning, 'c' starts the compile, and the three Enters dismiss its boxes.
  // The database must remain unchanged, and the last problem must be the validation failure.
  run({Key::kEnter, Key::character('c'), Key::kEnter, Key::kEnter, Key::kEnter});
  EXPECT_EQ(session_.config.dup_high_perf_index, 1);
  EXPECT_EQ(database(), normal.db);
  const std::vector<std::string> reported = problems();
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), error_line("Duplication database validation failed"));

  // With the old index gone, the next compile passes validation and writes a fresh index.
  std::filesystem::remove(host(kIndex));
  run({Key::character('c'), Key::kEnter});
  EXPECT_EQ(index(), compiled({a}).index);
}

// A failure of a file shows its message in a box, then, in the next box,
// the file and the system's reason.
TEST_F(DupMenuTest, AFailureShowsItsFileAndReasonInTheNextBox) {
  // A directory at the database's path makes the compile's open fail, and the system's reason is
  // reported as "Is a directory".
  make_host_dir(kDatabase);
  // Queues a check that searches all 25 screen rows for the text, then an Enter that dismisses the
  // box. Each call therefore consumes exactly one box, in order.
  const auto box_shows = [this](const std::string& text) {
    driver_.push_action([this, text] {
      std::string screen;
      for (int row = 0; row < 25; ++row) screen += driver_.screen().row_text(row) + "\n";
      EXPECT_NE(screen.find(text), std::string::npos) << screen;
    });
    driver_.push(Key::kEnter);
  };
  driver_.push(Key::character('c'));
  box_shows("Can't open a duplication database file (compile)");
  box_shows("Can't open 'C:\\QAT\\DATABASE.DB' (Is a directory)");
  run({});
  // Both boxes are logged as problems as well, in the order they were shown.
  EXPECT_EQ(problems(), (std::vector<std::string>{
                            error_line("Can't open a duplication database file (compile)"),
                            error_line("Can't open 'C:\\QAT\\DATABASE.DB' (Is a directory)")}));
}

// Entries B to G only report, whatever else is set, while checking is not internal.
TEST_F(DupMenuTest, OperationsNeedInternalChecking) {
  write_host("c/FILES/A.TXT", "alpha");
  // Both non-internal settings are tried, and each of the six entries gives one error box, so 2 ×
  // 6 = 12 identical problems. A file is present to add, yet no database is ever created.
  for (uint8_t checking : {0, 2}) {
    session_.config.dup_checking = checking;
    for (char entry : {'b', 'c', 'd', 'e', 'f', 'g'}) {
      driver_.push(Key::character(entry));
      driver_.push_action(
          [this] { EXPECT_NE(driver_.screen().row_text(11).find(" ERROR "), std::string::npos); });
      driver_.push(Key::kEnter);
    }
    run({});
  }
  EXPECT_FALSE(exists(kDatabase));
  const std::vector<std::string> expected(
      12, error_line(message(session_.help, kMsgNotInternalChecking)));
  EXPECT_EQ(problems(), expected);
}

TEST_F(DupMenuTest, UnusableDiskBufferKeepsTheMenuShut) {
  session_.config.disk_buffer_size = 0;  // 64K kept to 16 bits
  // The check runs while the allocation's error box is up. The blank area where the menu's first
  // entry would be drawn shows that the menu never opened.
  driver_.push_action([this] {
    EXPECT_NE(driver_.screen().row_text(12).find("disk buffer"), std::string::npos);
    EXPECT_EQ(driver_.screen().text(6, 19, 38), std::string(38, ' '));  // no menu under it
  });
  driver_.push(Key::kEnter);
  // open_dup_menu is called directly instead of through run, because run's extra Esc would be left
  // unread when no menu opens.
  open_dup_menu(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  // After the failed allocation, neither buffer is held.
  EXPECT_FALSE(session_.buffers.disk_buffer || session_.buffers.index_table);
  ASSERT_EQ(problems().size(), 1u);
  EXPECT_NE(problems()[0].find("disk buffer"), std::string::npos);
}

}  // namespace
}  // namespace qat

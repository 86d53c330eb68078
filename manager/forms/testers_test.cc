/*
 * Tests tester_name on its own, then drives the testers editor over a record holding three
 * testers. Each test queues keys and screen actions first; run() then consumes them and requires
 * that none are left.
 */
#include "manager/forms/testers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "manager/forms/table_editors_test_fixture.h"

namespace qat {
namespace {

using ui::Key;

class TestersTest : public TableEditorsTest {
 protected:
  // Entry 0 is SCAN, and entry 1 is FPROT, whose command starts with ';'. Entry 2 is CHECK, with
  // run time 3, errorlevel 4 and its window flag set; entries 3 to 9 stay unused.
  void SetUp() override {
    TableEditorsTest::SetUp();
    ConfigRecord& c = session_.config;
    std::strcpy(c.tester_command[0], "c:\\tools\\scan.exe /a @FILE@");
    std::strcpy(c.tester_command[1], ";c:\\f\\fprot.exe @FILE@");
    std::strcpy(c.tester_command[2], "CHECK @FILE@");
    c.tester_run_time[0] = 1;
    c.tester_run_time[1] = 2;
    c.tester_run_time[2] = 3;
    c.tester_errorlevel[2] = 4;
    c.tester_window[2] = 1;
    c.tester_count = 3;
    c.online_test_mode = 2;
  }

  // A key left queued means the editor returned before reaching it.
  void run() {
    testers_editor(session_);
    EXPECT_EQ(driver_.pending(), 0u);
  }
};

// Covers a drive with no directory ("d:virus.com") and an empty command, which lists as "".
TEST(TesterName, ProgramOfTheCommandLine) {
  const struct {
    const char* command;
    const char* name;
  } cases[] = {{"c:\\tools\\scan.exe /a", "SCAN"}, {";c:\\f\\fprot.exe", "FPROT"},
               {"  tbscan @FILE@", "TBSCAN"},      {"clamscan", "CLAMSCAN"},
               {"d:virus.com", "VIRUS"},           {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(tester_name(c.command), c.name) << c.command;
}

// The form window's inside row r is screen row 12 + r, and inside column c is screen column 5 + c.
// So Command at {0, 1} shows at 12,6 and its input at {0, 10} starts at 12,15. The 60 columns end
// at 74.
TEST_F(TestersTest, PickListAndFormPlacement) {
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(8, 33).ch, 0xDA);
    EXPECT_EQ(screen.at(19, 46).ch, 0xD9);
    EXPECT_EQ(screen.text(9, 34, 12), "  SCAN      ");
    EXPECT_EQ(screen.attr(9, 34), 0x1F);
    EXPECT_EQ(screen.text(10, 34, 12), "  FPROT     ");
    EXPECT_EQ(screen.attr(10, 34), 0x70);
    EXPECT_EQ(screen.text(11, 34, 12), "  CHECK     ");
    EXPECT_EQ(screen.text(12, 34, 12), "  Unused    ");
    EXPECT_EQ(screen.text(18, 34, 12), "  Unused    ");
    EXPECT_EQ(ui_.help_topic(), 0x0600);
  });
  choose(2);
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(11, 4).ch, 0xDA);
    EXPECT_EQ(screen.at(15, 76).ch, 0xD9);
    const struct {
      int row, col;
      const char* text;
    } prompts[] = {{12, 6, "Command"},
                   {13, 6, "Run time  (Online/Event/Both/Never)"},
                   {14, 6, "Run in a window  (Yes/No)"},
                   {13, 49, "Successful errorlevel"}};
    for (const auto& p : prompts) {
      EXPECT_EQ(screen.text(p.row, p.col, std::strlen(p.text)), p.text);
      EXPECT_EQ(screen.attr(p.row, p.col), 0x0B) << p.text;
    }
    EXPECT_EQ(screen.text(12, 15, 12), "CHECK @FILE@");
    EXPECT_EQ(screen.attr(12, 15), 0x71);
    EXPECT_EQ(screen.attr(12, 74), 0x71);  // 60 columns
    EXPECT_EQ(screen.attr(12, 75), 0x0B);
    EXPECT_EQ(screen.attr(13, 43), 0x70);
    EXPECT_EQ(screen.text(13, 43, 1), "B");
    EXPECT_EQ(screen.text(14, 43, 1), "Y");
    EXPECT_EQ(screen.text(13, 72, 3), "4  ");
    EXPECT_EQ(screen.text(15, 45, 30), " F1-Help  F10-Keep  ESC-Abort ");
    EXPECT_EQ(ui_.help_topic(), 0x0601);
  });
  // Shift+Tab from the first field wraps to the errorlevel field, the fourth row.
  driver_.push(Key::kShiftTab);
  driver_.push_action([this] { EXPECT_EQ(ui_.help_topic(), 0x0604); });
  driver_.push(Key::kEsc);
  run();
}

// One Esc leaves the pick list and the other leaves the form after Ctrl+Y emptied a command.
// Neither changes the record or sets config_changed.
TEST_F(TestersTest, EscStoresNothing) {
  const ConfigRecord before = session_.config;
  driver_.push(Key::kEsc);
  run();
  choose(1);
  driver_.push(Key::kCtrlY);
  driver_.push(Key::kEsc);
  run();
  EXPECT_EQ(std::memcmp(&before, &session_.config, sizeof before), 0);
  EXPECT_FALSE(session_.config_changed);
}

// Stored codes 0 to 3 are kept as shown, while 7 comes back as 0. Typed b, e, o and n store 3, 2,
// 1 and 0. Tab order is command, run time, window, then errorlevel.
TEST_F(TestersTest, RunTimeWindowAndErrorlevelBothWays) {
  const struct {
    uint16_t stored;
    const char* typed;  // nullptr: kept as shown
    uint16_t kept;
  } cases[] = {{0, nullptr, 0}, {1, nullptr, 1}, {2, nullptr, 2}, {3, nullptr, 3}, {7, nullptr, 0},
               {0, "b", 3},     {0, "e", 2},     {0, "o", 1},     {3, "n", 0}};
  ConfigRecord& c = session_.config;
  for (const auto& t : cases) {
    c.tester_run_time[1] = t.stored;
    choose(1);
    driver_.push(Key::kTab);
    if (t.typed) driver_.push(ui::chars(t.typed));
    driver_.push(Key::kTab);
    driver_.push(ui::chars("y"));
    driver_.push(Key::kTab);
    driver_.push(ui::chars("12"));
    driver_.push(Key::kF10);
    run();
    EXPECT_EQ(uint16_t{c.tester_run_time[1]}, t.kept) << t.stored << (t.typed ? t.typed : "");
    EXPECT_EQ(c.tester_window[1], 1);
    EXPECT_EQ(uint16_t{c.tester_errorlevel[1]}, 12);
  }
}

// Emptying FPROT and keeping moves CHECK with all four of its fields up to entry 1. It zeroes
// entry 2 and lowers the count from 3 to 2.
TEST_F(TestersTest, CompactionAndCount) {
  ConfigRecord& c = session_.config;
  choose(1);
  driver_.push(Key::kCtrlY);
  driver_.push(Key::kF10);
  run();
  EXPECT_EQ(uint16_t{c.tester_count}, 2);
  EXPECT_STREQ(c.tester_command[1], "CHECK @FILE@");
  EXPECT_EQ(uint16_t{c.tester_run_time[1]}, 3);
  EXPECT_EQ(uint16_t{c.tester_errorlevel[1]}, 4);
  EXPECT_EQ(c.tester_window[1], 1);
  EXPECT_STREQ(c.tester_command[2], "");
  EXPECT_EQ(uint16_t{c.tester_run_time[2]}, 0);
  EXPECT_EQ(uint16_t{c.tester_errorlevel[2]}, 0);
  EXPECT_EQ(c.tester_window[2], 0);

  // Nine Downs reach the tenth row, but the kept entry lands at index 2.
  choose(9);  // a new tester in the last row becomes the third
  driver_.push(ui::chars("vscan @FILE@"));
  driver_.push(Key::kF10);
  run();
  EXPECT_EQ(uint16_t{c.tester_count}, 3);
  EXPECT_STREQ(c.tester_command[2], "vscan @FILE@");
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

// Entry 1 is rewritten each time, with the others at run time 3. Reports come back in order:
// eleven words are accepted, "a … k > l" yields E152 then E151, and twelve plain words yield E151.
TEST_F(TestersTest, ChecksInOrder) {
  const struct {
    uint8_t test_mode;
    const char* command;  // of the second tester, which runs at the event
    uint16_t run_time;
    std::vector<std::string> expected;
  } cases[] = {
      {2, "scan @FILE@", 1, {}},
      {1, "scan @FILE@", 1, {"W E161"}},
      {1, "scan @FILE@", 3, {}},
      {3, "scan @FILE@", 2, {"W E160"}},
      {3, "scan @FILE@", 1, {}},
      {2, "scan @FILE@ >NUL", 2, {"E E152 file tester"}},
      {2, "a b c d e f g h i j k", 2, {}},
      {2, "a b c d e f g h i j k > l", 2, {"E E152 file tester", "E E151 file tester"}},
      {3, "a b c d e f g h i j k l", 2, {"E E151 file tester", "W E160"}},
  };
  ConfigRecord& c = session_.config;
  for (const auto& t : cases) {
    c.online_test_mode = t.test_mode;
    c.tester_run_time[0] = 3;
    c.tester_run_time[2] = 3;
    std::strcpy(c.tester_command[1], t.command);
    c.tester_run_time[1] = t.run_time;
    choose(1);
    driver_.push(Key::kF10);
    run();
    EXPECT_EQ(reports(), t.expected) << t.command << " mode " << int{t.test_mode};
  }
}

}  // namespace
}  // namespace qat

/*
 * Checks the menu tree in two ways. MenuDefinitionTest inspects the built menus' places, colours,
 * entries and help numbers without running them. MainMenuTest runs run_main_menu over a scripted
 * driver, queueing keys and screen checks. The fixture sets internal checking, an 8192-byte disk
 * buffer and an unpack command in archiver slot 1, so the duplicate checking submenu has memory to
 * allocate and a command to split. Every run ends with enough Esc keys to leave all menus, and
 * then checks that no key is left unread.
 */
#include "manager/menu/main_menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "manager/session/session_test_fixture.h"

namespace qat {
namespace {

using ui::Key;

class MainMenuTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    session_.config.dup_checking = 1;
    session_.config.disk_buffer_size = 8192;
    session_.config.archiver_count = 2;
    // Only slot 1 gets a command; slot 2 stays empty, and the open submenu checks that it splits
    // into no arguments.
    std::strcpy(session_.config.archiver_unpack[1], "unzip -o -qq @ARC@");
  }
  const ui::Screen& screen() { return driver_.screen(); }
  std::string row(int r) { return screen().row_text(r); }
};

TEST(MenuDefinitionTest, WindowsColoursKeysAndHelpAsTabled) {
  // The menus are only built here, never run, so a default session with no driver is enough.
  Session session;
  struct Case {
    ui::Menu menu;
    int top, left, bottom, right;
    ui::MenuColours colours;
    bool shadowed;
    const char* first;
    const char* last;
    uint16_t first_help, last_help;
  } cases[] = {
      {main_menu(session),
       6,
       24,
       22,
       55,
       {0x10, 0x1B, 0x1B, 0x1E, 0x13, 0x70},
       false,
       "A - General options",
       "O - Advanced options",
       1,
       1},
      {dup_menu(session),
       5,
       16,
       13,
       63,
       {0x70, 0x71, 0x71, 0x74, 0x79, 0x20},
       true,
       "A - Edit duplicate checking parameters",
       "G - Import foreign duplication database",
       0x701,
       0x707},
      {ad_menu(session),
       5,
       18,
       9,
       60,
       {0x70, 0x71, 0x71, 0x74, 0x79, 0x20},
       true,
       "A - Edit BBS ad processing parameters",
       "C - Merge pre-built BBS ad database",
       0x901,
       0x903},
      {pdt_menu(session),
       5,
       18,
       8,
       60,
       {0x70, 0x71, 0x71, 0x74, 0x79, 0x20},
       true,
       "A - Initialize process data file",
       "B - Edit process data file",
       0xE01,
       0xE02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const ui::Menu& m = c.menu;
    EXPECT_EQ(m.place.top, c.top);
    EXPECT_EQ(m.place.left, c.left);
    EXPECT_EQ(m.place.bottom, c.bottom);
    EXPECT_EQ(m.place.right, c.right);
    EXPECT_EQ(m.colours.border, c.colours.border);
    EXPECT_EQ(m.colours.window, c.colours.window);
    EXPECT_EQ(m.colours.text, c.colours.text);
    EXPECT_EQ(m.colours.quick_key, c.colours.quick_key);
    EXPECT_EQ(m.colours.unavailable, c.colours.unavailable);
    EXPECT_EQ(m.colours.bar, c.colours.bar);
    EXPECT_EQ(static_cast<bool>(m.open_hook), c.shadowed);
    EXPECT_EQ(m.entries.front().text, c.first);
    EXPECT_EQ(m.entries.back().text, c.last);
    EXPECT_EQ(m.entries.front().help, c.first_help);
    EXPECT_EQ(m.entries.back().help, c.last_help);
    // Each entry takes one row between the borders; for the main menu, 22 - 6 - 1 = 15.
    EXPECT_EQ(static_cast<int>(m.entries.size()), c.bottom - c.top - 1);  // one row each
    for (size_t i = 0; i < m.entries.size(); ++i) {
      // Quick keys run A, B, C and so on in table order, and each entry's text starts with its own
      // key.
      EXPECT_EQ(m.entries[i].quick_key, 'A' + static_cast<int>(i));
      EXPECT_EQ(m.entries[i].text[0], m.entries[i].quick_key);
      EXPECT_TRUE(m.entries[i].available);
    }
  }
}

TEST_F(MainMenuTest, DrawnAsTabledAndDownWrapsRound) {
  driver_.push_action([&] {
    EXPECT_EQ(screen().at(6, 24).ch, 0xDA);
    EXPECT_EQ(screen().attr(6, 24), 0x10);
    // Row 7 is the first entry row, one below the top border at row 6, and the bar begins there.
    EXPECT_EQ(screen().attr(7, 27), 0x70);  // bar on the first entry
    EXPECT_EQ(screen().text(21, 27, 20), "O - Advanced options");
    EXPECT_EQ(screen().attr(21, 27), 0x1E);
    EXPECT_EQ(screen().attr(21, 29), 0x1B);
  });
  // Fifteen Downs from A pass every entry and wrap back to A. One Up from A then wraps to O on row
  // 21.
  for (int i = 0; i < 15; ++i) driver_.push(Key::kDown);  // round once: back on A
  driver_.push_action([&] {
    EXPECT_EQ(screen().attr(7, 30), 0x70);
    EXPECT_EQ(screen().attr(21, 30), 0x1B);
  });
  driver_.push(Key::kUp);
  driver_.push_action([&] { EXPECT_EQ(screen().attr(21, 30), 0x70); });
  driver_.push(Key::kEsc);
  run_main_menu(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_EQ(ui_->active(), nullptr);
}

TEST_F(MainMenuTest, DuplicateCheckingHoldsItsMemoryWhileOpen) {
  Session& s = session_;
  driver_.push(Key::character('g'));
  driver_.push_action([&] {
    EXPECT_EQ(screen().text(6, 19, 38), "A - Edit duplicate checking parameters");
    EXPECT_EQ(screen().attr(5, 16), 0x70);
    // Row 14 lies just below the submenu's bottom border at row 13, where the shadow falls.
    EXPECT_EQ(screen().attr(14, 20), ui::Window::kShadowAttr);
    ASSERT_TRUE(s.buffers.disk_buffer && s.buffers.index_table);
    EXPECT_EQ(s.buffers.disk_buffer_size, 8192u);
    // The test expects the split program name in capitals.
    EXPECT_EQ(s.command_args.archivers.slots[1].program, "UNZIP");
    EXPECT_EQ(s.command_args.archivers.slots[1].args.size(), 4u);
    EXPECT_TRUE(s.command_args.archivers.slots[2].args.empty());
  });
  driver_.push(Key::kEsc);
  // The first Esc closes the submenu. By the time the main menu is back, the buffers are freed and
  // the commands are reset.
  driver_.push_action([&] {
    EXPECT_FALSE(s.buffers.disk_buffer || s.buffers.index_table);
    EXPECT_TRUE(s.command_args.archivers.slots[1].args.empty());
  });
  driver_.push(Key::kEsc);
  run_main_menu(session_);
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(MainMenuTest, DatabaseOperationsNeedInternalChecking) {
  session_.config.dup_checking = 0;
  open_session_log();
  // A capital 'G' selects entry G as well. 'c' is then refused with an error box on row 11, and
  // the refusal is also written to the session log.
  driver_.push({Key::character('G'), Key::character('c')});
  driver_.push_action([&] { EXPECT_NE(row(11).find(" ERROR "), std::string::npos); });
  driver_.push({Key::kEnter, Key::kEsc, Key::kEsc});
  run_main_menu(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_NE(session_log_text().find("*** ERROR : "), std::string::npos);
}

TEST_F(MainMenuTest, ProcessDataEntriesInitializeAndEdit) {
  session_.config_path = "C:\\QAT\\QAT.CFG";
  std::strcpy(session_.config.process_data_file, "C:\\QAT\\QAT.PDT");
  // The configuration file on disk holds one all-zero ConfigRecord.
  write_host("c/QAT/QAT.CFG", std::string(sizeof(ConfigRecord), '\0'));
  driver_.push({Key::character('n'), Key::character('a')});
  driver_.push_action(
      [&] { EXPECT_NE(row(11).find(" Initializing Process Data File "), std::string::npos); });
  driver_.push({Key::kEnter, Key::character('b')});
  driver_.push_action([&] {  // no directories, so no record
    EXPECT_NE(row(12).find("The process data file holds no record"), std::string::npos);
  });
  driver_.push({Key::kEnter, Key::kEsc, Key::kEsc});
  run_main_menu(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  // The initialize created the file at the path set in process_data_file.
  EXPECT_TRUE(std::filesystem::exists(host("c/QAT/QAT.PDT")));
}

}  // namespace
}  // namespace qat

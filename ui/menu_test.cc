/*
 * Runs menus on a HeadlessDriver, with keys and screen-checking actions queued beforehand, and
 * tells which operations ran by the letters they append. The fixture's Ui also takes a stop token,
 * so a requested stop can end a menu in the middle of its run.
 */
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/stop_token.h"
#include "ui/headless_driver.h"

namespace qat::ui {
namespace {

// In MenuColours order: border, window, text, quick key, unavailable, bar.
constexpr MenuColours kMainColours = {0x10, 0x1B, 0x1B, 0x1E, 0x13, 0x70};
constexpr MenuColours kSubColours = {0x70, 0x71, 0x71, 0x74, 0x79, 0x20};

class MenuTest : public ::testing::Test {
 protected:
  // The main menu's shape: rows 6 to 22, columns 24 to 55, 15 entries A-O.
  Menu main_menu() {
    Menu menu{{6, 24, 22, 55}, kMainColours, nullptr, {}};
    const char* texts[] = {"General options",
                           "File directories",
                           "Filters and TCANs",
                           "Archive processing",
                           "Archivers",
                           "Virus/file testers",
                           "Duplicate checking",
                           "Age checking",
                           "BBS ad processing",
                           "GIF/JPEG file testing",
                           "Description processing",
                           "Online testing",
                           "Message processing",
                           "Process data file",
                           "Advanced options"};
    for (int i = 0; i < 15; ++i) {
      const char key = static_cast<char>('A' + i);
      menu.entries.push_back(
          {std::string(1, key) + " - " + texts[i], key, 1, [this, key] { ran_ += key; }});
    }
    return menu;
  }

  HeadlessDriver driver_;
  StopSource stop_;
  Ui ui_{driver_, stop_.token()};
  std::string ran_;
};

TEST_F(MenuTest, LayoutAndColours) {
  driver_.push_action([&] {
    const Screen& s = driver_.screen();
    EXPECT_EQ(s.text(6, 24, 1), "\xDA");
    // The top-left and bottom-right border characters, at the window's own corners.
    EXPECT_EQ(s.text(22, 55, 1), "\xD9");
    EXPECT_EQ(s.attr(6, 24), 0x10);
    // The bar spans the 30 inside columns; the text starts 2 columns in.
    EXPECT_EQ(s.text(7, 25, 30), "  A - General options" + std::string(9, ' '));
    for (int c = 25; c <= 54; ++c) EXPECT_EQ(s.attr(7, c), 0x70) << c;
    // Other entries: the quick-key letter in its colour, the rest in the text colour.
    EXPECT_EQ(s.text(8, 27, 20), "B - File directories");
    // Column 25 is the blank lead in the window colour, 27 the quick-key letter, 28 back in the
    // text colour.
    EXPECT_EQ(s.attr(8, 25), 0x1B);
    EXPECT_EQ(s.attr(8, 27), 0x1E);
    EXPECT_EQ(s.attr(8, 28), 0x1B);
    EXPECT_EQ(s.text(21, 27, 20), "O - Advanced options");
  });
  driver_.push(Key::kEsc);
  const Screen before = ui_.screen();
  run_menu(ui_, main_menu());
  EXPECT_EQ(ui_.screen(), before);
  // The Esc was the only key, and it was taken.
  EXPECT_EQ(driver_.pending(), 0u);
}

// The run's stop (a termination signal) ends every wait of the kit,
// whatever keys follow: the menu falls back to its caller, which ends the run.
TEST_F(MenuTest, TheRunsStopEndsTheMenuAtOnce) {
  driver_.push(chars("b"));
  // The stop is requested after 'b' has run B and before 'c' is read.
  driver_.push_action([&] { stop_.request_stop(SIGTERM); });
  driver_.push(chars("c"));
  driver_.push(Key::kEnter);
  run_menu(ui_, main_menu());
  EXPECT_EQ(ran_, "B");
  EXPECT_EQ(driver_.pending(), 1u);  // "c" came with the signal and did not count; Enter
                                     // was never read
  EXPECT_TRUE(ui_.ending());
  // Once ending, reads give kNoInput and polls kNone.
  EXPECT_EQ(ui_.read_key(), Key::kNoInput);
  EXPECT_EQ(ui_.poll_key(), Key::kNone);
}

TEST_F(MenuTest, QuickKeysInEitherCaseRunTheirEntry) {
  driver_.push(chars("b"));
  driver_.push_action([&] {
    EXPECT_EQ(driver_.screen().attr(8, 27), 0x70);  // the bar stayed on B
    EXPECT_EQ(driver_.screen().attr(7, 27), 0x1E);
  });
  // 'O' runs O; 'x' and '1' match no quick key and are ignored; the Enter runs O again, since the
  // bar stays on it.
  driver_.push(chars("Ox1"));
  driver_.push(Key::kEnter);
  driver_.push(Key::kEsc);
  run_menu(ui_, main_menu());
  EXPECT_EQ(ran_, "BOO");
}

TEST_F(MenuTest, UpAndDownWrapRound) {
  driver_.push(Key::kUp);
  // Up from A wraps to O, on screen row 21.
  driver_.push_action([&] { EXPECT_EQ(driver_.screen().attr(21, 30), 0x70); });
  driver_.push(Key::kEnter);  // O
  driver_.push(Key::kDown);   // back to A
  driver_.push(Key::kEnter);
  // From A, two Downs reach C; no Esc follows.
  driver_.push({Key::kDown, Key::kDown, Key::kEnter});
  run_menu(ui_, main_menu());  // ends when the keys run out
  EXPECT_EQ(ran_, "OAC");
}

TEST_F(MenuTest, QuickKeySearchStartsAfterTheBar) {
  std::string ran;
  Menu menu{{5, 18, 9, 60},
            kSubColours,
            nullptr,
            {{"Alpha", 'A', 0x901, [&] { ran += '0'; }},
             {"Beta", 'B', 0x902, [&] { ran += '1'; }},
             {"Again", 'A', 0x903, [&] { ran += '2'; }}}};
  driver_.push(chars("aaa"));
  run_menu(ui_, menu);
  // Bar on Alpha: 'a' finds Again (2), the next 'a' wraps to Alpha (0), the last finds Again once
  // more.
  EXPECT_EQ(ran, "202");
}

TEST_F(MenuTest, F1ShowsTheHelpOfTheEntryUnderTheBar) {
  std::vector<uint16_t> topics;
  ui_.help().lookup = [&](uint16_t topic) {
    topics.push_back(topic);
    return std::string("help");
  };
  Menu menu{{5, 16, 13, 63},
            kSubColours,
            nullptr,
            {{"A - Edit duplicate checking parameters", 'A', 0x701, nullptr},
             {"B - Add files to duplication database", 'B', 0x702, nullptr}}};
  // The Esc after the first F1 does not leave the menu, which goes on to B and shows its topic.
  driver_.push({Key::kF1, Key::kEsc, Key::kDown, Key::kF1});
  driver_.push_action([&] { EXPECT_EQ(driver_.screen().text(6, 4, 4), "help"); });
  // One Esc leaves the help, the other the menu.
  driver_.push({Key::kEsc, Key::kEsc});
  run_menu(ui_, menu);
  EXPECT_EQ(topics, (std::vector<uint16_t>{0x701, 0x702}));
}

TEST_F(MenuTest, SubmenuWithShadowOverTheMainMenu) {
  Menu main = main_menu();
  // The inside starts at row 6, column 17, so the text starts at column 19; the shadow falls below
  // row 13 and right of column 63.
  Menu sub{{5, 16, 13, 63},
           kSubColours,
           [&] { ui_.active()->shadow(); },
           {{"A - Edit duplicate checking parameters", 'A', 0x701, [&] { ran_ += "sub"; }}}};
  Screen main_shown;
  main.entries[6].operation = [&] {
    // Recorded just before the submenu opens, to compare with the screen after it closes.
    main_shown = ui_.screen();
    run_menu(ui_, sub);
  };
  driver_.push(chars("g"));
  driver_.push_action([&] {
    const Screen& s = driver_.screen();
    EXPECT_EQ(s.text(6, 19, 38), "A - Edit duplicate checking parameters");
    EXPECT_EQ(s.attr(6, 17), 0x20);
    EXPECT_EQ(s.attr(6, 19), 0x20);
    EXPECT_EQ(s.attr(14, 20), 0x08);  // shadow over the main menu
    EXPECT_EQ(s.attr(7, 64), 0x08);
  });
  driver_.push(chars("a"));
  driver_.push(Key::kEsc);  // leaves the submenu
  driver_.push_action([&] { EXPECT_EQ(driver_.screen(), main_shown); });
  driver_.push(Key::kEsc);
  run_menu(ui_, main);
  EXPECT_EQ(ran_, "sub");
}

TEST_F(MenuTest, UnavailableEntryIsShownButNotRun) {
  Menu menu = main_menu();
  menu.entries[1].available = false;
  // B's letter is not highlighted: the whole text is in the unavailable colour.
  driver_.push_action([&] { EXPECT_EQ(driver_.screen().attr(8, 27), 0x13); });
  // 'b' moves the bar to B but runs nothing; 'c' then runs C, and the menu ends when the keys run
  // out.
  driver_.push(chars("bc"));
  run_menu(ui_, menu);
  EXPECT_EQ(ran_, "C");
}

}  // namespace
}  // namespace qat::ui

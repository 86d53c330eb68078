/*
 * Drives pick_list, tag_list and ask_yes_no through a HeadlessDriver: keys are queued before each
 * call, queued actions check the screen between keys, and the results and the restored screen are
 * checked afterwards. Positions are screen coordinates; inside rows and columns start one past the
 * window's top-left corner.
 */
#include "ui/lists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/headless_driver.h"
#include "ui/yes_no.h"

namespace qat::ui {
namespace {

std::vector<std::string> numbered_rows(int count) {
  std::vector<std::string> rows;
  char line[48];
  for (int i = 1; i <= count; ++i) {
    // Each row is 2 + 3 + 3 + 30 + 2 = 40 characters, exactly the inside width of look_, so
    // nothing is cut.
    std::snprintf(line, sizeof line, "  %3d - %-30s  ", i, i <= 3 ? "C:\\UP\\" : "Unused");
    rows.emplace_back(line);
  }
  return rows;
}

class ListsTest : public ::testing::Test {
 protected:
  HeadlessDriver driver_;
  Ui ui_{driver_};
  // Rows 8 to 19 (10 rows inside), columns 19 to 60.
  ListWindow look_{{8, 19, 19, 60}, 0x70, 0x71, 0x20, 0x74, 0x0200, [](Window& w) { w.shadow(); }};
};

TEST_F(ListsTest, PickListScrollsAndReturnsTheRow) {
  const auto rows = numbered_rows(250);
  driver_.push_action([&] {
    const Screen& s = driver_.screen();
    EXPECT_EQ(s.text(9, 20, 40), rows[0].substr(0, 40));
    EXPECT_EQ(s.attr(9, 20), 0x20);
    EXPECT_EQ(s.attr(10, 20), 0x71);
    EXPECT_EQ(s.text(18, 20, 12), "   10 - Unus");
    // Column 61 lies just right of the border at column 60, where the shadow falls.
    EXPECT_EQ(s.attr(12, 61), 0x08);
  });
  // Twelve Downs put the bar on index 12; the list scrolls just enough to show it on the last of
  // 10 rows, so the top row holds index 3.
  for (int i = 0; i < 12; ++i) driver_.push(Key::kDown);
  driver_.push_action([&] {
    // Row 13 (index 12) is under the bar on the last inside row.
    EXPECT_EQ(driver_.screen().text(18, 20, 7), "   13 -");
    EXPECT_EQ(driver_.screen().attr(18, 20), 0x20);
    EXPECT_EQ(driver_.screen().text(9, 20, 7), "    4 -");
  });
  driver_.push(Key::kEnter);
  const Screen before = ui_.screen();
  EXPECT_EQ(pick_list(ui_, look_, rows), 12);
  EXPECT_EQ(ui_.screen(), before);

  driver_.push({Key::kEnd, Key::kPgUp, Key::kUp, Key::kEnter});
  // End reaches 249, PgUp a page back to 239, Up 238.
  EXPECT_EQ(pick_list(ui_, look_, rows), 238);
  driver_.push({Key::kPgDn, Key::kHome, Key::kUp, Key::kEnter});
  // From 100, PgDn goes to 110, Home to 0, and Up stays at 0.
  EXPECT_EQ(pick_list(ui_, look_, rows, 100), 0);
  driver_.push({Key::kDown, Key::kEsc});
  EXPECT_EQ(pick_list(ui_, look_, rows), -1);
  EXPECT_EQ(pick_list(ui_, look_, rows), -1);  // no keys left
  driver_.push(Key::kEnter);
  // An empty list skips Enter and ends on the next read, which finds no keys.
  EXPECT_EQ(pick_list(ui_, look_, {}), -1);
}

TEST_F(ListsTest, TagListReturnsTheTaggedRowsInOrder) {
  // Rows 11 to 22, columns 22 to 57, as the process data editor opens it.
  ListWindow look{{11, 22, 22, 57}, 0x70, 0x71, 0x20, 0x74, 0x0E02, [](Window& w) {
                    w.top_text(" Filename    Dir OExt F P S ", 1, 0x70);
                    w.bottom_text(" SPACE-Tag  ENTER-Go  ESC-Abort ", 1, 0x70);
                  }};
  const std::vector<std::string> rows = {" A.ZIP", " B.ZIP", " C.ZIP", " D.ZIP", " E.ZIP"};
  // Down to B, Space tags it and moves to C, Down to D, Space tags it and moves on to E.
  driver_.push({Key::kDown, Key::character(' '), Key::kDown, Key::character(' ')});
  driver_.push_action([&] {
    const Screen& s = driver_.screen();
    EXPECT_EQ(s.text(11, 23, 28), " Filename    Dir OExt F P S ");
    // Inside column 0 is screen column 23: the tag mark, then the row text from column 24.
    EXPECT_EQ(s.text(13, 23, 7), "\xFB B.ZIP");
    EXPECT_EQ(s.attr(13, 23), 0x74);
    EXPECT_EQ(s.text(12, 23, 7), "  A.ZIP");
    EXPECT_EQ(s.attr(12, 23), 0x71);
    EXPECT_EQ(s.attr(16, 23), 0x20);  // the bar moved on to E
  });
  driver_.push(Key::kEnter);
  EXPECT_EQ(tag_list(ui_, look, rows), (std::vector<int>{1, 3}));

  // Space again untags; Enter with nothing tagged is an empty list; Esc is none.
  driver_.push({Key::character(' '), Key::kUp, Key::character(' '), Key::kEnter});
  // Space tags A and moves to B, Up returns, Space untags A; tags from the previous call do not
  // carry over.
  EXPECT_EQ(tag_list(ui_, look, rows), std::vector<int>{});
  driver_.push({Key::character(' '), Key::kEsc});
  EXPECT_EQ(tag_list(ui_, look, rows), std::nullopt);
  EXPECT_EQ(tag_list(ui_, look, rows), std::nullopt);
}

TEST_F(ListsTest, YesNoAcceptsOnlyYAndN) {
  Window& w = ui_.open({12, 8, 14, 71}, Border::kSingle, 0x40, 0x4F);
  w.center_line("Do you wish to save your configuration changes (Y/N)? ");
  driver_.push({Key::kEsc, Key::kEnter, Key::kF10});
  // With false, Esc, Enter, F10, x, q, 1 and the blank are all passed over; only the n answers.
  driver_.push(chars("xq1 n"));
  EXPECT_EQ(ask_yes_no(ui_, false), Answer::kNo);
  // 62 inside columns, a 54-character question: it starts 4 in, the echo follows it.
  EXPECT_EQ(ui_.screen().text(13, 13, 55),
            "Do you wish to save your configuration changes (Y/N)? N");
  // The question starts at column 13, so the echo N sits at 13 + 54 = 67.
  EXPECT_EQ(ui_.screen().attr(13, 67), 0x4F);

  w.center_line("Again? ");
  driver_.push(chars("y"));
  EXPECT_EQ(ask_yes_no(ui_, false), Answer::kYes);
  // 62 - 7 = 55 spare columns, halved to 27, put the question 27 into the row.
  EXPECT_EQ(ui_.screen().text(13, 9, 62).find("Again? Y"), 27u);

  driver_.push(Key::kEsc);
  // With true, Esc ends the question as kEsc, where with false it was passed over; the next call
  // finds no keys.
  EXPECT_EQ(ask_yes_no(ui_, true), Answer::kEsc);
  EXPECT_EQ(ask_yes_no(ui_, false), Answer::kNoInput);
  ui_.close(w);
}

}  // namespace
}  // namespace qat::ui

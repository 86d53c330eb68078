#include "ui/window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/testing/wait.h"
#include "ui/headless_driver.h"
#include "ui/plain_driver.h"
#include "ui/ui.h"

namespace qat::ui {
namespace {

// The session's back windows: a shaded desktop and a status line.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_.set_fill_char(0xB0);
    ui_.open({0, 0, 24, 79}, Border::kNone, 0x01, 0x01);
    ui_.set_fill_char(' ');
    status_ = &ui_.open({24, 0, 24, 79}, Border::kNone, 0x71, 0x71);
    status_->write(" OS: Linux");
  }

  HeadlessDriver driver_;
  Ui ui_{driver_};
  Window* status_ = nullptr;
};

TEST_F(WindowTest, ProblemBoxWithTitleAndShadow) {
  Window& w = ui_.open({11, 3, 14, 76}, Border::kDouble, 0x40, 0x4F);
  w.top_text(" ERROR ", Window::kCentred, 0xCE);
  w.shadow();
  w.center_line("Disk full");
  const Screen& s = ui_.screen();

  EXPECT_EQ(s.text(11, 3, 1), "\xC9");
  EXPECT_EQ(s.text(11, 76, 1), "\xBB");
  EXPECT_EQ(s.text(14, 3, 1), "\xC8");
  EXPECT_EQ(s.text(14, 76, 1), "\xBC");
  EXPECT_EQ(s.text(12, 3, 1), "\xBA");
  EXPECT_EQ(s.text(11, 4, 1), "\xCD");
  EXPECT_EQ(s.attr(11, 3), 0x40);
  // 72 columns between the corners: the 7-character title starts 32 in.
  EXPECT_EQ(s.text(11, 36, 7), " ERROR ");
  EXPECT_EQ(s.attr(11, 36), 0xCE);
  EXPECT_EQ(s.attr(11, 43), 0x40);
  // The text is centred in the 72 inside columns.
  EXPECT_EQ(s.text(12, 35, 9), "Disk full");
  EXPECT_EQ(s.attr(12, 35), 0x4F);
  EXPECT_EQ(s.attr(13, 4), 0x4F);
  EXPECT_EQ(w.row(), 0);
  EXPECT_EQ(w.col(), 40);

  // The shadow: two columns right from one row down, the row below from two
  // columns in; the characters beneath stay.
  for (int r = 12; r <= 15; ++r) {
    EXPECT_EQ(s.attr(r, 77), 0x08) << r;
    EXPECT_EQ(s.attr(r, 78), 0x08) << r;
    EXPECT_EQ(s.text(r, 77, 2), "\xB0\xB0");
  }
  for (int c = 5; c <= 76; ++c) EXPECT_EQ(s.attr(15, c), 0x08) << c;
  EXPECT_EQ(s.attr(11, 77), 0x01);
  EXPECT_EQ(s.attr(15, 4), 0x01);
  EXPECT_EQ(s.attr(12, 79), 0x01);
}

TEST_F(WindowTest, ClosingRestoresWhatWasBeneath) {
  const Screen before = ui_.screen();
  Window& a = ui_.open({5, 10, 20, 70}, Border::kSingle, 0x70, 0x71);
  a.shadow();
  a.print("%s %d", "text", 42);
  Window& b = ui_.open({8, 5, 23, 40}, Border::kDouble, 0x40, 0x4F);
  b.shadow();
  b.write("more");
  ASSERT_NE(ui_.screen(), before);
  ui_.close(b);
  ui_.close(a);
  EXPECT_EQ(ui_.screen(), before);

  // Closing the lower window first leaves the upper one whole.
  Window& c = ui_.open({5, 10, 20, 70}, Border::kSingle, 0x70, 0x71);
  Window& d = ui_.open({8, 5, 12, 40}, Border::kSingle, 0x40, 0x4F);
  d.write("top");
  ui_.close(c);
  EXPECT_EQ(ui_.screen().text(9, 6, 3), "top");
  EXPECT_EQ(ui_.screen().text(15, 20, 1), "\xB0");
  ui_.close(d);
  EXPECT_EQ(ui_.screen(), before);
}

TEST_F(WindowTest, WritingToACoveredWindowShowsWhenUncovered) {
  Window& child = ui_.open({14, 0, 24, 79}, Border::kSingle, 0x0D, 0x07);
  status_->write_at(0, 70, "Mem: 512K", 0x71);
  EXPECT_EQ(ui_.screen().text(24, 70, 9), std::string("\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"));
  ui_.close(child);
  EXPECT_EQ(ui_.screen().text(24, 70, 9), "Mem: 512K");
  EXPECT_EQ(status_->col(), 10);  // write_at leaves the cursor alone
}

TEST_F(WindowTest, WrapsScrollsAndInterpretsControls) {
  Window& w = ui_.open({2, 2, 6, 15}, Border::kSingle, 0x07, 0x07);  // 3 x 12 inside
  w.write("1\n2\n3\n4");
  EXPECT_EQ(ui_.screen().text(3, 3, 12), "2           ");
  EXPECT_EQ(ui_.screen().text(5, 3, 12), "4           ");
  w.write("\rabcdefghijklmn");
  EXPECT_EQ(ui_.screen().text(4, 3, 12), "abcdefghijkl");
  EXPECT_EQ(ui_.screen().text(5, 3, 12), "mn          ");
  w.write("\tX\bY");
  EXPECT_EQ(ui_.screen().text(5, 3, 12), "mn      Y   ");
  w.move_to(1, 2);
  w.clear_to_end_of_row();
  EXPECT_EQ(ui_.screen().text(4, 3, 12), "ab          ");
  w.clear();
  EXPECT_EQ(ui_.screen().text(4, 3, 12), "            ");
  EXPECT_EQ(w.row(), 0);
  w.write_at(0, 10, "long text", 0x0E);  // clipped at the border
  EXPECT_EQ(ui_.screen().text(3, 13, 3), "lo\xB3");
  EXPECT_EQ(ui_.screen().attr(3, 13), 0x0E);
}

TEST_F(WindowTest, BorderTextsAndRedraw) {
  Window& w = ui_.open({14, 0, 24, 79}, Border::kSingle, 0x0D, 0x07);
  const std::string label = " Program: UNZIP ";
  w.top_text(" Unpacking Archive ", 2, 0x0F);
  w.top_text(label, 78 - static_cast<int>(label.size()), 0x0F);
  w.bottom_text(" Swapping ", 35, 0x8C);
  const Screen& s = ui_.screen();
  EXPECT_EQ(s.text(14, 2, 19), " Unpacking Archive ");
  EXPECT_EQ(s.text(14, 62, 16), label);
  EXPECT_EQ(s.text(14, 78, 2), "\xC4\xBF");
  EXPECT_EQ(s.text(24, 35, 10), " Swapping ");
  EXPECT_EQ(s.attr(24, 35), 0x8C);
  w.bottom_text(std::string(100, '*'), 1, 0x02);  // never over the corners
  EXPECT_EQ(ui_.screen().text(24, 0, 2), "\xC0*");
  EXPECT_EQ(ui_.screen().text(24, 78, 2), "*\xD9");
  w.redraw_bottom_border();
  EXPECT_EQ(ui_.screen().text(24, 35, 3), "\xC4\xC4\xC4");
  EXPECT_EQ(ui_.screen().attr(24, 35), 0x0D);
}

TEST_F(WindowTest, TextLinesForThePlainDriver) {
  Window& w = ui_.open({11, 10, 14, 69}, Border::kSingle, 0x07, 0x07);
  for (const char* name : {"A.ZIP", "B.ZIP"}) {
    w.move_to(0, 0);
    w.clear_to_end_of_row();
    w.print("Processing:  %s", name);
  }
  w.write("\r");
  w.clear_to_end_of_row();
  w.write("Processing:  COMPLETE!\n");
  w.center_line("(Pausing for 3 seconds...)");
  ui_.close(w);
  // The status line's text is not among them: its row is still open.
  EXPECT_EQ(driver_.lines(),
            (std::vector<std::string>{"Processing:  A.ZIP", "Processing:  B.ZIP",
                                      "Processing:  COMPLETE!", "(Pausing for 3 seconds...)"}));
}

TEST(PlainDriverTest, PrintsLinesAsUtf8AndHasNoKeys) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  PlainDriver driver(out);
  Ui ui(driver);
  EXPECT_FALSE(ui.interactive());
  Window& w = ui.open({0, 0, 24, 79}, Border::kNone, 0x07, 0x07);
  w.write("\xC3\xC4 one   \n\ntwo");
  EXPECT_EQ(ui.read_key(), Key::kNoInput);
  EXPECT_EQ(ui.poll_key(), Key::kNone);
  ui.close(w);
  std::rewind(out);
  char text[64] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(text, n), "├─ one\ntwo\n");
}

TEST(HeadlessDriverTest, ScriptRunsActionsThenEndsWithNoInput) {
  HeadlessDriver driver;
  Ui ui(driver);
  Window& w = ui.open({0, 0, 2, 20}, Border::kSingle, 0x07, 0x07);
  int seen = 0;
  driver.push(Key::kDown);
  driver.push_action([&] {
    ++seen;
    EXPECT_EQ(driver.screen().text(1, 1, 5), "shown");
  });
  driver.push(chars("y"));
  EXPECT_EQ(ui.read_key(), Key::kDown);
  w.write("shown");
  EXPECT_EQ(ui.read_key(), Key::character('y'));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(ui.read_key(), Key::kNoInput);
  EXPECT_EQ(ui.read_key(), Key::kNoInput);
  // A loop that ignored kNoInput would end the test run instead of hanging.
  EXPECT_DEATH(
      {
        for (;;) driver.read_key();
      },
      "used up");
}

// A poll takes only keys typed ahead and never waits or runs an action;
// a wait takes typed-ahead keys too.
TEST(HeadlessDriverTest, PollTakesOnlyKeysTypedAhead) {
  HeadlessDriver driver;
  Ui ui(driver);
  EXPECT_EQ(ui.poll_key(), Key::kNone);  // empty script
  int actions = 0;
  driver.push(Key::kDown);
  driver.push_typed_ahead(Key::kEsc);
  driver.push_typed_ahead(Key::kF1);
  driver.push_action([&] { ++actions; });
  driver.push_typed_ahead(Key::character('n'));
  driver.push_typed_ahead(Key::kEnter);

  EXPECT_EQ(ui.poll_key(), Key::kNone);  // Down is typed only when the kit waits
  EXPECT_EQ(driver.pending(), 6u);
  EXPECT_EQ(ui.read_key(), Key::kDown);
  EXPECT_EQ(ui.poll_key(), Key::kEsc);
  EXPECT_EQ(ui.poll_key(), Key::kF1);  // as it is: no help window
  EXPECT_EQ(ui.active(), nullptr);
  EXPECT_EQ(ui.poll_key(), Key::kNone);  // the action waits for a read
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(ui.read_key(), Key::character('n'));
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(ui.poll_key(), Key::kEnter);
  EXPECT_EQ(ui.poll_key(), Key::kNone);
  EXPECT_EQ(ui.read_key(), Key::kNoInput);
}

// While a program runs in a window, Ctrl+C is looked for among the keys
// typed; the others are kept, in order, for the reads and polls after it.
TEST(HeadlessDriverTest, CtrlCTypedKeepsTheOtherKeys) {
  HeadlessDriver driver;
  Ui ui(driver);
  EXPECT_FALSE(ui.ctrl_c_typed());  // empty script
  driver.push_typed_ahead(Key::kEsc);
  driver.push_typed_ahead(Key::character('y'));
  EXPECT_FALSE(ui.ctrl_c_typed());
  driver.push_typed_ahead(Key::kF1);
  driver.push_typed_ahead(Key::kCtrlC);
  driver.push_typed_ahead(Key::kEnter);
  EXPECT_TRUE(ui.ctrl_c_typed());
  EXPECT_EQ(ui.poll_key(), Key::kEsc);
  EXPECT_EQ(ui.read_key(), Key::character('y'));
  EXPECT_EQ(ui.read_raw_key(), Key::kF1);
  EXPECT_EQ(ui.poll_key(), Key::kEnter);  // typed after Ctrl+C: still the terminal's
  EXPECT_EQ(ui.poll_key(), Key::kNone);
}

// Drawing held back by the drawing interval is shown by a poll once the
// interval has passed, so progress appears during a long job that reads no key.
TEST(HeadlessDriverTest, PollShowsWhatWasWrittenSinceTheLastRefresh) {
  HeadlessDriver driver;
  Ui ui(driver);
  Window& w = ui.open({0, 0, 2, 30}, Border::kSingle, 0x07, 0x07);
  for (int i = 0; i < 3; ++i) {
    const std::string text = "Current: " + std::to_string(i);
    w.clear();
    w.write(text);
    const auto shown = [&] { return driver.screen().text(1, 1, static_cast<int>(text.size())); };
    EXPECT_TRUE(wait_until([&] {
      EXPECT_EQ(ui.poll_key(), Key::kNone);
      return shown() == text;
    })) << shown();
  }
}

TEST(HelpWindowTest, F1ShowsTheTopicAndScrolls) {
  HeadlessDriver driver;
  Ui ui(driver);
  std::vector<uint16_t> asked;
  ui.help().lookup = [&](uint16_t topic) {
    asked.push_back(topic);
    std::string text = "General options\n";
    for (int i = 1; i <= 20; ++i) text += "Line " + std::to_string(i) + "\n";
    return text;
  };
  Window& w = ui.open({0, 0, 24, 79}, Border::kNone, 0x07, 0x07);
  const Screen before = ui.screen();
  ui.set_help_topic(0x0101);
  driver.push(Key::kF1);
  driver.push_action([&] {
    const Screen& s = driver.screen();
    EXPECT_EQ(s.text(5, 3, 1), "\xDA");
    EXPECT_EQ(s.text(19, 76, 1), "\xD9");
    EXPECT_EQ(s.attr(5, 3), 0x50);
    EXPECT_EQ(s.text(5, 37, 6), " Help ");
    EXPECT_EQ(s.attr(5, 37), 0x5F);
    EXPECT_EQ(s.text(6, 4, 15), "General options");
    EXPECT_EQ(s.attr(6, 4), 0x5E);
    EXPECT_EQ(s.text(18, 4, 8), "Line 12 ");
    EXPECT_NE(s.row_text(19).find("PgUp PgDn-Scroll"), std::string::npos);
  });
  driver.push(Key::kPgDn);
  driver.push_action([&] {
    // 21 lines in 13 rows: the last page starts at line 9 ("Line 8").
    EXPECT_EQ(driver.screen().text(6, 4, 7), "Line 8 ");
    EXPECT_EQ(driver.screen().text(18, 4, 8), "Line 20 ");
  });
  driver.push(Key::kEsc);
  driver.push(Key::kEnter);
  EXPECT_EQ(ui.read_key(), Key::kEnter);
  EXPECT_EQ(asked, std::vector<uint16_t>{0x0101});
  EXPECT_EQ(ui.screen(), before);
  ui.close(w);
}

TEST(WrapTextTest, Cases) {
  const struct {
    const char* text;
    int width;
    std::vector<std::string> rows;
  } cases[] = {
      {"", 10, {}},
      {"one two three", 20, {"one two three"}},
      {"one two three", 7, {"one two", "three"}},
      {"one two three", 3, {"one", "two", "thr", "ee"}},
      {"abcd efgh", 4, {"abcd", "efgh"}},
      {"a\n\nb\r\n", 5, {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, c.width), c.rows) << c.text;
}

}  // namespace
}  // namespace qat::ui

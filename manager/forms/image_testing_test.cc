/*
 * Tests the form through a scripted driver. Queued actions inspect the screen between the queued
 * keys, and a pending() of 0 after the call shows that every queued step was used. keep runs the
 * form through to keeping its values, and its result is compared with the expected reports, in
 * order.
 */
#include "manager/forms/image_testing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "manager/forms/settings_form_test.h"

namespace qat {
namespace {

using ui::Key;

class ImageTestingTest : public SettingsFormTest {
 protected:
  // Nonzero minimums keep the all-zero warning out of tests that do not set them. Test mode 2
  // draws no run time warning in any case below that uses it.
  void SetUp() override {
    SettingsFormTest::SetUp();
    ConfigRecord& c = session_.config;
    c.gif_min_width = c.jpeg_min_width = 640;
    c.gif_min_height = c.jpeg_min_height = 480;
    c.gif_min_colors = c.jpeg_min_colors = 256;
    c.online_test_mode = 2;
  }
};

// Window rows 6 to 20, columns 3 to 76: inside row r is screen row 7 + r,
// inside column c is screen column 4 + c.
TEST_F(ImageTestingTest, ShowsColumnsAndCommands) {
  // These values differ from the fixture and from one another, so each shown entry traces to its
  // own field: gif_run_time 2 shows as E, jpeg_run_time 3 as B, and the untouched gif_window 0 as
  // N.
  ConfigRecord& c = session_.config;
  c.jpeg_min_colors = 16;
  c.keep_giflite_files = 1;
  std::strcpy(c.gif_tester_command, "GIFLITE @FILE@");
  c.gif_run_time = 2;
  c.gif_errorlevel = 255;
  c.jpeg_run_time = 3;
  c.jpeg_window = 1;
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(6, 3).ch, 0xDA);
    EXPECT_EQ(screen.at(20, 76).ch, 0xD9);
    // The heading sits at inside {0, 33}, which is screen row 7, column 37; its attribute is
    // checked at its first and thirteenth characters, columns 37 and 49.
    EXPECT_EQ(screen.text(7, 37, 13), "GIF      JPEG");
    EXPECT_EQ(screen.attr(7, 37), 0x0E);
    EXPECT_EQ(screen.attr(7, 49), 0x0E);
    // Each entry gives the screen row and prompt column, the prompt text, the entry column, the
    // entry width and the shown text.
    const ShownField fields[] = {
        {8, 5, "Minimum image width  (columns)", 37, 4, "640"},
        {10, 5, "Minimum number of colors", 37, 4, "256"},
        {11, 5, "Keep GIFLITE'd files  (Yes/No)", 37, 1, "Y"},
        {8, 45, "", 46, 4, "640"},  // the JPEG column has no prompts
        {10, 45, "", 46, 4, "16"},
        {13, 5, "GIF cmd", 15, 60, "GIFLITE @FILE@"},
        {14, 5, "Run time  (Online/Event/Both/Never)", 42, 1, "E"},
        {14, 49, "Successful errorlevel", 72, 3, "255"},
        {15, 5, "Run in a window  (Yes/No)", 42, 1, "N"},
        {17, 5, "JPEG cmd", 15, 60, ""},
        {18, 5, "Run time  (Online/Event/Both/Never)", 42, 1, "B"},
        {18, 49, "Successful errorlevel", 72, 3, "0"},
        {19, 5, "Run in a window  (Yes/No)", 42, 1, "Y"},
    };
    expect_fields(fields);
    EXPECT_EQ(screen.attr(8, 45), 0x0B);
  });
  driver_.push(Key::kEsc);
  image_testing_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(ImageTestingTest, ValuesAreStoredInTheirFields) {
  // The values are typed in kRows order, one per Tab, so the GIF errorlevel 7 comes after the
  // window answer y.
  const char* typed[] = {"800", "600", "16", "y",       "1024", "768", "4096", "giflite -q @FILE@",
                         "b",   "y",   "7",  "jpgtest", "o",    "n",   "12"};
  for (const char* text : typed) {
    driver_.push(ui::chars(text));
    driver_.push(Key::kTab);
  }
  EXPECT_EQ(keep(image_testing_form), std::vector<std::string>{});
  const ConfigRecord& c = session_.config;
  EXPECT_EQ(uint16_t{c.gif_min_width}, 800);
  EXPECT_EQ(uint16_t{c.gif_min_height}, 600);
  EXPECT_EQ(uint16_t{c.gif_min_colors}, 16);
  EXPECT_EQ(c.keep_giflite_files, 1);
  EXPECT_EQ(uint16_t{c.jpeg_min_width}, 1024);
  EXPECT_EQ(uint16_t{c.jpeg_min_height}, 768);
  EXPECT_EQ(uint16_t{c.jpeg_min_colors}, 4096);
  EXPECT_STREQ(c.gif_tester_command, "giflite -q @FILE@");  // command lines keep their case
  // The letters b and o come back as 3 and 1, the same codes the run time table below maps.
  EXPECT_EQ(uint16_t{c.gif_run_time}, 3);
  EXPECT_EQ(c.gif_window, 1);
  EXPECT_EQ(uint16_t{c.gif_errorlevel}, 7);
  EXPECT_STREQ(c.jpeg_tester_command, "jpgtest");
  EXPECT_EQ(uint16_t{c.jpeg_run_time}, 1);
  EXPECT_EQ(c.jpeg_window, 0);
  EXPECT_EQ(uint16_t{c.jpeg_errorlevel}, 12);
}

// Each case stores a code, checks the letter shown, types a letter or nothing, and checks the code
// kept. 7 is outside the table: it shows as N and is kept as 0 when nothing is typed.
TEST_F(ImageTestingTest, RunTimeCodesBothWays) {
  const struct {
    uint16_t stored;
    const char* shown;
    const char* typed;
    uint16_t kept;
  } cases[] = {
      {0, "N", "", 0},  {1, "O", "", 1},  {2, "E", "", 2},  {3, "B", "", 3},  {7, "N", "", 0},
      {0, "N", "o", 1}, {0, "N", "e", 2}, {1, "O", "b", 3}, {3, "B", "n", 0},
  };
  for (const auto& t : cases) {
    session_.config.gif_run_time = t.stored;
    // Eight Tabs reach the ninth row, the GIF run time, at screen row 14, column 42.
    tabs(8);
    driver_.push_action([&] { EXPECT_EQ(driver_.screen().text(14, 42, 1), t.shown); });
    driver_.push(ui::chars(t.typed));
    keep(image_testing_form);
    EXPECT_EQ(uint16_t{session_.config.gif_run_time}, t.kept) << t.stored << t.typed;
  }
}

// Reports come in a fixed order. First come the minimum warnings, GIF then JPEG. Then, for each
// command, GIF before JPEG, the redirect report E152 comes before the word count report E151. The
// run time warnings come last. Eleven words pass and twelve give E151; whether E160 or E161
// appears depends on the test mode together with both run times.
TEST_F(ImageTestingTest, ChecksReportInOrder) {
  const std::string twelve_words = "A B C D E F G H I J K L";
  const struct {
    bool gif_zero, jpeg_zero;
    std::string gif_command, jpeg_command;
    uint8_t test_mode;
    uint16_t gif_run, jpeg_run;
    std::vector<std::string> reported;
  } cases[] = {
      {false, false, "", "", 2, 1, 2, {}},
      {true, false, "", "", 2, 0, 0, {"warning E1A0 GIF GIF"}},
      {true, true, "", "", 2, 0, 0, {"warning E1A0 GIF GIF", "warning E1A0 JPEG JPEG"}},
      {false, false, "GIFLITE @FILE@ > NUL", "", 2, 0, 0, {"E152 GIF tester"}},
      {false, false, twelve_words, "A B C D E F G H I J K", 2, 0, 0, {"E151 GIF tester"}},
      {false,
       false,
       "X > " + twelve_words,
       "Y >NUL",
       2,
       0,
       0,
       {"E152 GIF tester", "E151 GIF tester", "E152 JPEG tester"}},
      {false, false, "", twelve_words, 2, 0, 0, {"E151 JPEG tester"}},
      {false, false, "", "", 3, 2, 2, {"warning E160"}},
      {false, false, "", "", 3, 0, 2, {"warning E160"}},
      {false, false, "", "", 3, 1, 3, {}},
      {false, false, "", "", 1, 1, 1, {"warning E161"}},
      {false, false, "", "", 1, 2, 3, {}},
      {true, false, "X>", "", 1, 3, 1, {"warning E1A0 GIF GIF", "E152 GIF tester", "warning E161"}},
  };
  for (const auto& t : cases) {
    ConfigRecord& c = session_.config;
    c.gif_min_width = c.gif_min_height = c.gif_min_colors = t.gif_zero ? 0 : 100;
    c.jpeg_min_width = c.jpeg_min_height = c.jpeg_min_colors = t.jpeg_zero ? 0 : 100;
    std::strcpy(c.gif_tester_command, t.gif_command.c_str());
    std::strcpy(c.jpeg_tester_command, t.jpeg_command.c_str());
    c.online_test_mode = t.test_mode;
    c.gif_run_time = t.gif_run;
    c.jpeg_run_time = t.jpeg_run;
    EXPECT_EQ(keep(image_testing_form), t.reported)
        << t.gif_command << "|" << t.jpeg_command << "|" << int{t.test_mode};
  }

  // One minimum above 0 is enough.
  ConfigRecord& c = session_.config;
  // Test mode 2 and an empty GIF command keep the other checks quiet, so an empty list tests the
  // minimum rule alone.
  c.gif_min_width = c.gif_min_colors = 0;
  c.gif_min_height = 480;
  c.gif_tester_command[0] = '\0';
  c.online_test_mode = 2;
  EXPECT_EQ(keep(image_testing_form), std::vector<std::string>{});
}

}  // namespace
}  // namespace qat

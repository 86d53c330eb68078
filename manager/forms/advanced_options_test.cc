/*
 * Drives the Advanced options form through the SettingsFormTest fixture, where queued keys and
 * screen-checking actions are used in order while advanced_options_form runs.
 * keep(advanced_options_form) returns what a kept run reports. The tests cover where each field is
 * drawn, how codes and numbers go out to the screen and back, how the date and time patterns are
 * shown and parsed, and the order of the check reports. Each test starts from the record that
 * make_sound_record fills, whose length 78, indent 32 and marker '|' pass the checks.
 */
#include "manager/forms/advanced_options.h"

#include <gtest/gtest.h>

#include <cstring>

#include "manager/forms/settings_form_test.h"

namespace qat {
namespace {

using ui::Key;

class AdvancedOptionsTest : public SettingsFormTest {
 protected:
  void SetUp() override {
    SettingsFormTest::SetUp();
    // Fills the field values that ShowsFields expects, such as PCBPASS.TXT and a line length of
    // 78.
    make_sound_record();
  }
};

// Window rows 9 to 18, columns 8 to 71: inside row r is screen row 10 + r,
// inside column c is screen column 9 + c.
TEST_F(AdvancedOptionsTest, ShowsFields) {
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    // These are the top-left and bottom-right corners of the window that kForm places.
    EXPECT_EQ(screen.at(9, 8).ch, 0xDA);
    EXPECT_EQ(screen.at(18, 71).ch, 0xD9);
    // Prompts start at inside column 1 (screen 10); the input columns 31, 46 and 14 land on screen
    // columns 40, 55 and 23.
    const ShownField fields[] = {
        {10, 10, "Passed upload semaphore file", 40, 30, "PCBPASS.TXT"},
        {11, 10, "Failed upload semaphore file", 40, 30, "PCBFAIL.TXT"},
        {12, 10, "Drop file format  (Pcboard.sys/Door.sys)", 55, 1, "P"},
        {13, 10, "Maximum length of description lines", 55, 3, "78"},
        {14, 10, "Number of columns to indent secondary lines", 55, 2, "32"},
        {15, 10, "Secondary line marker character  (ASCII)", 55, 3, "124"},
        {16, 10, "Date format", 23, 8, "MM-DD-YY"},
        {17, 10, "Time format", 23, 8, "HH:MM:SS"},
    };
    expect_fields(fields);
  });
  driver_.push(Key::kEsc);
  advanced_options_form(session_);
  // No key or action is left over, so the form read the Esc and returned.
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(AdvancedOptionsTest, DropFileFormatAndMarkerBothWays) {
  // An empty typed string keeps what is shown; a stored drop value of 0 shows D and is kept as 2;
  // the marker "300" does not fit a byte and is stored as 300 - 256 = 44.
  const struct {
    uint8_t drop;
    const char* drop_shown;
    const char* drop_typed;
    uint8_t drop_kept;
    const char* marker_typed;
    uint8_t marker_kept;
  } cases[] = {
      {1, "P", "", 1, "", '|'},     {2, "D", "", 2, "65", 'A'}, {0, "D", "", 2, "300", 44},
      {1, "P", "d", 2, "126", '~'}, {2, "D", "p", 1, "7", 7},
  };
  for (const auto& t : cases) {
    ConfigRecord& c = session_.config;
    c.drop_file_format = t.drop;
    c.secondary_marker = '|';
    // Two Tabs reach the drop file row, and three more reach the marker row.
    tabs(2);
    driver_.push_action([&] { EXPECT_EQ(driver_.screen().text(12, 55, 1), t.drop_shown); });
    driver_.push(ui::chars(t.drop_typed));
    tabs(3);
    driver_.push(ui::chars(t.marker_typed));
    // An empty report list also shows that every marker value given here passes the marker check.
    EXPECT_EQ(keep(advanced_options_form), std::vector<std::string>{});
    EXPECT_EQ(c.drop_file_format, t.drop_kept) << int{t.drop} << t.drop_typed;
    EXPECT_EQ(c.secondary_marker, t.marker_kept) << t.marker_typed;
  }
}

TEST_F(AdvancedOptionsTest, DateAndTimePatternsShown) {
  // Format 7 has no pattern of its own and shows month-day-year; a blank time separator shows as
  // "HH MM SS".
  const struct {
    uint8_t format;
    char date_separator, time_separator;
    const char* date;
    const char* time;
  } cases[] = {
      {0, '-', ':', "MM-DD-YY", "HH:MM:SS"},
      {1, '.', '.', "DD.MM.YY", "HH.MM.SS"},
      {2, '/', ':', "YY/MM/DD", "HH:MM:SS"},
      {7, '-', ' ', "MM-DD-YY", "HH MM SS"},
  };
  for (const auto& t : cases) {
    ConfigRecord& c = session_.config;
    c.date_format = t.format;
    c.date_separator = t.date_separator;
    c.time_separator = t.time_separator;
    driver_.push_action([&] {
      EXPECT_EQ(driver_.screen().text(16, 23, 8), t.date);
      EXPECT_EQ(driver_.screen().text(17, 23, 8), t.time);
    });
    // Esc leaves once the action has checked the screen, so the next case draws a fresh form from
    // the changed record.
    driver_.push(Key::kEsc);
    advanced_options_form(session_);
  }
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(AdvancedOptionsTest, DateAndTimePatternsStored) {
  // Typed text replaces the shown pattern, as the "Y" case shows by storing only an order.
  const struct {
    const char* date;
    const char* time;
    uint8_t format;
    char date_separator, time_separator;
  } cases[] = {
      {"DD.MM.YY", "HH.MM.SS", 1, '.', '.'},
      {"Y", "HH", 2, '-', ':'},  // too short for a separator: the defaults
      {"yy/mm/dd", "hh:mm:ss", 2, '/', ':'},
      {"MM-DD-YY", "HH:MM:SS", 0, '-', ':'},
      {"DD", "H", 1, '-', ':'},
      {"X*Z", "12345", 0, 'Z', '3'},  // only the first and third characters count
  };
  for (const auto& t : cases) {
    ConfigRecord& c = session_.config;
    // No case expects these values, so each field checked below must have come from the typed
    // text.
    c.date_format = 7;
    c.date_separator = c.time_separator = '#';
    // Six Tabs reach the date row, and one more Tab reaches the time row.
    tabs(6);
    driver_.push(ui::chars(t.date));
    driver_.push(Key::kTab);
    driver_.push(ui::chars(t.time));
    EXPECT_EQ(keep(advanced_options_form), std::vector<std::string>{});
    EXPECT_EQ(c.date_format, t.format) << t.date;
    EXPECT_EQ(c.date_separator, t.date_separator) << t.date;
    EXPECT_EQ(c.time_separator, t.time_separator) << t.time;
  }
}

TEST_F(AdvancedOptionsTest, ChecksReportInOrder) {
  // 60 and 180 are inclusive edges; 59 and 181 report E1F0, an indent of 0 reports E1F1, a marker
  // of 0 or blank reports E1F2, and all three are reported in that order.
  const struct {
    uint16_t length, indent;
    uint8_t marker;
    std::vector<std::string> reported;
  } cases[] = {
      {60, 1, '|', {}},        {180, 32, '!', {}},
      {59, 32, '|', {"E1F0"}}, {181, 32, '|', {"E1F0"}},
      {78, 0, '|', {"E1F1"}},  {78, 32, 0, {"E1F2"}},
      {78, 32, ' ', {"E1F2"}}, {0, 0, ' ', {"E1F0", "E1F1", "E1F2"}},
  };
  for (const auto& t : cases) {
    ConfigRecord& c = session_.config;
    c.max_desc_line_len = t.length;
    c.secondary_indent = t.indent;
    c.secondary_marker = t.marker;
    EXPECT_EQ(keep(advanced_options_form), t.reported) << t.length << " " << t.indent;
    // The values are stored even when they are reported.
    EXPECT_EQ(uint16_t{c.max_desc_line_len}, t.length);
    EXPECT_EQ(c.secondary_marker, t.marker);
  }
}

}  // namespace
}  // namespace qat

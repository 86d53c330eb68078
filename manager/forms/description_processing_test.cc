/*
 * Drives the description processing form the way a user would: keys and screen checks are queued
 * on the driver before the form runs, and the form takes them in order. keep() runs the form to be
 * kept, and its result is compared with the reports expected. The stored ConfigRecord fields are
 * then checked one by one.
 */
#include "manager/forms/description_processing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "manager/forms/settings_form_test.h"

namespace qat {
namespace {

using ui::Key;

class DescriptionProcessingTest : public SettingsFormTest {
 protected:
  void SetUp() override {
    SettingsFormTest::SetUp();
    make_sound_record();
  }
};

// Window rows 7 to 20, columns 0 to 79: inside row r is screen row 8 + r,
// inside column c is screen column 1 + c.
TEST_F(DescriptionProcessingTest, ShowsFieldsAndFullWidthFormats) {
  std::strcpy(session_.config.archive_info_format, "Files: @NUM@");
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(7, 0).ch, 0xDA);
    EXPECT_EQ(screen.at(20, 79).ch, 0xD9);
    // Each entry gives the prompt row, prompt column, prompt text, input column, input width and
    // shown text. The two format prompts have no input of their own; their inputs start at column
    // 2 of the next row, 76 wide, ending at screen column 77 just inside the border.
    const ShownField fields[] = {
        {8, 2, "Strip lost descriptions  (Yes/No)", 48, 1, "N"},
        {9, 2, "Smart word wrap descriptions  (Yes/No)", 48, 1, "Y"},
        {12, 2, "Description priority  (Internal/Original)", 48, 1, "I"},
        {13, 2, "Maximum number of description lines", 48, 2, "10"},
        {15, 2, "Insert lack of description line  (Yes/No)", 48, 1, "Y"},
        {16, 2, "Archive information line format", 0, 0, ""},
        {17, 0, "", 2, 76, "Files: @NUM@"},  // full width, on the row below
        {18, 2, "GIF/JPEG information line format", 0, 0, ""},
        {19, 0, "", 2, 76, "@GWID@x@GHGT@x@GSCOL@"},
    };
    expect_fields(fields);
  });
  // Esc ends the form, and a pending count of 0 afterwards proves the screen check above was
  // reached.
  driver_.push(Key::kEsc);
  description_processing_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(DescriptionProcessingTest, ValuesAreStoredInTheirFields) {
  // One value per field, in field order, each followed by Tab. The list also reaches fields that
  // the screen test does not show, such as the high-ASCII stripping and error line switches.
  const char* typed[] = {
      "y", "n", "y", "n", "o", "25", "n", "y", "Age @AGE@; dup @DUPR@%!", "@GWID@ x @GHGT@"};
  ConfigRecord& c = session_.config;
  // These start at 1 so that typing n or o proves each one is set to 0 rather than left as it was.
  c.smart_wrap = c.insert_internal_desc = c.desc_priority = c.insert_error_line = 1;
  for (const char* text : typed) {
    driver_.push(ui::chars(text));
    driver_.push(Key::kTab);
  }
  EXPECT_EQ(keep(description_processing_form), std::vector<std::string>{});
  EXPECT_EQ(c.strip_lost_desc, 1);
  EXPECT_EQ(c.smart_wrap, 0);
  EXPECT_EQ(c.strip_high_ascii, 1);
  EXPECT_EQ(c.insert_internal_desc, 0);
  EXPECT_EQ(c.desc_priority, 0);
  EXPECT_EQ(uint16_t{c.max_desc_lines}, 25);
  EXPECT_EQ(c.insert_error_line, 0);
  EXPECT_EQ(c.insert_lack_line, 1);
  EXPECT_STREQ(c.archive_info_format, "Age @AGE@; dup @DUPR@%!");  // as typed, mixed case
  EXPECT_STREQ(c.image_info_format, "@GWID@ x @GHGT@");
}

// A stored priority of 0 shows O and any other value shows I, so a stored 5 comes back as 1 when
// nothing is typed; a typed letter overrides the stored value in either direction.
TEST_F(DescriptionProcessingTest, PriorityCodesBothWays) {
  const struct {
    uint8_t stored;
    const char* shown;
    const char* typed;
    uint8_t kept;
  } cases[] = {
      {0, "O", "", 0}, {1, "I", "", 1}, {5, "I", "", 1}, {0, "O", "i", 1}, {1, "I", "o", 0}};
  for (const auto& t : cases) {
    session_.config.desc_priority = t.stored;
    // tabs(4) reaches the fifth field, the priority, whose single character is read at screen row
    // 12, column 48.
    tabs(4);
    driver_.push_action([&] { EXPECT_EQ(driver_.screen().text(12, 48, 1), t.shown); });
    driver_.push(ui::chars(t.typed));
    keep(description_processing_form);
    EXPECT_EQ(session_.config.desc_priority, t.kept) << int{t.stored} << t.typed;
  }
}

// Every value is stored as typed, 41 and 99 included. Only a value outside 1 to 40, with the empty
// field read as 0, adds the one report.
TEST_F(DescriptionProcessingTest, NumberOfLinesFrom1To40) {
  const struct {
    const char* typed;
    uint16_t stored;
    bool reported;
  } cases[] = {{"1", 1, false}, {"40", 40, false}, {"41", 41, true},
               {"0", 0, true},  {"", 0, true},     {"99", 99, true}};
  for (const auto& t : cases) {
    tabs(5);
    driver_.push(Key::kCtrlY);  // empties the field
    driver_.push(ui::chars(t.typed));
    EXPECT_EQ(keep(description_processing_form),
              t.reported ? std::vector<std::string>{"E1B0"} : std::vector<std::string>{})
        << t.typed;
    EXPECT_EQ(uint16_t{session_.config.max_desc_lines}, t.stored) << t.typed;
  }
}

}  // namespace
}  // namespace qat

/*
 * Tests the Online testing form: the fields and help line it shows, the preview key's box when no
 * preview is installed, values landing in their fields with unit conversion, the test mode codes
 * in both directions, and the template checks.
 */
#include "manager/forms/online_testing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "manager/forms/settings_form_test.h"

namespace qat {
namespace {

using ui::Key;

class OnlineTestingTest : public SettingsFormTest {
 protected:
  // make_sound_record gives the configuration the values the first test expects on screen, such as
  // normal mode at 512 K and a 9600 bps limit.
  void SetUp() override {
    SettingsFormTest::SetUp();
    make_sound_record();
  }
};

// Window rows 9 to 17, columns 8 to 70: inside row r is screen row 10 + r,
// inside column c is screen column 9 + c.
TEST_F(OnlineTestingTest, ShowsFieldsAndThePreviewKeyHelp) {
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(9, 8).ch, 0xDA);
    EXPECT_EQ(screen.at(17, 70).ch, 0xD9);
    const ShownField fields[] = {
        {10, 10, "Default online test mode  (Fast/Normal/Slow)", 56, 1, "N"},
        {11, 10, "Maximum file size for slow mode  (K)", 56, 4, "0"},
        {12, 10, "Maximum file size for normal mode  (K)", 56, 4, "512"},
        {13, 10, "Generate remote user display  (Yes/No)", 56, 1, "Y"},
        {14, 10, "High speed display template", 39, 30, "C:\\QAT\\HISPEED"},
        {15, 10, "Low speed display template", 39, 30, "C:\\QAT\\LOSPEED"},
        {16, 10, "High speed display template limit  (bps)", 56, 5, "9600"},
    };
    expect_fields(fields);
  });
  // Four Tabs reach the high speed template, where the help line gains F4-Preview and the field's
  // name becomes the session's preview target.
  tabs(4);
  driver_.push_action([this] {
    const char help[] = " F1-Help  F2/F3-Edit  F4-Preview  F10-Keep  ESC-Abort ";
    EXPECT_EQ(driver_.screen().text(17, 15, 54), help);
    EXPECT_EQ(session_.preview_target, "C:\\QAT\\HISPEED");
  });
  driver_.push(Key::kF4);  // no preview installed: an honest box
  driver_.push_action([this] {
    EXPECT_NE(driver_.screen().row_text(12).find("Template preview: not available yet"),
              std::string::npos);
  });
  // Enter closes the box and Esc leaves the form; config_changed staying false shows that neither
  // step changed the configuration.
  driver_.push(Key::kEnter);
  driver_.push(Key::kEsc);
  online_testing_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_FALSE(session_.config_changed);
}

TEST_F(OnlineTestingTest, ValuesAreStoredInTheirFields) {
  // Empty text keeps the fixture's template names, which raise no report.
  const char* typed[] = {"f", "2048", "512", "n", "", "", "57600"};
  for (const char* text : typed) {
    driver_.push(ui::chars(text));
    driver_.push(Key::kTab);
  }
  EXPECT_EQ(keep(online_testing_form), std::vector<std::string>{});
  const ConfigRecord& c = session_.config;
  EXPECT_EQ(c.online_test_mode, 1);
  // 2048 K is 2048 << 10 bytes, and the untouched 512 K is 524288.
  EXPECT_EQ(uint32_t{c.slow_mode_max_size}, 2048u << 10);
  EXPECT_EQ(uint32_t{c.normal_mode_max_size}, 524288u);
  EXPECT_EQ(c.remote_display, 0);
  EXPECT_EQ(uint32_t{c.speed_limit_bps}, 57600u);
}

// A stored 0 is outside the three codes: it shows as S and is kept as 3, unlike the run time
// codes, where an outside value becomes 0.
TEST_F(OnlineTestingTest, TestModeCodesBothWays) {
  const struct {
    uint8_t stored;
    const char* shown;
    const char* typed;
    uint8_t kept;
  } cases[] = {{1, "F", "", 1},  {2, "N", "", 2},  {3, "S", "", 3}, {0, "S", "", 3},
               {2, "N", "s", 3}, {3, "S", "f", 1}, {1, "F", "n", 2}};
  for (const auto& t : cases) {
    session_.config.online_test_mode = t.stored;
    driver_.push_action([&] { EXPECT_EQ(driver_.screen().text(10, 56, 1), t.shown); });
    driver_.push(ui::chars(t.typed));
    keep(online_testing_form);
    EXPECT_EQ(session_.config.online_test_mode, t.kept) << int{t.stored} << t.typed;
  }
}

// HISPEED.TXT exists, so its case reports only the extension, E1C0; HISPEED.ANS does not, so its
// case adds E1C1. In the HI.X case one E1C0 covers both templates and comes before the two
// existence reports.
TEST_F(OnlineTestingTest, TemplatesAreNamedWithoutExtensionAndMustExist) {
  write_host("c/QAT/HISPEED.TXT", "");
  make_host_dir("c/Q.D");
  write_host("c/Q.D/HISPEED", "");
  const struct {
    const char* high;
    const char* low;
    std::vector<std::string> reported;
  } cases[] = {
      {"C:\\QAT\\HISPEED", "C:\\QAT\\LOSPEED", {}},
      {"C:\\QAT\\HISPEED.TXT", "C:\\QAT\\LOSPEED", {"E1C0 display"}},
      {"C:\\QAT\\HISPEED.ANS",
       "C:\\QAT\\LOSPEED",
       {"E1C0 display", "E1C1 display C:\\QAT\\HISPEED.ANS"}},
      {"C:\\QAT\\HISPEED", "", {"E1C1 display "}},  // an empty name is missing too
      {"C:\\QAT\\HI.X",
       "C:\\QAT\\LO.X",
       {"E1C0 display", "E1C1 display C:\\QAT\\HI.X", "E1C1 display C:\\QAT\\LO.X"}},
      {"C:\\Q.D\\HISPEED", "C:\\QAT\\LOSPEED", {}},  // a dot in the directory is no extension
  };
  for (const auto& t : cases) {
    std::strcpy(session_.config.high_speed_template, t.high);
    std::strcpy(session_.config.low_speed_template, t.low);
    EXPECT_EQ(keep(online_testing_form), t.reported) << t.high << "|" << t.low;
    // The name is kept as typed even when it is reported.
    EXPECT_STREQ(session_.config.high_speed_template, t.high);
  }
}

}  // namespace
}  // namespace qat

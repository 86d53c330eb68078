#include "manager/forms/template_preview_window.h"

#include <gtest/gtest.h>

#include <string>

#include "manager/forms/online_testing.h"
#include "manager/forms/settings_form_test.h"
#include "manager/session/runner.h"
#include "platform/clock.h"
#include "platform/posix_file_system.h"

namespace qat {
namespace {

using ui::Key;

// The preview window is rows 4 to 24: inside row r is screen row 5 + r,
// inside column c is screen column 1 + c.
class TemplatePreviewWindowTest : public SettingsFormTest {
 protected:
  void SetUp() override {
    SettingsFormTest::SetUp();
    make_sound_record();  // normal online test mode
    session_.fs = &fake_time_;
    site_names_from_environment(state_);
    session_.template_preview = [this](Session& session, const std::string& file) {
      show_template_preview(session, state_, file);
    };
    std::string responses;
    for (int i = 0; i < 7; ++i) responses += "OK @OPTEXT@\nFAILED\n";
    write_host("c/QAT/HISPEED",
               "BEGIN_FORM\n@X1FFile: @FILENAME@ {FMT}\n@X07 Virus: {CHK}\n"
               "Repack: {PCK}\nEND_FORM\nBEGIN_RESPONSES\n" +
                   responses + "END_RESPONSES\n");
  }
  // The session's drives on a fake clock: the responses' waits take no time.
  FakeClock clock_;
  PosixFileSystem fake_time_{DriveMap::parse(drive_map_text()), host("c"), &clock_};
  TemplateState state_;  // the run's
};

TEST_F(TemplatePreviewWindowTest, F4ShowsTheTemplateWithASecondPerResponse) {
  tabs(4);
  driver_.push(Key::kF4);
  for (Key typed : ui::chars("xy")) driver_.push_typed_ahead(typed);  // dropped
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.text(4, 31, 18), " Template Preview ");
    EXPECT_EQ(screen.text(5, 1, 24), "File: UPLOAD.ZIP OK ZIP ");
    EXPECT_EQ(screen.attr(5, 1), 0x1F);
    EXPECT_EQ(screen.text(6, 1, 22), " Virus: OK F-PROT.EXE ");
    EXPECT_EQ(screen.attr(6, 1), 0x07);
    EXPECT_EQ(screen.text(7, 1, 10), "Repack:   ");  // not in normal mode
    EXPECT_NE(screen.row_text(8).find("Press any key to continue..."), std::string::npos);
    // Six responses shown or waited for in normal mode, 18 ticks each.
    EXPECT_EQ(clock_.ticks(), 6u * 18u);
  });
  driver_.push(Key::kEnter);
  driver_.push_action(
      [this] { EXPECT_EQ(driver_.screen().text(4, 31, 18).find("Template"), std::string::npos); });
  driver_.push(Key::kEsc);
  online_testing_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_EQ(reports(), std::vector<std::string>{});
  EXPECT_STREQ(session_.config.high_speed_template, "C:\\QAT\\HISPEED");
}

TEST_F(TemplatePreviewWindowTest, AnUnreadableTemplateIsReportedAndTheWindowCloses) {
  write_host("c/QAT/HISPEED", "BEGIN_FORM\nonly a form\n");
  tabs(4);
  driver_.push(Key::kF4);
  driver_.push_action([this] {
    EXPECT_NE(driver_.screen().row_text(12).find("E1C2 responses"), std::string::npos);
  });
  driver_.push(Key::kEnter);  // closes the box, and with it the preview
  driver_.push_action([this] {
    EXPECT_EQ(driver_.screen().text(4, 31, 18).find("Template"), std::string::npos);
    EXPECT_EQ(clock_.ticks(), 0u);
  });
  driver_.push(Key::kEsc);
  online_testing_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_EQ(reports(), std::vector<std::string>{"E1C2 responses"});
}

}  // namespace
}  // namespace qat

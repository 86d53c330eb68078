/*
 * Drives the ad forms through a scripted driver. Pushed keys feed the form, and push_action
 * callbacks check the screen when the script reaches them. pending() being zero afterwards shows
 * every scripted step was consumed. Each test starts with removal off, a database path that does
 * not exist yet, a configured disk buffer size and an empty host directory c/ADS. Results are
 * judged by the config record, host files, the session log and the screen left behind.
 */
#include "manager/forms/ad_forms.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include "manager/session/session_test_fixture.h"

namespace qat {
namespace {

using ui::Key;

// Kept paths come back uppercased, so expected values are uppercased before comparing.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class AdFormsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    open_session_log();
    ConfigRecord& c = session_.config;
    c.remove_bbs_ads = 0;
    std::strcpy(c.bbs_ad_database, "C:\\QAT\\BBSADS.DB");
    // Only the size is configured; SetUp allocates no buffer, so the add test allocates its own.
    c.disk_buffer_size = 8192;
    make_host_dir("c/ADS");
  }
  const ui::Screen& screen() { return driver_.screen(); }
  std::string row(int r) { return screen().row_text(r); }
  // The screen after the call, whether or not it was shown since.
  std::string final_row(int r) { return ui_->screen().row_text(r); }
};

TEST_F(AdFormsTest, ParametersFormShowsItsFieldsAndKeyLines) {
  std::strcpy(session_.config.bbs_ad_insert_file, "C:\\QAT\\MYAD.TXT");
  driver_.push_action([&] {
    // The window's top-left and bottom-right corner cells match kParametersForm's rectangle, 12,9
    // to 16,69.
    EXPECT_EQ(screen().at(12, 9).ch, 0xDA);
    EXPECT_EQ(screen().at(16, 69).ch, 0xD9);
    EXPECT_EQ(screen().text(13, 11, 24), "Remove BBS ads  (Yes/No)");
    EXPECT_EQ(screen().text(13, 38, 1), "N");
    EXPECT_EQ(screen().text(14, 11, 25), "BBS ad detection database");
    EXPECT_EQ(screen().text(14, 38, 16), "C:\\QAT\\BBSADS.DB");
    EXPECT_EQ(screen().text(15, 11, 21), "BBS ad file to insert");
    EXPECT_EQ(screen().text(16, 38, 30), " F1-Help  F10-Keep  ESC-Abort ");
  });
  // Two Tabs reach the insert-file row, whose edit hook changes the key line to offer F2/F3 and
  // sets edit_target to the field's value.
  driver_.push({Key::kTab, Key::kTab});
  driver_.push_action([&] {
    EXPECT_EQ(screen().text(16, 26, 42), " F1-Help  F2/F3-Edit  F10-Keep  ESC-Abort ");
    EXPECT_EQ(session_.edit_target, "C:\\QAT\\MYAD.TXT");
  });
  driver_.push(Key::kEsc);
  ad_parameters_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_FALSE(session_.config_changed);
  // Row 13 being empty after the call shows the form's window was removed after Esc.
  EXPECT_EQ(final_row(13), "");
}

TEST_F(AdFormsTest, ParametersAreStoredThenChecked) {
  write_host("c/QAT/HERE.DB", "AD03");
  write_host("c/QAT/MYAD.TXT", "ad");
  // boxes is how many message boxes the check raises, each dismissed with one Enter; problems is a
  // substring expected in the log text this case adds.
  const struct {
    const char* remove;
    const char* database;
    const char* insert;
    uint8_t stored;
    int boxes;
    const char* problems;  // in the session log
  } cases[] = {
      {"y", "c:\\qat\\here.db", "c:\\qat\\myad.txt", 1, 0, ""},
      {"n", "c:\\qat\\none.db", "", 0, 0, ""},
      {"y", "c:\\qat\\none.db", "", 1, 1,
       "BBS ad removal is on, but the BBS ad detection database"},
      {"y", "", "c:\\qat\\none.txt", 1, 2,
       "BBS ad removal is on, but the BBS ad detection database is missing ***\r\n"
       "   *** ERROR : BBS ad file to insert not found"},
      {"n", "c:\\qat\\here.db", "c:\\qat\\none.txt", 0, 1, "BBS ad file to insert not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remove) + c.database + c.insert);
    // Only log text added by this case is checked, since the cases share one session.
    const size_t before = session_log_text().size();
    driver_.push(ui::chars(c.remove));
    // Ctrl-Y empties the next field before typing. Case two stores an empty insert file although
    // case one left one there.
    driver_.push({Key::kTab, Key::kCtrlY});
    driver_.push(ui::chars(c.database));
    driver_.push({Key::kTab, Key::kCtrlY});
    driver_.push(ui::chars(c.insert));
    driver_.push(Key::kF10);
    for (int i = 0; i < c.boxes; ++i) driver_.push(Key::kEnter);
    ad_parameters_form(session_);
    EXPECT_EQ(driver_.pending(), 0u);
    const ConfigRecord& config = session_.config;
    EXPECT_EQ(config.remove_bbs_ads, c.stored);
    EXPECT_EQ(std::string(config.bbs_ad_database), upper(c.database));
    EXPECT_EQ(std::string(config.bbs_ad_insert_file), upper(c.insert));
    // The change flag is set even when the check reports problems, because values are stored
    // before they are checked.
    EXPECT_TRUE(session_.config_changed);
    const std::string logged = session_log_text().substr(before);
    if (*c.problems == '\0') {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_NE(logged.find(c.problems), std::string::npos) << logged;
    }
  }
}

TEST_F(AdFormsTest, AddFormRunsTheUpdateInItsWindow) {
  // Without this the update would receive a zero-length buffer.
  ASSERT_TRUE(session_.buffers.allocate_disk_buffer(8192));
  write_host("c/ADS/AD1.TXT", std::string(30, '1'));
  driver_.push_action([&] {
    EXPECT_EQ(screen().at(12, 7).ch, 0xDA);
    EXPECT_EQ(screen().text(13, 9, 30), "File to add to BBS ad database");
    EXPECT_EQ(screen().text(14, 43, 28), " F1-Help  F10-Go  ESC-Abort ");
  });
  driver_.push(ui::chars("c:\\ads\\*.*"));
  driver_.push(Key::kF10);
  // The database named in SetUp does not exist yet, so a warning box comes before the progress
  // window.
  driver_.push_action([&] {  // the new database's warning
    EXPECT_NE(row(12).find("BBS ad database 'C:\\QAT\\BBSADS.DB' not found"), std::string::npos);
  });
  driver_.push(Key::kEnter);
  driver_.push_action([&] {
    EXPECT_EQ(screen().at(17, 3).ch, 0xDA);
    EXPECT_NE(row(17).find(" Adding Files to BBS Ads Database "), std::string::npos);
    EXPECT_NE(row(18).find(" Processing:  COMPLETE!"), std::string::npos);
    EXPECT_NE(row(20).find(" 1 new entries added to BBS ads database..."), std::string::npos);
    EXPECT_NE(row(21).find("Press any key to continue..."), std::string::npos);
  });
  driver_.push(Key::kEnter);
  ad_add_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_EQ(read_host("c/QAT/BBSADS.DB").size(), 4u + 6u + 4u);
  EXPECT_EQ(final_row(13), "");
  EXPECT_EQ(final_row(18), "");
  // Running an update leaves the config untouched.
  EXPECT_FALSE(session_.config_changed);
}

// One form is kept with an empty field and the other is aborted with Esc after a name is typed.
TEST_F(AdFormsTest, MergeFormWithoutANameOrWithEscDoesNothing) {
  driver_.push_action(
      [&] { EXPECT_EQ(screen().text(13, 7, 34), "Pre-built BBS ad database to merge"); });
  driver_.push(Key::kF10);
  ad_merge_form(session_);
  driver_.push(ui::chars("c:\\in\\x.db"));
  driver_.push(Key::kEsc);
  ad_merge_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  // No database file means neither call reached the update.
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/BBSADS.DB")));
  EXPECT_EQ(session_log_text(), "");
  EXPECT_FALSE(session_.config_changed);
}

}  // namespace
}  // namespace qat

/*
 * Tests the Message processing form with the shared settings form fixture: what it shows, that
 * typed values land in their fields, and which reports keep gives, in order, for sets of templates
 * and commands.
 */
#include "manager/forms/message_processing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "manager/forms/settings_form_test.h"

namespace qat {
namespace {

using ui::Key;

class MessageProcessingTest : public SettingsFormTest {};

// Window rows 9 to 16, columns 3 to 75: inside row r is screen row 10 + r,
// inside column c is screen column 4 + c.
TEST_F(MessageProcessingTest, ShowsFields) {
  ConfigRecord& c = session_.config;
  c.insert_local_upload = 1;
  std::strcpy(c.user_msg_template, "C:\\QAT\\USER");
  std::strcpy(c.insert_command, "MSGINS @FILE@ /Q");
  c.insert_errorlevel = 3;
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(9, 3).ch, 0xDA);
    EXPECT_EQ(screen.at(16, 75).ch, 0xD9);
    const ShownField fields[] = {
        {10, 5, "Insert message for local upload", 38, 1, "Y"},
        {11, 5, "User message template", 38, 30, "C:\\QAT\\USER"},
        {12, 5, "Sysop message template", 38, 30, ""},
        {14, 5, "Ins cmd", 14, 60, "MSGINS @FILE@ /Q"},
        {15, 5, "Run in a window  (Yes/No)", 32, 1, "N"},
        {15, 48, "Successful errorlevel", 71, 3, "3"},
    };
    expect_fields(fields);
  });
  // One Tab moves to the user template, whose edit hook sets session_.edit_target to the name in
  // the field.
  driver_.push(Key::kTab);
  driver_.push_action([this] { EXPECT_EQ(session_.edit_target, "C:\\QAT\\USER"); });
  driver_.push(Key::kEsc);
  message_processing_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(MessageProcessingTest, ValuesAreStoredInTheirFields) {
  // Empty text leaves both templates empty. With no template the command is not checked, so keep
  // reports nothing.
  const char* typed[] = {"y", "", "", "msgins /f @FILE@", "y", "255"};
  for (const char* text : typed) {
    driver_.push(ui::chars(text));
    driver_.push(Key::kTab);
  }
  EXPECT_EQ(keep(message_processing_form), std::vector<std::string>{});
  const ConfigRecord& c = session_.config;
  EXPECT_EQ(c.insert_local_upload, 1);
  EXPECT_STREQ(c.insert_command, "msgins /f @FILE@");
  EXPECT_EQ(c.insert_window, 1);
  EXPECT_EQ(uint16_t{c.insert_errorlevel}, 255);
}

TEST_F(MessageProcessingTest, ChecksReportInOrder) {
  // Files written under c/ are found by the form as drive C paths; for example, c/QAT/USER is
  // found as C:\QAT\USER.
  make_host_dir("c/QAT");
  make_host_dir("c/Q.D");
  for (const char* name : {"c/QAT/USER", "c/QAT/SYSOP", "c/QAT/USERMSG", "c/Q.D/USER"}) {
    write_host(name, "");
  }
  const std::string twelve_words = "A B C D E F G H I J K L";
  // Reports come in this order: each missing template, user then sysop; one extension report,
  // E1C0; E1D0 for a base name over 5 characters, such as USERMSG; then the command, with E1D1
  // when it is empty, E152 for a redirect and E151 for twelve words.
  const struct {
    const char* user;
    const char* sysop;
    std::string command;
    std::vector<std::string> reported;
  } cases[] = {
      {"", "", "", {}},  // no templates: the command is not checked
      {"", "", "X > Y", {}},
      {"C:\\QAT\\USER", "C:\\QAT\\SYSOP", "MSGINS @FILE@", {}},
      {"C:\\QAT\\USER", "", "", {"E1D1"}},
      {"", "C:\\QAT\\SYSOP", "INS >NUL", {"E152 msg insert"}},
      {"C:\\QAT\\USER", "", twelve_words, {"E151 msg insert"}},
      {"C:\\QAT\\USERMSG", "", "INS", {"E1D0"}},
      {"C:\\QAT\\GONE",
       "C:\\QAT\\GONE2",
       "INS",
       {"E1C1 message C:\\QAT\\GONE", "E1C1 message C:\\QAT\\GONE2"}},
      {"C:\\QAT\\U.TPL",
       "C:\\QAT\\SYSOPS.TPL",
       "",
       {"E1C1 message C:\\QAT\\U.TPL", "E1C1 message C:\\QAT\\SYSOPS.TPL", "E1C0 message", "E1D0",
        "E1D1"}},
      {"C:\\Q.D\\USER", "", "INS", {}},  // a dot in the directory is no extension
  };
  // The configuration carries over from case to case, so each case sets all three strings it
  // depends on.
  for (const auto& t : cases) {
    ConfigRecord& c = session_.config;
    std::strcpy(c.user_msg_template, t.user);
    std::strcpy(c.sysop_msg_template, t.sysop);
    std::strcpy(c.insert_command, t.command.c_str());
    EXPECT_EQ(keep(message_processing_form), t.reported) << t.user << "|" << t.sysop;
  }
}

}  // namespace
}  // namespace qat

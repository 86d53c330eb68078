// Test fixture of the settings forms beyond General options: every problem
// text of the message table, reading its number and one word per argument
// ("E1C1 %s %s"), and the problems reported, warnings marked.
#ifndef QAT_MANAGER_FORMS_SETTINGS_FORM_TEST_H_
#define QAT_MANAGER_FORMS_SETTINGS_FORM_TEST_H_

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "manager/forms/forms_test_fixture.h"
#include "manager/messages/message_numbers.h"

namespace qat {

class SettingsFormTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    std::string file;
    for (const MessageInfo& info : kMessageTable) {
      if (info.use != TextUse::report) continue;
      char entry[32];
      std::snprintf(entry, sizeof entry, "@%u\n%04X", info.number, info.number);
      file += entry;
      for (const char* a = info.arguments; *a != '\0'; ++a) file += *a == 's' ? " %s" : " %d";
      file += "\n";
    }
    write_host("c/QATSM.HLP", file);
    ASSERT_TRUE(help_file().open("C:\\QATSM.HLP"));
  }

  // The problems reported so far, in order: "E1C1 display C:\X", or
  // "warning E1A0 GIF GIF".
  std::vector<std::string> reports() {
    session().session_log.reset();
    std::istringstream log(read_host("c/SESSION.LOG"));
    std::vector<std::string> texts;
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (const char* head : {"   *** ERROR : ", "   *** WARNING : "}) {
        const std::string h = head;
        if (line.rfind(h, 0) != 0) continue;
        std::string text = line.substr(h.size(), line.size() - h.size() - 4);
        texts.push_back(h.find("WARNING") != std::string::npos ? "warning " + text : text);
      }
    }
    session().session_log = open_file("C:\\SESSION.LOG", "w+t");
    return texts;
  }

  void tabs(int count) {
    for (int i = 0; i < count; ++i) driver_.push(ui::Key::kTab);
  }

  // Keeps the form at once and returns what its checks reported.
  std::vector<std::string> keep(const std::function<void()>& form) {
    driver_.push(ui::Key::kF10);
    form();
    EXPECT_EQ(driver_.pending(), 0u);
    return reports();
  }

  // The text of a screen row from a column, trailing blanks removed.
  std::string shown(int row, int col, int width) {
    std::string text = driver_.screen().text(row, col, width);
    return text.erase(text.find_last_not_of(' ') + 1);
  }
};

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_SETTINGS_FORM_TEST_H_

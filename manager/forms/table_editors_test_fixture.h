// Test fixture of the table editors (directories, archivers, testers): the
// forms fixture with the texts of their messages, each naming its number,
// and the reports read back from the session log with their kind.
#ifndef QAT_MANAGER_FORMS_TABLE_EDITORS_TEST_FIXTURE_H_
#define QAT_MANAGER_FORMS_TABLE_EDITORS_TEST_FIXTURE_H_

#include <sstream>
#include <string>
#include <vector>

#include "manager/forms/forms_test_fixture.h"

namespace qat {

class TableEditorsTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    write_host("c/QATSM.HLP",
               read_host("c/QATSM.HLP") +
                   "@0xE120\nE120 %s\n@0xE121\nE121 %s\n@0xE122\nE122 %s\n@0xE123\nE123 %s\n"
                   "@0xE124\nE124 %s\n@0xE125\nE125 %s\n@0xE126\nE126\n@0xE127\nE127\n"
                   "@0xE128\nE128\n@0xE129\nE129\n@0xE12A\nE12A\n@0xE12B\nE12B\n"
                   "@0xE12C\nE12C text\n\\\n@0xE12D\nE12D text\n\\\n@0xE12E\nE12E text\n\\\n"
                   "@0xE12F\nE12F %d\n"
                   "@0xE150\nE150\n@0xE153\nE153\n@0xE160\nE160\n@0xE161\nE161\n"
                   "@0xEC01\nEC01 %s\n");
    ASSERT_TRUE(session_.help.open(fs(), "C:\\QATSM.HLP"));
  }

  // Chooses pick list row `row` (from 0); the form's keys follow.
  void choose(int row) {
    for (int i = 0; i < row; ++i) driver_.push(ui::Key::kDown);
    driver_.push(ui::Key::kEnter);
  }

  // The problems reported so far, in order: "E E120 C:\UP\" for an error,
  // "W E122 C:\OUT\" for a warning. The log is started afresh.
  std::vector<std::string> reports() {
    session_.session_log.reset();
    std::istringstream log(read_host("c/SESSION.LOG"));
    std::vector<std::string> texts;
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (const char* kind : {"ERROR", "WARNING"}) {
        const std::string head = std::string("   *** ") + kind + " : ";
        if (line.rfind(head, 0) == 0 && line.size() >= head.size() + 4) {
          texts.push_back(std::string(1, kind[0]) + " " +
                          line.substr(head.size(), line.size() - head.size() - 4));
        }
      }
    }
    session_.session_log = fs().open("C:\\SESSION.LOG", "w+t");
    return texts;
  }
};

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_TABLE_EDITORS_TEST_FIXTURE_H_

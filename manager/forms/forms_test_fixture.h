// Test fixture of the forms: scratch drives as the session's file system, a
// session of its own (session_) on a headless screen with the status line, a small message file
// whose texts name their numbers, and the problems reported, read back from the session log.
#ifndef QAT_MANAGER_FORMS_FORMS_TEST_FIXTURE_H_
#define QAT_MANAGER_FORMS_FORMS_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "manager/session/session.h"
#include "platform/file.h"
#include "platform/testing/scratch_drives.h"
#include "ui/headless_driver.h"

namespace qat {

class FormsTest : public ::testing::Test, public ScratchDrives {
 protected:
  // A case may call SetUp again to start afresh.
  void SetUp() override {
    session_ = Session();
    write_host("c/QATSM.HLP",
               "@0xE110\nE110\n@0xE111\nE111\n@0xE112\nE112\n@0xE113\nE113 %s\n"
               "@0xE114\nE114 %s\n@0xE115\nE115 %s\n@0xE151\nE151 %s\n@0xE152\nE152 %s\n");
    Session& s = session_;
    s.fs = &fs();
    ASSERT_TRUE(s.help.open(fs(), "C:\\QATSM.HLP"));
    s.ui = &ui_;
    s.status_line = &ui_.open({24, 0, 24, 79}, ui::Border::kNone, 0x71, 0x71);
    s.config_path = "C:\\QAT\\QAT.CFG";
    show_editing_line(s, false);
    s.session_log = fs().open("C:\\SESSION.LOG", "w+t");
    ASSERT_NE(s.session_log, nullptr);
  }

  // The texts of the problems reported so far, in order ("E115 \QAT\").
  std::vector<std::string> problems() {
    session_.session_log.reset();
    std::istringstream log(read_host("c/SESSION.LOG"));
    std::vector<std::string> texts;
    const std::string head = "   *** ERROR : ";
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EXPECT_EQ(line.rfind(head, 0), 0u) << line;
      EXPECT_EQ(line.substr(line.size() - 4), " ***") << line;
      texts.push_back(line.substr(head.size(), line.size() - head.size() - 4));
    }
    return texts;
  }

  ui::HeadlessDriver driver_;
  ui::Ui ui_{driver_};
  Session session_;
};

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_FORMS_TEST_FIXTURE_H_

/*
 * Tests the process data screens against a host file of five records. Tagging two lines deletes
 * them and logs them, Esc leaves the file and the log alone, and initialization builds a record
 * from an upload directory.
 */
#include "manager/forms/process_data_screens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "manager/session/session_test_fixture.h"

namespace qat {
namespace {

using ui::Key;

// Builds one record's bytes: the name padded with NULs to 13, the extension padded to 4, the
// directory number, then two zero bytes, 20 bytes in all. The name must be at most 13 characters
// and the extension at most 4.
std::string record(const std::string& name, const std::string& extension, int directory) {
  return name + std::string(13 - name.size(), '\0') + extension +
         std::string(4 - extension.size(), '\0') + static_cast<char>(directory) + '\0' + '\0';
}

class ProcessDataScreensTest : public SessionTest {
 protected:
  // The session log is opened so the edit's entries can be read back with session_log_text.
  void SetUp() override {
    SessionTest::SetUp();
    open_session_log();
    session_.config_path = "C:\\QAT\\QAT.CFG";
    std::strcpy(session_.config.process_data_file, "C:\\QAT\\QAT.PDT");
    write_host("c/QAT/QAT.PDT", five_);
  }
  const ui::Screen& screen() { return driver_.screen(); }
  std::string row(int r) { return screen().row_text(r); }

  // Five records in directories 1, 1, 2, 2 and 3, listed in this order on screen rows 12 to 16.
  const std::string five_ = record("A.ZIP", "ZIP", 1) + record("B.ZIP", "ZIP", 1) +
                            record("C.ZIP", "ZIP", 2) + record("D.ZIP", "ZIP", 2) +
                            record("E.ZIP", "ZIP", 3);
};

TEST_F(ProcessDataScreensTest, TaggedLinesOneAndThreeAreDeleted) {
  driver_.push_action([&] {
    EXPECT_EQ(screen().at(11, 22).ch, 0xDA);
    EXPECT_EQ(screen().at(22, 57).ch, 0xD9);
    EXPECT_EQ(screen().text(11, 24, 28), " Filename    Dir OExt F P S ");
    EXPECT_NE(row(22).find(" SPACE-Tag  ENTER-Go  ESC-Abort "), std::string::npos);
    EXPECT_EQ(screen().text(12, 24, 28), " A.ZIP          1 ZIP n n n ");
    EXPECT_EQ(screen().text(16, 24, 28), " E.ZIP          3 ZIP n n n ");
  });
  driver_.push({Key::kDown, Key::character(' '), Key::kDown, Key::character(' '), Key::kEnter});
  driver_.push_action([&] {
    EXPECT_NE(row(11).find(" Writing New Process Data File "), std::string::npos);
    EXPECT_NE(row(12).find("Processing:  COMPLETE!"), std::string::npos);
    EXPECT_NE(row(13).find("Press any key to continue..."), std::string::npos);
  });
  driver_.push(Key::kEnter);
  edit_process_data(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_EQ(read_host("c/QAT/QAT.PDT"),
            record("A.ZIP", "ZIP", 1) + record("C.ZIP", "ZIP", 2) + record("E.ZIP", "ZIP", 3));
  const std::string log = session_log_text();
  EXPECT_NE(log.find("   Edited process data file\r\n"
                     "      ' B.ZIP          1 ZIP n n n ' deleted\r\n"
                     "      ' D.ZIP          2 ZIP n n n ' deleted\r\n"),
            std::string::npos)
      << log;
  // A blank row 12 after the call shows that the list and the writing window were removed.
  EXPECT_EQ(ui_->screen().row_text(12), "");
}

TEST_F(ProcessDataScreensTest, EscLeavesTheFileAsItWas) {
  driver_.push({Key::character(' '), Key::character(' '), Key::kEsc});
  edit_process_data(session_);
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_EQ(read_host("c/QAT/QAT.PDT"), five_);
  EXPECT_EQ(session_log_text(), "");
}

TEST_F(ProcessDataScreensTest, InitializeShowsItsWindow) {
  // The configuration file is a zeroed ConfigRecord followed by one UploadDirRecord, whose files
  // get directory number 1 in the new record.
  std::string config(sizeof(ConfigRecord), '\0');
  UploadDirRecord dir{};
  std::strcpy(dir.source_dir, "C:\\UP\\");
  config += std::string(reinterpret_cast<const char*>(&dir), sizeof dir);
  write_host("c/QAT/QAT.CFG", config);
  make_host_dir("c/UP");
  write_host("c/UP/NEW.ZIP", "n");
  driver_.push_action([&] {
    EXPECT_EQ(screen().at(11, 10).ch, 0xDA);
    EXPECT_NE(row(11).find(" Initializing Process Data File "), std::string::npos);
    EXPECT_EQ(screen().text(12, 11, 22), "Processing:  COMPLETE!");
    EXPECT_NE(row(13).find("Press any key to continue..."), std::string::npos);
  });
  driver_.push(Key::kEnter);
  EXPECT_TRUE(initialize_process_data_entry(session_).ok());
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_EQ(read_host("c/QAT/QAT.PDT"), record("NEW.ZIP", "ZIP", 1));
}

}  // namespace
}  // namespace qat

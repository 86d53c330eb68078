/*
 * Drives the General options form on a headless screen. Keys and actions are queued before
 * general_options_form runs, and each action inspects the screen at its point in the key sequence.
 * Results are then read from the session's ConfigRecord, the status line and the problems in the
 * session log.
 */
#include "manager/forms/general_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "manager/forms/forms_test_fixture.h"

namespace qat {
namespace {

using ui::Key;

class GeneralOptionsTest : public FormsTest {
 protected:
  // duplicate_disposition 5 and swap_mode 7 have no letter, so they show K and A.
  // dup_records_per_read 7 lets a kept form show it recomputed.
  void SetUp() override {
    FormsTest::SetUp();
    ConfigRecord& c = session_.config;
    c.error_disposition = 0;
    c.virus_disposition = 1;
    c.duplicate_disposition = 5;
    std::strcpy(c.data_work_dir, "C:\\QAT\\DATA\\");
    std::strcpy(c.archive_work_dir, "C:\\QAT\\WORK\\");
    std::strcpy(c.log_file, "C:\\QAT\\QAT.LOG");
    c.log_verbose = 1;
    c.disk_buffer_size = 8192;
    c.swap_mode = 7;
    std::strcpy(c.text_editor, "EDIT @FILE@");
    std::strcpy(c.graphics_editor, "PCBEDIT @FILE@");
    c.dup_records_per_read = 7;
  }

  void tabs(int count) {
    // From the first field, tabs(n) reaches row n of the form's table: tabs(5) gives the disk log
    // file, and tabs(7) gives the buffer size.
    for (int i = 0; i < count; ++i) driver_.push(Key::kTab);
  }
};

// Key-help lines end two columns before the window's right edge (column 69).
constexpr char kPlainHelp[] = " F1-Help  F10-Keep  ESC-Abort ";
// Both lines end at column 67: 38 + 30 and 26 + 42 both give 68, the column after the last
// character.
constexpr char kEditHelp[] = " F1-Help  F2/F3-Edit  F10-Keep  ESC-Abort ";

TEST_F(GeneralOptionsTest, ShowsFieldsAndKeyHelp) {
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    // The corners match the window {7, 9, 20, 69}. Window row 0, column 1 lies at screen row 8,
    // column 11, inside the border, so the input at column 52 is screen column 62.
    EXPECT_EQ(screen.at(7, 9).ch, 0xDA);
    EXPECT_EQ(screen.at(20, 69).ch, 0xD9);
    EXPECT_EQ(screen.attr(21, 11), 0x08);  // shadow
    const struct {
      int row, col;
      const char* text;
    } prompts[] = {
        {8, 11, "Error disposition  (Keep/Delete/Rename)"},
        {10, 11, "Total duplicate disposition  (Keep/Delete/Rename)"},
        {11, 11, "Data work subdirectory"},
        {15, 11, "Disk read buffer size  (K)"},
        {16, 11, "Swapping  (None/Ems/Xms/Disk/Auto)"},
        {19, 11, "Graphics file editor"},
    };
    for (const auto& p : prompts) {
      EXPECT_EQ(screen.text(p.row, p.col, std::strlen(p.text)), p.text);
      EXPECT_EQ(screen.attr(p.row, p.col), 0x0B);
    }
    // Values as shown: D for 0, R for 1, K for 5, V, 8 K, A for 7.
    EXPECT_EQ(screen.text(8, 62, 1), "D");
    EXPECT_EQ(screen.attr(8, 62), 0x71);  // the field being edited
    EXPECT_EQ(screen.text(9, 62, 1), "R");
    EXPECT_EQ(screen.attr(9, 62), 0x70);
    EXPECT_EQ(screen.text(10, 62, 1), "K");
    // Paths are padded to the 30 columns of the picture, from column 38 to 67.
    EXPECT_EQ(screen.text(11, 38, 30), "C:\\QAT\\DATA\\                  ");
    EXPECT_EQ(screen.attr(11, 67), 0x70);  // 30 columns wide
    EXPECT_EQ(screen.attr(11, 68), 0x0B);
    EXPECT_EQ(screen.text(14, 47, 1), "V");
    // The two-digit field shows 8192 as "8 ".
    EXPECT_EQ(screen.text(15, 47, 2), "8 ");
    EXPECT_EQ(screen.attr(15, 48), 0x70);
    EXPECT_EQ(screen.attr(15, 49), 0x0B);
    EXPECT_EQ(screen.text(16, 47, 1), "A");
    EXPECT_EQ(screen.text(18, 33, 11), "EDIT @FILE@");

    EXPECT_EQ(screen.text(20, 38, 30), kPlainHelp);
    EXPECT_EQ(screen.attr(20, 38), 0x02);
    EXPECT_EQ(screen.at(20, 68).ch, 0xC4);
    // The first field is plain, so there is no edit target yet.
    EXPECT_FALSE(session_.edit_target.size());
  });
  // The disk log file row has the kEdit hook: the longer key help and the edit target appear.
  tabs(5);
  driver_.push_action([this] {
    EXPECT_EQ(driver_.screen().text(20, 26, 42), kEditHelp);
    EXPECT_EQ(driver_.screen().attr(20, 26), 0x02);
    EXPECT_EQ(session_.edit_target, "C:\\QAT\\QAT.LOG");
  });
  // Logging mode is plain again, so both are cleared.
  driver_.push(Key::kTab);
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.text(20, 38, 30), kPlainHelp);
    EXPECT_EQ(screen.at(20, 37).ch, 0xC4);  // the longer line is gone
    EXPECT_EQ(screen.at(20, 26).ch, 0xC4);
    EXPECT_EQ(session_.edit_target, "");
  });
  driver_.push(Key::kEsc);
  general_options_form(session_);
  // Nothing pending shows that the form took every queued key and action before Esc closed it.
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_EQ(ui_.screen().row_text(8), "");  // closed
}

TEST_F(GeneralOptionsTest, EscStoresNothing) {
  std::strcpy(session_.config.download_txt_file, "C:\\NONE.TXT");
  const ConfigRecord before = session_.config;
  // Typing goes into a code field, the data directory (edited in place in the record) and the
  // buffer size, but Esc must leave the whole record byte for byte as it was.
  driver_.push(ui::chars("kdr"));
  driver_.push(Key::kTab);
  driver_.push(ui::chars("d:\\x"));
  tabs(4);
  driver_.push(ui::chars("16"));
  driver_.push(Key::kEsc);
  general_options_form(session_);
  EXPECT_EQ(std::memcmp(&before, &session_.config, sizeof before), 0);
  EXPECT_FALSE(session_.config_changed);
  // No "*" on the status line, as no change was marked.
  EXPECT_EQ(ui_.screen().text(24, 27, 25), "Editing: C:\\QAT\\QAT.CFG  ");
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(GeneralOptionsTest, F10StoresConvertedValuesAndMarksTheChange) {
  ConfigRecord expected = session_.config;
  // A kept form stores every code row as shown, so 5 becomes K (2) and 7 becomes A (255). The
  // untouched buffer size keeps 8192, and dup_records_per_read is recomputed to 512.
  expected.duplicate_disposition = 2;  // K
  expected.swap_mode = 255;            // A
  expected.dup_records_per_read = 512;
  driver_.push(Key::kF10);
  general_options_form(session_);
  EXPECT_EQ(std::memcmp(&expected, &session_.config, sizeof expected), 0);
  EXPECT_TRUE(session_.config_changed);
  EXPECT_EQ(ui_.screen().text(24, 27, 25), "Editing: C:\\QAT\\QAT.CFG *");
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(GeneralOptionsTest, ChoiceLettersAndEditorsAreStored) {
  std::strcpy(session_.config.text_editor, "");
  // "x" is refused with one beep, counted below; "k" is upper-cased, then each Tab moves on
  // through the codes, logging mode, swapping and the text editor.
  driver_.push(ui::chars("xk"));  // x is not offered; k is stored as K
  driver_.push(Key::kTab);
  driver_.push(ui::chars("d"));
  driver_.push(Key::kTab);
  driver_.push(ui::chars("r"));
  tabs(4);
  driver_.push(ui::chars("t"));
  tabs(2);
  driver_.push(ui::chars("n"));
  tabs(2);
  driver_.push(ui::chars("vi @FILE@"));  // command lines keep their case
  driver_.push(Key::kF10);
  general_options_form(session_);
  const ConfigRecord& c = session_.config;
  EXPECT_EQ(c.error_disposition, 2);
  EXPECT_EQ(c.virus_disposition, 0);
  EXPECT_EQ(c.duplicate_disposition, 1);
  EXPECT_EQ(c.log_verbose, 0);
  // N for swapping stores 240.
  EXPECT_EQ(c.swap_mode, 240);
  EXPECT_STREQ(c.text_editor, "vi @FILE@");
  EXPECT_EQ(driver_.beeps(), 1);
}

TEST_F(GeneralOptionsTest, DiskBufferSizeInK) {
  const struct {
    const char* typed;
    uint16_t stored;
    uint16_t per_read;
    bool reported;
  } cases[] = {
      {"8", 8192, 512, false},    {"9", 9216, 512, false},   {"10", 10240, 1024, false},
      {"16", 16384, 1024, false}, {"17", 17408, 1024, true}, {"4", 4096, 512, true},
      {"64", 0, 512, true},  // kept to 16 bits
  };
  for (const auto& c : cases) {
    // Each case starts again from 8192, and the log collects the problems of every case.
    session_.config.disk_buffer_size = 8192;
    tabs(7);
    driver_.push(ui::chars(c.typed));
    driver_.push(Key::kF10);
    general_options_form(session_);
    EXPECT_EQ(uint16_t{session_.config.disk_buffer_size}, c.stored) << c.typed;
    EXPECT_EQ(uint16_t{session_.config.dup_records_per_read}, c.per_read) << c.typed;
    EXPECT_EQ(driver_.pending(), 0u);
  }
  EXPECT_EQ(problems(), (std::vector<std::string>{"E111", "E111", "E111"}));
}

TEST_F(GeneralOptionsTest, DirectoriesGetTheirBackslash) {
  std::strcpy(session_.config.data_work_dir, "");
  tabs(3);
  driver_.push(ui::chars("c:\\qat\\data"));
  driver_.push(Key::kF10);
  general_options_form(session_);
  // The typed path is upper-cased by the field and ends with a backslash once the form is kept.
  EXPECT_STREQ(session_.config.data_work_dir, "C:\\QAT\\DATA\\");
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(GeneralOptionsTest, ChecksReportAfterStoringInOrder) {
  ConfigRecord& c = session_.config;
  std::strcpy(c.data_work_dir, "");
  std::strcpy(c.archive_work_dir, "\\QAT\\WORK");
  c.disk_buffer_size = 4096;
  std::strcpy(c.download_txt_file, "C:\\BBS\\DOWNLOAD.TXT");
  driver_.push(Key::kF10);
  general_options_form(session_);
  EXPECT_STREQ(c.archive_work_dir, "\\QAT\\WORK\\");
  EXPECT_EQ(uint16_t{c.disk_buffer_size}, 4096);
  EXPECT_TRUE(session_.config_changed);
  // The problems come after storing, in the order of the checks: E115 already shows the archive
  // directory with its backslash added.
  EXPECT_EQ(problems(), (std::vector<std::string>{"E110", "E115 \\QAT\\WORK\\", "E111", "E112"}));

  // An empty archive work subdirectory and an existing DOWNLOAD.TXT pass.
  make_host_dir("c/BBS");
  write_host("c/BBS/download.txt", "");
  std::strcpy(c.data_work_dir, "C:\\QAT\\DATA\\");
  std::strcpy(c.archive_work_dir, "");
  c.disk_buffer_size = 16384;
  // problems() closed the log, so it is reopened, and "w+t" empties it, for the second run to
  // start with no problems.
  session_.session_log = fs().open("C:\\SESSION.LOG", "w+t");
  driver_.push(Key::kF10);
  general_options_form(session_);
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(GeneralOptionsTest, F2EditsTheDiskLogFile) {
  const std::string saved_path = std::getenv("PATH");
  make_host_dir("bin");
  // A script standing for the text editor writes its arguments to QAT_OUT, so the test can read
  // which file F2 asked to edit.
  write_host("bin/myedit", "#!/bin/sh\necho \"$*\" > \"$QAT_OUT\"\n");
  chmod(host("bin/myedit").c_str(), 0755);
  setenv("PATH", (host("bin") + ":/bin:/usr/bin").c_str(), 1);
  setenv("QAT_OUT", host("out.txt").c_str(), 1);
  std::strcpy(session_.config.text_editor, "MYEDIT @FILE@");
  std::strcpy(session_.config.log_file, "C:\\QAT\\QAT.LOG");
  // On the plain first field F2 does nothing; after five Tabs it edits the disk log file.
  driver_.push(Key::kF2);  // a plain field: nothing to edit
  tabs(5);
  driver_.push(Key::kF2);
  driver_.push(Key::kEsc);
  general_options_form(session_);
  // The editor gets the log file's host path, and Esc afterwards leaves the configuration
  // unchanged.
  EXPECT_EQ(read_host("out.txt"), host("c") + "/QAT/QAT.LOG\n");
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_FALSE(session_.config_changed);
  setenv("PATH", saved_path.c_str(), 1);
  unsetenv("QAT_OUT");
}

}  // namespace
}  // namespace qat

#include "manager/app/session_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "formats/config_record.h"
#include "manager/config/configuration.h"
#include "manager/session/session_test_fixture.h"
#include "platform/process.h"

namespace qat {
namespace {

using ui::Key;

class SessionDriverTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    setenv("QAT_HOME", "C:\\QAT", 1);
    // start_session installs its own kit.
    session().ui = nullptr;
    driver_owned_ = std::make_unique<ui::HeadlessDriver>();
    driver = driver_owned_.get();
  }
  void TearDown() override {
    unsetenv("QAT_HOME");
    SessionTest::TearDown();
  }

  // A configuration of the current format with its log in C:\QAT.
  void write_config(const char* magic = kConfigMagic) {
    ConfigRecord c{};
    std::memcpy(c.magic, magic, 5);
    std::strcpy(c.log_file, "C:\\QAT\\QAT.LOG");
    std::strcpy(c.archive_work_dir, "C:\\QAT\\WORK\\");
    c.disk_buffer_size = 8192;
    c.time_separator = ':';
    c.date_separator = '-';
    write_host("c/QAT/QAT.CFG", std::string(reinterpret_cast<const char*>(&c), sizeof c));
  }

  int run(CommandLine line) { return run_qatsm(fs(), line, std::move(driver_owned_)); }

  static CommandLine interactive() {
    CommandLine line;
    line.config_path = "C:\\QAT\\QAT.CFG";
    return line;
  }

  std::string disk_log() { return read_host("c/QAT/QAT.LOG"); }

  ui::HeadlessDriver* driver = nullptr;

 private:
  std::unique_ptr<ui::HeadlessDriver> driver_owned_;
};

TEST_F(SessionDriverTest, FirstRunCreatesTheDefaultsAndSavesOnY) {
  write_host("c/QAT/PROC.LST", "mine\n");
  driver->push(Key::kEnter);  // the first window
  driver->push_action([&] {
    std::string screen;
    for (int row = 0; row < ui::kScreenRows; ++row) screen += driver->screen().row_text(row) + "\n";
    EXPECT_NE(screen.find("'C:\\QAT\\PROC.LST' already exists"), std::string::npos);
    EXPECT_NE(screen.find("'C:\\QAT\\PCBTEST.BAT' created"), std::string::npos);
  });
  driver->push(Key::kEnter);  // the second window
  driver->push_action([&] {
    const ui::Screen& s = driver->screen();
    EXPECT_EQ(s.at(12, 8).ch, 0xDA);  // 3 x 64: rows 12-14, columns 8-71
    EXPECT_EQ(s.attr(12, 8), 0x40);
    EXPECT_EQ(s.at(14, 71).ch, 0xD9);
    const std::string row = s.text(13, 0, 80);
    const size_t at = row.find("Do you wish to save your configuration changes (Y/N)? ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(s.attr(13, static_cast<int>(at)), 0x4F);
    EXPECT_EQ(s.row_text(24).substr(0, 13), " OS: DOS v5+ ");
  });
  driver->push({Key::kEsc, Key::kEnter, Key::character('x')});  // all ignored
  driver->push(Key::character('y'));

  EXPECT_EQ(run(interactive()), 0);
  EXPECT_EQ(std::filesystem::file_size(host("c/QAT/QAT.CFG")), kConfigRecordSize);
  const std::string cfg = read_host("c/QAT/QAT.CFG");
  EXPECT_EQ(cfg.substr(0, 5), std::string("C220", 5));
  for (const char* name : {"PRIVUSER.LST", "PRIVFILE.LST", "PROC.LST", "NOPROC.LST", "FILENAME.TCN",
                           "DESCRIP.TCN", "EXCLUDE.LST", "COMMENT.TPL", "HISPEED", "LOSPEED",
                           "USER", "SYSOP", "QATBLT", "PCBTEST.BAT"}) {
    EXPECT_TRUE(std::filesystem::exists(host(std::string("c/QAT/") + name))) << name;
  }
  EXPECT_EQ(read_host("c/QAT/PROC.LST"), "mine\n");  // kept
  const std::string log = disk_log();
  EXPECT_EQ(log.rfind("QATSM 2.28  Session: ", 0), 0u) << log;
  EXPECT_NE(log.find("\xC3\xC4\xC4"), std::string::npos);
  EXPECT_NE(log.find(" OS: DOS v5+\r\n"), std::string::npos);
  EXPECT_NE(log.find("   QATSM exited with errorlevel 0\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/WORK/$QATSM.LOG")));
  EXPECT_TRUE(std::filesystem::is_directory(host("c/QAT/WORK")));
}

// A sysop who sets only QAT_DRIVES: the defaults go beside the configuration.
TEST_F(SessionDriverTest, WithoutQatHomeTheDefaultsGoBesideTheConfiguration) {
  unsetenv("QAT_HOME");
  make_host_dir("c/SITE");
  std::filesystem::copy_file(host("c/QAT/QATSM.HLP"), host("c/SITE/QATSM.HLP"));
  driver->push({Key::kEnter, Key::kEnter, Key::character('y')});
  CommandLine line;
  line.config_path = "C:\\SITE\\QAT.CFG";
  EXPECT_EQ(run(line), 0);
  EXPECT_EQ(std::filesystem::file_size(host("c/SITE/QAT.CFG")), kConfigRecordSize);
  EXPECT_TRUE(std::filesystem::exists(host("c/SITE/PCBTEST.BAT")));
  EXPECT_NE(read_host("c/SITE/QAT.LOG").find("QATSM exited with errorlevel 0"), std::string::npos);
}

TEST_F(SessionDriverTest, AnsweringNoLeavesNoConfiguration) {
  driver->push({Key::kEnter, Key::kEnter, Key::character('n')});
  EXPECT_EQ(run(interactive()), 0);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.CFG")));
  EXPECT_NE(disk_log().find("   Configuration edits not saved by user\r\n"), std::string::npos);
}

TEST_F(SessionDriverTest, SecondRunShowsTheMainMenuAndEndsWithoutQuestion) {
  write_config();
  driver->push_action([&] {
    const ui::Screen& s = driver->screen();
    EXPECT_EQ(s.at(6, 24).ch, 0xDA);
    EXPECT_EQ(s.attr(6, 24), 0x10);
    EXPECT_EQ(s.text(7, 27, 19), "A - General options");
    EXPECT_EQ(s.attr(7, 30), 0x70);  // the bar on the first entry
    EXPECT_EQ(s.text(21, 27, 20), "O - Advanced options");
    EXPECT_EQ(s.attr(8, 27), 0x1E);  // quick key
    EXPECT_EQ(s.attr(8, 31), 0x1B);
    EXPECT_EQ(s.text(1, 1, 31).find("QAT System Manager 2.28"), 3u);  // centred
    EXPECT_EQ(s.at(10, 0).ch, 0xB0);                                  // the desktop
    EXPECT_NE(s.row_text(24).find("Editing: C:\\QAT\\QAT.CFG"), std::string::npos);
    EXPECT_EQ(s.text(24, 70, 5), "Mem: ");
  });
  driver->push(Key::kEsc);
  EXPECT_EQ(run(interactive()), 0);
  const std::string log = disk_log();
  EXPECT_EQ(log.find("not saved"), std::string::npos);
  EXPECT_NE(log.find("   QATSM exited with errorlevel 0"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(host("c/QAT/QAT.CFG")), kConfigRecordSize);
}

// A shell started with F5 shows that QATSM still runs, also a bash whose
// start-up file sets its own prompt.
TEST_F(SessionDriverTest, ShellsShowTheQatsmMarker) {
  write_config();
  driver->push(Key::kEsc);
  ASSERT_EQ(run(interactive()), 0);
  make_host_dir("home");
  write_host("home/.bashrc", "PS1='site$ '\n");
  const std::string command = "HOME=" + host("home") +
                              " bash -i -c 'eval \"$PROMPT_COMMAND\"; printf %s \"$PS1\"' "
                              "2>/dev/null </dev/null";
  std::FILE* shell = popen(command.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  char prompt[64] = {};
  std::fread(prompt, 1, sizeof prompt - 1, shell);
  pclose(shell);
  EXPECT_STREQ(prompt, "[QATSM] site$ ");
  EXPECT_EQ(get_env("PROMPT").value_or("").find(" [QATSM] "), 4u);  // "$P$G [QATSM] "
  for (const char* name : {"PROMPT", "PS1", "PROMPT_COMMAND"}) unsetenv(name);
}

TEST_F(SessionDriverTest, ConfigChangedAsksTheQuestionAndSavesInPlace) {
  write_config();
  write_host("c/QAT/QAT.CFG", read_host("c/QAT/QAT.CFG") + std::string(206, 'D'));
  driver->push_action([] {
    session().config_changed = true;
    session().config.log_verbose = 7;
  });
  driver->push(Key::kEsc);
  driver->push(Key::character('Y'));
  EXPECT_EQ(run(interactive()), 0);
  const std::string cfg = read_host("c/QAT/QAT.CFG");
  ASSERT_EQ(cfg.size(), kConfigRecordSize + 206);  // the directory record stays
  EXPECT_EQ(cfg[11], 7);
  EXPECT_EQ(cfg.substr(kConfigRecordSize), std::string(206, 'D'));
}

TEST_F(SessionDriverTest, StartUpFailuresEndWithTheirErrorlevel) {
  CommandLine no_path;
  EXPECT_EQ(run(no_path), 102);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.LOG")));
}

TEST_F(SessionDriverTest, SecondRunInTheSameWorkDirectorySaysSo) {
  write_config();
  make_host_dir("c/QAT/WORK");
  write_host("c/QAT/WORK/$QATSM.LOG", "");
  auto first_run = fs().open("C:\\QAT\\WORK\\$QATSM.LOG", "w+t", Share::deny_all);
  ASSERT_TRUE(first_run);
  driver->push_action([&] {
    EXPECT_NE(driver->screen().row_text(12).find("Another QATSM run works in C:\\QAT\\WORK\\"),
              std::string::npos)
        << driver->screen().row_text(12);
  });
  driver->push(Key::kEnter);
  EXPECT_EQ(run(interactive()), 111);
}

TEST_F(SessionDriverTest, SessionLogThatCannotBeCreatedEnds111) {
  write_config();
  ConfigRecord c{};
  std::memcpy(&c, read_host("c/QAT/QAT.CFG").data(), sizeof c);
  std::strcpy(c.archive_work_dir, "Q:\\WORK\\");  // a drive that is not mapped
  write_host("c/QAT/QAT.CFG", std::string(reinterpret_cast<const char*>(&c), sizeof c));
  // The file and why, then the log file's own message.
  for (const char* text : {"Can't open 'Q:\\WORK\\$QATSM.LOG' (No such file or directory)",
                           "Can't open the log file (temp)"}) {
    driver->push_action([this, text] {
      EXPECT_NE(driver->screen().row_text(12).find(text), std::string::npos)
          << driver->screen().row_text(12);
    });
    driver->push(Key::kEnter);
  }
  EXPECT_EQ(run(interactive()), 111);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.LOG")));
}

TEST_F(SessionDriverTest, BatchRunWithoutConfigurationEnds103AndCreatesNothing) {
  CommandLine line = interactive();
  line.compile = true;
  line.pause_seconds = 0;
  EXPECT_EQ(run(line), 103);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(host("c/QAT"))) ++entries;
  EXPECT_EQ(entries, 1);  // QATSM.HLP alone
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.CFG")));
}

TEST_F(SessionDriverTest, OldFormatEnds104WithoutWriting) {
  write_config("C2B1");
  const std::string before = read_host("c/QAT/QAT.CFG");
  driver->push_action([&] {
    EXPECT_NE(driver->screen().row_text(12).find("Configuration file requires update"),
              std::string::npos);
  });
  driver->push(Key::kEnter);
  EXPECT_EQ(run(interactive()), 104);
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), before);
}

TEST_F(SessionDriverTest, BatchRunLogsItsBlockAndEndsWithZero) {
  write_config();
  CommandLine line = interactive();
  line.purge = true;
  line.purge_months = 12;
  line.pause_seconds = 0;
  EXPECT_EQ(run(line), 0);
  const std::string log = disk_log();
  EXPECT_NE(log.find("   (Non-interactive execution)\r\n"), std::string::npos);
  EXPECT_NE(log.find("   QATSM exited with errorlevel 0\r\n"), std::string::npos);
}

TEST_F(SessionDriverTest, NoSessionLogLeavesTheDiskLogAlone) {
  write_config();
  CommandLine line = interactive();
  line.no_session_log = true;
  driver->push(Key::kEsc);
  EXPECT_EQ(run(line), 0);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.LOG")));
}

TEST_F(SessionDriverTest, DiskLogThatCannotBeOpenedEnds111) {
  write_config();
  write_host("c/QAT/QAT.LOG", "");
  auto holder = fs().open("C:\\QAT\\QAT.LOG", "r+b", Share::deny_all);
  driver->push(Key::kEsc);                                 // leave the menu
  for (int i = 0; i < 11; ++i) driver->push(Key::kEnter);  // ten retries, then the report
  EXPECT_EQ(run(interactive()), 111);
  EXPECT_EQ(read_host("c/QAT/QAT.LOG"), "");
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/WORK/$QATSM.LOG")));
}

TEST_F(SessionDriverTest, WrongHelpFileOnlyWarns) {
  write_config();
  write_host("c/QAT/QATSM.HLP", "@61438\nH999\n");
  driver->push_action(
      [&] { EXPECT_NE(driver->screen().row_text(11).find(" WARNING "), std::string::npos); });
  driver->push(Key::kEnter);
  driver->push(Key::kEsc);
  EXPECT_EQ(run(interactive()), 0);
  EXPECT_NE(disk_log().find("*** WARNING : Error: No Default Message File Found ***"),
            std::string::npos);
}

// Start-up installs the kit's key poll as the add operation's key source:
// Esc typed during a batch add asks whether to stop the directory.
TEST_F(SessionDriverTest, EscTypedDuringAnAddAsksWhetherToStop) {
  write_config();
  std::string bytes = read_host("c/QAT/QAT.CFG");
  ConfigRecord c;
  std::memcpy(&c, bytes.data(), sizeof c);
  std::strcpy(c.dup_database, "C:\\QAT\\DUP.DB");
  write_host("c/QAT/QAT.CFG", std::string(reinterpret_cast<const char*>(&c), sizeof c));
  make_host_dir("c/files");
  write_host("c/files/A.TXT", "a");
  write_host("c/files/B.TXT", "b");
  CommandLine line = interactive();
  line.add = true;
  line.add_target = "C:\\FILES\\";
  line.pause_seconds = 0;
  driver->push_typed_ahead(Key::kEsc);
  driver->push_action([&] {
    EXPECT_NE(driver->screen().row_text(13).find(
                  "Do you wish to discontinue processing of this directory (Y/N)?"),
              std::string::npos);
  });
  driver->push(Key::character('y'));
  EXPECT_EQ(run(line), 0);
  EXPECT_EQ(std::filesystem::file_size(host("c/QAT/DUP.DB")), 4u + 10u);  // the first file only
  EXPECT_NE(disk_log().find("      Aborted by user during database add\r\n"), std::string::npos);
}

}  // namespace
}  // namespace qat

#include "manager/app/session_driver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "formats/config_record.h"
#include "manager/config/configuration.h"
#include "manager/session/session_test_fixture.h"
#include "platform/process.h"
#include "platform/termination.h"
#include "platform/testing/faulty_file_system.h"
#include "ui/plain_driver.h"

namespace qat {
namespace {

using ui::Key;

class SessionDriverTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    setenv("QAT_HOME", "C:\\QAT", 1);
    // start_session installs its own kit.
    session_.ui = nullptr;
    driver_owned_ = std::make_unique<ui::HeadlessDriver>();
    driver = driver_owned_.get();
  }
  void TearDown() override {
    unsetenv("QAT_HOME");
    SessionTest::TearDown();
  }

  int run(CommandLine line) { return run_on(fs(), line); }
  int run_on(FileSystem& on, CommandLine line) {
    return run_qatsm(session_, on, line, std::move(driver_owned_));
  }

  // A fresh driver for another run in the same test.
  ui::HeadlessDriver* new_driver() {
    driver_owned_ = std::make_unique<ui::HeadlessDriver>();
    return driver_owned_.get();
  }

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

TEST_F(SessionDriverTest, ConfigChangedAsksTheQuestionAndSavesInPlace) {
  write_config();
  write_host("c/QAT/QAT.CFG", read_host("c/QAT/QAT.CFG") + std::string(206, 'D'));
  driver->push_action([this] {
    session_.config_changed = true;
    session_.config.log_verbose = 7;
  });
  driver->push(Key::kEsc);
  driver->push(Key::character('Y'));
  EXPECT_EQ(run(interactive()), 0);
  const std::string cfg = read_host("c/QAT/QAT.CFG");
  ASSERT_EQ(cfg.size(), kConfigRecordSize + 206);  // the directory record stays
  EXPECT_EQ(cfg[11], 7);
  EXPECT_EQ(cfg.substr(kConfigRecordSize), std::string(206, 'D'));
}

// Another program (qat-config import) replaced the file while the session
// edited it: the save says so and asks again; No keeps the other program's
// values, Yes writes the session's.
TEST_F(SessionDriverTest, SaveOverAFileChangedMeanwhileAsksFirst) {
  for (const char answer : {'N', 'Y'}) {
    SCOPED_TRACE(answer);
    write_config();
    std::filesystem::remove(host("c/QAT/QAT.LOG"));
    std::string theirs;
    session_ = Session{};
    driver->push_action([&] {
      session_.config_changed = true;
      session_.config.log_verbose = 7;
      write_config(kConfigMagic, [](ConfigRecord& c) { c.min_upload_size_k = 5; });
      theirs = read_host("c/QAT/QAT.CFG");
    });
    driver->push(Key::kEsc);
    driver->push(Key::character('Y'));
    driver->push_action([&] {
      std::string screen;
      for (int row = 0; row < ui::kScreenRows; ++row) screen += driver->screen().row_text(row);
      EXPECT_NE(screen.find("was changed by another program"), std::string::npos) << screen;
    });
    driver->push(Key::kEnter);  // the warning
    driver->push_action([&] {
      EXPECT_NE(driver->screen().row_text(13).find("Save over those changes (Y/N)?"),
                std::string::npos);
    });
    driver->push(Key::character(answer));
    EXPECT_EQ(run(interactive()), 0);
    const std::string cfg = read_host("c/QAT/QAT.CFG");
    if (answer == 'N') {
      EXPECT_EQ(cfg, theirs);
      EXPECT_NE(disk_log().find("   Configuration edits not saved by user: the file was changed "
                                "by another program\r\n"),
                std::string::npos)
          << disk_log();
    } else {
      EXPECT_EQ(cfg[11], 7);
    }
    driver = new_driver();
  }
}

// A full disk loses no block: lines the session log could not take reach
// the disk log from memory, with a line that says so; a disk log that
// cannot take them either gets standard error to carry them.
TEST_F(SessionDriverTest, AFullDiskLosesNoLogBlock) {
  write_config();
  FaultyFileSystem faulty(fs());
  faulty.fill_disk_after(0);
  driver->push_action([&] { faulty.clear_faults(); });  // room again before the end
  driver->push(Key::kEsc);
  EXPECT_EQ(run_on(faulty, interactive()), 0);
  const std::string log = disk_log();
  EXPECT_EQ(log.rfind("QATSM 2.28  Session: ", 0), 0u) << log;
  EXPECT_NE(log.find("   Lines kept in memory: the session log C:\\QAT\\WORK\\$QATSM.LOG could "
                     "not be written (No space left on device)\r\n"
                     "   QATSM exited with errorlevel 0\r\n"),
            std::string::npos)
      << log;

  std::filesystem::remove(host("c/QAT/QAT.LOG"));
  session_ = Session{};
  driver = new_driver();
  faulty.fill_disk_after(0);
  driver->push(Key::kEsc);
  driver->push(Key::kEnter);  // "Can't close all open files"
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_on(faulty, interactive()), 100);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("QATSM ERROR: The disk log 'C:\\QAT\\QAT.LOG' could not take them (No "
                     "space left on device), nor can 'C:\\QAT\\QAT.PND' keep this run's lines "
                     "(No space left on device); they follow here\n"
                     "QATSM 2.28  Session: "),
            std::string::npos)
      << err;
  // The block says the errorlevel the run ends with.
  EXPECT_NE(err.find("   QATSM exited with errorlevel 100\n"), std::string::npos) << err;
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
  line.run_kind = RunKind::kCompile;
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
  line.run_kind = RunKind::kPurge;
  line.purge_months = 12;
  line.pause_seconds = 0;
  EXPECT_EQ(run(line), 0);
  const std::string log = disk_log();
  EXPECT_NE(log.find("   (Non-interactive execution)\r\n"), std::string::npos);
  EXPECT_NE(log.find("   QATSM exited with errorlevel 0\r\n"), std::string::npos);
}

// A batch run ends with 0 whatever its operation's result; with -E a failed
// operation ends it with the number of its failure.
TEST_F(SessionDriverTest, MinusEMakesAFailedOperationsErrorlevel) {
  const std::string db = std::string("DB02") + std::string(10, '\0');
  struct Case {
    const char* what;
    std::function<void(CommandLine&)> operation;
    const char* database;  // nullptr: none
    const char* index;     // nullptr: none
    int with_e;
    bool process_data_is_a_folder = false;
    // A fault of the disk, and the line of the disk log that names the file
    // and the reason.
    std::function<void(FaultyFileSystem&)> fault = nullptr;
    const char* said = nullptr;
  } cases[] = {
      {"compile", [](CommandLine& l) { l.run_kind = RunKind::kCompile; }, db.c_str(), nullptr, 0},
      {"compile without database", [](CommandLine& l) { l.run_kind = RunKind::kCompile; }, nullptr,
       nullptr, 112},
      {"compile, index without magic", [](CommandLine& l) { l.run_kind = RunKind::kCompile; },
       db.c_str(), "XXXX", 120},
      {"compile, index cut short", [](CommandLine& l) { l.run_kind = RunKind::kCompile; },
       db.c_str(), "DB02", 123},
      {"purge, database of broken size",
       [](CommandLine& l) {
         l.run_kind = RunKind::kPurge;
         l.purge_months = 12;
       },
       "XYZ", nullptr, 124},
      {"add",
       [](CommandLine& l) {
         l.run_kind = RunKind::kAdd;
         l.add_target = "C:\\QAT\\*.TXT";
       },
       db.c_str(), nullptr, 0},
      {"add to a database of broken size",
       [](CommandLine& l) {
         l.run_kind = RunKind::kAdd;
         l.add_target = "C:\\QAT\\*.TXT";
       },
       "XYZ", nullptr, 124},
      {"add from a folder that is not there",
       [](CommandLine& l) {
         l.run_kind = RunKind::kAdd;
         l.add_target = "C:\\GONE\\*.*";
       },
       db.c_str(), nullptr, 112},
      {"initialize", [](CommandLine& l) { l.run_kind = RunKind::kInitialize; }, nullptr, nullptr,
       0},
      {"initialize, process data file that is a folder",
       [](CommandLine& l) { l.run_kind = RunKind::kInitialize; }, nullptr, nullptr, 113, true},
      {"initialize, the new file's sync fails",
       [](CommandLine& l) { l.run_kind = RunKind::kInitialize; }, nullptr, nullptr, 114, false,
       [](FaultyFileSystem& f) {
         f.fail_syncs(EIO, FaultyFileSystem::FaultLasts::kOnce, "C:\\QAT\\QAT.PDT");
       },
       "Can't write the new C:\\QAT\\QAT.PDT (Input/output error)"},
      {"compile, the sorted database's sync fails",
       [](CommandLine& l) { l.run_kind = RunKind::kCompile; }, db.c_str(), nullptr, 114, false,
       [](FaultyFileSystem& f) {
         f.fail_syncs(EIO, FaultyFileSystem::FaultLasts::kForGood, "C:\\QAT\\$QATSORT.WRK");
       },
       "Can't write 'C:\\QAT\\$QATSORT.WRK' (Input/output error)"},
  };
  for (const Case& c : cases) {
    for (const bool minus_e : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (minus_e ? " with -E" : ""));
      write_config(kConfigMagic, [](ConfigRecord& r) {
        std::strcpy(r.dup_database, "C:\\QAT\\DATABASE.DB");
        std::strcpy(r.dup_index, "C:\\QAT\\DATABASE.IDX");
        std::strcpy(r.process_data_file, "C:\\QAT\\QAT.PDT");
      });
      std::filesystem::remove(host("c/QAT/QAT.LOG"));
      std::filesystem::remove(host("c/QAT/DATABASE.DB"));
      std::filesystem::remove(host("c/QAT/DATABASE.IDX"));
      std::filesystem::remove(host("c/QAT/QAT.PDT"));
      if (c.process_data_is_a_folder) make_host_dir("c/QAT/QAT.PDT");
      write_host("c/QAT/UPLOAD.TXT", "an upload");  // the help file is held by the run
      if (c.database) write_host("c/QAT/DATABASE.DB", c.database);
      if (c.index) write_host("c/QAT/DATABASE.IDX", c.index);
      CommandLine line = interactive();
      c.operation(line);
      line.pause_seconds = 0;
      line.operation_errorlevel = minus_e;
      const int expected = minus_e ? c.with_e : 0;
      FaultyFileSystem faulty(fs());
      if (c.fault) c.fault(faulty);
      EXPECT_EQ(run_qatsm(faulty, line, std::make_unique<ui::HeadlessDriver>(), {}), expected);
      EXPECT_NE(
          disk_log().find("   QATSM exited with errorlevel " + std::to_string(expected) + "\r\n"),
          std::string::npos);
      if (c.said) {
        EXPECT_NE(disk_log().find(std::string("   *** ERROR : ") + c.said + " ***\r\n"),
                  std::string::npos)
            << disk_log();
      }
    }
  }
}

// Where leases cannot be had (not the files' owner), a batch run says so
// once on standard error, for the first file it shares with the board: a
// cron run's mail carries one line, not one a file. -E ends an unwatched
// run that did its work with 118. A board that kept the log open unseen
// would write over the run's block: it waits in the pending file instead.
TEST_F(SessionDriverTest, ARunThatCannotWatchTheBoardSaysSoOnce) {
  struct Case {
    const char* database;  // nullptr: none, the run shares the log alone
    const char* named;
  } cases[] = {{"DB02", "C:\\QAT\\DATABASE.DB"}, {nullptr, "C:\\QAT\\QAT.LOG"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    write_config(kConfigMagic, [](ConfigRecord& r) {
      std::strcpy(r.dup_database, "C:\\QAT\\DATABASE.DB");
      std::strcpy(r.dup_index, "C:\\QAT\\DATABASE.IDX");
    });
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    std::filesystem::remove(host("c/QAT/QAT.PND"));
    if (c.database) write_host("c/QAT/DATABASE.DB", c.database);
    FaultyFileSystem faulty(fs());
    faulty.refuse_leases(EACCES);
    CommandLine line = interactive();
    line.run_kind = RunKind::kCompile;
    line.pause_seconds = 0;
    line.operation_errorlevel = true;
    session_ = Session{};
    ::testing::internal::CaptureStderr();
    const int errorlevel =
        run_qatsm(session_, faulty, line, std::make_unique<ui::HeadlessDriver>());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // -E: the compile ran, unwatched (118); without a database it failed.
    EXPECT_EQ(errorlevel, c.database ? 118 : 112);
    EXPECT_EQ(disk_log().find("exited with errorlevel"), std::string::npos) << disk_log();
    EXPECT_NE(read_host("c/QAT/QAT.PND")
                  .find("exited with errorlevel " + std::to_string(errorlevel) + "\r\n"),
              std::string::npos);
    EXPECT_NE(err.find("QATSM ERROR: The disk log 'C:\\QAT\\QAT.LOG' cannot be watched, so a "
                       "board that holds it unseen would write over the block; this run's lines "
                       "are kept in 'C:\\QAT\\QAT.PND'"),
              std::string::npos)
        << err;
    const std::string named = std::string("Can't watch ") + c.named + " ";
    const size_t said = err.find("Can't watch ");
    ASSERT_NE(said, std::string::npos) << err;
    EXPECT_EQ(err.find("Can't watch ", said + 1), std::string::npos) << err;
    EXPECT_EQ(err.compare(said, named.size(), named), 0) << err;
  }
}

TEST_F(SessionDriverTest, NoSessionLogLeavesTheDiskLogAlone) {
  write_config();
  CommandLine line = interactive();
  line.no_session_log = true;
  driver->push(Key::kEsc);
  EXPECT_EQ(run(line), 0);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.LOG")));
}

// Another program (another run waiting for the board) holds the log: the
// run's block waits in the pending file, for the next run to append.
TEST_F(SessionDriverTest, DiskLogThatCannotBeOpenedEnds111) {
  write_config();
  write_host("c/QAT/QAT.LOG", "");
  auto holder = fs().open("C:\\QAT\\QAT.LOG", "r+b", Share::deny_all);
  driver->push(Key::kEsc);                                 // leave the menu
  for (int i = 0; i < 11; ++i) driver->push(Key::kEnter);  // ten retries, then the report
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(interactive()), 111);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("QATSM ERROR: The disk log 'C:\\QAT\\QAT.LOG' cannot be opened; this run's "
                     "lines are kept in 'C:\\QAT\\QAT.PND', which the next run appends first\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(read_host("c/QAT/QAT.LOG"), "");
  const std::string kept = read_host("c/QAT/QAT.PND");
  EXPECT_EQ(kept.rfind("QATSM 2.28  Session: ", 0), 0u) << kept;
  EXPECT_TRUE(kept.ends_with("   QATSM exited with errorlevel 111\r\n")) << kept;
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
  line.run_kind = RunKind::kAdd;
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

// A batch run on a screen still leaves each problem as a line on standard
// error; warnings about plain files are named in the log and counted there,
// with no box and no pause each.
TEST_F(SessionDriverTest, BatchProblemsReachStandardErrorAlsoFromAScreen) {
  write_config(kConfigMagic, [](ConfigRecord& r) {
    std::strcpy(r.dup_database, "C:\\QAT\\DUP.DB");
    std::strcpy(r.dup_index, "C:\\QAT\\DUP.IDX");
    r.archiver_count = 1;
    std::strcpy(r.archiver_ext[0], "ZIP");
  });
  make_host_dir("c/FILES");
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
    write_host(std::string("c/FILES/") + name, name);
  write_host("c/FILES/BROKEN.ZIP", std::string("PK\x03\x04", 4) + "cut");
  CommandLine line = interactive();
  line.run_kind = RunKind::kAdd;
  line.add_target = "C:\\FILES\\";
  line.pause_seconds = 3;
  const uint32_t before = clock_.ticks();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(line), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QATSM WARNING: Defective archive 'C:\\FILES\\BROKEN.ZIP'\n");
  // The defective archive's box and the result window pause; the plain files do not.
  EXPECT_EQ(clock_.ticks() - before, 2u * 3 * kTicksPerSecond);
  EXPECT_NE(disk_log().find("   *** WARNING : Unknown archive format 'C:\\FILES\\B.TXT' ***\r\n"),
            std::string::npos);
  EXPECT_NE(disk_log().find("   Unknown archive format: 3 files, each named above\r\n"),
            std::string::npos);
}

// A work directory named by a variable that is not set, with or without a
// trailing backslash: the batch run works in the start directory, makes no
// folder of the name and says so once.
TEST_F(SessionDriverTest, AnUnsetWorkDirectoryVariableIsNamed) {
  unsetenv("QAT_TEST_UNSET");
  for (const std::string work_dir : {"%QAT_TEST_UNSET%", "%QAT_TEST_UNSET%\\"}) {
    SCOPED_TRACE(work_dir);
    write_config(kConfigMagic,
                 [&](ConfigRecord& r) { std::strcpy(r.archive_work_dir, work_dir.c_str()); });
    CommandLine line = interactive();
    line.run_kind = RunKind::kCompile;
    line.pause_seconds = 0;
    testing::internal::CaptureStderr();
    run(line);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string said =
        work_dir + " is not set or names no folder on a mapped drive: working in C:\\";
    EXPECT_NE(err.find("QATSM WARNING: " + said + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find(said), err.rfind(said)) << err;  // once
    EXPECT_NE(disk_log().find("   " + said + "\r\n"), std::string::npos) << disk_log();
    EXPECT_FALSE(std::filesystem::exists(host("c/%QAT_TEST_UNSET%")));
    session_ = Session{};
    driver = new_driver();
  }
}

// Makes the clock's sleeps do something once it has gone the given ticks
// further: another run ends, a signal arrives.
void at_tick(FakeClock& clock, uint32_t ticks, std::function<void()> event) {
  const uint32_t at = clock.ticks() + ticks;
  clock.on_sleep = [&clock, at, event = std::move(event)] {
    if (clock.ticks() == at) event();
  };
}

// Another run holds the session log: a batch run waits for it, says so on
// standard error, and runs once it has ended.
TEST_F(SessionDriverTest, BatchRunWaitsForAnotherRunThenRuns) {
  write_config();
  make_host_dir("c/QAT/WORK");
  std::unique_ptr<File> other = fs().open("C:\\QAT\\WORK\\$QATSM.LOG", "w+t", Share::deny_all);
  ASSERT_TRUE(other);
  // The other run ends after 10 s; this one tries each second.
  at_tick(clock_, 182, [&] { other.reset(); });
  CommandLine line = interactive();
  line.run_kind = RunKind::kCompile;
  line.pause_seconds = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(line), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QATSM: Another run works in C:\\QAT\\WORK\\: waiting up to 3600 s\n"
            "QATSM ERROR: Can't open a duplication database file (compile)\n");
  const std::string log = disk_log();
  EXPECT_NE(log.find(" OS: DOS v5+\r\n   Waited 11 s for another run to end\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("   QATSM exited with errorlevel 0\r\n"), std::string::npos);
  clock_.on_sleep = nullptr;
}

// A batch run that gives up waiting, or is ended while it waits, says why
// on standard error and in the disk log; the other run's log is untouched.
TEST_F(SessionDriverTest, BatchRunThatGivesUpWaitingSaysWhy) {
  struct Case {
    const char* run_wait;  // QAT_RUN_WAIT, or nullptr
    bool signal;           // SIGTERM after 100 ticks
    int errorlevel;
    const char* err;
    const char* reason;
  } cases[] = {
      {"60", false, 111,
       "QATSM: Another run works in C:\\QAT\\WORK\\: waiting up to 60 s\n"
       "QATSM ERROR: Gave up after 60 s: another run works in C:\\QAT\\WORK\\\n",
       "   Gave up after 60 s: another run works in C:\\QAT\\WORK\\\r\n"},
      {"0", false, 111, "QATSM ERROR: Gave up after 0 s: another run works in C:\\QAT\\WORK\\\n",
       "   Gave up after 0 s: another run works in C:\\QAT\\WORK\\\r\n"},
      {"1h", true, 143, "QATSM: Another run works in C:\\QAT\\WORK\\: waiting up to 3600 s\n",
       "   Session ended by SIGTERM\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run_wait);
    StopSource stop;
    const TerminationSignals signals(stop);
    std::filesystem::remove(host("c/QAT/QAT.LOG"));
    write_config();
    make_host_dir("c/QAT/WORK");
    write_host("c/QAT/WORK/$QATSM.LOG", "the other run's lines\r\n");
    auto other = fs().open("C:\\QAT\\WORK\\$QATSM.LOG", "r+b", Share::deny_all);
    ASSERT_TRUE(other);
    at_tick(clock_, 100, [&] {
      if (c.signal) std::raise(SIGTERM);
    });
    setenv("QAT_RUN_WAIT", c.run_wait, 1);
    CommandLine line = interactive();
    line.run_kind = RunKind::kInitialize;
    line.pause_seconds = 0;
    testing::internal::CaptureStderr();
    // Without a terminal, as from cron: problems are lines on standard error.
    std::FILE* screen_lines = std::tmpfile();
    EXPECT_EQ(run_qatsm(fs(), line, std::make_unique<ui::PlainDriver>(screen_lines), stop.token()),
              c.errorlevel);
    std::fclose(screen_lines);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    const std::string log = disk_log();
    EXPECT_EQ(log.rfind("QATSM 2.28  Session: ", 0), 0u) << log;
    EXPECT_NE(log.find(std::string(" OS: DOS v5+\r\n") + c.reason +
                       "   QATSM exited with errorlevel " + std::to_string(c.errorlevel) + "\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(read_host("c/QAT/WORK/$QATSM.LOG"), "the other run's lines\r\n");
    EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.PDT")));
    clock_.on_sleep = nullptr;
  }
  unsetenv("QAT_RUN_WAIT");
}

// A signal while the run starts (at the question before a default
// configuration is made) ends it with 128 + the signal, nothing made.
TEST_F(SessionDriverTest, SignalWhileTheRunStartsEndsItByTheSignal) {
  const TerminationSignals signals(stop_);
  driver->push_action([] { std::raise(SIGTERM); });
  EXPECT_EQ(run(interactive()), 143);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.CFG")));
}

// A signal while a form waits, with a work file open and edits kept: the
// kit's waits return, the operation removes its work file, no question is
// asked, and the session ends with its block in the disk log.

TEST_F(SessionDriverTest, SignalUnwindsToTheEndOfTheSession) {
  write_config();
  const std::string config = read_host("c/QAT/QAT.CFG");
  const TerminationSignals signals(stop_);
  std::unique_ptr<File> held_config;
  driver->push_action([&] {
    session_.config_changed = true;
    // Another program holds the configuration, which the initialization reads.
    held_config = fs().open("C:\\QAT\\QAT.CFG", "rb", Share::deny_all);
  });
  driver->push({Key::character('n'), Key::character('a')});
  driver->push_action([&] {
    EXPECT_NE(driver->screen().row_text(12).find("Can't open 'C:\\QAT\\QAT.CFG'...retry 1"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(host("c/QAT/$PDT0000.TMP")));
    std::raise(SIGTERM);
  });
  driver->push(Key::kEnter);
  EXPECT_EQ(run(interactive()), 143);
  held_config.reset();
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/$PDT0000.TMP")));
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.PDT")));
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/WORK/$QATSM.LOG")));
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), config);
  const std::string log = disk_log();
  EXPECT_NE(log.find("   Session ended by SIGTERM\r\n"
                     "   Configuration edits not saved: the session was ended by SIGTERM\r\n"
                     "   QATSM exited with errorlevel 143\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("not saved by user"), std::string::npos);
}

// Work files that runs which ended early left beside the files QATSM
// replaces are removed at the start, each named in the log; one that a live
// run holds, and other names, stay.
TEST_F(SessionDriverTest, StartRemovesWorkFilesThatDeadRunsLeft) {
  write_config(kConfigMagic,
               [](ConfigRecord& c) { std::strcpy(c.bbs_ad_database, "C:\\ADS\\BBSADS.DB"); });
  make_host_dir("c/ADS");
  for (const char* name :
       {"c/QAT/$QAT0001.TMP", "c/ADS/$ADS0000.TMP", "c/QAT/$PDT0003.TMP", "c/QAT/$pdt0005.tmp",
        "c/QAT/$PDT0004.TMP", "c/QAT/$PDTNOTE.TMP", "c/QAT/$QAT0002.TXT", "c/ADS/$PDT0001.TMP"}) {
    write_host(name, "x");
  }
  auto live = fs().open("C:\\QAT\\$PDT0004.TMP", "wb", Share::deny_all);
  ASSERT_TRUE(live);
  driver->push(Key::kEsc);
  EXPECT_EQ(run(interactive()), 0);
  for (const char* gone :
       {"c/QAT/$QAT0001.TMP", "c/ADS/$ADS0000.TMP", "c/QAT/$PDT0003.TMP", "c/QAT/$pdt0005.tmp"}) {
    EXPECT_FALSE(std::filesystem::exists(host(gone))) << gone;
  }
  for (const char* kept :
       {"c/QAT/$PDT0004.TMP", "c/QAT/$PDTNOTE.TMP", "c/QAT/$QAT0002.TXT", "c/ADS/$PDT0001.TMP"}) {
    EXPECT_TRUE(std::filesystem::exists(host(kept))) << kept;
  }
  const std::string log = disk_log();
  for (const char* path : {"C:\\QAT\\$QAT0001.TMP", "C:\\QAT\\$PDT0003.TMP",
                           "C:\\QAT\\$PDT0005.TMP", "C:\\ADS\\$ADS0000.TMP"}) {
    EXPECT_NE(log.find(std::string("   Removed ") + path + ", left by a run that ended early\r\n"),
              std::string::npos)
        << path << "\n"
        << log;
  }
}

}  // namespace
}  // namespace qat

#include "manager/app/session_configuration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "formats/config_record.h"
#include "manager/config/configuration.h"
#include "manager/config/configuration_file.h"
#include "manager/config/configuration_test_fixture.h"
#include "manager/messages/help_file.h"
#include "manager/messages/message_numbers.h"
#include "platform/dos_path.h"
#include "platform/host_command.h"
#include "platform/process.h"
#include "platform/testing/faulty_file_system.h"

namespace qat {
namespace {

using ui::Key;

TEST_F(ConfigurationTest, LoadsARecordAndDerivesItsNames) {
  ConfigRecord c = good_record();
  std::strcpy(c.process_data_file, "C:\\ELSEWHERE\\OLD.PDT");
  c.disk_buffer_size = 12288;
  session_.config_path = "C:\\CFG\\BBS1.CFG";
  make_host_dir("c/CFG");
  write_host("c/CFG/BBS1.CFG", record_bytes(c) + std::string(206 * 2, '\1'));
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kOk);
  const ConfigRecord& loaded = session_.config;
  EXPECT_EQ(+loaded.disk_buffer_size, 12288);
  EXPECT_STREQ(loaded.process_data_file, "C:\\QAT\\BBS1.PDT");
  EXPECT_STREQ(loaded.archive_work_dir, "C:\\WORK\\");
  EXPECT_TRUE(std::filesystem::is_directory(host("c/WORK")));
  EXPECT_FALSE(session_.config_created);
}

TEST_F(ConfigurationTest, BadFilesGiveTheirResultAndAreNeverWritten) {
  ConfigRecord old = good_record();
  std::memcpy(old.magic, "C2B1", 5);
  ConfigRecord unterminated = good_record();
  std::memset(unterminated.log_file, 'L', sizeof unterminated.log_file);
  std::memset(unterminated.archiver_unpack, 'U', sizeof unterminated.archiver_unpack);
  unterminated.archiver_count = 60000;
  unterminated.tester_count = 11;
  struct Case {
    const char* name;
    std::string bytes;
    Status::Code result;
  } cases[] = {
      {"empty", "", Status::kBadFormat},
      {"old format", record_bytes(old), Status::kBadFormat},
      {"garbage", std::string(5000, '\xFF'), Status::kBadFormat},
      {"short", std::string("C220\0", 5), Status::kOk},
      {"long", record_bytes(good_record()) + std::string(100000, 'x'), Status::kOk},
      {"unterminated", record_bytes(unterminated), Status::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_host("c/QAT/QAT.CFG", c.bytes);
    session_.config = ConfigRecord{};
    driver_.push(Key::kEnter);  // the report, if any
    EXPECT_EQ(load_session_configuration(session_).code(), c.result);
    EXPECT_EQ(read_host("c/QAT/QAT.CFG"), c.bytes);
    const ConfigRecord& r = session_.config;
    EXPECT_LE(std::strlen(r.log_file), 30u);
    EXPECT_LE(std::strlen(r.archiver_unpack[9]), 60u);
    EXPECT_LE(+r.archiver_count, 10);
    EXPECT_LE(+r.tester_count, 10);
  }
  EXPECT_EQ(+session_.config.archiver_count, 10);
}

TEST_F(ConfigurationTest, OldFormatIsReportedAsRequiringUpdate) {
  ConfigRecord old = good_record();
  std::memcpy(old.magic, "C2B1", 5);
  write_host("c/QAT/QAT.CFG", record_bytes(old));
  open_session_log();
  driver_.push(Key::kEnter);
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kBadFormat);
  EXPECT_EQ(session_log_text(), "   *** ERROR : Configuration file requires update ***\r\n");
}

TEST_F(ConfigurationTest, MissingPathOrFileInABatchRun) {
  open_session_log();
  session_.config_path.clear();
  driver_.push(Key::kEnter);
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kNotFound);
  session_.config_path = "C:\\QAT\\QAT.CFG";
  session_.interactive_mode = false;
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kCannotOpen);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.CFG")));
  const std::string log = session_log_text();
  EXPECT_NE(log.find("(undefined): name it with -C, the path right after the letter "
                     "(-CC:\\PCB\\QAT\\QAT.CFG) ***"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(init) ***"), std::string::npos);
}

TEST_F(ConfigurationTest, LockProbeWaitsThenGoesOn) {
  write_host("c/QAT/QAT.CFG", record_bytes(good_record()));
  // Another program's lock on the bytes after the record, outside the sharing modes.
  const int fd = ::open(host("c/QAT/QAT.CFG").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kConfigRecordSize;
  lock.l_len = 4;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kOk);
  EXPECT_EQ(clock_.ticks(), 10u);  // two waits of 5 ticks between three attempts
  EXPECT_FALSE(session_.config_created);
  ::close(fd);
}

TEST_F(ConfigurationTest, DefaultsAndTheirFiles) {
  session_.config_path = "C:\\BBS\\MAIN.CFG";
  write_host("c/QAT/USER", "my own text\n");
  driver_.push({Key::kEnter, Key::kEnter});
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kOk);
  EXPECT_TRUE(session_.config_created);
  const ConfigRecord& c = session_.config;
  EXPECT_STREQ(c.magic, "C220");
  EXPECT_EQ(c.swap_mode, 255);
  EXPECT_EQ(+c.disk_buffer_size, 8192);
  EXPECT_STREQ(c.log_file, "C:\\QAT\\QAT.LOG");
  EXPECT_STREQ(c.archive_work_dir, "C:\\QAT\\WORK\\");
  EXPECT_STREQ(c.privileged_user_list, "C:\\QAT\\PRIVUSER.LST");
  // The editors of F2 and F3 must start on the host as shipped.
  for (const char* editor : {c.text_editor, c.graphics_editor}) {
    const std::string_view command(editor);
    EXPECT_TRUE(find_program(fs(), command.substr(0, command.find(' ')))) << editor;
  }
  EXPECT_EQ(+c.archiver_count, 3);
  EXPECT_EQ(+c.primary_archiver, 2);
  EXPECT_STREQ(c.archiver_ext[2], "ZIP");
  EXPECT_STREQ(c.archiver_ext[0], "ARJ");
  EXPECT_EQ(c.archiver_window[1], 1);
  EXPECT_STRNE(c.archiver_unpack[2], "");
  EXPECT_EQ(+c.default_total_dup_limit, 55);
  EXPECT_STREQ(c.dup_index, "C:\\QAT\\DATABASE.IDX");
  EXPECT_EQ(c.secondary_marker, 124);
  EXPECT_EQ(+c.normal_mode_max_size, 524288u);
  EXPECT_STREQ(c.failed_semaphore, "PCBFAIL.TXT");
  EXPECT_STREQ(c.process_data_file, "C:\\QAT\\MAIN.PDT");
  EXPECT_EQ(read_host("c/QAT/USER"), "my own text\n");
  const std::string bat = read_host("c/QAT/PCBTEST.BAT");
  EXPECT_NE(bat.find("C:\\QAT\\QAT.EXE -CC:\\BBS\\MAIN.CFG %1 %2 %3\r\n"), std::string::npos)
      << bat;
  EXPECT_EQ(bat.find("%s"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.CFG")));  // only the save writes it
}

// The first run names the folder of the default files before making them;
// Esc leaves with nothing made.
TEST_F(ConfigurationTest, FirstRunNamesItsFolderAndEscLeavesWithNothingMade) {
  session_.home_dir = "C:\\BBS\\QAT\\";
  driver_.push_action([this] {
    EXPECT_EQ(driver_.screen().text(13, 9, 60),
              std::string(24, ' ') + "C:\\BBS\\QAT\\" + std::string(25, ' '));
    EXPECT_NE(driver_.screen().row_text(14).find("Press Esc to leave, any other key to go on"),
              std::string::npos);
  });
  driver_.push(Key::kEsc);
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kCannotOpen);
  EXPECT_FALSE(session_.config_created);
  EXPECT_FALSE(std::filesystem::exists(host("c/BBS")));
  EXPECT_EQ(ui_->active(), nullptr);

  driver_.push({Key::kEnter, Key::kEnter});
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kOk);
  EXPECT_TRUE(session_.config_created);
  EXPECT_TRUE(std::filesystem::is_regular_file(host("c/BBS/QAT/PCBTEST.BAT")));
}

// A configuration held by another program is waited for and then reported;
// it is never taken for missing and replaced by defaults.
TEST_F(ConfigurationTest, HeldConfigurationIsNeverReplacedByDefaults) {
  const std::string mine = record_bytes(good_record()) + std::string(206, 'D');
  write_host("c/QAT/QAT.CFG", mine);
  auto holder = fs().open("C:\\QAT\\QAT.CFG", "r+b", Share::deny_all);
  ASSERT_TRUE(holder);
  open_session_log();
  for (int i = 0; i <= 10; ++i) driver_.push(Key::kEnter);  // ten retries and the report
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kCannotOpen);
  EXPECT_FALSE(session_.config_created);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/PRIVUSER.LST")));
  holder.reset();
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), mine);
  const std::string log = session_log_text();
  EXPECT_NE(log.find("retry 10 ***"), std::string::npos);
  EXPECT_NE(log.find("Can't open the configuration file (init)"), std::string::npos);
}

// A first run whose home directory cannot take the default files stops at
// the first problem with one report that says how to mend it.
TEST_F(ConfigurationTest, HomeDirectoryProblemsStopWithOneReport) {
  write_host("c/BLOCK", "a file where a folder should be");
  struct Case {
    const char* home;
    const char* report;
  } cases[] = {
      {"", "Home directory on no mapped drive: set QAT_HOME or QAT_DRIVES"},
      {"C:\\QAT\\VERY\\LONGHOME\\", "Home directory over 18 characters: set QAT_HOME"},
      {"C:\\BLOCK\\QAT\\", "Can't create the home directory C:\\BLOCK\\QAT\\ ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    session_.session_log.reset();
    open_session_log();
    session_.config_created = false;
    session_.home_dir = c.home;
    driver_.push({Key::kEnter, Key::kEnter});  // the notice, the one report
    EXPECT_EQ(load_session_configuration(session_).code(), Status::kCannotOpen);
    EXPECT_EQ(driver_.pending(), 0u);
    const std::string log = session_log_text();
    EXPECT_NE(log.find(c.report), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), log.rfind("ERROR")) << log;  // one report
    EXPECT_EQ(log.find("requires update"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/VERY")));
}

TEST_F(ConfigurationTest, MissingHomeDirectoryIsMadeAndAFileInTheWayStops) {
  session_.home_dir = "C:\\NEW\\HOME\\";
  driver_.push({Key::kEnter, Key::kEnter});
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kOk);
  EXPECT_TRUE(std::filesystem::is_regular_file(host("c/NEW/HOME/PCBTEST.BAT")));

  // A folder where a default file should be: reported once, the rest skipped.
  make_host_dir("c/OTHER/PROC.LST");
  session_.home_dir = "C:\\OTHER\\";
  open_session_log();
  driver_.push({Key::kEnter, Key::kEnter, Key::kEnter});
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kCannotOpen);
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_TRUE(std::filesystem::exists(host("c/OTHER/PRIVFILE.LST")));
  EXPECT_FALSE(std::filesystem::exists(host("c/OTHER/NOPROC.LST")));
  const std::string log = session_log_text();
  EXPECT_NE(log.find("Can't create 'C:\\OTHER\\PROC.LST'"), std::string::npos) << log;
  EXPECT_EQ(log.find("retry"), std::string::npos);
}

// A disk that fills while a default file is written leaves no part of it,
// so that the next first run makes it whole rather than finding it there.
TEST_F(ConfigurationTest, ADefaultFileCutShortIsNotLeft) {
  session_.home_dir = "C:\\HOME\\";
  open_session_log();
  FaultyFileSystem faulty(fs());
  faulty.fill_disk_after(10);
  session_.fs = &faulty;
  driver_.push({Key::kEnter, Key::kEnter, Key::kEnter});
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kCannotOpen);
  session_.fs = &fs();
  EXPECT_NE(
      session_log_text().find("Can't write 'C:\\HOME\\PRIVUSER.LST' (No space left on device)"),
      std::string::npos)
      << session_log_text();
  for (const auto& entry : std::filesystem::directory_iterator(host("c/HOME"))) {
    ADD_FAILURE() << entry.path().filename() << " left";
  }

  driver_.push({Key::kEnter, Key::kEnter});
  EXPECT_EQ(load_session_configuration(session_).code(), Status::kOk);
  const std::string made = read_host("c/HOME/PRIVUSER.LST");
  EXPECT_GT(made.size(), 10u);
  EXPECT_EQ(made.find('\n'), made.find("\r\n") + 1);  // a DOS text file
}

TEST_F(ConfigurationTest, DirectoryReferences) {
  setenv("QAT_TEST_WORK", "c:\\tmp", 1);
  setenv("QAT_TEST_LONG", ("C:\\" + std::string(40, 'X')).c_str(), 1);
  unsetenv("QAT_TEST_NONE");
  // A host path, as a site sets TEMP for the host: taken as a host path.
  make_host_dir("c/Host Tmp");
  setenv("QAT_TEST_HOST", host("c/Host Tmp").c_str(), 1);
  setenv("QAT_TEST_OFF_DRIVE", "/qat-no-such-folder/tmp", 1);
  session_.start_dir = "C:\\START\\";
  // A reference with the trailing backslash that the forms take is the same.
  struct Case {
    const char* field;
    const char* want;
  } cases[] = {
      {"%QAT_TEST_WORK%", "C:\\TMP\\"},      {"", "C:\\START\\"},
      {"%QAT_TEST_NONE%", "C:\\START\\"},    {"%QAT_TEST_LONG%", "C:\\START\\"},
      {"%QAT_TEST_WORK", "%QAT_TEST_WORK"},  {"C:\\WORK\\", "C:\\WORK\\"},
      {"%QAT_TEST_HOST%", "C:\\HOST TMP\\"}, {"%QAT_TEST_OFF_DRIVE%", "C:\\START\\"},
      {"%QAT_TEST_WORK%\\", "C:\\TMP\\"},    {"%QAT_TEST_NONE%\\", "C:\\START\\"},
  };
  for (const Case& c : cases) {
    char field[31] = {};
    std::strcpy(field, c.field);
    expand_directory_reference(*session_.fs, session_.start_dir, field);
    EXPECT_STREQ(field, c.want) << c.field;
  }
  EXPECT_TRUE(std::filesystem::is_directory(host("c/TMP")));
  EXPECT_FALSE(std::filesystem::exists(host("c/%QAT_TEST_NONE%")));
  for (const char* name :
       {"QAT_TEST_WORK", "QAT_TEST_LONG", "QAT_TEST_HOST", "QAT_TEST_OFF_DRIVE"}) {
    unsetenv(name);
  }
}

TEST_F(ConfigurationTest, SaveWrite) {
  Session& s = session_;
  s.config = good_record();
  std::memcpy(s.config.magic, "XXXX", 5);
  s.config_created = true;
  EXPECT_EQ(save_session_configuration(session_).code(), Status::kOk);
  EXPECT_EQ(read_host("c/QAT/QAT.CFG").size(), kConfigRecordSize);
  EXPECT_EQ(read_host("c/QAT/QAT.CFG").substr(0, 5), std::string("C220", 5));

  // An existing file is updated in place: the directory records stay.
  write_host("c/QAT/QAT.CFG", std::string(kConfigRecordSize + 206, 'D'));
  s.config_created = false;
  EXPECT_EQ(save_session_configuration(session_).code(), Status::kOk);
  const std::string saved = read_host("c/QAT/QAT.CFG");
  EXPECT_EQ(saved.substr(0, kConfigRecordSize), record_bytes(s.config));
  EXPECT_EQ(saved.substr(kConfigRecordSize), std::string(206, 'D'));

  // Held by another program: reported, 102, nothing written.
  auto holder = fs().open("C:\\QAT\\QAT.CFG", "rb", Share::deny_write);
  open_session_log();
  driver_.push(Key::kEnter);
  EXPECT_EQ(save_session_configuration(session_).code(), Status::kCannotWrite);
  EXPECT_NE(session_log_text().find("(save) ***"), std::string::npos);
}

// The save replaces the file as a whole: a disk that fills half-way, or a
// rename that fails, leaves the old file byte for byte, and the reports
// name the file and the reason.
TEST_F(ConfigurationTest, AFailedSaveLeavesTheOldFileAndSaysWhy) {
  Session& s = session_;
  const std::string old = record_bytes(good_record()) + std::string(206, 'D');
  write_host("c/QAT/QAT.CFG", old);
  s.config = good_record();
  std::strcpy(s.config.text_editor, "EDITED");
  open_session_log();
  FaultyFileSystem faulty(fs());
  s.fs = &faulty;
  for (int fault = 0; fault < 2; ++fault) {
    SCOPED_TRACE(fault);
    if (fault == 0) faulty.fill_disk_after(100);
    if (fault == 1) faulty.fail_renames(EIO);
    driver_.push(Key::kEnter);
    driver_.push(Key::kEnter);
    EXPECT_EQ(save_session_configuration(session_).code(), Status::kCannotWrite);
    faulty.clear_faults();
    EXPECT_EQ(read_host("c/QAT/QAT.CFG"), old);
  }
  const std::string log = session_log_text();
  EXPECT_NE(log.find("Can't write the new C:\\QAT\\QAT.CFG (No space left on device) ***"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Can't put the new C:\\QAT\\QAT.CFG in place (Input/output error) ***"),
            std::string::npos);
  EXPECT_NE(log.find("Can't open the configuration file (save) ***"), std::string::npos);
  EXPECT_EQ(save_session_configuration(session_).code(), Status::kOk);
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), record_bytes(s.config) + std::string(206, 'D'));
  for (const auto& entry : std::filesystem::directory_iterator(host("c/QAT"))) {
    EXPECT_NE(entry.path().filename().string()[0], '$');  // no work file left
  }
}

// An interactive run warns before anything is edited when the save could
// not write the file as this user: the folder takes no new file, or the
// file is not writable.
TEST_F(ConfigurationTest, WarnsAtStartWhenTheFileCannotBeSaved) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  write_host("c/QAT/QAT.CFG", record_bytes(good_record()));
  open_session_log();
  warn_if_configuration_unsaveable(session_);
  EXPECT_EQ(session_log_text(), "");
  ASSERT_EQ(chmod(root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(host("c").c_str(), 0755), 0);
  struct Case {
    mode_t file_mode;
    const char* warning;
  } cases[] = {
      {0644, "Edits can't be saved: C:\\QAT takes no new file (Permission denied)"},
      {0444,
       "Edits can't be saved: Can't open 'C:\\QAT\\QAT.CFG' "
       "(Permission denied)"},
  };
  ASSERT_EQ(chown(host("c/QAT/QAT.CFG").c_str(), 65534, 65534), 0);
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(host("c/QAT/QAT.CFG").c_str(), c.file_mode), 0);
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      driver_.push(Key::kEnter);
      warn_if_configuration_unsaveable(session_);
      _exit(session_log_text().find(c.warning) != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.warning;
  }
}

// A read that fails part of the way is no short file: a load takes no part
// record (a save would write it back without the settings it lost), and a
// save keeps no part of the directories. The log names the file and why.
TEST_F(ConfigurationTest, AFailedReadLoadsNothingAndSavesNothing) {
  Session& s = session_;
  s.interactive_mode = false;
  open_session_log();
  const std::string bytes = record_bytes(good_record()) + std::string(206, 'D');
  write_host("c/QAT/QAT.CFG", bytes);
  FaultyFileSystem faulty(fs());
  s.fs = &faulty;
  for (const bool saving : {false, true}) {
    SCOPED_TRACE(saving ? "save" : "load");
    faulty.fail_reads_after(100);
    const size_t before = session_log_text().size();
    const Status result = saving ? save_session_configuration(s) : load_session_configuration(s);
    EXPECT_EQ(result.code(), saving ? Status::kCannotWrite : Status::kCannotOpen);
    EXPECT_NE(session_log_text().find("Can't read 'C:\\QAT\\QAT.CFG' (Input/output error)", before),
              std::string::npos)
        << session_log_text().substr(before);
    EXPECT_EQ(read_host("c/QAT/QAT.CFG"), bytes);
    faulty.clear_faults();
  }
  s.fs = &fs();
}

// A default file is made from its text in the help file or not at all: a
// read of the text that fails is said, and no empty file passes for a made
// one.
TEST_F(ConfigurationTest, ADefaultFileWhoseTextCannotBeReadIsNotMade) {
  session_.interactive_mode = false;
  open_session_log();
  FaultyFileSystem faulty(fs());
  HelpFile help;
  ASSERT_TRUE(help.open(faulty, "C:\\QAT\\QATSM.HLP"));
  SessionReporter reporter(session_);
  const ConfigurationFile file{fs(), reporter, help, "C:\\QAT\\QAT.CFG"};
  const DefaultFile proc{"C:\\QAT\\PROC.LST", kMsgFileSpecialProcess};
  faulty.fail_reads_after(0);
  EXPECT_EQ(create_default_file(file, "C:\\QAT\\", proc), DefaultFileMade::kFailed);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/PROC.LST")));
  EXPECT_NE(session_log_text().find("Can't create 'C:\\QAT\\PROC.LST': Can't read entry 0x"),
            std::string::npos)
      << session_log_text();
  faulty.clear_faults();
  EXPECT_EQ(create_default_file(file, "C:\\QAT\\", proc), DefaultFileMade::kCreated);
  EXPECT_FALSE(read_host("c/QAT/PROC.LST").empty());
}

}  // namespace
}  // namespace qat

// Whole-program tests of qatsm: errorlevels, batch runs without a terminal
// (standard streams are files: the plain driver), and interactive runs in a
// real terminal through tmux. Every run is bounded by timeout(1).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "formats/config_record.h"
#include "platform/file.h"
#include "platform/testing/scratch_drives.h"
#include "platform/testing/wait.h"
#include "tests/program_runner.h"
#include "tests/tmux_session.h"

// Whether this build runs under AddressSanitizer (clang says so this way).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QAT_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QAT_HAS_ADDRESS_SANITIZER
#define QAT_HAS_ADDRESS_SANITIZER 0
#endif

namespace qat {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct QatsmRun {
  int errorlevel = -1;
  std::string out;
  std::string err;
};

// A site on scratch drives: drive C: with QATSM's home C:\QAT\ holding the
// built QATSM.HLP.
class QatsmProgramTest : public ::testing::Test, public ScratchDrives {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "c" / "QAT");
    std::filesystem::copy_file(std::filesystem::path(QATSM_EXE).parent_path() / "QATSM.HLP",
                               root_ / "c/QAT/QATSM.HLP");
  }

  // The environment and command line of a run, for a shell, which becomes
  // qatsm (same process).
  std::string command(const std::string& args) const {
    return "cd " + shell_quoted((root_ / "c").string()) + " && " + setup_ + "exec " + launcher_ +
           "env -u QAT_HOME QAT_DRIVES=" + shell_quoted(drives_) + " QAT_HOME='C:\\QAT' " + env_ +
           shell_quoted(QATSM_EXE) + " " + args;
  }

  // Runs qatsm with standard input, output and error redirected to files.
  QatsmRun run(const std::string& args) const {
    const std::filesystem::path out = root_ / "out", err = root_ / "err", rc = root_ / "rc";
    const std::string line = "timeout 60 sh -c " + shell_quoted(command(args)) + " </dev/null >" +
                             shell_quoted(out.string()) + " 2>" + shell_quoted(err.string()) +
                             "; echo $? >" + shell_quoted(rc.string());
    EXPECT_EQ(std::system(line.c_str()), 0);
    QatsmRun result;
    result.errorlevel = std::atoi(read_file(rc).c_str());
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
  }

  // Runs qatsm with standard output and error on a pipe that nobody reads
  // any more, as after `| head -1`: every write to them fails. The exit code.
  int run_into_closed_pipe(const std::string& args) const {
    return qat::run_program_into_closed_pipe(
               "/bin/sh", {"-c", "timeout 60 sh -c " + shell_quoted(command(args)) + " </dev/null"},
               root_.string(), drives_, true)
        .exit_code;
  }

  // A configuration with the essentials, then what `edit` sets.
  void write_config(const char* magic,
                    const std::function<void(ConfigRecord&)>& edit = nullptr) const {
    ConfigRecord c{};
    std::memcpy(c.magic, magic, 5);
    std::strcpy(c.log_file, "C:\\QAT\\QAT.LOG");
    std::strcpy(c.archive_work_dir, "C:\\QAT\\WORK\\");
    c.disk_buffer_size = 8192;
    c.time_separator = ':';
    c.date_separator = '-';
    if (edit) edit(c);
    write_file(root_ / "c/QAT/QAT.CFG", std::string(reinterpret_cast<const char*>(&c), sizeof c));
  }

  // A configuration whose duplication database and index lie in C:\QAT\,
  // with ZIP, unpacked by unzip, as its one archiver; then what `edit` sets.
  void write_dup_config(const std::function<void(ConfigRecord&)>& edit = nullptr) const {
    write_config("C220", [&edit](ConfigRecord& c) {
      std::strcpy(c.dup_database, "C:\\QAT\\DATABASE.DB");
      std::strcpy(c.dup_index, "C:\\QAT\\DATABASE.IDX");
      c.archiver_count = 1;
      std::strcpy(c.archiver_ext[0], "ZIP");
      std::strcpy(c.archiver_unpack[0], "UNZIP -o -qq @ARC@");
      if (edit) edit(c);
    });
  }

  // The configuration of write_dup_config with ARJ as archiver 1.
  void write_zip_and_arj_config() const {
    write_dup_config([](ConfigRecord& c) {
      c.archiver_count = 2;
      std::strcpy(c.archiver_ext[1], "ARJ");
      std::strcpy(c.archiver_unpack[1], "ARJ e -y @ARC@");
      c.archiver_known[0] = c.archiver_known[1] = 1;
    });
  }

  // An area C:\W\ of three files of one content, the first of them in a
  // compiled database: -D keeps 1KEEP.DAT and lets 2NEW.DAT and 3COPY.DAT
  // go, and -M dates their group.
  void write_dated_copies() const {
    write_dup_config();
    std::filesystem::create_directories(root_ / "c/W");
    std::filesystem::create_directories(root_ / "c/QAT/WORK");
    for (const char* name : {"1KEEP.DAT", "2NEW.DAT", "3COPY.DAT"}) {
      write_file(root_ / "c/W" / name, std::string(5000, 'k'));
    }
    ASSERT_EQ(run("-CC:\\\\QAT\\\\QAT.CFG -AC:\\\\W\\\\1KEEP.DAT -T0 -E").errorlevel, 0);
    ASSERT_EQ(run("-CC:\\\\QAT\\\\QAT.CFG -S -T0 -E").errorlevel, 0);
  }

  const std::filesystem::path root_{root()};
  std::string drives_ = "C=" + (root_ / "c").string();  // QAT_DRIVES of the runs
  std::string env_;       // more NAME=value words for the runs' environment
  std::string setup_;     // shell commands before the run ("ulimit -n 64 && ")
  std::string launcher_;  // words that start the run ("setpriv ... ")
};

constexpr char kBanner[] = "\nQATSM - Qat System Manager - Version 2.28  (16-bit DOS)\n";

TEST_F(QatsmProgramTest, CommandLineErrorlevels) {
  struct Case {
    const char* args;
    int errorlevel;
    const char* text;
  } cases[] = {
      {"", 99, "\nSyntax:  QATSM -Cd:\\path\\config.cfg [-Ad:\\path\\<file.ext>]"},
      {"-h", 101, "\nERROR: Invalid command-line parameter '-h' (--help lists them)\n"},
      {"-CC:\\\\QAT\\\\QAT.CFG BBS.CFG", 101,
       "\nERROR: Invalid command-line parameter 'BBS.CFG' (--help lists them)\n"},
      {"-P5", 200, "\nERROR: Invalid purge value '-P5' (the age in months, 6 to 32767)\n"},
      {"-Pabc -S", 200, "\nERROR: Invalid purge value '-Pabc' (the age in months, 6 to 32767)\n"},
      {"-P40000", 200, "\nERROR: Invalid purge value '-P40000' (the age in months, 6 to 32767)\n"},
      {"-C 'C:\\QAT\\QAT.CFG' -S", 101,
       "\nERROR: Invalid command-line parameter 'C:\\QAT\\QAT.CFG' (--help lists them)\n"
       "NOTE: a value follows its letter without a blank: '-CC:\\QAT\\QAT.CFG'\n"},
  };
  // The banner on standard output, the refusal on standard error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const QatsmRun r = run(c.args);
    EXPECT_EQ(r.errorlevel, c.errorlevel);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err.rfind(c.text, 0), 0u) << r.err;
  }
  // A report's run prints no banner: standard output stays empty.
  const QatsmRun report = run("-CC:\\\\QAT\\\\QAT.CFG -DC:\\\\QAT\\\\ -h");
  EXPECT_EQ(report.errorlevel, 101);
  EXPECT_EQ(report.out, "");
  EXPECT_EQ(report.err, "\nERROR: Invalid command-line parameter '-h' (--help lists them)\n");
  EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/QAT.LOG"));
}

TEST_F(QatsmProgramTest, BatchRunsWithoutATerminal) {
  // No -C: 102; a missing configuration: 103, nothing created.
  QatsmRun r = run("-S -T0");
  EXPECT_EQ(r.errorlevel, 102);
  EXPECT_EQ(r.err,
            "QATSM ERROR: Can't open the configuration file (undefined): name it with -C, the "
            "path right after the letter (-CC:\\PCB\\QAT\\QAT.CFG)\n");
  // The missing file is named, with why.
  r = run("-CC:\\\\QAT\\\\QAT.CFG -S -T0");
  EXPECT_EQ(r.errorlevel, 103);
  EXPECT_EQ(r.err,
            "QATSM ERROR: Can't open 'C:\\QAT\\QAT.CFG' (No such file or directory)\n"
            "QATSM ERROR: Can't open the configuration file (init)\n");
  EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/QAT.CFG"));

  // Of the previous format: 104, the file untouched.
  write_config("C2B1");
  const std::string old = read_file(root_ / "c/QAT/QAT.CFG");
  r = run("-CC:\\\\QAT\\\\QAT.CFG -S -T0");
  EXPECT_EQ(r.errorlevel, 104);
  EXPECT_EQ(r.err, "QATSM ERROR: Configuration file requires update\n");
  EXPECT_EQ(read_file(root_ / "c/QAT/QAT.CFG"), old);

  // Garbage of any length: 104.
  write_file(root_ / "c/QAT/QAT.CFG", "\x01\x02");
  EXPECT_EQ(run("-CC:\\\\QAT\\\\QAT.CFG -S -T0").errorlevel, 104);

  // A good configuration: the operation runs and fails (there is no database),
  // the run still ends with 0 and leaves one block in the disk log.
  write_config("C220");
  r = run("-cC:\\\\QAT\\\\QAT.CFG -P12 -T0");
  EXPECT_EQ(r.errorlevel, 0);
  EXPECT_EQ(r.err.rfind("QATSM ERROR: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // one line
  std::string log = read_file(root_ / "c/QAT/QAT.LOG");
  EXPECT_EQ(log.rfind("QATSM 2.28  Session: ", 0), 0u) << log;
  EXPECT_NE(log.find("   (Non-interactive execution)\r\n   *** ERROR : "), std::string::npos)
      << log;
  EXPECT_NE(log.find(" ***\r\n   QATSM exited with errorlevel 0\r\n"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/WORK/$QATSM.LOG"));

  // A drive map entry that is not understood is named and left out.
  drives_ += ";D=relative/folder";
  r = run("-CC:\\\\QAT\\\\QAT.CFG -I -T0");
  EXPECT_EQ(r.errorlevel, 0);
  EXPECT_EQ(r.err,
            "QATSM WARNING: QAT_DRIVES: bad entry 'D=relative/folder' (expected a letter, "
            "'=' and an absolute folder)\n");
  drives_ = "C=" + (root_ / "c").string();

  // -I before -A and -S; -Q and -+ change nothing here but the log.
  std::filesystem::remove(root_ / "c/QAT/QAT.LOG");
  r = run("-CC:\\\\QAT\\\\QAT.CFG -S -A*.* -I -Q -+ -T0");
  EXPECT_EQ(r.errorlevel, 0);
  ASSERT_TRUE(std::filesystem::exists(root_ / "c/QAT/QAT.PDT"));
  EXPECT_EQ(std::filesystem::file_size(root_ / "c/QAT/QAT.PDT"), 0u);  // no upload directories
  EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/QAT.LOG"));
}

// A process data record as the board reads it: name, old extension, directory
// number (16 bits, little-endian), flags.
std::string process_data_record(const std::string& name, const std::string& extension,
                                int directory) {
  return name + std::string(13 - name.size(), '\0') + extension +
         std::string(4 - extension.size(), '\0') + static_cast<char>(directory) + '\0' + '\0';
}

TEST_F(QatsmProgramTest, InitializeProcessDataFromTheCommandLine) {
  write_config("C220");
  std::string config = read_file(root_ / "c/QAT/QAT.CFG");
  for (const char* source : {"C:\\UP1\\", "C:\\UP2\\", "C:\\UP3\\"}) {
    UploadDirRecord dir{};
    std::strcpy(dir.source_dir, source);
    config += std::string(reinterpret_cast<const char*>(&dir), sizeof dir);
  }
  write_file(root_ / "c/QAT/QAT.CFG", config);
  for (const char* dir : {"c/UP1", "c/UP2", "c/UP3"})
    std::filesystem::create_directories(root_ / dir);
  write_file(root_ / "c/UP1/GAME.ZIP", "g");
  write_file(root_ / "c/UP1/game.zip", "the board never opens it");
  write_file(root_ / "c/UP1/README", "r");
  write_file(root_ / "c/UP3/TOOL.ARJ", "t");  // UP2 holds nothing, but is number 2
  write_file(root_ / "c/UP3/Long Name.txt", "no DOS name");
  write_file(root_ / "c/QAT/QAT.PDT", process_data_record("OLD.ZIP", "ZIP", 7));

  const QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG -I -T0");
  EXPECT_EQ(r.errorlevel, 0);
  // A long name is named in the log alone, with the count; a name the board
  // cannot reach also on standard error, by its host path.
  const std::string left_out = "Left out, not a DOS 8.3 name 'C:\\UP3\\Long Name.txt'";
  const std::string unreachable =
      "Left out, the board opens C:\\UP1\\GAME.ZIP as 'GAME.ZIP', not '" +
      (root_ / "c/UP1/game.zip").string() + "'";
  EXPECT_EQ(r.err, "QATSM WARNING: " + unreachable + "\n");
  EXPECT_EQ(r.out.find("Long Name"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(root_ / "c/QAT/QAT.PDT"), process_data_record("GAME.ZIP", "ZIP", 1) +
                                                    process_data_record("README", "", 1) +
                                                    process_data_record("TOOL.ARJ", "ARJ", 3));
  EXPECT_NE(r.out.find("Processing:  COMPLETE!"), std::string::npos) << r.out;
  const std::string log = read_file(root_ / "c/QAT/QAT.LOG");
  EXPECT_NE(log.find("   (Non-interactive execution)\r\n"
                     "   *** WARNING : " +
                     unreachable +
                     " ***\r\n"
                     "   *** WARNING : " +
                     left_out +
                     " ***\r\n"
                     "   Process data file initialization successful\r\n"
                     "   Left out, not a DOS 8.3 name: 1 file, each named above\r\n"),
            std::string::npos)
      << log;

  // A files area that is not mounted keeps its records, and -E says so.
  const std::string kept = process_data_record("OLDER.ZIP", "ZIP", 2);
  write_file(root_ / "c/QAT/QAT.PDT", read_file(root_ / "c/QAT/QAT.PDT") + kept);
  std::filesystem::remove(root_ / "c/UP2");
  for (const char* minus_e : {"", " -E"}) {
    SCOPED_TRACE(minus_e);
    const QatsmRun gone = run(std::string("-CC:\\\\QAT\\\\QAT.CFG -I -T0") + minus_e);
    EXPECT_EQ(gone.errorlevel, *minus_e ? 113 : 0);
    EXPECT_NE(gone.err.find("QATSM ERROR: Can't read upload dir C:\\UP2\\ (No such file or "
                            "directory): records kept\n"),
              std::string::npos)
        << gone.err;
    EXPECT_EQ(read_file(root_ / "c/QAT/QAT.PDT"), process_data_record("GAME.ZIP", "ZIP", 1) +
                                                      process_data_record("README", "", 1) + kept +
                                                      process_data_record("TOOL.ARJ", "ARJ", 3));
  }
  EXPECT_EQ(read_file(root_ / "c/QAT/QAT.LOG").find("successful", log.size()), std::string::npos);
}

// -A with a host path: a folder means its files, with or without its
// trailing slash; a pattern that matches no file says so.
TEST_F(QatsmProgramTest, BatchAddOfAHostFolderAndOfNothing) {
  write_config("C220",
               [](ConfigRecord& c) { std::strcpy(c.dup_database, "C:\\QAT\\DATABASE.DB"); });
  std::filesystem::create_directories(root_ / "c/FILES/UPLOADS");
  write_file(root_ / "c/FILES/UPLOADS/A.TXT", "a");
  const std::string folder = (root_ / "c/FILES/UPLOADS").string();
  for (const std::string& target : {folder, folder + "/"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(root_ / "c/QAT/DATABASE.DB");
    const QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG " + shell_quoted("-A" + target) + " -T0");
    EXPECT_EQ(r.err, "");  // a plain file is no problem
    EXPECT_EQ(std::filesystem::file_size(root_ / "c/QAT/DATABASE.DB"), 4u + 10u);
  }
  const std::string nothing = "No file matches '" + folder + "/*.ZIP': nothing was added";
  const QatsmRun r =
      run("-CC:\\\\QAT\\\\QAT.CFG " + shell_quoted("-A" + folder + "/*.ZIP") + " -T0");
  EXPECT_EQ(r.err, "QATSM WARNING: " + nothing + "\n");
  EXPECT_NE(read_file(root_ / "c/QAT/QAT.LOG").find("   *** WARNING : " + nothing + " ***\r\n"),
            std::string::npos);
}

// A batch add names every plain file it records in the log, each line
// whole and once, and their count; standard error (a cron job's mail) gets
// only the problems a sysop must act on, one line each.
TEST_F(QatsmProgramTest, BatchAddCountsPlainFilesInTheLog) {
  write_dup_config();
  std::filesystem::create_directories(root_ / "c/FILES");
  std::set<std::string> expected;
  for (int i = 0; i < 400; ++i) {  // far more than one buffer of lines
    const std::string name = "F" + std::to_string(i) + ".TXT";
    write_file(root_ / "c/FILES" / name, "text " + std::to_string(i));
    expected.insert("   *** WARNING : Unknown archive format 'C:\\FILES\\" + name + "' ***\r");
  }
  write_file(root_ / "c/FILES/BROKEN.ZIP", std::string("PK\x03\x04", 4) + "cut");
  const QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG -AC:\\\\FILES\\\\ -T0");
  EXPECT_EQ(r.errorlevel, 0);
  EXPECT_EQ(r.err, "QATSM WARNING: Defective archive 'C:\\FILES\\BROKEN.ZIP'\n");
  const std::string log_text = read_file(root_ / "c/QAT/QAT.LOG");
  EXPECT_NE(log_text.find("   Unknown archive format: 400 files, each named above\r\n"
                          "   QATSM exited with errorlevel 0\r\n"),
            std::string::npos)
      << log_text;
  std::multiset<std::string> lines;
  std::istringstream log(log_text);
  for (std::string line; std::getline(log, line);) {
    if (line.find("Unknown archive format '") != std::string::npos) lines.insert(line);
  }
  EXPECT_EQ(lines, std::multiset<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(std::filesystem::file_size(root_ / "c/QAT/DATABASE.DB"), 4u + 400u * 10u);
}

// Output into a pipe that was closed (`| head -1`) ends nothing: the run
// finishes its operation and ends as it would have, its block in the disk
// log saying the output was lost, and no work file stays.
TEST_F(QatsmProgramTest, ClosedPipeEndsNothing) {
  write_config("C220");
  std::string responses;
  for (int i = 0; i < 7; ++i) responses += "r\n-\n";
  write_file(root_ / "c/QAT/TEMPLATE", "BEGIN_FORM\nFile @FILENAME@\nEND_FORM\nBEGIN_RESPONSES\n" +
                                           responses + "END_RESPONSES\n");
  struct Case {
    const char* args;
    int errorlevel;
    const char* closed;  // the streams that were written to
  } cases[] = {{"-I", 0, "standard output"},
               {"-VC:\\\\QAT\\\\TEMPLATE", 107, "standard output and standard error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::filesystem::remove(root_ / "c/QAT/QAT.LOG");
    EXPECT_EQ(run_into_closed_pipe(std::string("-CC:\\\\QAT\\\\QAT.CFG -T0 ") + c.args),
              c.errorlevel);
    const std::string log = read_file(root_ / "c/QAT/QAT.LOG");
    EXPECT_NE(log.find(std::string("   Output was closed (") + c.closed +
                       "): the run finished without it\r\n   QATSM exited with errorlevel " +
                       std::to_string(c.errorlevel) + "\r\n"),
              std::string::npos)
        << log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ / "c")) {
      EXPECT_NE(entry.path().filename().string().front(), '$') << entry.path();
    }
  }
  EXPECT_TRUE(std::filesystem::exists(root_ / "c/QAT/QAT.PDT"));
}

// The shipped crontab, its lines run as cron runs them (sh -c in an empty
// environment but for the crontab's own settings, nothing on standard
// input), on a site whose board lives where the crontab says (/srv/bbs,
// here under the scratch root): a night of plain uploads mails nothing, as
// cron mails whatever a job writes.
TEST_F(QatsmProgramTest, TheShippedCrontabMailsNothingForPlainUploads) {
  const std::string srv = (root_ / "srv").string() + "/";
  const std::filesystem::path qat = root_ / "srv/bbs/c/PCB/QAT";
  std::filesystem::create_directories(qat);
  std::filesystem::create_directories(root_ / "srv/bbs/files/UPLOADS");
  write_dup_config([](ConfigRecord& c) {
    std::strcpy(c.log_file, "C:\\PCB\\QAT\\QAT.LOG");
    std::strcpy(c.archive_work_dir, "C:\\PCB\\QAT\\WORK\\");
    std::strcpy(c.dup_database, "C:\\PCB\\QAT\\DATABASE.DB");
    std::strcpy(c.dup_index, "C:\\PCB\\QAT\\DATABASE.IDX");
  });
  UploadDirRecord uploads{};
  std::strcpy(uploads.source_dir, "D:\\UPLOADS\\");
  write_file(qat / "QAT.CFG",
             read_file(root_ / "c/QAT/QAT.CFG") +
                 std::string(reinterpret_cast<const char*>(&uploads), sizeof uploads));
  for (const char* name : {"README.TXT", "NOTES.DOC", "PICTURE.BMP"}) {
    write_file(root_ / "srv/bbs/files/UPLOADS" / name, std::string("a plain upload: ") + name);
  }
  const auto at_srv = [&srv](std::string text) {
    for (size_t at = 0; (at = text.find("/srv/", at)) != std::string::npos; at += srv.size()) {
      text.replace(at, 5, srv);
    }
    return text;
  };
  const std::string path = std::filesystem::path(QATSM_EXE).parent_path().string() + ":" +
                           std::filesystem::path(QAT_INSPECT_EXE).parent_path().string() +
                           ":/usr/bin:/bin";
  std::string environment;
  int jobs = 0;
  std::ifstream crontab(QAT_EXAMPLES_DIR "/crontab");
  ASSERT_TRUE(crontab);
  for (std::string line; std::getline(crontab, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.find('=') < line.find(' ')) {
      environment += shell_quoted(at_srv(line)) + " ";
      continue;
    }
    std::istringstream fields(line);
    std::string time_field;
    for (int i = 0; i < 5; ++i) fields >> time_field;
    std::string command;
    std::getline(fields >> std::ws, command);
    SCOPED_TRACE(command);
    const std::filesystem::path mail = root_ / "mail";
    const std::string job = "cd " + shell_quoted(root_.string()) +
                            " && timeout 60 env -i HOME=" + shell_quoted(root_.string()) +
                            " PATH=" + shell_quoted(path) + " " + environment + "sh -c " +
                            shell_quoted(at_srv(command)) + " >" + shell_quoted(mail.string()) +
                            " 2>&1 </dev/null";
    EXPECT_EQ(std::system(job.c_str()), 0);
    EXPECT_EQ(read_file(mail), "");
    ++jobs;
  }
  EXPECT_EQ(jobs, 5);
  // Every job did its work: the uploads counted in the disk log, the
  // database compiled and checked, the process data file built.
  const std::string log = read_file(qat / "QAT.LOG");
  EXPECT_NE(log.find("   Unknown archive format: 3 files, each named above\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Validation passed"), std::string::npos) << log;
  EXPECT_EQ(std::filesystem::file_size(qat / "DATABASE.DB"), 4u + 3 * 10u);
  EXPECT_EQ(std::filesystem::file_size(qat / "QAT.PDT"), 3 * 20u);
}

// -E: cron sees a failed batch operation in the errorlevel; without -E every
// batch run ends with 0, as cron jobs written before it rely on.
TEST_F(QatsmProgramTest, MinusEGivesCronTheOperationsResult) {
  write_config("C220", [](ConfigRecord& c) {
    std::strcpy(c.dup_database, "C:\\QAT\\DATABASE.DB");
    std::strcpy(c.dup_index, "C:\\QAT\\DATABASE.IDX");
  });
  struct Case {
    const char* args;
    const char* database;  // nullptr: none
    int errorlevel;
  } cases[] = {
      {"-S", nullptr, 0},
      {"-S -E", nullptr, 112},               // no database
      {"-E -P12", "XYZ", 124},               // broken size
      {"-E -AC:\\\\GONE\\\\", "DB02", 112},  // no such folder
      {"-S -E", "DB02", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::filesystem::remove(root_ / "c/QAT/DATABASE.DB");
    std::filesystem::remove(root_ / "c/QAT/DATABASE.IDX");
    if (c.database) write_file(root_ / "c/QAT/DATABASE.DB", c.database);
    const QatsmRun r = run(std::string("-CC:\\\\QAT\\\\QAT.CFG -T0 ") + c.args);
    EXPECT_EQ(r.errorlevel, c.errorlevel);
    EXPECT_TRUE(c.errorlevel == 0 || !r.err.empty()) << "standard error says why";
  }
  // Output that went away changes nothing.
  std::filesystem::remove(root_ / "c/QAT/DATABASE.DB");
  EXPECT_EQ(run_into_closed_pipe("-CC:\\\\QAT\\\\QAT.CFG -T0 -S -E"), 112);
}

// A batch run on a file of another kind named as the database (the README
// of a good size, or one with another magic) refuses it on standard error,
// naming it, ends 124 under -E (and -K), and leaves it byte for byte; a torn
// end of a real database is cut with a warning on standard error that cron
// mails, the run ending 0.
TEST_F(QatsmProgramTest, AFileOfAnotherKindIsNoDatabaseAndATornEndIsSaid) {
  write_dup_config();
  std::filesystem::create_directories(root_ / "c/FILES");
  write_file(root_ / "c/FILES/A.TXT", "a");
  const std::string readme(69124, 'r');  // 4 + 10 n bytes of text
  const std::string other_magic = "DX02" + std::string(20, '\x01');
  for (const std::string& file : {readme, other_magic}) {
    for (const char* args : {"-S -E", "-P12 -E", "-AC:\\\\FILES\\\\ -E", "-KC:\\\\FILES\\\\"}) {
      SCOPED_TRACE(args);
      write_file(root_ / "c/QAT/DATABASE.DB", file);
      const QatsmRun r = run(std::string("-CC:\\\\QAT\\\\QAT.CFG -T0 ") + args);
      EXPECT_EQ(r.errorlevel, 124);
      EXPECT_NE(r.err.find("'C:\\QAT\\DATABASE.DB' is not a duplication database: it does not "
                           "begin with DB02"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(read_file(root_ / "c/QAT/DATABASE.DB"), file);
      EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/DATABASE.IDX"));
    }
  }
  write_file(root_ / "c/QAT/DATABASE.DB", "DB02" + std::string(13, '\x01'));
  const QatsmRun torn = run("-CC:\\\\QAT\\\\QAT.CFG -T0 -S -E");
  EXPECT_EQ(torn.errorlevel, 0) << torn.err;
  EXPECT_NE(torn.err.find("QATSM WARNING: Dropped the 3 bytes that ended 'C:\\QAT\\DATABASE.DB', "
                          "part of an append no run finished"),
            std::string::npos)
      << torn.err;
  EXPECT_NE(read_file(root_ / "c/QAT/QAT.LOG").find("   The bytes dropped: 01 01 01\r\n"),
            std::string::npos);
}

// A board that keeps the disk log open writes at the position it holds,
// over whatever was appended meanwhile: past QAT_BOARD_WAIT the run's block
// waits in QAT.PND beside the log, standard error says so, -E ends with 111,
// and the next run appends the block first.
TEST_F(QatsmProgramTest, ADiskLogTheBoardHoldsGetsTheBlockFromTheNextRun) {
  write_dup_config();
  write_file(root_ / "c/QAT/DATABASE.DB", "DB02");
  write_file(root_ / "c/QAT/QAT.LOG", "board line\r\n");
  env_ = "QAT_BOARD_WAIT=1 ";
  struct Case {
    const char* args;
    int errorlevel;
  } cases[] = {{"-S -E", 111}, {"-S", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::ofstream board(root_ / "c/QAT/QAT.LOG", std::ios::app);
    const QatsmRun held = run(std::string("-CC:\\\\QAT\\\\QAT.CFG -T0 ") + c.args);
    EXPECT_EQ(held.errorlevel, c.errorlevel);
    EXPECT_NE(held.err.find("QAT.LOG' is being written by another program; this run's lines are "
                            "kept in 'C:\\QAT\\QAT.PND'"),
              std::string::npos)
        << held.err;
    EXPECT_EQ(read_file(root_ / "c/QAT/QAT.LOG"), "board line\r\n");
  }
  const QatsmRun free = run("-CC:\\\\QAT\\\\QAT.CFG -T0 -S -E");
  EXPECT_EQ(free.errorlevel, 0) << free.err;
  const std::string log = read_file(root_ / "c/QAT/QAT.LOG");
  EXPECT_EQ(log.rfind("board line\r\n", 0), 0u);
  size_t blocks = 0;
  for (size_t at = 0; (at = log.find("   QATSM exited with errorlevel ", at)) != std::string::npos;
       ++at) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 3u) << log;
  // Each kept block's exit line gives what its run ended with.
  const size_t first = log.find("exited with errorlevel 111\r\n");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_LT(first, log.find("exited with errorlevel 0\r\n")) << log;
  EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/QAT.PND"));
}

// -K answers on standard output alone, a line a file or member, and leaves
// the database as it was; its errorlevel says whether one was known.
TEST_F(QatsmProgramTest, MinusKSaysWhetherAFileIsOnTheBoard) {
  write_dup_config([](ConfigRecord& c) { c.archiver_known[0] = 1; });
  const std::filesystem::path files = root_ / "c/FILES";
  std::filesystem::create_directories(files);
  write_file(files / "BOARD.TXT", "already on the board\n");
  write_file(root_ / "MEMBER.TXT", "inside an upload\n");
  ASSERT_EQ(std::system(("cd " + shell_quoted(root_.string()) + " && zip -q " +
                         shell_quoted((files / "UPLOAD.ZIP").string()) + " MEMBER.TXT")
                            .c_str()),
            0);
  const std::string config = "-CC:\\\\QAT\\\\QAT.CFG ";
  const std::string lookup = config + shell_quoted("-K" + files.string()) + " -+";

  QatsmRun r = run(lookup);
  EXPECT_EQ(r.errorlevel, 112);  // no database
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("QATSM ERROR: Can't open a duplication database file (lookup)"),
            std::string::npos)
      << r.err;

  // BOARD.TXT is compiled in; the upload's member is new.
  ASSERT_EQ(
      run(config + shell_quoted("-A" + (files / "BOARD.TXT").string()) + " -T0 -E -+").errorlevel,
      0);
  ASSERT_EQ(run(config + "-S -T0 -E -+").errorlevel, 0);
  const std::string database = read_file(root_ / "c/QAT/DATABASE.DB");
  const std::string index = read_file(root_ / "c/QAT/DATABASE.IDX");
  r = run(lookup);
  EXPECT_EQ(r.errorlevel, 1);
  const std::string month = r.out.substr(r.out.find(" 21 ") + 4, 7);
  std::set<std::string> lines;
  for (std::istringstream in(r.out); std::getline(in, r.err);) lines.insert(r.err);
  EXPECT_EQ(lines, (std::set<std::string>{"known A0D18E73 21 " + month + " C:\\FILES\\BOARD.TXT",
                                          "new 7EA48329 17 C:\\FILES\\UPLOAD.ZIP:MEMBER.TXT"}))
      << r.out;
  EXPECT_EQ(read_file(root_ / "c/QAT/DATABASE.DB"), database);
  EXPECT_EQ(read_file(root_ / "c/QAT/DATABASE.IDX"), index);

  // Unpacked, the member is the same; all new ends with 0.
  r = run(config + shell_quoted("-K" + (files / "UPLOAD.ZIP").string()) + " -U -+");
  EXPECT_EQ(r.errorlevel, 0);
  EXPECT_EQ(r.out, "new 7EA48329 17 C:\\FILES\\UPLOAD.ZIP:MEMBER.TXT\n");
  EXPECT_EQ(r.err, kBanner);  // no progress, no archiver's output

  // Without the index the whole database is read, and the run says so.
  std::filesystem::remove(root_ / "c/QAT/DATABASE.IDX");
  r = run(lookup);
  EXPECT_EQ(r.errorlevel, 121);
  EXPECT_NE(r.out.find("known A0D18E73 21 "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("whole database was read"), std::string::npos) << r.err;

  // Into a closed pipe (| head -1) the run ends as it would have; onto a
  // full disk it says the answer was lost, with the system's reason.
  EXPECT_EQ(run_into_closed_pipe(lookup), 121);
  r = run(lookup + " >/dev/full");
  EXPECT_EQ(r.errorlevel, 114);
  EXPECT_NE(r.err.find("Can't write the answer on '" + files.string()), std::string::npos) << r.err;
}

// The folder entries that zip -r writes ("GAME/") name no file: the add
// records the files alone, as unpacking the archive finds them, and -K
// neither shows the folders nor takes them for known files.
TEST_F(QatsmProgramTest, FolderEntriesOfAZipAreNoFiles) {
  write_dup_config();
  std::filesystem::create_directories(root_ / "GAME/DATA");
  std::filesystem::create_directories(root_ / "NEW/EMPTY");
  write_file(root_ / "GAME/DATA/LEVEL.DAT", "level one\n");
  write_file(root_ / "NEW/README.TXT", "new upload\n");
  std::filesystem::create_directories(root_ / "c/FILES");
  std::filesystem::create_directories(root_ / "c/UP");
  const std::string zip = "cd " + shell_quoted(root_.string()) + " && zip -q -r ";
  ASSERT_EQ(
      std::system((zip + shell_quoted((root_ / "c/FILES/GAME.ZIP").string()) + " GAME").c_str()),
      0);
  ASSERT_EQ(std::system((zip + shell_quoted((root_ / "c/UP/NEW.ZIP").string()) + " NEW").c_str()),
            0);
  for (const char* unpack : {"", " -U"}) {
    SCOPED_TRACE(*unpack ? "unpacked" : "in place");
    std::filesystem::remove(root_ / "c/QAT/DATABASE.DB");
    const std::string config = "-CC:\\\\QAT\\\\QAT.CFG -T0 -+" + std::string(unpack);
    ASSERT_EQ(run(config + " -AC:\\\\FILES\\\\*.* -E").errorlevel, 0);
    EXPECT_EQ(read_file(root_ / "c/QAT/DATABASE.DB").size(), 4u + 10u);  // LEVEL.DAT alone
    ASSERT_EQ(run(config + " -S -E").errorlevel, 0);

    const QatsmRun r = run(config + " -KC:\\\\UP\\\\NEW.ZIP");
    EXPECT_EQ(r.errorlevel, 0);
    EXPECT_EQ(r.out, "new 11FB6652 11 C:\\UP\\NEW.ZIP:README.TXT\n");
  }
}

// -D reports where the same content lies: a file area with archives made by
// zip and arj, members under other names, an archive nested in another, a
// member whose name holds a line break, and empty files. The lines come in
// walk order (names in byte order, members as stored or as unpacked), and
// the errorlevel says whether anything lies twice; no database is needed.
TEST_F(QatsmProgramTest, MinusDReportsContentInMoreThanOnePlace) {
  write_zip_and_arj_config();
  const std::filesystem::path make = root_ / "make", files = root_ / "c/FILES";
  std::filesystem::create_directories(make);
  std::filesystem::create_directories(files / "SUB");
  std::filesystem::create_directories(root_ / "c/UNIQUE");
  std::filesystem::create_directories(root_ / "c/QAT/WORK");
  const std::string game(3000, 'g'), readme = "read me first\n", deep = "deep inside\n";
  for (const auto& [name, bytes] : {std::pair{"README.TXT", readme},
                                    {"READ.ME", readme},
                                    {"GAME.EXE", game},
                                    {"PLAY.EXE", game},
                                    {"NEW.TXT", std::string("new\n")},
                                    {"DEEP.TXT", deep}}) {
    write_file(make / name, bytes);
  }
  write_file(files / "GAME.EXE", game);
  write_file(files / "SUB/NOTE.TXT", deep);
  write_file(files / "EMPTY1.TXT", "");
  write_file(files / "EMPTY2.TXT", "");
  write_file(root_ / "c/UNIQUE/ONLY.TXT", "only once\n");
  const std::string in_make = "cd " + shell_quoted(make.string()) + " && ";
  const std::string arj = " >/dev/null 2>&1 && ";
  ASSERT_EQ(std::system((in_make + "zip -q ../c/FILES/ONE.ZIP README.TXT GAME.EXE && " +
                         "arj a -y ../c/FILES/SUB/TWO.ARJ READ.ME PLAY.EXE NEW.TXT" + arj +
                         "arj a -y INNER.ARJ DEEP.TXT" + arj + "zip -q ../c/FILES/NEST.ZIP " +
                         "INNER.ARJ && zip -q ../c/UNIQUE/U.ZIP README.TXT NEW.TXT && " +
                         "python3 -c \"import zipfile; zipfile.ZipFile('../c/FILES/SUB/"
                         "ZLINE.ZIP', 'w').writestr('A\\nB', open('DEEP.TXT').read())\"")
                            .c_str()),
            0);
  const std::string config = "-CC:\\\\QAT\\\\QAT.CFG -+ ";
  const auto same = [](const std::string& bytes) {
    char text[32];
    std::snprintf(
        text, sizeof text, "crc %08lX %zu ",
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())),
        bytes.size());
    return std::string(text);
  };
  const std::string g = same(game), r = same(readme), d = same(deep);
  const std::string g_same = "same" + g.substr(3), d_same = "same" + d.substr(3),
                    r_same = "same" + r.substr(3);

  QatsmRun run_d = run(config + "-DC:\\\\FILES\\\\ -R");
  EXPECT_EQ(run_d.errorlevel, 1) << run_d.err;
  EXPECT_EQ(run_d.err, "");  // nothing but problems, no banner
  EXPECT_EQ(run_d.out,
            g_same + "C:\\FILES\\GAME.EXE\n" + g_same + "C:\\FILES\\ONE.ZIP:GAME.EXE\n" + g_same +
                "C:\\FILES\\SUB\\TWO.ARJ:PLAY.EXE\n" + "keep C:\\FILES\\GAME.EXE\n" + d_same +
                "C:\\FILES\\NEST.ZIP:DEEP.TXT\n" + d_same + "C:\\FILES\\SUB\\NOTE.TXT\n" + d_same +
                "C:\\FILES\\SUB\\ZLINE.ZIP:A^JB\n" + "keep C:\\FILES\\SUB\\NOTE.TXT\n" + r_same +
                "C:\\FILES\\ONE.ZIP:README.TXT\n" + r_same + "C:\\FILES\\SUB\\TWO.ARJ:READ.ME\n" +
                "keep C:\\FILES\\ONE.ZIP:README.TXT\n" +
                "pair 1/2 1/1 C:\\FILES\\NEST.ZIP\tC:\\FILES\\SUB\\ZLINE.ZIP\n"
                "pair 2/2 2/3 C:\\FILES\\ONE.ZIP\tC:\\FILES\\SUB\\TWO.ARJ\n"
                "covered 1 C:\\FILES\\SUB\\ZLINE.ZIP\n"
                "total 12 places, 3 fingerprints in more than one place, 6038 bytes in "
                "duplicates, 3 compared\n");

  // Unpacked, the nested archive gives its member to the archive around it
  // but is no place of its own, so that archive is never covered; the
  // members come in name order (unzip drops the line break), and each
  // member unpacked is compared by its bytes.
  run_d = run(config + "-DC:\\\\FILES\\\\ -R -U");
  EXPECT_EQ(run_d.errorlevel, 1) << run_d.err;
  EXPECT_EQ(run_d.out,
            g_same + "C:\\FILES\\GAME.EXE\n" + g_same + "C:\\FILES\\ONE.ZIP:GAME.EXE\n" + g_same +
                "C:\\FILES\\SUB\\TWO.ARJ:PLAY.EXE\n" + "keep C:\\FILES\\GAME.EXE\n" + d_same +
                "C:\\FILES\\NEST.ZIP:DEEP.TXT\n" + d_same + "C:\\FILES\\SUB\\NOTE.TXT\n" + d_same +
                "C:\\FILES\\SUB\\ZLINE.ZIP:AB\n" + "keep C:\\FILES\\SUB\\NOTE.TXT\n" + r_same +
                "C:\\FILES\\ONE.ZIP:README.TXT\n" + r_same + "C:\\FILES\\SUB\\TWO.ARJ:READ.ME\n" +
                "keep C:\\FILES\\ONE.ZIP:README.TXT\n"
                "pair 1/1 1/1 C:\\FILES\\NEST.ZIP\tC:\\FILES\\SUB\\ZLINE.ZIP\n"
                "pair 2/2 2/3 C:\\FILES\\ONE.ZIP\tC:\\FILES\\SUB\\TWO.ARJ\n"
                "covered 1 C:\\FILES\\SUB\\ZLINE.ZIP\n"
                "total 11 places, 3 fingerprints in more than one place, 6038 bytes in "
                "duplicates, 3 compared\n");

  // Nothing twice: the total alone, errorlevel 0; no file, or an archive
  // that cannot be read, as -K answers them.
  run_d = run(config + "-DC:\\\\UNIQUE\\\\");
  EXPECT_EQ(run_d.errorlevel, 0);
  EXPECT_EQ(run_d.out,
            "total 3 places, 0 fingerprints in more than one place, 0 bytes in duplicates, 0 "
            "compared\n");
  EXPECT_EQ(run(config + "-DC:\\\\UNIQUE\\\\*.ARJ").errorlevel, 117);
  EXPECT_EQ(run(config + "-DC:\\\\NOWHERE\\\\").errorlevel, 112);
  write_file(root_ / "c/UNIQUE/BAD.ZIP", read_file(root_ / "c/UNIQUE/U.ZIP").substr(0, 60));
  run_d = run(config + "-DC:\\\\UNIQUE\\\\");
  EXPECT_EQ(run_d.errorlevel, 116);
  EXPECT_NE(run_d.err.find("BAD.ZIP"), std::string::npos) << run_d.err;
  EXPECT_NE(run_d.out.find("total 3 places"), std::string::npos) << run_d.out;
  // Into a closed pipe (| head -1) the run ends as it would have.
  EXPECT_EQ(run_into_closed_pipe(config + "-DC:\\\\FILES\\\\ -R"), 114);
  // Onto a full disk it says so on standard error, with the system's reason.
  run_d = run(config + "-DC:\\\\FILES\\\\ -R >/dev/full");
  EXPECT_EQ(run_d.errorlevel, 114);
  EXPECT_EQ(run_d.err,
            "QATSM ERROR: Can't write the report on 'C:\\FILES\\' (No space left on device)\n");

  // -M: a group whose fingerprint the database holds carries the month of its
  // record, as -K's lines do; the database is read as -K reads it.
  const std::string dated = config + "-DC:\\\\FILES\\\\ -R -M";
  EXPECT_EQ(run(dated).errorlevel, 112);  // no database
  ASSERT_EQ(run(config + "-AC:\\\\FILES\\\\GAME.EXE -T0 -E").errorlevel, 0);
  ASSERT_EQ(run(config + "-S -T0 -E").errorlevel, 0);
  run_d = run(dated);
  EXPECT_EQ(run_d.errorlevel, 1) << run_d.err;
  const std::string month = run_d.out.substr(g_same.size(), 8);
  EXPECT_TRUE(month[4] == '-' && month[7] == ' ') << run_d.out;
  const std::string games = g_same + month + "C:\\FILES\\GAME.EXE\n" + g_same + month +
                            "C:\\FILES\\ONE.ZIP:GAME.EXE\n" + g_same + month +
                            "C:\\FILES\\SUB\\TWO.ARJ:PLAY.EXE\nkeep C:\\FILES\\GAME.EXE\n";
  EXPECT_EQ(run_d.out.rfind(games + d_same + "C:\\FILES\\NEST.ZIP:DEEP.TXT\n", 0), 0u) << run_d.out;
  std::filesystem::remove(root_ / "c/QAT/DATABASE.IDX");
  run_d = run(dated);
  EXPECT_EQ(run_d.errorlevel, 121);
  EXPECT_EQ(run_d.out.rfind(g_same + month, 0), 0u) << run_d.out;
}

// -D counts a file once however the walk reaches it (two list lines over one
// folder, a hard link), passes links to files over, keeps names that differ
// by case apart, parts a forged CRC pair by its bytes, and never covers an
// archive it read in part (a truncated ARJ, one with an encrypted member
// found nowhere else).
TEST_F(QatsmProgramTest, MinusDPlacesAreFilesAndTheirBytes) {
  write_zip_and_arj_config();
  const std::filesystem::path make = root_ / "make", ov = root_ / "c/OV";
  std::filesystem::create_directories(make);
  std::filesystem::create_directories(ov / "SUB");
  std::filesystem::create_directories(ov / "CASE");
  std::filesystem::create_directories(root_ / "c/QAT/WORK");
  write_file(make / "GAME.EXE", std::string(3000, 'g'));
  write_file(make / "OTHER.TXT", "something else\n");
  write_file(ov / "SUB/ONLY.TXT", "only once, reached twice\n");
  std::filesystem::create_hard_link(ov / "SUB/ONLY.TXT", ov / "SUB/HARD.TXT");
  std::filesystem::create_symlink("ONLY.TXT", ov / "SUB/LINK.TXT");
  const std::string in_make = "cd " + shell_quoted(make.string()) + " && ";
  ASSERT_EQ(std::system((in_make +
                         "zip -q ../c/OV/SUB/ONLY.ZIP OTHER.TXT && "
                         "zip -q ../c/OV/SUB/ENC.ZIP GAME.EXE && echo secret >SECRET.DAT && "
                         "zip -q -P pw ../c/OV/SUB/ENC.ZIP SECRET.DAT && "
                         "zip -q ../c/OV/CASE/GAME.ZIP GAME.EXE && "
                         "zip -q ../c/OV/CASE/game.zip GAME.EXE OTHER.TXT && "
                         "arj a -y CUT.ARJ GAME.EXE OTHER.TXT >/dev/null 2>&1 && "
                         "python3 -c \""
                         "import zlib\n"
                         "arj = open('CUT.ARJ', 'rb').read()\n"
                         "open('../c/OV/CASE/CUT.ARJ', 'wb').write(arj[:arj.index(b'OTHER') + 3])\n"
                         "t = [0] * 256\n"
                         "for i in range(256):\n"
                         "  c = i\n"
                         "  for _ in range(8): c = c >> 1 ^ (0xEDB88320 if c & 1 else 0)\n"
                         "  t[i] = c\n"
                         "top = {c >> 24: i for i, c in enumerate(t)}\n"
                         "a = b'a' * 100; b = b'b' * 96\n"
                         "r = zlib.crc32(a) ^ 0xFFFFFFFF; need = []\n"
                         "for _ in range(4):\n"
                         "  i = top[r >> 24]; need.insert(0, i); r = (r ^ t[i]) << 8 & 0xFFFFFFFF\n"
                         "c = zlib.crc32(b) ^ 0xFFFFFFFF; tail = b''\n"
                         "for i in need:\n"
                         "  x = (c ^ i) & 0xFF; tail += bytes([x]); c = c >> 8 ^ t[i]\n"
                         "assert zlib.crc32(b + tail) == zlib.crc32(a)\n"
                         "open('../c/OV/FORGED1.DAT', 'wb').write(a)\n"
                         "open('../c/OV/FORGED2.DAT', 'wb').write(b + tail)\"")
                            .c_str()),
            0);
  write_file(root_ / "c/QAT/OV.LST", "C:\\OV\\\r\nC:\\OV\\SUB\\\r\n");
  const QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG -+ -D@C:\\\\QAT\\\\OV.LST -R");
  EXPECT_EQ(r.errorlevel, 116) << r.err;
  const std::string case_dir = (ov / "CASE").string();
  const std::string gs = "same 6D7CB99A 3000 ", os = "same 9D88AE78 15 ";
  const std::string upper = case_dir + "/GAME.ZIP", lower = case_dir + "/game.zip";
  EXPECT_EQ(r.out,
            gs + "C:\\OV\\CASE\\CUT.ARJ:GAME.EXE\n" + gs + upper + ":GAME.EXE\n" + gs + lower +
                ":GAME.EXE\n" + gs + "C:\\OV\\SUB\\ENC.ZIP:GAME.EXE\n" + "keep " + upper +
                ":GAME.EXE\n" + os + lower + ":OTHER.TXT\n" + os +
                "C:\\OV\\SUB\\ONLY.ZIP:OTHER.TXT\n" + "keep " + lower + ":OTHER.TXT\n" +
                "pair 1/1 1/1 C:\\OV\\CASE\\CUT.ARJ\t" + upper + "\n" +
                "pair 1/1 1/2 C:\\OV\\CASE\\CUT.ARJ\t" + lower + "\n" +
                "pair 1/1 1/1 C:\\OV\\CASE\\CUT.ARJ\tC:\\OV\\SUB\\ENC.ZIP\n" + "pair 1/1 1/2 " +
                upper + "\t" + lower + "\n" + "pair 1/1 1/1 " + upper + "\tC:\\OV\\SUB\\ENC.ZIP\n" +
                "pair 1/2 1/1 " + lower + "\tC:\\OV\\SUB\\ENC.ZIP\n" + "pair 1/2 1/1 " + lower +
                "\tC:\\OV\\SUB\\ONLY.ZIP\n" + "covered 1 C:\\OV\\SUB\\ONLY.ZIP\n" +
                "incomplete C:\\OV\\CASE\\CUT.ARJ\tDefective archive 'C:\\OV\\CASE\\CUT.ARJ'\n" +
                "incomplete C:\\OV\\SUB\\ENC.ZIP\t'SECRET.DAT' in 'C:\\OV\\SUB\\ENC.ZIP' not "
                "checked (encrypted)\n" +
                "total 9 places, 2 fingerprints in more than one place, 9015 bytes in "
                "duplicates, 2 compared\n");

  // The plan carried out by its script leaves every content of the area: the
  // CRC and size of each file and ZIP member, as Python reads them, before
  // and after.
  const std::string plan = (root_ / "plan.sh").string();
  ASSERT_EQ(run("-CC:\\\\QAT\\\\QAT.CFG -+ -D@C:\\\\QAT\\\\OV.LST -R -O" + shell_quoted(plan)).out,
            r.out);
  const auto contents = [&] {
    const std::string listed = (root_ / "contents").string();
    EXPECT_EQ(std::system(("python3 -c " +
                           shell_quoted("import os, sys, zipfile, zlib\n"
                                        "for top, dirs, names in os.walk(sys.argv[1]):\n"
                                        "  for name in names:\n"
                                        "    path = os.path.join(top, name)\n"
                                        "    if os.path.islink(path): continue\n"
                                        "    data = open(path, 'rb').read()\n"
                                        "    print(zlib.crc32(data), len(data))\n"
                                        "    if zipfile.is_zipfile(path):\n"
                                        "      for m in zipfile.ZipFile(path).infolist():\n"
                                        "        print(m.CRC, m.file_size)\n") +
                           " " + shell_quoted(ov.string()) + " | sort -u >" + shell_quoted(listed))
                              .c_str()),
              0);
    std::set<std::string> prints;
    std::istringstream lines(read_file(listed));
    for (std::string line; std::getline(lines, line);) {
      if (!line.ends_with(" 0")) prints.insert(line);
    }
    return prints;
  };
  const std::string only_zip = read_file(ov / "SUB/ONLY.ZIP");
  const std::set<std::string> before = contents();
  ASSERT_EQ(std::system(("sh " + shell_quoted(plan) + " --remove >/dev/null").c_str()), 0);
  std::vector<std::string> lost;
  const std::set<std::string> after = contents();
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(lost));
  // The covered archive went, its own bytes with it; its member stays.
  const std::string zip_print =
      std::to_string(crc32(0, reinterpret_cast<const Bytef*>(only_zip.data()),
                           static_cast<uInt>(only_zip.size()))) +
      " " + std::to_string(only_zip.size());
  EXPECT_EQ(lost, std::vector<std::string>{zip_print});

  // Plain files alike are compared: "same", and the total counts them.
  std::filesystem::copy_file(ov / "FORGED1.DAT", ov / "COPY.DAT");
  const QatsmRun copied = run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\OV\\\\*.DAT");
  EXPECT_EQ(copied.errorlevel, 1) << copied.err;
  EXPECT_EQ(copied.out,
            "same AF707A64 100 C:\\OV\\COPY.DAT\n"
            "same AF707A64 100 C:\\OV\\FORGED1.DAT\n"
            "keep C:\\OV\\COPY.DAT\n"
            "total 3 places, 1 fingerprints in more than one place, 100 bytes in duplicates, 1 "
            "compared\n");

  // -J: the same as JSON Lines, each place with its DOS and host paths.
  const QatsmRun json = run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\OV\\\\*.DAT -J");
  EXPECT_EQ(json.errorlevel, 1) << json.err;
  EXPECT_EQ(json.out,
            "{\"type\":\"group\",\"crc\":\"AF707A64\",\"size\":100,\"compared\":true,"
            "\"places\":[{\"dos\":\"C:\\\\OV\\\\COPY.DAT\",\"host\":\"" +
                (ov / "COPY.DAT").string() +
                "\",\"same\":true,\"kept\":true},{\"dos\":\"C:\\\\OV\\\\FORGED1.DAT\","
                "\"host\":\"" +
                (ov / "FORGED1.DAT").string() +
                "\",\"same\":true,\"kept\":false}]}\n"
                "{\"type\":\"total\",\"places\":3,\"groups\":1,\"bytes\":100,\"compared\":1}\n");

  // -O: the removal script, run by sh, names what would go; with --remove it
  // leaves a file whose time changed since the report, and removes it once
  // its time is the report's again.
  const std::string script = (root_ / "remove.sh").string(), said = (root_ / "sh.out").string();
  ASSERT_EQ(
      run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\OV\\\\*.DAT -O" + shell_quoted(script)).errorlevel, 1);
  const auto sh = [&](const std::string& args) {
    const int status =
        std::system(("sh " + shell_quoted(script) + args + " >" + shell_quoted(said)).c_str());
    return std::pair(WEXITSTATUS(status), read_file(said));
  };
  const std::filesystem::path forged = ov / "FORGED1.DAT";
  EXPECT_EQ(sh(""), std::pair(0, std::string("would remove: C:\\OV\\FORGED1.DAT\n")));
  const auto time = std::filesystem::last_write_time(forged);
  std::filesystem::last_write_time(forged, time + std::chrono::seconds(5));
  EXPECT_EQ(sh(" --remove"),
            std::pair(1, std::string("left, changed since it was read: C:\\OV\\FORGED1.DAT\n")));
  EXPECT_TRUE(std::filesystem::exists(forged));
  // Its time put back, its change time still tells: a new report is needed.
  std::filesystem::last_write_time(forged, time);
  EXPECT_EQ(sh(" --remove").first, 1);
  ASSERT_EQ(
      run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\OV\\\\*.DAT -O" + shell_quoted(script)).errorlevel, 1);
  EXPECT_EQ(sh(" --remove"), std::pair(0, std::string("removed: C:\\OV\\FORGED1.DAT\n")));
  EXPECT_FALSE(std::filesystem::exists(forged));
  EXPECT_TRUE(std::filesystem::exists(ov / "COPY.DAT"));
}

// -D reports archives byte for byte alike as one group, one on disk and
// one inside another archive too; the copy's members count once, and the
// removal script keeps the first copy with every member.
TEST_F(QatsmProgramTest, MinusDGroupsWholeArchivesAlike) {
  write_zip_and_arj_config();
  const std::filesystem::path make = root_ / "make", area = root_ / "c/W";
  std::filesystem::create_directories(make);
  std::filesystem::create_directories(area);
  std::filesystem::create_directories(root_ / "c/QAT/WORK");
  write_file(make / "GAME.EXE", std::string(3000, 'g'));
  write_file(make / "README.TXT", "read me first\n");
  ASSERT_EQ(std::system(("cd " + shell_quoted(make.string()) +
                         " && zip -q ONE.ZIP GAME.EXE README.TXT && zip -q NEST.ZIP ONE.ZIP")
                            .c_str()),
            0);
  std::filesystem::copy_file(make / "ONE.ZIP", area / "ONE.ZIP");
  std::filesystem::copy_file(make / "ONE.ZIP", area / "COPY.ZIP");
  std::filesystem::copy_file(make / "NEST.ZIP", area / "NEST.ZIP");
  const std::string zip = read_file(area / "ONE.ZIP");
  char print[32];
  std::snprintf(print, sizeof print, "%08lX %zu ",
                crc32(0, reinterpret_cast<const Bytef*>(zip.data()), static_cast<uInt>(zip.size())),
                zip.size());
  const std::string plan = (root_ / "plan.sh").string();
  const QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\W\\\\ -O" + shell_quoted(plan));
  EXPECT_EQ(r.errorlevel, 1) << r.err;
  // The archive nested in NEST.ZIP is read too: its members are NEST.ZIP's.
  EXPECT_EQ(r.out,
            "same 6D7CB99A 3000 C:\\W\\COPY.ZIP:GAME.EXE\n"
            "same 6D7CB99A 3000 C:\\W\\NEST.ZIP:GAME.EXE\n"
            "keep C:\\W\\COPY.ZIP:GAME.EXE\n"
            "same " +
                std::string(print) + "C:\\W\\NEST.ZIP:ONE.ZIP\nsame " + print +
                "C:\\W\\COPY.ZIP\nsame " + print +
                "C:\\W\\ONE.ZIP\n"
                "keep C:\\W\\COPY.ZIP\n"
                "same 59D34256 14 C:\\W\\COPY.ZIP:README.TXT\n"
                "same 59D34256 14 C:\\W\\NEST.ZIP:README.TXT\n"
                "keep C:\\W\\COPY.ZIP:README.TXT\n"
                "pair 2/2 2/3 C:\\W\\COPY.ZIP\tC:\\W\\NEST.ZIP\n"
                "covered 3 C:\\W\\NEST.ZIP\n"
                "total 7 places, 3 fingerprints in more than one place, " +
                std::to_string(2 * zip.size() + 3014) + " bytes in duplicates, 3 compared\n");
  ASSERT_EQ(std::system(("sh " + shell_quoted(plan) + " --remove >/dev/null").c_str()), 0);
  EXPECT_EQ(file_names(area.string()), std::vector<std::string>{"COPY.ZIP"});
  EXPECT_EQ(read_file(area / "COPY.ZIP"), zip);
}

// -D on areas made to cost a content (dup_hostile_tree.py): damaged copies
// met first, forged CRC-32 collisions, a description found nowhere else, a
// member alike its own archive's description, a packed ARJ beside its
// member and a damaged copy of it, a ZIP without its central directory, a
// name that is no UTF-8, one with a line break, one of every byte, hard
// links, a kept archive and its copy; after the report a covered archive
// and the kept copy of another's member are replaced by new uploads, a kept
// file by a link to its copy, and a folder swapped for a link. The plan's
// script is run for real, under sh and dash: every content (each file,
// each member as zip and arj give it) is still there.
TEST_F(QatsmProgramTest, MinusDPlanNeverCostsAContent) {
  write_zip_and_arj_config();
  std::filesystem::create_directories(root_ / "c/QAT/WORK");
  const std::string tool = "python3 " + shell_quoted(QAT_TESTS_DIR "/dup_hostile_tree.py") + " ";
  const auto output = [this](const std::string& command) {
    const std::string said = (root_ / "said").string();
    const int status = std::system((command + " >" + shell_quoted(said)).c_str());
    return std::pair(WEXITSTATUS(status), read_file(said));
  };
  const auto lines = [](const std::string& text) {
    std::set<std::string> set;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) set.insert(line);
    return set;
  };
  for (const std::string shell : {"sh", "dash"}) {
    const std::string name = shell == "sh" ? "HSH" : "HDASH";
    const std::filesystem::path area = root_ / "c" / name, outside = root_ / ("out-" + shell);
    ASSERT_EQ(std::system((tool + "make " + shell_quoted(area.string())).c_str()), 0);
    // The area walked twice, the second time by another path to it.
    std::filesystem::create_directory_symlink(name, root_ / "c" / (name + "2"));
    write_file(root_ / "c/QAT/AREAS.LST", "C:\\" + name + "\\\r\nC:\\" + name + "2\\\r\n");
    const std::string plan = (root_ / ("plan-" + shell)).string();
    const QatsmRun r =
        run("-CC:\\\\QAT\\\\QAT.CFG -+ -D@C:\\\\QAT\\\\AREAS.LST -R -O" + shell_quoted(plan));
    const std::string dos = "C:\\" + name + "\\";
    EXPECT_EQ(r.errorlevel, 116) << r.err;
    // A damaged member, stored or packed, is read as its bytes: no copy of
    // the file beside it.
    for (const std::string& damaged : {"'GAME.EXE' in '" + dos + "0OLD.ZIP'",
                                      "'TOOL.EXE' in '" + dos + "0OLD.ARJ'"}) {
      EXPECT_NE(r.err.find(damaged + " does not hold the bytes its header"), std::string::npos)
          << r.err;
    }
    EXPECT_EQ(r.out.find(dos + "0BAD.ARJ:F.DAT"), std::string::npos) << r.out;
    // What is kept is what was read; no forged member joins the genuine file.
    for (const std::string kept : {"B.DAT", "C.DAT", "D.DAT", "E.DAT", "F.DAT", "H.DAT",
                                   "SYMA.DAT", "HARD1.DAT", "X.DAT", "ONE.ZIP"}) {
      EXPECT_NE(r.out.find("keep " + dos + kept + "\n"), std::string::npos) << r.out;
    }
    for (const std::string alone : {"A.DAT", "GAME.EXE", "TOOL.EXE"}) {
      EXPECT_EQ(r.out.find(dos + alone + "\n"), std::string::npos) << r.out;
    }
    const std::set<std::string> covered = {"covered 1 " + dos + "COVER.ZIP",
                                           "covered 1 " + dos + "HOLD.ZIP",
                                           "covered 1 " + dos + "PACKED.ARJ"};
    std::set<std::string> said_covered;
    for (const std::string& line : lines(r.out)) {
      if (line.starts_with("covered ")) said_covered.insert(line);
    }
    EXPECT_EQ(said_covered, covered) << r.out;
    ASSERT_EQ(std::system((tool + "swap " + shell_quoted(area.string()) + " " +
                           shell_quoted(outside.string()))
                              .c_str()),
              0);
    const auto [counted, before] = output(tool + "contents " + shell_quoted(area.string()) + " " +
                                          shell_quoted(outside.string()));
    ASSERT_EQ(counted, 0);
    const auto [status, said] = output(shell + " " + shell_quoted(plan) + " --remove");
    EXPECT_EQ(status, 1) << said;
    std::set<std::string> done = lines(said);
    // The name of every byte, as the report shows it, goes.
    const auto every_byte = std::find_if(done.begin(), done.end(), [&](const std::string& line) {
      return line.starts_with("removed: " + dos + "ZBYTES\\");
    });
    EXPECT_NE(every_byte, done.end()) << said;
    if (every_byte != done.end()) done.erase(every_byte);
    const std::string holder = "left, a file holding its kept copy changed since it was read: ";
    EXPECT_EQ(done, (std::set<std::string>{
                        "removed: " + dos + "0F3.ZIP", "removed: " + dos + "CAF\xE9.DAT",
                        "removed: " + dos + "NEW^JLINE.DAT", "removed: " + dos + "HARD3.DAT",
                        "removed: " + dos + "ONE2.ZIP", "removed: " + dos + "PACKED.ARJ",
                        "left, changed since it was read: " + dos + "COVER.ZIP",
                        "left, its folder is not the one read: " + dos + "LINKED\\D2.DAT",
                        holder + dos + "HOLD.ZIP", holder + dos + "SYMB.DAT"}))
        << said;
    EXPECT_TRUE(std::filesystem::is_empty(area / "ZBYTES"));
    const auto [recounted, after] = output(tool + "contents " + shell_quoted(area.string()) + " " +
                                           shell_quoted(outside.string()));
    EXPECT_EQ(after, before);
    EXPECT_TRUE(std::filesystem::exists(outside / "LINKED/D2.DAT"));
  }

  // JSON Lines: every line parses, and each name that is no UTF-8 is given
  // by its bytes beside its display form.
  ASSERT_EQ(std::system((tool + "make " + shell_quoted((root_ / "c/HJSON").string())).c_str()), 0);
  const QatsmRun json = run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\HJSON\\\\ -R -J");
  write_file(root_ / "json", json.out);
  const auto [parsed, hosts] = output(tool + "json " + shell_quoted((root_ / "json").string()));
  EXPECT_EQ(parsed, 0) << json.out;
  const auto hex = [](const std::string& bytes) {
    std::string text;
    char digits[3];
    for (const unsigned char c : bytes) {
      std::snprintf(digits, sizeof digits, "%02x", c);
      text += digits;
    }
    return text;
  };
  std::string every_byte;
  for (int c = 1; c < 256; ++c) {
    if (c != '/') every_byte += static_cast<char>(c);
  }
  const std::string folder = (root_ / "c/HJSON").string();
  EXPECT_EQ(hosts,
            hex(folder + "/ZBYTES/" + every_byte) + "\n" + hex(folder + "/caf\xE9.dat") + "\n")
      << json.out;
}

// -D reads a file longer than its first read on only when another file
// shares its size: those alike are found and compared byte for byte.
TEST_F(QatsmProgramTest, MinusDReadsLongFilesOfASharedSize) {
  write_zip_and_arj_config();
  const std::filesystem::path area = root_ / "c/BIG";
  std::filesystem::create_directories(area);
  std::string big(300000, 'b');
  big[123456] = 'x';
  write_file(area / "ONE.DAT", big);
  write_file(area / "TWO.DAT", big);
  write_file(area / "ODD.DAT", big + "y");
  char print[32];
  std::snprintf(print, sizeof print, "%08lX %zu ",
                crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())),
                big.size());
  const QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\BIG\\\\");
  EXPECT_EQ(r.errorlevel, 1) << r.err;
  EXPECT_EQ(r.out, "same " + std::string(print) + "C:\\BIG\\ONE.DAT\nsame " + print +
                       "C:\\BIG\\TWO.DAT\nkeep C:\\BIG\\ONE.DAT\n"
                       "total 3 places, 1 fingerprints in more than one place, 300000 bytes in "
                       "duplicates, 1 compared\n");
}

// -D opens a file whose name is no archive's or program's only when another
// place shares its size: an unreadable one of a size its own goes unnamed,
// one of a shared size is named. An archive by its name is looked into
// whatever its size; one renamed, of a size its own, is not.
TEST_F(QatsmProgramTest, MinusDOpensOnlyWhatMayHoldACopy) {
  write_zip_and_arj_config();
  const std::filesystem::path area = root_ / "c/RULE";
  std::filesystem::create_directories(area);
  std::filesystem::create_directories(root_ / "c/QAT/WORK");
  const std::string inner = "inside an archive\n";
  write_file(area / "INNER.TXT", inner);
  write_file(area / "ALSO.TXT", "inside a renamed archive\n");
  write_file(area / "LOCKED.DAT", "a size of its own");
  write_file(area / "SHARED.DAT", "0123456789");
  write_file(area / "SHARE2.DAT", "9876543210");
  ASSERT_EQ(std::system(("cd " + shell_quoted(area.string()) +
                         " && zip -q ONE.ZIP INNER.TXT && zip -q RENAMED.ZIP ALSO.TXT && "
                         "mv RENAMED.ZIP RENAMED.DAT")
                            .c_str()),
            0);
  if (geteuid() == 0) {
    ASSERT_EQ(std::system(("chown -R 65534:65534 " + shell_quoted(root_.string())).c_str()), 0);
    launcher_ = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  for (const char* locked : {"LOCKED.DAT", "SHARE2.DAT"}) {
    std::filesystem::permissions(area / locked, std::filesystem::perms::none);
  }
  char print[32];
  std::snprintf(
      print, sizeof print, "same %08lX %zu ",
      crc32(0, reinterpret_cast<const Bytef*>(inner.data()), static_cast<uInt>(inner.size())),
      inner.size());
  const QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\RULE\\\\");
  EXPECT_EQ(r.errorlevel, 116) << r.err;
  EXPECT_EQ(r.err, "QATSM WARNING: Can't read 'C:\\RULE\\SHARE2.DAT'\n");
  EXPECT_EQ(r.out, print + std::string("C:\\RULE\\INNER.TXT\n") + print +
                       "C:\\RULE\\ONE.ZIP:INNER.TXT\n"
                       "keep C:\\RULE\\INNER.TXT\n"
                       "covered 1 C:\\RULE\\ONE.ZIP\n"
                       "incomplete C:\\RULE\\SHARE2.DAT\tCan't read 'C:\\RULE\\SHARE2.DAT'\n"
                       "total 7 places, 1 fingerprints in more than one place, 18 bytes in "
                       "duplicates, 1 compared\n");
}

// -J names a member read in place by the path its archive stores, folder
// and case kept; the text keeps the walk's name.
TEST_F(QatsmProgramTest, MinusDJsonGivesTheStoredPathOfAMember) {
  write_zip_and_arj_config();
  const std::filesystem::path area = root_ / "c/AREA";
  std::filesystem::create_directories(area / "Game");
  std::filesystem::create_directories(root_ / "c/QAT/WORK");
  write_file(area / "Game/Game.exe", std::string(3000, 'g'));
  write_file(area / "COPY.EXE", std::string(3000, 'g'));
  ASSERT_EQ(std::system(("cd " + shell_quoted(area.string()) +
                         " && zip -q GAME.ZIP Game/Game.exe && arj a -y GAME.ARJ Game/Game.exe "
                         ">/dev/null 2>&1")
                            .c_str()),
            0);
  const QatsmRun json = run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\AREA\\\\ -J");
  EXPECT_EQ(json.errorlevel, 1) << json.err;
  for (const char* archive : {"ZIP", "ARJ"}) {
    EXPECT_NE(json.out.find("/AREA/GAME." + std::string(archive) +
                            "\",\"member\":\"GAME.EXE\",\"path\":\"Game/Game.exe\""),
              std::string::npos)
        << archive << "\n"
        << json.out;
  }
  const QatsmRun text = run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\AREA\\\\");
  EXPECT_NE(text.out.find(" C:\\AREA\\GAME.ZIP:GAME.EXE\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Game/"), std::string::npos) << text.out;

  // Unpacked (-U), a member carries the path it was unpacked to; one of an
  // archive nested inside, that archive's path and a colon before its own.
  ASSERT_EQ(
      std::system(("cd " + shell_quoted(area.string()) + " && zip -q NEST.ZIP GAME.ZIP").c_str()),
      0);
  const QatsmRun unpacked = run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\AREA\\\\ -J -U");
  EXPECT_EQ(unpacked.errorlevel, 1) << unpacked.err;
  for (const char* place : {"/AREA/GAME.ZIP\",\"member\":\"GAME.EXE\",\"path\":\"Game/Game.exe\"",
                            "/AREA/NEST.ZIP\",\"member\":\"GAME.EXE\",\"path\":"
                            "\"GAME.ZIP:Game/Game.exe\""}) {
    EXPECT_NE(unpacked.out.find(place), std::string::npos) << place << "\n" << unpacked.out;
  }
}

// A folder the board's user cannot read is named with the system's reason,
// and the run counts it as not checked whole: -D gives it an incomplete
// line, -A ends incomplete, as for a file it cannot read.
TEST_F(QatsmProgramTest, MinusDNamesAFolderItCannotRead) {
  write_zip_and_arj_config();
  const std::filesystem::path area = root_ / "c/AREA";
  std::filesystem::create_directories(area / "LOCKED");
  std::filesystem::create_directories(root_ / "c/QAT/WORK");
  write_file(area / "GAME.EXE", std::string(3000, 'g'));
  write_file(area / "LOCKED/GAME.EXE", std::string(3000, 'g'));
  if (geteuid() == 0) {
    ASSERT_EQ(std::system(("chown -R 65534:65534 " + shell_quoted(root_.string())).c_str()), 0);
    launcher_ = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  std::filesystem::permissions(area / "LOCKED", std::filesystem::perms::none);
  const std::string warning = "Can't read folder 'C:\\AREA\\LOCKED\\' (Permission denied)";
  QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\AREA\\\\ -R");
  EXPECT_EQ(r.errorlevel, 116) << r.err;
  EXPECT_EQ(r.err, "QATSM WARNING: " + warning + "\n");
  const std::string incomplete = "incomplete C:\\AREA\\LOCKED\\\t" + warning + "\n";
  EXPECT_EQ(r.out, incomplete +
                       "total 1 places, 0 fingerprints in more than one place, 0 bytes in "
                       "duplicates, 0 compared\n");
  // Named as the target, the folder is reached but not read.
  r = run("-CC:\\\\QAT\\\\QAT.CFG -+ -DC:\\\\AREA\\\\LOCKED\\\\");
  EXPECT_EQ(r.errorlevel, 116) << r.err;
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind(incomplete + "total 0 places", 0), 0u) << r.out;
  const QatsmRun added = run("-CC:\\\\QAT\\\\QAT.CFG -+ -AC:\\\\AREA\\\\ -R -T0 -E");
  EXPECT_NE(added.errorlevel, 0);
  EXPECT_NE(added.err.find(warning), std::string::npos) << added.err;
  std::filesystem::permissions(area / "LOCKED", std::filesystem::perms::owner_all);
}

// A board with KNOWN.DAT added and compiled, and uploads to look up in the
// folder C:\UP (ZIP unpacked by unzip, LZH by unar), made by a Python script in the test
// folder from the known file.
class CraftedUploadTest : public QatsmProgramTest {
 protected:
  static constexpr char kConfig[] = "-CC:\\\\QAT\\\\QAT.CFG -T0 -+ ";

  void SetUp() override {
    QatsmProgramTest::SetUp();
    write_dup_config([](ConfigRecord& c) {
      c.archiver_count = 2;
      std::strcpy(c.archiver_ext[1], "LZH");
      std::strcpy(c.archiver_unpack[1], "UNAR -q -f -D @ARC@");
      c.archiver_known[0] = c.archiver_known[1] = 1;
    });
    std::filesystem::create_directories(root_ / "c/FILES");
    std::filesystem::create_directories(root_ / "c/UP");
    std::filesystem::create_directories(root_ / "c/QAT/WORK");
    std::filesystem::create_directories(root_ / "craft");
    std::mt19937 random(26);
    std::string known(40000, '\0');
    for (char& c : known) c = static_cast<char>(random());
    write_file(root_ / "craft/KNOWN.DAT", known);
    write_file(root_ / "c/FILES/KNOWN.DAT", known);
    ASSERT_EQ(run(kConfig + std::string("-AC:\\\\FILES\\\\ -E")).errorlevel, 0);
    ASSERT_EQ(run(kConfig + std::string("-S -E")).errorlevel, 0);
    known_line_ = "known " + crc_text(known) + " 40000 ";
  }

  static std::string crc_text(const std::string& bytes) {
    char text[9];
    std::snprintf(
        text, sizeof text, "%08lX",
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    return text;
  }

  // Runs a shell command in the test's craft folder; its exit status and output.
  std::pair<int, std::string> in_craft(const std::string& command) const {
    const std::string line = "cd " + shell_quoted((root_ / "craft").string()) + " && (" + command +
                             ") >" + shell_quoted((root_ / "craft.out").string()) + " 2>&1";
    const int status = std::system(line.c_str());
    return {WEXITSTATUS(status), read_file(root_ / "craft.out")};
  }

  // Runs the Python script of the uploads.
  void craft(const std::string& python) const {
    write_file(root_ / "craft/craft.py", kCraftPrelude + python);
    const auto [status, output] = in_craft("python3 craft.py");
    ASSERT_EQ(status, 0) << output;
  }

  QatsmRun look_up(const std::string& target, const std::string& more = "") const {
    return run(kConfig + shell_quoted("-K" + target) + more);
  }

  // Looks up a crafted upload, in C:\UP for the run.
  QatsmRun look_up_upload(const std::string& upload, const std::string& more) const {
    std::filesystem::copy_file(root_ / "craft" / upload, root_ / "c/UP" / upload);
    const QatsmRun r = look_up("C:\\UP\\" + upload, more);
    std::filesystem::remove(root_ / "c/UP" / upload);
    return r;
  }

  // What the script starts with: the known file, and a writer of LZH
  // archives (level 0 headers, stored members).
  static constexpr char kCraftPrelude[] = R"(import io, struct, warnings, zipfile, zlib
warnings.simplefilter('ignore')
known = open('KNOWN.DAT', 'rb').read()
def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
def lzh(members, method=b'-lh0-'):
    out = b''
    for name, data in members:
        body = (method + struct.pack('<IIHH', len(data), len(data), 0, 0x2ACA) + b'\x20\x00' +
                bytes([len(name)]) + name + struct.pack('<H', crc16(data)))
        out += bytes([len(body), sum(body) & 0xFF]) + body + data
    return out + b'\x00'
def size_claimed(data, size):
    # A ZIP of GAME.DAT deflated, whose headers claim `size` bytes.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('GAME.DAT', data)
    claimed = bytearray(buf.getvalue())
    struct.pack_into('<I', claimed, 22, size)
    struct.pack_into('<I', claimed, claimed.rfind(b'PK\x01\x02') + 24, size)
    return claimed
)";

  // A shell script of this body as the LZH archiver, found on PATH, and the
  // upload C:\UP\A.LZH for it.
  void use_script_archiver(const std::string& body) {
    std::filesystem::create_directories(root_ / "bin");
    write_file(root_ / "bin/script", "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(root_ / "bin/script", std::filesystem::perms::owner_all);
    write_dup_config([](ConfigRecord& c) {
      c.archiver_count = 2;
      std::strcpy(c.archiver_ext[1], "LZH");
      std::strcpy(c.archiver_unpack[1], "SCRIPT @ARC@");
      c.archiver_known[0] = c.archiver_known[1] = 1;
    });
    craft("open('A.LZH', 'wb').write(lzh([(b'A.TXT', b'a')]))\n");
    std::filesystem::copy_file(root_ / "craft/A.LZH", root_ / "c/UP/A.LZH");
    env_ = "PATH=" + shell_quoted((root_ / "bin").string()) + ":/usr/bin:/bin ";
  }

  // Starts the lookup of C:\UP\A.LZH with its archiver (-U) without waiting
  // for it; its process id.
  pid_t start_look_up() const {
    const std::filesystem::path qatsm_pid = root_ / "qatsm.pid";
    const std::string line =
        "sh -c " + shell_quoted(command(kConfig + std::string("-KC:\\\\UP\\\\A.LZH -U"))) +
        " </dev/null >/dev/null 2>&1 & echo $! >" + shell_quoted(qatsm_pid.string());
    EXPECT_EQ(std::system(line.c_str()), 0);
    return std::atoi(read_file(qatsm_pid).c_str());
  }

  // The process id a script wrote, a line to a file of this name in its
  // work space; 0 when none came.
  pid_t pid_written_to(const std::string& name) const {
    pid_t pid = 0;
    EXPECT_TRUE(wait_until([&] {
      std::error_code error;  // the run makes and removes folders meanwhile
      for (std::filesystem::recursive_directory_iterator it(root_ / "c", error), end;
           !error && it != end; it.increment(error)) {
        if (it->path().filename() != name) continue;
        const std::string text = read_file(it->path());
        if (text.find('\n') != std::string::npos) pid = std::atoi(text.c_str());
      }
      return pid > 0;
    }));
    return pid;
  }

  std::string known_line_;  // the start of -K's line for the known file
};

// Uploads made to slip the known file past the check, each accepted by a
// real extractor: -K finds the known file in each (1), or where it cannot
// fingerprint a member says so and ends with 116; no CRC is made up.
TEST_F(CraftedUploadTest, EveryMemberAnExtractorWritesIsLookedUp) {
  craft(R"(
def forge(data, target):
    # Four bytes that give data the CRC-32 target.
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    top = {table[i] >> 24: i for i in range(256)}
    t, picks = target ^ 0xFFFFFFFF, []
    for _ in range(4):
        i = top[t >> 24]
        picks.append(i)
        t = ((t ^ table[i]) << 8) & 0xFFFFFFFF
    c, out = zlib.crc32(data) ^ 0xFFFFFFFF, bytearray()
    for i in reversed(picks):
        out.append((c ^ i) & 0xFF)
        c = (c >> 8) ^ table[i]
    return data + bytes(out)
first = forge(b'first file of the upload\n', 0x02014B50)
assert zlib.crc32(first) == 0x02014B50
open('FIRST.BIN', 'wb').write(first)
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w') as z:
    z.writestr('FIRST.TXT', b'first\n' * 50)
    z.fp.write(b'PK\x01\x02\x00\x00\x00\x00')
    z.writestr('KNOWN.DAT', known)
open('INJECT.ZIP', 'wb').write(buf.getvalue())
with zipfile.ZipFile('BACKSL.ZIP', 'w') as z:
    z.writestr('KNOWN.DAT\\', known)
with zipfile.ZipFile('SAME.ZIP', 'w') as z:
    z.writestr('GAME.DAT', known)
    z.writestr('GAME.DAT', b'other bytes')
open('SAME.LZH', 'wb').write(lzh([(b'GAME.DAT', known), (b'GAME.DAT', b'other bytes')]))
open('DOTS.LZH', 'wb').write(lzh([(b'GAME.DAT', known), (b'A\\..\\GAME.DAT', b'other bytes')]))
open('NUL.LZH', 'wb').write(lzh([(b'GAME.DAT', known), (b'./GAME.DAT\0X', b'other bytes')]))
open('BROKEN.LZH', 'wb').write(lzh([(b'GAME.DAT', b'\x7f' * 100)], b'-lh5-'))
with zipfile.ZipFile('LINE.ZIP', 'w') as z:
    z.writestr('x\nknown B34F9D6F 40000 2025-03 FAKE.TXT', b'x')
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w') as z:
    z.writestr('KNOWN.DAT', known)
local = bytearray(buf.getvalue())
struct.pack_into('<I', local, 14, 0xDEADBEEF)
local[30:39] = b'OTHER.DAT'
open('LOCAL.ZIP', 'wb').write(local)
with zipfile.ZipFile('DEVICE.ZIP', 'w') as z:
    z.writestr('NUL.TXT', b'x')
    z.writestr('GAME.DAT', known)
    z.writestr('GAME.DAT', b'other')
open('INLZH.LZH', 'wb').write(lzh([(b'DEVICE.ZIP', open('DEVICE.ZIP', 'rb').read())]))
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('GAME.DAT', known)
    z.writestr('GAME.DAT', b'other')
stray = bytearray(buf.getvalue())
header = b'PK\x03\x04' + bytes(22) + struct.pack('<HH', 0x8000, 0)
entry = stray.rfind(b'PK\x01\x02')
second = struct.unpack_from('<I', stray, entry + 42)[0]
stray[second:second] = header
struct.pack_into('<I', stray, entry + len(header) + 42, second + len(header))
struct.pack_into('<I', stray, len(stray) - 6, struct.unpack_from('<I', stray, len(stray) - 6)[0] + len(header))
open('STRAY.ZIP', 'wb').write(stray)
open('SIZE.ZIP', 'wb').write(size_claimed(known, 1234))
open('NAMES.LZH', 'wb').write(lzh([(b'SUB\\GAME.DAT', known), (b'SUB\xffGAME.DAT', b'other')]))
open('LZ4.LZH', 'wb').write(lzh([(b'GAME.DAT', known)], b'-lz4-'))
open('PM0.LZH', 'wb').write(lzh([(b'GAME.DAT', known)], b'-pm0-'))
def lzh2(members):
    out=b''
    for folder, name, data in members:
        exts = b''
        exts_list = [b'\x01' + name]
        if folder is not None: exts_list.append(b'\x02' + folder)
        body_ext = b''
        sizes = [len(e) + 2 for e in exts_list]
        for i, e in enumerate(exts_list):
            nxt = sizes[i+1] if i+1 < len(sizes) else 0
            body_ext += e + struct.pack('<H', nxt)
        total = 26 + len(body_ext)
        h = struct.pack('<H', total) + b'-lh0-' + struct.pack('<IIIBBHB', len(data), len(data), 0x5F000000, 0x20, 2, crc16(data), ord('U')) + struct.pack('<H', sizes[0]) + body_ext
        assert len(h) == total
        out += h + data
    return out + b'\x00'
def lzh3(members):
    out=b''
    for name, data in members:
        e = b'\x01' + name
        ext = e + struct.pack('<I', 0)
        total = 32 + len(ext)
        h = struct.pack('<H', 4) + b'-lh0-' + struct.pack('<IIIBBHB', len(data), len(data), 0x5F000000, 0x20, 3, crc16(data), ord('U')) + struct.pack('<II', total, len(e) + 4) + ext
        assert len(h) == total
        out += h + data
    return out + b'\x00\x00\x00\x00'
open('LEVEL3.LZH','wb').write(lzh3([(b'GAME.DAT', known), (b'GAME.DAT', b'other')]))
open('FOLDER.LZH','wb').write(lzh2([(b'SUB', b'GAME.DAT', known), (b'SUB\xff', b'GAME.DAT', b'other')]))
import tarfile
with tarfile.open('TAR.LZH', 'w', format=tarfile.USTAR_FORMAT) as t:
    for data in (known, b'other'):
        info = tarfile.TarInfo('XX-lh0-.DAT')
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
def zip_methods(members):
    # A ZIP of (name, method, compressed bytes, data) members.
    files, directory = b'', b''
    for name, method, packed, data in members:
        fields = struct.pack('<HHHHIII', 0, method, 0, 0x5A21, zlib.crc32(data), len(packed), len(data))
        directory += (b'PK\x01\x02' + struct.pack('<HH', 20, 20) + fields + struct.pack('<HHHHHII', len(name), 0, 0, 0, 0, 0, len(files)) + name)
        files += b'PK\x03\x04' + struct.pack('<H', 20) + fields + struct.pack('<HH', len(name), 0) + name + packed
    return files + directory + struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, len(members), len(members), len(directory), len(files), 0)
class Bits:
    def __init__(self): self.out, self.acc, self.n = bytearray(), 0, 0
    def put(self, value, n):
        self.acc |= value << self.n
        self.n += n
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8
    def end(self): return bytes(self.out + (bytes([self.acc]) if self.n else b''))
def shrink(data):  # literal 9-bit codes, the table cleared (256, 2) every 200
    b = Bits()
    for i, c in enumerate(data):
        if i and i % 200 == 0:
            b.put(256, 9)
            b.put(2, 9)
        b.put(c, 9)
    return b.end()
def implode(data):  # two trees of 64 six-bit codes; each byte a 1 bit and the byte
    tree, b = bytes([3, 0xF5, 0xF5, 0xF5, 0xF5]), Bits()
    for c in data:
        b.put(1, 1)
        b.put(c, 8)
    return tree + tree + b.end()
def reduce(data):  # no follower sets; DLE (0x90) written as 0x90 0
    b = Bits()
    b.put(0, 6 * 256)
    for c in data:
        b.put(c, 16 if c == 0x90 else 8)
    return b.end()
stored_blocks = zlib.compressobj(0, zlib.DEFLATED, -15)
stored_blocks = stored_blocks.compress(known) + stored_blocks.flush()
open('SHRINK.ZIP', 'wb').write(zip_methods([(b'GAME.DAT', 1, shrink(known), known)]))
open('IMPLODE.ZIP', 'wb').write(zip_methods([(b'GAME.DAT', 6, implode(known), known)]))
open('DEFL64.ZIP', 'wb').write(zip_methods([(b'GAME.DAT', 9, stored_blocks, known)]))
open('REDUCE.ZIP', 'wb').write(zip_methods([(b'OTHER.DAT', 2, reduce(b'other' * 99), b'other' * 99), (b'KNOWN.DAT', 0, known, known)]))
open('OVERIMP.ZIP', 'wb').write(zip_methods([(b'GAME.DAT', 6, implode(known), known), (b'GAME.DAT', 0, b'other', b'other')]))
with zipfile.ZipFile('LZMA.ZIP', 'w', zipfile.ZIP_LZMA) as z:
    z.writestr('GAME.DAT', known)
import lzma
open('XZ.ZIP', 'wb').write(zip_methods([(b'GAME.DAT', 95, lzma.compress(known, lzma.FORMAT_XZ), known)]))
import gzip
zeros = bytes(80 << 20)
open('ZEROS.GZ', 'wb').write(gzip.compress(zeros, 1))
open('ZEROS.XZ', 'wb').write(lzma.compress(zeros, preset=0))
with zipfile.ZipFile('ABS.ZIP', 'w') as z:
    z.writestr(zipfile.ZipInfo('/GAME.DAT', (2020, 1, 1, 0, 0, 0)), known)
open('ABSIMP.ZIP', 'wb').write(zip_methods([(b'/GAME.DAT', 6, implode(known), known)]))
)");
  const auto [zipped, zip_output] = in_craft(
      "zip -q - FIRST.BIN KNOWN.DAT | cat > CRCPIPE.ZIP && zip -q - KNOWN.DAT | cat > PIPE.ZIP && "
      "(printf MZ; head -c 998 /dev/zero) | cat - PIPE.ZIP > STUB.EXE && "
      "head -c $(($(stat -c %s PIPE.ZIP) - 60)) PIPE.ZIP > CUT.ZIP && "
      "7z a -bd -y KNOWN.7Z KNOWN.DAT >/dev/null && tar czf KNOWN.TGZ KNOWN.DAT && "
      "zip -q -Z bzip2 BZIP2.ZIP KNOWN.DAT && arj a -y KNOWN.ARJ KNOWN.DAT >/dev/null && "
      "zip -q INARJ.ZIP KNOWN.ARJ");
  ASSERT_EQ(zipped, 0) << zip_output;
  // The bzip2 member's compressed size claimed 100 bytes past its stream's end.
  craft(R"(past = bytearray(open('BZIP2.ZIP', 'rb').read())
size = struct.unpack_from('<I', past, 18)[0] + 100
struct.pack_into('<I', past, 18, size)
struct.pack_into('<I', past, past.rfind(b'PK\x01\x02') + 20, size)
open('BZPAST.ZIP', 'wb').write(past)
)");
  struct Case {
    const char* upload;
    const char* check;   // the extractor that accepts it
    const char* unpack;  // "" or " -U"
    int errorlevel;
    const char* said;        // on standard error, for 116
    bool known_too = false;  // for 116: the known file is looked up all the same
  };
  const Case cases[] = {
      {"CRCPIPE.ZIP", "unzip -t", "", 1, ""},  // a CRC in a data descriptor reads "PK\1\2"
      {"INJECT.ZIP", "unzip -t", "", 1, ""},   // "PK\1\2" bytes between members
      {"BACKSL.ZIP", "unzip -t", "", 1, ""},   // "KNOWN.DAT\"
      {"BACKSL.ZIP", "unzip -t", " -U", 1, ""},
      {"STUB.EXE", "unzip -t", "", 1, ""},  // a 1,000-byte stub in front, offsets as written
      {"SAME.ZIP", "unzip -t", " -U", 1, ""},
      {"SAME.ZIP", "unzip -t", "", 1, ""},
      {"LOCAL.ZIP", "lsar -t", "", 1, ""},  // local header's CRC and name differ
      {"SAME.LZH", "lsar -t", "", 1, ""},   // unar unpacks each GAME.DAT again alone
      {"DOTS.LZH", "lsar -t", "", 1, ""},
      {"NUL.LZH", "lsar -t", "", 1, ""},
      {"CUT.ZIP", nullptr, "", 116, "Defective archive 'C:\\UP\\CUT.ZIP'"},  // end records cut off
      {"CUT.ZIP", nullptr, " -U", 116, "Can't unpack 'C:\\UP\\CUT.ZIP'"},
      // Every entry as the bytes it holds, whatever an extractor names it or
      // its headers claim: a device name and a name that recurs, in a ZIP
      // and in the same ZIP inside an LZH; a stray header, said; a header's
      // size; LZH names an extractor splits otherwise; a tar with "-lh" at
      // offset 2; methods and formats no archiver is configured for.
      {"DEVICE.ZIP", "unzip -t", "", 1, ""},
      {"DEVICE.ZIP", "unzip -t", " -U", 1, ""},  // what unzip wrote over is read in process
      {"INLZH.LZH", "lsar -t", "", 1, ""},
      {"STRAY.ZIP", "unzip -t", "", 116, "Defective archive 'C:\\UP\\STRAY.ZIP'", true},
      {"STRAY.ZIP", "unzip -t", " -U", 116, "Defective archive 'C:\\UP\\STRAY.ZIP'", true},
      {"SIZE.ZIP", "unzip -t", "", 1, ""},
      {"NAMES.LZH", "lsar -t", "", 116, "Defective archive 'C:\\UP\\NAMES.LZH'", true},
      {"TAR.LZH", "7z t", "", 1, ""},
      {"LZ4.LZH", "lsar -t", "", 1, ""},
      {"KNOWN.7Z", "7z t", "", 1, ""},
      {"KNOWN.TGZ", "7z t", "", 1, ""},
      // ZIP methods no reader here decodes go through the ZIP's archiver;
      // bzip2 is read in process. What did not come out of the archiver
      // (a method unzip lacks, a member written over) and a nested archive
      // of a format nothing configured reads are not checked.
      {"SHRINK.ZIP", "unzip -t", "", 1, ""},
      {"IMPLODE.ZIP", "unzip -t", "", 1, ""},
      {"DEFL64.ZIP", "unzip -t", "", 1, ""},
      {"BZIP2.ZIP", "unzip -t", "", 1, ""},
      {"IMPLODE.ZIP", "unzip -t", " -U", 1, ""},
      // LZMA and XZ are read in process too; a compressed size claimed
      // past the stream's end is a claim.
      {"LZMA.ZIP", "7z t", "", 1, ""},
      {"XZ.ZIP", "7z t", "", 1, ""},
      // unzip skips them (errorlevel 81): read whole in process, they count.
      {"LZMA.ZIP", "7z t", " -U", 1, ""},
      {"XZ.ZIP", "7z t", " -U", 1, ""},
      // Zeros a tar reader takes for an empty archive: one member, past the budget.
      {"ZEROS.GZ", "7z t", "", 116, "'C:\\UP\\ZEROS.GZ' stopped at its budget: more than"},
      {"ZEROS.XZ", "7z t", "", 116, "'C:\\UP\\ZEROS.XZ' stopped at its budget: more than"},
      {"BZPAST.ZIP", "unzip -t", "", 1, ""},
      // unzip warns (errorlevel 1) that it stripped an absolute path: the
      // members were processed.
      {"ABS.ZIP", "unzip -t", " -U", 1, ""},
      {"ABSIMP.ZIP", "unzip -t", "", 1, ""},
      // No extractor here unreduces.
      {"REDUCE.ZIP", nullptr, "", 116, "'OTHER.DAT' in 'C:\\UP\\REDUCE.ZIP' not checked (method)",
       true},
      {"OVERIMP.ZIP", "unzip -t", "", 116,
       "'GAME.DAT' in 'C:\\UP\\OVERIMP.ZIP' not checked (method)"},
      {"INARJ.ZIP", "unzip -t", "", 116, "'KNOWN.ARJ' in 'C:\\UP\\INARJ.ZIP' not checked (format)"},
      // A method lhasa and unar read; a format no archiver is configured for.
      {"PM0.LZH", "lsar -t", "", 1, ""},
      // Headers libarchive does not take: level 3, a level 2 folder
      // without its trailing 0xFF; unar writes the second over the first.
      {"LEVEL3.LZH", "lsar -t", "", 1, ""},
      {"LEVEL3.LZH", "lsar -t", " -U", 1, ""},
      {"FOLDER.LZH", "lsar -t", "", 1, ""},
      {"FOLDER.LZH", "lsar -t", " -U", 1, ""},
      {"KNOWN.ARJ", "7z t", "", 1, ""},  // read in process: no archiver is needed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.upload) + c.unpack);
    if (c.check) {
      const auto [status, output] = in_craft(std::string(c.check) + " " + c.upload);
      const char* ok = *c.check == 'u'   ? "No errors detected"
                       : *c.check == '7' ? "Everything is Ok"
                                         : "OK.";
      EXPECT_NE(output.find(ok), std::string::npos) << output;
    }
    const QatsmRun r = look_up_upload(c.upload, c.unpack);
    EXPECT_EQ(r.errorlevel, c.errorlevel) << r.out << r.err;
    EXPECT_EQ(r.out.find(" 00000000 "), std::string::npos) << r.out;
    if (c.errorlevel == 1 || c.known_too) {
      EXPECT_NE(r.out.find(known_line_), std::string::npos) << r.out;
    }
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(file_names((root_ / "c/QAT/WORK").string()), std::vector<std::string>{});
  }

  // A name holding a line break is one line, its control characters shown.
  std::filesystem::copy_file(root_ / "craft/LINE.ZIP", root_ / "c/UP/LINE.ZIP");
  QatsmRun r = look_up("C:\\UP\\LINE.ZIP");
  EXPECT_EQ(r.errorlevel, 0);
  EXPECT_EQ(r.out, "new 8CDC1683 1 C:\\UP\\LINE.ZIP:X^JKNOWN B34F9D6F 40000 2025-03 FAKE.TXT\n");

  // Nothing looked up is no answer: an archive its archiver cannot unpack,
  // a pattern that matches nothing.
  std::filesystem::copy_file(root_ / "craft/BROKEN.LZH", root_ / "c/UP/BROKEN.LZH");
  r = look_up("C:\\UP\\BROKEN.LZH");
  EXPECT_EQ(r.errorlevel, 116) << r.err;
  EXPECT_NE(r.err.find("'GAME.DAT' in 'C:\\UP\\BROKEN.LZH' not checked (defective)"),
            std::string::npos)
      << r.err;
  r = look_up("C:\\UP\\NONE*.ZIP");
  EXPECT_EQ(r.errorlevel, 117) << r.err;
  EXPECT_EQ(r.out, "");

  // The add records what the lookup finds, and -E tells cron of what it could not.
  std::filesystem::remove(root_ / "c/QAT/DATABASE.DB");
  std::filesystem::remove(root_ / "c/UP/BROKEN.LZH");
  std::filesystem::copy_file(root_ / "craft/CRCPIPE.ZIP", root_ / "c/UP/CRCPIPE.ZIP");
  EXPECT_EQ(run(kConfig + std::string("-AC:\\\\UP\\\\ -E")).errorlevel, 0);
  const std::string database = read_file(root_ / "c/QAT/DATABASE.DB");
  const uint32_t known_crc =
      static_cast<uint32_t>(std::stoul(known_line_.substr(6, 8), nullptr, 16));
  EXPECT_NE(database.find(std::string(reinterpret_cast<const char*>(&known_crc), 4)),
            std::string::npos);
  std::filesystem::copy_file(root_ / "craft/CUT.ZIP", root_ / "c/UP/CUT.ZIP");
  r = run(kConfig + std::string("-AC:\\\\UP\\\\ -E"));
  EXPECT_EQ(r.errorlevel, 116);
  EXPECT_NE(r.err.find("Defective archive 'C:\\UP\\CUT.ZIP'"), std::string::npos) << r.err;
}

// A nested archive of a format no reader here takes is unpacked by its
// configured archiver, within the upload's archiver.
TEST_F(CraftedUploadTest, ANestedArchiveOfAnotherFormatGoesThroughItsArchiver) {
  write_dup_config([](ConfigRecord& c) {
    c.archiver_count = 2;
    std::strcpy(c.archiver_ext[1], "ARJ");
    std::strcpy(c.archiver_unpack[1], "ARJ e -y @ARC@");
    c.archiver_known[0] = c.archiver_known[1] = 1;
  });
  const auto [made, output] =
      in_craft("arj a -y KNOWN.ARJ KNOWN.DAT >/dev/null && zip -q INARJ.ZIP KNOWN.ARJ");
  ASSERT_EQ(made, 0) << output;
  for (const char* unpack : {"", " -U"}) {
    SCOPED_TRACE(unpack);
    const QatsmRun r = look_up_upload("INARJ.ZIP", unpack);
    EXPECT_EQ(r.errorlevel, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(known_line_), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" C:\\UP\\INARJ.ZIP:KNOWN.DAT\n"), std::string::npos) << r.out;
  }
}

// The add reads ZIP and ARJ members from their headers, but never records a
// size they claim that their data cannot hold (a deflated ZIP member, a
// stored ARJ one, whose headers say 1,234 bytes for the known file): the
// member is named, and -E tells cron. A look-up of the ARJ reads its
// member's bytes: the known file, of its true size.
TEST_F(CraftedUploadTest, TheAddRecordsNoSizeItsDataContradict) {
  write_zip_and_arj_config();
  const auto [stored, stored_output] = in_craft("arj a -m0 -y STORED.ARJ KNOWN.DAT");
  ASSERT_EQ(stored, 0) << stored_output;
  craft(R"(
open('SIZE.ZIP', 'wb').write(size_claimed(known, 1234))
arj = bytearray(open('STORED.ARJ', 'rb').read())
header = 4 + struct.unpack_from('<H', arj, 2)[0] + 6  # past the main header
basic = struct.unpack_from('<H', arj, header + 2)[0]
struct.pack_into('<I', arj, header + 20, 1234)
struct.pack_into('<I', arj, header + 4 + basic, zlib.crc32(arj[header + 4:header + 4 + basic]))
open('SIZE.ARJ', 'wb').write(arj)
)");
  const uint32_t known_crc =
      static_cast<uint32_t>(std::stoul(known_line_.substr(6, 8), nullptr, 16));
  const uint32_t claimed_size = 1234;
  std::string claimed_record(reinterpret_cast<const char*>(&known_crc), 4);
  claimed_record.append(reinterpret_cast<const char*>(&claimed_size), 4);
  struct Case {
    const char* upload;
    const char* check;  // the extractor that accepts it
    const char* run;
    const char* said;
    int errorlevel = 116;
  };
  const char* stored_said =
      "'KNOWN.DAT' in 'C:\\UP\\SIZE.ARJ' not checked: its headers claim 1234 bytes for 40000 "
      "bytes of stored data";
  const Case cases[] = {
      {"SIZE.ARJ", "arj t", "-KC:\\\\UP\\\\SIZE.ARJ", "", 1},
      {"SIZE.ZIP", "unzip -t", "-AC:\\\\UP\\\\ -E",
       "'GAME.DAT' in 'C:\\UP\\SIZE.ZIP' not checked: its headers claim 1234 bytes for "},
      {"SIZE.ARJ", "arj t", "-AC:\\\\UP\\\\ -E", stored_said},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.upload) + " " + c.run);
    const auto [status, output] = in_craft(std::string(c.check) + " " + c.upload);
    EXPECT_EQ(status, 0) << output;
    if (c.run[1] == 'A') std::filesystem::remove(root_ / "c/QAT/DATABASE.DB");
    std::filesystem::copy_file(root_ / "craft" / c.upload, root_ / "c/UP" / c.upload);
    const QatsmRun r = run(kConfig + std::string(c.run));
    std::filesystem::remove(root_ / "c/UP" / c.upload);
    EXPECT_EQ(r.errorlevel, c.errorlevel) << r.out << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(" 1234 "), std::string::npos) << r.out;
    if (c.errorlevel == 1) {
      EXPECT_NE(r.out.find(known_line_), std::string::npos) << r.out;
    }
    EXPECT_EQ(read_file(root_ / "c/QAT/DATABASE.DB").find(claimed_record), std::string::npos);
  }
  // What zip and arj make of bytes that do not shrink (deflated a little
  // larger, stored) is recorded as ever.
  const auto [made, made_output] =
      in_craft("zip -q -9 ../c/UP/HONEST.ZIP KNOWN.DAT && arj a -y ../c/UP/HONEST.ARJ KNOWN.DAT");
  ASSERT_EQ(made, 0) << made_output;
  std::filesystem::remove(root_ / "c/QAT/DATABASE.DB");
  const QatsmRun r = run(kConfig + std::string("-AC:\\\\UP\\\\ -E"));
  EXPECT_EQ(r.errorlevel, 0) << r.err;
  std::string known_record(reinterpret_cast<const char*>(&known_crc), 4);
  const uint32_t known_size = 40000;
  known_record.append(reinterpret_cast<const char*>(&known_size), 4);
  const std::string database = read_file(root_ / "c/QAT/DATABASE.DB");
  EXPECT_NE(database.find(known_record), database.rfind(known_record));  // one for each
}

// Uploads that extractors take for archives where the first bytes alone do
// not tell: each is checked by a real extractor, and -K finds the known
// file in it (1), or names it as a volume of a split archive and ends with
// 116.
TEST_F(CraftedUploadTest, UploadsAreTakenAsExtractorsTakeThem) {
  write_zip_and_arj_config();
  craft(R"(
def zipped(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w') as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue()
plain = zipped([('KNOWN.DAT', known)])
version0 = bytearray(plain)
version0[4:6] = b'\0\0'
open('VERSION0.ZIP', 'wb').write(version0)
open('JUNK.ZIP', 'wb').write(b'J' + plain)
open('BIGSTUB.EXE', 'wb').write(b'MZ' + bytes(69998) + plain)
open('IMAGE.GIF', 'wb').write(b'GIF89a' + bytes(100) + plain)
# The plain end record points to a directory of a harmless member that lies
# before the known member, the ZIP64 records to the directory of the known one.
directory_at = struct.unpack('<I', plain[-6:-2])[0]
decoy = zipped([('README.TXT', b'harmless\n')])
decoy_at = struct.unpack('<I', decoy[-6:-2])[0]
out = decoy[:-22]
known_at = len(out)
out += plain[:directory_at]
real_directory = bytearray(plain[directory_at:-22])
struct.pack_into('<I', real_directory, 42, known_at)
real_directory_at = len(out)
out += real_directory
zip64_at = len(out)
out += b'PK\x06\x06' + struct.pack('<QHHIIQQQQ', 44, 45, 45, 0, 0, 1, 1, len(real_directory), real_directory_at)
out += b'PK\x06\x07' + struct.pack('<IQI', 0, zip64_at, 1)
out += b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, 1, 1, len(decoy) - 22 - decoy_at, decoy_at, 0)
open('DECOY64.ZIP', 'wb').write(out)
open('JUNK.LZH', 'wb').write(b'J' * 100 + lzh([(b'GAME.DAT', known)]))
open('SFXLZH.EXE', 'wb').write(b'MZ' + bytes(30) + b"LHa's SFX" + bytes(2000) + lzh([(b'GAME.DAT', known)]))
)");
  const auto [made, made_output] = in_craft(
      "arj a -y PLAIN.ARJ KNOWN.DAT >/dev/null && arj a -y -v20K VOL.ARJ KNOWN.DAT >/dev/null && "
      "head -c 60000 /dev/urandom | base64 >OTHER.BIN && head -c 60000 /dev/urandom >THIRD.BIN && "
      "zip -q -s 64k SPLIT.ZIP KNOWN.DAT OTHER.BIN THIRD.BIN && "
      "python3 -c \""
      "import struct, zlib\n"
      "arj = open('PLAIN.ARJ', 'rb').read()\n"
      "main_end = 8 + struct.unpack('<H', arj[2:4])[0]\n"
      "open('SFX.EXE', 'wb').write(b'MZ' + bytes(200) + b'aRJsfX' + bytes(3000) + arj)\n"
      "first = bytes([30, 11, 1, 0, 0, 0, 0, 0]) + struct.pack('<HHIII', 0x6000, 0x1E6F, 7, 7, "
      "0x12345678) + bytes(6)\n"
      "basic = first + b'FAKE.DAT' + bytes(2)\n"
      "fake = b'\\x60\\xEA' + struct.pack('<H', len(basic)) + basic + struct.pack('<I', "
      "zlib.crc32(basic)) + bytes(2) + b'1234567'\n"
      "extended = struct.pack('<H', len(fake)) + fake + struct.pack('<I', zlib.crc32(fake))\n"
      "open('EXTENDED.ARJ', 'wb').write(arj[:main_end] + extended + arj[main_end:])\n"
      "open('JUNK.ARJ', 'wb').write(b'J' * 100 + arj)\n"
      "open('STUB.EXE', 'wb').write(b'MZ' + bytes(1998) + arj)\n"
      "\" && mkdir -p d1 d2 && cp KNOWN.DAT d1/GAME.DAT && printf other >d2/GAME.DAT && "
      "printf x >NUL.TXT && arj a -y -m0 -e DEVICE.ARJ NUL.TXT d1/GAME.DAT d2/GAME.DAT >/dev/null");
  ASSERT_EQ(made, 0) << made_output;
  struct Case {
    const char* upload;
    const char* check;  // the extractor that accepts it, and what it says then
    const char* ok;
    int errorlevel;
    const char* unpack = "";  // or " -U"
  };
  const Case cases[] = {
      {"VERSION0.ZIP", "7z t VERSION0.ZIP", "Everything is Ok", 1},  // version needed 0
      {"JUNK.ZIP", "unzip -t JUNK.ZIP", "No errors detected", 1},
      {"BIGSTUB.EXE", "unzip -t BIGSTUB.EXE", "No errors detected", 1},   // past the scan
      {"JUNK.ZIP", "unzip -t JUNK.ZIP", "No errors detected", 1, " -U"},  // unzip warns (1)
      {"BIGSTUB.EXE", "unzip -t BIGSTUB.EXE", "No errors detected", 1, " -U"},
      {"IMAGE.GIF", "unzip -t IMAGE.GIF", "No errors detected", 1},
      {"DECOY64.ZIP", "lsar -t DECOY64.ZIP", "1 passed, 0 failed", 1},
      {"SFX.EXE", "arj t SFX.EXE", "OK", 1},
      {"EXTENDED.ARJ", "arj t EXTENDED.ARJ", "OK", 1},  // a fake file header inside
      {"VOL.ARJ", "arj t -v -y VOL.ARJ", "OK", 116},
      {"VOL.A01", "arj t -v -y VOL.ARJ", "OK", 116},
      {"VOL.ARJ", "arj t -v -y VOL.ARJ", "OK", 116, " -U"},  // arj unpacks a part, says 0
      {"VOL.A01", "arj t -v -y VOL.ARJ", "OK", 116, " -U"},
      {"SPLIT.z01", "zip -q -s 0 SPLIT.ZIP --out WHOLE.ZIP && unzip -t WHOLE.ZIP",
       "No errors detected", 116},
      {"SPLIT.z02", "unzip -t WHOLE.ZIP", "No errors detected", 116},  // no header in it
      {"SPLIT.ZIP", "unzip -t WHOLE.ZIP", "No errors detected", 116},
      // An ARJ behind junk or a stub without the self-extractor's mark, an
      // LZH behind junk or in a self-extractor: found where the extractors
      // find them.
      {"JUNK.ARJ", "arj t JUNK.ARJ", "OK", 1},
      {"STUB.EXE", "arj t STUB.EXE", "OK", 1},
      {"JUNK.LZH", "lhasa t JUNK.LZH", "Tested", 1},
      {"SFXLZH.EXE", "7z t SFXLZH.EXE", "Everything is Ok", 1},
      // arj writes the second GAME.DAT over the first: read again in process.
      {"DEVICE.ARJ", "arj t DEVICE.ARJ", "OK", 1, " -U"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.upload) + c.unpack);
    const auto [status, output] = in_craft(c.check);
    EXPECT_NE(output.find(c.ok), std::string::npos) << output;
    const QatsmRun r = look_up_upload(c.upload, c.unpack);
    EXPECT_EQ(r.errorlevel, c.errorlevel) << r.out << r.err;
    EXPECT_EQ(r.out.find("12345678"), std::string::npos) << r.out;
    if (c.errorlevel == 1) {
      EXPECT_NE(r.out.find(known_line_), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.err.find("is one volume of a split archive"), std::string::npos) << r.err;
    }
  }
}

// Packed ARJ members (methods 1 to 4) are read as the bytes they decode
// to: a known member behind a device name, written over by another of its
// name, is found with and without -U, and with no archiver configured for
// ARJ; so is an ARJ further into a file than the first read.
TEST_F(CraftedUploadTest, PackedArjMembersAreLookedUpByTheirBytes) {
  std::string text;
  for (int line = 0; text.size() < 60000; ++line) {
    text += "line " + std::to_string(line * 7919 % 1000) + " of the known text\r\n";
  }
  write_file(root_ / "craft/TEXT.DAT", text);
  write_file(root_ / "c/FILES/TEXT.DAT", text);
  ASSERT_EQ(run(kConfig + std::string("-AC:\\\\FILES\\\\TEXT.DAT -E")).errorlevel, 0);
  ASSERT_EQ(run(kConfig + std::string("-S -E")).errorlevel, 0);
  const std::string known = "known " + crc_text(text) + " " + std::to_string(text.size()) + " ";
  const auto [made, made_output] = in_craft(
      "mkdir -p d1 d2 && cp TEXT.DAT d1/GAME.DAT && printf other >d2/GAME.DAT && "
      "printf x >NUL.TXT && for m in 1 2 3 4; do "
      "arj a -y -m$m -e DEV$m.ARJ NUL.TXT d1/GAME.DAT d2/GAME.DAT >/dev/null || exit 1; done && "
      "head -c 300000 /dev/zero | tr '\\0' J | cat - DEV1.ARJ >FAR.EXE");
  ASSERT_EQ(made, 0) << made_output;
  struct Case {
    const char* upload;
    const char* unpack;
    bool arj_configured;
  };
  const Case cases[] = {
      {"DEV1.ARJ", "", false}, {"DEV4.ARJ", "", false}, {"FAR.EXE", "", false},
      {"DEV1.ARJ", "", true},  {"DEV2.ARJ", "", true},  {"DEV3.ARJ", "", true},
      {"DEV4.ARJ", "", true},  {"DEV1.ARJ", " -U", true}, {"DEV4.ARJ", " -U", true},
      {"FAR.EXE", "", true},   {"FAR.EXE", " -U", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.upload) + c.unpack + (c.arj_configured ? " arj" : ""));
    if (c.arj_configured) write_zip_and_arj_config();
    const auto [tested, said] = in_craft(std::string("arj t ") + c.upload);
    EXPECT_EQ(tested, 0) << said;
    const QatsmRun r = look_up_upload(c.upload, c.unpack);
    EXPECT_EQ(r.errorlevel, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(known), std::string::npos) << r.out;
    EXPECT_EQ(file_names((root_ / "c/QAT/WORK").string()), std::vector<std::string>{});
  }
}

// An ARC whose members are all stored is read in process: a known member
// behind a device name, written over by another of its name, is found with
// no archiver for ARC, and after unar with -U; one whose bytes do not give
// its header's CRC-16 is not checked. An ARC holding another method goes
// through its archiver as before, or is named where none is configured.
TEST_F(CraftedUploadTest, StoredArcMembersAreReadInProcess) {
  craft(R"(
def arc(members):
    out = b''
    for name, data, method in members:
        packed = data if method == 2 else data.replace(b'\x90', b'\x90\x00')  # 3: runs, none here
        crc = crc16(data) ^ (1 if name == b'BAD.DAT' else 0)
        out += (b'\x1a' + bytes([method]) + name.ljust(13, b'\0') +
                struct.pack('<IHHHI', len(packed), 0x5A21, 0, crc, len(data)) + packed)
    return out + b'\x1a\x00'
open('SAME.ARC', 'wb').write(arc([(b'NUL.TXT', b'x', 2), (b'GAME.DAT', known, 2), (b'GAME.DAT', b'other', 2)]))
open('MIXED.ARC', 'wb').write(arc([(b'GAME.DAT', known, 2), (b'OTHER.DAT', b'other\x90' * 50, 3)]))
open('DAMAGED.ARC', 'wb').write(arc([(b'BAD.DAT', known, 2)]))
)");
  struct Case {
    const char* upload;
    const char* unpack;
    bool arc_configured;
    int errorlevel;
    const char* said;
  };
  const Case cases[] = {
      {"SAME.ARC", "", false, 1, ""},
      {"MIXED.ARC", "", false, 116, "'C:\\UP\\MIXED.ARC' is an archive no reader here takes (ARC)"},
      {"DAMAGED.ARC", "", false, 116, "'BAD.DAT' in 'C:\\UP\\DAMAGED.ARC' not checked (defective)"},
      {"SAME.ARC", "", true, 1, ""},
      {"SAME.ARC", " -U", true, 1, ""},
      {"MIXED.ARC", "", true, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.upload) + c.unpack + (c.arc_configured ? " arc" : ""));
    if (c.arc_configured) {
      write_dup_config([](ConfigRecord& config) {
        config.archiver_count = 2;
        std::strcpy(config.archiver_ext[1], "ARC");
        std::strcpy(config.archiver_unpack[1], "UNAR -q -f -D @ARC@");
        config.archiver_known[0] = config.archiver_known[1] = 1;
      });
    }
    if (c.errorlevel == 1) {
      const auto [tested, said] = in_craft(std::string("lsar -t ") + c.upload);
      EXPECT_NE(said.find("OK."), std::string::npos) << said;
    }
    const QatsmRun r = look_up_upload(c.upload, c.unpack);
    EXPECT_EQ(r.errorlevel, c.errorlevel) << r.out << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    if (c.errorlevel == 1) {
      EXPECT_NE(r.out.find(known_line_), std::string::npos) << r.out;
    }
    EXPECT_EQ(file_names((root_ / "c/QAT/WORK").string()), std::vector<std::string>{});
  }
}

// -K answers for every file it was given: a description member is looked
// up, a ZIP whose DOS-made name unzip converts to another member's is
// looked up whole, and an archive nested past the budget gets a line that
// says so and fails the run.
TEST_F(CraftedUploadTest, DescriptionsConvertedNamesAndDeepNestingAreAnswered) {
  craft(R"(
with zipfile.ZipFile('DIZ.ZIP', 'w') as z:
    z.writestr('FILE_ID.DIZ', known)
with zipfile.ZipFile('NAMES.ZIP', 'w') as z:
    unix = zipfile.ZipInfo('\u0398.DAT')
    unix.create_system = 3
    z.writestr(unix, known)
    dos = zipfile.ZipInfo('\u00e9.DAT')
    dos.create_system = 0
    z.writestr(dos, b'other bytes')
inner = io.BytesIO()
with zipfile.ZipFile(inner, 'w') as z:
    z.writestr('KNOWN.DAT', known)
mid = io.BytesIO()
with zipfile.ZipFile(mid, 'w') as z:
    z.writestr('INNER.ZIP', inner.getvalue())
with zipfile.ZipFile('NEST.ZIP', 'w') as z:
    z.writestr('MID.ZIP', mid.getvalue())
)");
  struct Case {
    const char* upload;
    const char* unpack;
    int errorlevel;
    const char* line;  // on standard output
    const char* said = "";  // on standard error
  };
  const Case cases[] = {
      {"DIZ.ZIP", "", 1, "C:\\UP\\DIZ.ZIP:FILE_ID.DIZ\n"},
      {"NAMES.ZIP", " -U", 1, ""},
      {"NEST.ZIP", " -U", 116, "unchecked too-deep C:\\UP\\NEST.ZIP:INNER.ZIP\n",
       "'INNER.ZIP' in 'C:\\UP\\NEST.ZIP' nested 2 deep"},
      {"NEST.ZIP", "", 116, "unchecked too-deep C:\\UP\\NEST.ZIP:INNER.ZIP\n",
       "'INNER.ZIP' in 'C:\\UP\\NEST.ZIP' not checked (too-deep): nested 2 deep "
       "(QAT_UPLOAD_DEPTH)"},
  };
  env_ = "QAT_UPLOAD_DEPTH=2 ";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.upload) + c.unpack);
    const auto [status, output] = in_craft(std::string("unzip -t ") + c.upload);
    EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
    std::filesystem::copy_file(root_ / "craft" / c.upload, root_ / "c/UP" / c.upload);
    const QatsmRun r = look_up("C:\\UP\\" + std::string(c.upload), c.unpack);
    std::filesystem::remove(root_ / "c/UP" / c.upload);
    EXPECT_EQ(r.errorlevel, c.errorlevel) << r.out << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // The member nested too deep is named once, by the unpack or the read in process.
    const size_t named = r.err.find("'INNER.ZIP' in");
    EXPECT_EQ(r.err.find("'INNER.ZIP' in", named + 1), std::string::npos) << r.err;
    if (c.errorlevel == 1) {
      EXPECT_NE(r.out.find(known_line_), std::string::npos) << r.out;
    }
    EXPECT_EQ(file_names((root_ / "c/QAT/WORK").string()), std::vector<std::string>{});
  }
}

// A SIGKILL of qatsm leaves no archiver running.
TEST_F(CraftedUploadTest, KilledRunLeavesNoArchiver) {
  // The archiver may write only in its work space: its process id goes there.
  use_script_archiver("echo $$ >hang.pid\nexec sleep 300");
  const pid_t qatsm = start_look_up();
  const pid_t archiver = pid_written_to("hang.pid");
  kill(qatsm, SIGKILL);
  ASSERT_GT(archiver, 0);
  EXPECT_TRUE(wait_until([&] { return process_ended(archiver); }));
  if (!process_ended(archiver)) kill(archiver, SIGKILL);
}

// A helper an archiver starts and leaves running (here one that spins) is
// killed with the archiver's process group once the archiver ends.
TEST_F(CraftedUploadTest, HelperLeftByAnArchiverEndsWithIt) {
  // The archiver ends once the test has read the helper's process id.
  const std::filesystem::path go = root_ / "go";
  use_script_archiver("sh -c 'while :; do :; done' &\necho $! >helper.pid\nwhile [ ! -e " +
                      shell_quoted(go.string()) + " ]; do sleep 0.05; done");
  const pid_t qatsm = start_look_up();
  const pid_t helper = pid_written_to("helper.pid");
  write_file(go, "");  // the archiver ends, whatever the test found
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(wait_until([&] { return process_ended(qatsm); }));
  EXPECT_TRUE(wait_until([&] { return process_ended(helper); }));
  if (!process_ended(helper)) kill(helper, SIGKILL);
}

// Two look-ups of one upload at once, as two cron jobs run them: the second
// waits for the work space the first unpacks in and takes its turn, and both
// answer as a run alone does; a stop ends the wait at once.
TEST_F(CraftedUploadTest, TwoRunsAtOnceTakeTurnsInTheWorkSpace) {
  const std::filesystem::path go = root_ / "go";
  use_script_archiver("echo $$ >began.pid\nwhile [ ! -e " + shell_quoted(go.string()) +
                      " ]; do sleep 0.05; done\nprintf a >A.TXT");
  // A run that waits for the work space holds the lock of the folder work
  // spaces are made in.
  const auto one_waits = [this] {
    const int fd = open((root_ / "c/QAT/WORK").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) close(fd);
    return held;
  };
  struct Run {
    std::filesystem::path out, err, rc, pid;
  };
  const auto start = [this](const std::string& name) {
    const Run r{root_ / (name + ".out"), root_ / (name + ".err"), root_ / (name + ".rc"),
                root_ / (name + ".pid")};
    for (const auto& file : {r.out, r.err, r.rc, r.pid}) std::filesystem::remove(file);
    const std::string qatsm =
        "sh -c " + shell_quoted(command(kConfig + std::string("-KC:\\\\UP\\\\A.LZH -U"))) +
        " </dev/null >" + shell_quoted(r.out.string()) + " 2>" + shell_quoted(r.err.string());
    const std::string line = "(" + qatsm + " & echo $! >" + shell_quoted(r.pid.string()) +
                             "; wait $!; echo $? >" + shell_quoted(r.rc.string()) +
                             ") </dev/null >/dev/null 2>&1 &";
    EXPECT_EQ(std::system(line.c_str()), 0);
    return r;
  };
  const auto ended = [](const Run& r) {
    EXPECT_TRUE(wait_until([&] { return read_file(r.rc).ends_with("\n"); }));
    return std::atoi(read_file(r.rc).c_str());
  };

  const Run first = start("first");
  ASSERT_GT(pid_written_to("began.pid"), 0);
  const Run second = start("second");
  ASSERT_TRUE(wait_until(one_waits));
  write_file(go, "");
  for (const Run& r : {first, second}) {
    EXPECT_EQ(ended(r), 0) << read_file(r.err);
    EXPECT_EQ(read_file(r.err).find("Can't"), std::string::npos) << read_file(r.err);
    EXPECT_TRUE(read_file(r.out).starts_with("new E8B7BE43 1 C:\\UP\\A.LZH:A.TXT\n"))
        << read_file(r.out);
  }

  std::filesystem::remove(go);
  const Run unpacking = start("unpacking");
  ASSERT_GT(pid_written_to("began.pid"), 0);
  const Run waiting = start("waiting");
  ASSERT_TRUE(wait_until(one_waits));
  ASSERT_TRUE(wait_until([&] { return read_file(waiting.pid).ends_with("\n"); }));
  kill(std::atoi(read_file(waiting.pid).c_str()), SIGTERM);
  EXPECT_EQ(ended(waiting), 143);
  write_file(go, "");
  EXPECT_EQ(ended(unpacking), 0) << read_file(unpacking.err);
  EXPECT_EQ(file_names((root_ / "c/QAT/WORK").string()), std::vector<std::string>{});
}

// An upload another program holds denying all: a look-up, which records no
// sharing mode, still reads it (two look-ups of one upload at once both
// answer); an add names it with why.
TEST_F(CraftedUploadTest, AHeldUploadIsLookedUpAndNamedWithWhy) {
  std::filesystem::copy_file(root_ / "craft/KNOWN.DAT", root_ / "c/UP/KNOWN.DAT");
  const std::unique_ptr<File> held =
      fs().open_host((root_ / "c/UP/KNOWN.DAT").string(), "rb", Share::deny_all);
  ASSERT_NE(held, nullptr);
  const QatsmRun look = look_up("C:\\UP\\KNOWN.DAT");
  EXPECT_EQ(look.errorlevel, 1) << look.err;
  EXPECT_NE(look.out.find(known_line_), std::string::npos) << look.out;
  const QatsmRun add = run(kConfig + std::string("-AC:\\\\UP\\\\ -E"));
  EXPECT_EQ(add.errorlevel, 116);
  EXPECT_NE(add.err.find("Can't read 'C:\\UP\\KNOWN.DAT' (held by another program)"),
            std::string::npos)
      << add.err;
}

// -D finds the known file under another name in a hand-made LZH upload,
// unpacked by unar, and twice under one name in a ZIP.
TEST_F(CraftedUploadTest, MinusDFindsMembersOfAnLzhUpload) {
  craft(R"(open('../c/UP/K.LZH', 'wb').write(lzh([(b'OTHER.BIN', known), (b'ALONE.TXT', b'alone')]))
with zipfile.ZipFile('../c/UP/TWIN.ZIP', 'w') as z:
    z.writestr('KNOWN.DAT', known)
    z.writestr('KNOWN.DAT', known)
)");
  std::filesystem::copy_file(root_ / "craft/KNOWN.DAT", root_ / "c/UP/KNOWN.DAT");
  const std::string same = "same " + crc_text(read_file(root_ / "craft/KNOWN.DAT")) + " 40000 ";
  const QatsmRun r = run(kConfig + std::string("-DC:\\\\UP\\\\"));
  EXPECT_EQ(r.errorlevel, 1) << r.err;
  EXPECT_EQ(r.out, same + "C:\\UP\\K.LZH:OTHER.BIN\n" + same + "C:\\UP\\KNOWN.DAT\n" + same +
                       "C:\\UP\\TWIN.ZIP:KNOWN.DAT\n" + same + "C:\\UP\\TWIN.ZIP:KNOWN.DAT\n" +
                       "keep C:\\UP\\KNOWN.DAT\n"
                       "pair 1/2 2/2 C:\\UP\\K.LZH\tC:\\UP\\TWIN.ZIP\n"
                       "covered 2 C:\\UP\\TWIN.ZIP\n"
                       "total 5 places, 1 fingerprints in more than one place, 120000 bytes in "
                       "duplicates, 1 compared\n");
  EXPECT_EQ(file_names((root_ / "c/QAT/WORK").string()), std::vector<std::string>{});
}

// Entries an archive unpacks with mode 000 are read all the same by a run
// as the board's user (here nobody, when the test runs as root).
TEST_F(CraftedUploadTest, UnpackedEntriesOfAnyModeAreRead) {
  craft(R"(
def entry(name, mode, data):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    return info, data
with zipfile.ZipFile('MODES.ZIP', 'w') as z:
    z.writestr(*entry('SECRET/', 0o040000, b''))
    z.writestr(*entry('SECRET/KNOWN.DAT', 0o100000, known))
    z.writestr(*entry('LOCKED.DAT', 0o100000, known[::-1]))
)");
  std::filesystem::copy_file(root_ / "craft/MODES.ZIP", root_ / "c/UP/MODES.ZIP");
  if (geteuid() == 0) {
    ASSERT_EQ(std::system(("chown -R 65534:65534 " + shell_quoted(root_.string())).c_str()), 0);
    launcher_ = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const QatsmRun r = look_up("C:\\UP\\MODES.ZIP", " -U");
  EXPECT_EQ(r.errorlevel, 1) << r.err;
  EXPECT_NE(r.out.find(known_line_), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(":LOCKED.DAT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" 00000000 "), std::string::npos) << r.out;
  EXPECT_EQ(file_names((root_ / "c/QAT/WORK").string()), std::vector<std::string>{});
}

// An upload that leaves a work tree deeper than any path (unzip makes what
// it can of 40 folders of 120 characters) stops no later run: the tree goes.
TEST_F(CraftedUploadTest, DeepWorkTreesNeverBlockLaterRuns) {
  craft(R"(
deep = '/'.join(['d' * 120] * 40) + '/KNOWN.DAT'
with zipfile.ZipFile('DEEP.ZIP', 'w') as z:
    z.writestr(deep, known)
with zipfile.ZipFile('PLAIN.ZIP', 'w') as z:
    z.writestr('KNOWN.DAT', known)
)");
  std::filesystem::copy_file(root_ / "craft/DEEP.ZIP", root_ / "c/UP/DEEP.ZIP");
  // unzip warns (1) that it could not write the member so deep: it is
  // taken from its bytes read in process.
  QatsmRun r = look_up("C:\\UP\\DEEP.ZIP", " -U");
  EXPECT_EQ(r.errorlevel, 1) << r.err;
  EXPECT_NE(r.out.find(known_line_), std::string::npos) << r.out;
  EXPECT_EQ(file_names((root_ / "c/QAT/WORK").string()), std::vector<std::string>{});

  // A tree left behind, by a run killed for instance, goes too.
  const std::filesystem::path work = root_ / "c/QAT/WORK/$QATADD.WRK";
  std::filesystem::create_directory(work);
  int dir = open(work.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < 40 && dir >= 0; ++level) {
    mkdirat(dir, std::string(120, 'd').c_str(), 0700);
    const int down = openat(dir, std::string(120, 'd').c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = down;
  }
  ASSERT_GE(dir, 0);
  close(dir);
  std::filesystem::remove(root_ / "c/UP/DEEP.ZIP");
  std::filesystem::copy_file(root_ / "craft/PLAIN.ZIP", root_ / "c/UP/PLAIN.ZIP");
  for (const char* operation : {"-K", "-A"}) {
    SCOPED_TRACE(operation);
    r = run(kConfig + std::string(operation) + "C:\\\\UP\\\\PLAIN.ZIP -U" +
            (operation[1] == 'A' ? " -E" : ""));
    EXPECT_EQ(r.errorlevel, operation[1] == 'K' ? 1 : 0) << r.err;
    EXPECT_EQ(r.err.find("Can't create work space"), std::string::npos) << r.err;
  }
}

// What a lookup answers does not depend on the threads or the open-file
// limit: many threads under a low limit give what one thread gives.
TEST_F(CraftedUploadTest, ThreadsAndTheOpenFileLimitChangeNothing) {
  craft(R"(
for i in range(400):
    with zipfile.ZipFile('../c/UP/U%03d.ZIP' % i, 'w') as z:
        z.writestr('M%03d.TXT' % i, b'member %d\n' % i)
)");
  env_ = "QAT_THREADS=1 ";
  const QatsmRun one = look_up("C:\\UP\\");
  EXPECT_EQ(one.errorlevel, 0) << one.err;
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 400);
  env_ = "QAT_THREADS=80 ";
  setup_ = "ulimit -n 128 && ";
  const QatsmRun many = look_up("C:\\UP\\");
  EXPECT_EQ(many.errorlevel, 0) << many.err;
  EXPECT_EQ(many.out, one.out);
}

// Threads the system refuses (here stacks of 1 GiB under a 600 MB limit)
// end nothing: the add goes on with the one it has and says so.
TEST_F(QatsmProgramTest, RefusedThreadsLeaveTheWalkToThoseItHas) {
#if defined(__SANITIZE_ADDRESS__) || QAT_HAS_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer reserves more address space than any limit allows";
#endif
  write_dup_config();
  std::filesystem::create_directories(root_ / "c/UP");
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) write_file(root_ / "c/UP" / name, name);
  env_ = "QAT_THREADS=4 ";
  setup_ = "ulimit -s 1048576 && ulimit -v 600000 && ";
  const QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG -AC:\\\\UP\\\\ -T0 -E");
  EXPECT_EQ(r.errorlevel, 0) << r.err;
  EXPECT_NE(r.err.find("QATSM WARNING: The system refused more threads (Resource temporarily "
                       "unavailable): going on with 1\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::filesystem::file_size(root_ / "c/QAT/DATABASE.DB"), 4u + 3 * 10u);
  EXPECT_NE(read_file(root_ / "c/QAT/QAT.LOG").find("   QATSM exited with errorlevel 0\r\n"),
            std::string::npos);
}

// Standard streams closed by the caller (a cron line with "<&- >&- 2>&-"):
// the files the run opens do not take their numbers, so no progress line
// lands in the log or the process data file.
TEST_F(QatsmProgramTest, ClosedStandardStreamsStayClosedToTheRun) {
  write_config("C220");
  const QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG -I -T0 <&- >&- 2>&-");
  EXPECT_EQ(r.errorlevel, 0);
  EXPECT_EQ(std::filesystem::file_size(root_ / "c/QAT/QAT.PDT"), 0u);
  const std::string log = read_file(root_ / "c/QAT/QAT.LOG");
  EXPECT_NE(log.find("   (Non-interactive execution)\r\n"
                     "   Process data file initialization successful\r\n"
                     "   QATSM exited with errorlevel 0\r\n"),
            std::string::npos)
      << log;
}

// A batch run that meets another run on the same site waits for it, up to
// QAT_RUN_WAIT seconds, and then runs or gives up with 111, saying why.
TEST_F(QatsmProgramTest, RunsThatMeetWaitForEachOther) {
  write_config("C220");
  std::filesystem::create_directories(root_ / "c/QAT/WORK");
  auto other = fs().open((root_ / "c/QAT/WORK/$QATSM.LOG").string(), "w+b", Share::deny_all);
  ASSERT_TRUE(other);
  env_ = "QAT_RUN_WAIT=1 ";
  QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG -I -T0");
  EXPECT_EQ(r.errorlevel, 111);
  EXPECT_EQ(r.err,
            "QATSM: Another run works in C:\\QAT\\WORK\\: waiting up to 1 s\n"
            "QATSM ERROR: Gave up after 1 s: another run works in C:\\QAT\\WORK\\\n");
  std::string log = read_file(root_ / "c/QAT/QAT.LOG");
  EXPECT_NE(log.find("   Gave up after 1 s: another run works in C:\\QAT\\WORK\\\r\n"
                     "   QATSM exited with errorlevel 111\r\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/QAT.PDT"));

  // The other run ends once this one says that it waits: this one runs.
  env_ = "";
  std::filesystem::remove(root_ / "err");
  std::thread this_run([&] { r = run("-CC:\\\\QAT\\\\QAT.CFG -I -T0"); });
  EXPECT_TRUE(wait_until([&] {
    return read_file(root_ / "err").find("waiting up to 3600 s") != std::string::npos;
  })) << read_file(root_ / "err");
  other.reset();
  this_run.join();
  EXPECT_EQ(r.errorlevel, 0);
  EXPECT_EQ(r.err, "QATSM: Another run works in C:\\QAT\\WORK\\: waiting up to 3600 s\n");
  EXPECT_TRUE(std::filesystem::exists(root_ / "c/QAT/QAT.PDT"));
  log = read_file(root_ / "c/QAT/QAT.LOG");
  EXPECT_NE(log.find(" s for another run to end\r\n   (Non-interactive execution)\r\n"),
            std::string::npos)
      << log;
}

TEST_F(QatsmProgramTest, InteractiveRunWithoutATerminalEndsAtOnce) {
  const QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG");
  EXPECT_EQ(r.errorlevel, 1);
  EXPECT_NE(r.err.find("needs a terminal"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/QAT.CFG"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/PCBTEST.BAT"));
}

// The tests in a real terminal, a suite of their own (CTest label tmux).
class QatsmTerminalTest : public QatsmProgramTest {
 protected:
  // C:\UP\ holding README.TXT and U.ZIP, whose archiver runs in its window,
  // says "unpacking" and then waits five minutes.
  void set_up_slow_archiver() {
    write_dup_config([](ConfigRecord& c) {
      c.dup_checking = kDupCheckingInternal;
      std::strcpy(c.archiver_unpack[0], "SLOWARC @ARC@");
      c.archiver_window[0] = 1;
    });
    std::filesystem::create_directories(root_ / "bin");
    write_file(root_ / "bin/slowarc", "#!/bin/sh\necho unpacking\nsleep 300\n");
    std::filesystem::permissions(root_ / "bin/slowarc", std::filesystem::perms::owner_all);
    env_ = "PATH=" + shell_quoted((root_ / "bin").string()) + ":/usr/bin:/bin ";
    std::filesystem::create_directories(root_ / "c/UP");
    write_file(root_ / "c/UP/README.TXT", "read me\n");
    ASSERT_EQ(std::system(
                  ("cd " + shell_quoted((root_ / "c/UP").string()) + " && zip -q U.ZIP README.TXT")
                      .c_str()),
              0);
  }
};

TEST_F(QatsmTerminalTest, FirstRunInATerminalCreatesTheDefaultsThenTheMenuOpens) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string cfg = "-CC:\\\\QAT\\\\QAT.CFG";
  {
    TmuxSession t(command(cfg), root_ / "rc1");
    ASSERT_TRUE(t.wait_for("Default Configuration"));
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("'C:\\QAT\\PCBTEST.BAT' created"));
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Do you wish to save your configuration changes (Y/N)?"));
    t.keys("y");
    EXPECT_EQ(t.errorlevel(), 0);
  }
  EXPECT_EQ(std::filesystem::file_size(root_ / "c/QAT/QAT.CFG"), kConfigRecordSize);
  EXPECT_TRUE(std::filesystem::exists(root_ / "c/QAT/PCBTEST.BAT"));

  {
    TmuxSession t(command(cfg), root_ / "rc2");
    ASSERT_TRUE(t.wait_for("A - General options"));
    EXPECT_TRUE(t.wait_for("O - Advanced options"));
    EXPECT_TRUE(t.wait_for("QAT System Manager 2.28"));
    // The General options form, kept with F10: the save question then comes at the end.
    t.keys("a");
    ASSERT_TRUE(t.wait_for("Disk read buffer size"));
    t.keys("F10");
    ASSERT_TRUE(t.answer_boxes_until("A - General options"));  // the form's checks' problems
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("Do you wish to save your configuration changes (Y/N)?"));
    t.keys("n");
    EXPECT_EQ(t.errorlevel(), 0);
  }
  const std::string log = read_file(root_ / "c/QAT/QAT.LOG");
  EXPECT_NE(log.find("   Configuration edits not saved by user\r\n"), std::string::npos) << log;
}

// Esc and the key typed right after it reach qatsm in one write (as from a
// fast typist or a paste): both are keys, none is taken for a sequence.
TEST_F(QatsmTerminalTest, EscAndTheNextKeyInOneWriteAreTwoKeys) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  write_config("C220");
  TmuxSession t(command("-CC:\\\\QAT\\\\QAT.CFG"), root_ / "rc");
  ASSERT_TRUE(t.wait_for("G - Duplicate checking"));
  t.keys("g");
  ASSERT_TRUE(t.wait_for("C - Compile duplication database"));
  t.keys("Escape a");  // back to the main menu, and its entry A
  ASSERT_TRUE(t.wait_for("Disk read buffer size"));
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for("G - Duplicate checking"));
  t.keys("g");
  ASSERT_TRUE(t.wait_for("C - Compile duplication database"));
  t.keys("Escape Escape");  // out of the submenu and out of QATSM
  EXPECT_EQ(t.errorlevel(), 0);
}

// A terminal made too small shows a notice; Esc there only dismisses it,
// and the form behind it keeps what the sysop typed.
TEST_F(QatsmTerminalTest, EscOnTheTooSmallNoticeOnlyDismissesIt) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  write_config("C220");
  TmuxSession t(command("-CC:\\\\QAT\\\\QAT.CFG"), root_ / "rc");
  ASSERT_TRUE(t.wait_for("A - General options"));
  t.keys("a");
  ASSERT_TRUE(t.wait_for("Data work subdirectory"));
  t.keys("Tab Tab Tab C:\\\\MYWORK");
  ASSERT_TRUE(t.wait_for("C:\\MYWORK"));
  t.resize(20);
  ASSERT_TRUE(t.wait_for("Make it larger, or press Esc"));
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for("Data work subdirectory"));  // what fits, the form still open
  EXPECT_EQ(t.screen().find("Make it larger"), std::string::npos);
  t.resize(25);
  ASSERT_TRUE(t.wait_for("C:\\MYWORK"));
  EXPECT_NE(t.screen().find("Data work subdirectory"), std::string::npos) << t.screen();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for("A - General options"));
  t.keys("Escape");
  EXPECT_EQ(t.errorlevel(), 0);
}

// Ctrl+C while an archiver runs in its window stops it at once, as under
// DOS; the add says so and goes on with the next file.
TEST_F(QatsmTerminalTest, CtrlCStopsAnArchiverRunningInItsWindow) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  ASSERT_NO_FATAL_FAILURE(set_up_slow_archiver());

  TmuxSession t(command("-CC:\\\\QAT\\\\QAT.CFG"), root_ / "rc");
  ASSERT_TRUE(t.wait_for("G - Duplicate checking"));
  t.keys("g");
  ASSERT_TRUE(t.wait_for("B - Add files to duplication database"));
  t.keys("b");
  ASSERT_TRUE(t.wait_for("Unpack all archives"));
  t.keys("C:\\\\UP\\\\ Enter y F10");
  ASSERT_TRUE(t.wait_for("unpacking"));
  t.keys("C-c");
  EXPECT_TRUE(t.wait_for("SLOWARC stopped by Ctrl+C"));  // not after 300 s
  ASSERT_TRUE(t.wait_for("Total files:  2"));
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("B - Add files to duplication database"));
  t.keys("Escape Escape");
  EXPECT_EQ(t.errorlevel(), 0);
  const std::string log = read_file(root_ / "c/QAT/QAT.LOG");
  EXPECT_NE(log.find("   *** ERROR : SLOWARC stopped by Ctrl+C ***\r\n"
                     "   *** WARNING : Can't unpack 'C:\\UP\\U.ZIP' ***\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(read_file(root_ / "c/QAT/DATABASE.DB").size(), 4u + 10u);  // README.TXT
}

// A terminal type the terminal library does not know, or one that cannot
// move the cursor, is named as such.
TEST_F(QatsmTerminalTest, UnknownOrDumbTerminalTypeIsNamed) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  write_config("C220");
  for (const std::string type : {"qat-no-such-term", "dumb"}) {
    SCOPED_TRACE(type);
    TmuxSession t("export TERM=" + type + "; " + command("-CC:\\\\QAT\\\\QAT.CFG"),
                  root_ / ("rc_" + type));
    EXPECT_TRUE(t.wait_for("QATSM ERROR: the terminal type '" + type + "' (TERM) is unknown"));
    EXPECT_EQ(t.errorlevel(), 1);
  }
}

// Boxes in any locale: under LANG=C on the Linux console's terminal type
// the screen takes the terminal's line-drawing set (a corner, lines and the
// shade are its letters l, q and a there), and no byte above 127 reaches
// the terminal.
TEST_F(QatsmTerminalTest, BoxesShowWithoutAUtf8Locale) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  write_config("C220");
  const std::filesystem::path bytes = root_ / "bytes";
  // script(1) keeps what the program wrote to its terminal.
  TmuxSession t("export LANG=C LC_ALL=C TERM=linux; script -qfec " +
                    shell_quoted(command("-CC:\\\\QAT\\\\QAT.CFG")) + " " +
                    shell_quoted(bytes.string()),
                root_ / "rc");
  ASSERT_TRUE(t.wait_for("G - Duplicate checking"));
  const std::string screen = t.screen(/*attributes=*/true);
  EXPECT_NE(screen.find("\x0elqqqqqqqqqq"), std::string::npos) << screen;  // the title window
  EXPECT_NE(screen.find("\naaaaaaaaaaaaaaaaaaaa"), std::string::npos) << screen;  // the shade
  t.keys("Escape");
  EXPECT_EQ(t.errorlevel(), 0);
  const std::string written = read_file(bytes);
  EXPECT_TRUE(std::all_of(written.begin(), written.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

// A batch run from a terminal shows its boxes there, and standard error
// still gets each problem, one line each.
TEST_F(QatsmTerminalTest, ABatchRunFromATerminalLeavesItsProblemsOnStandardError) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  write_dup_config();
  const std::filesystem::path err = root_ / "err";
  TmuxSession t(command("-CC:\\\\QAT\\\\QAT.CFG -S -T1 2>" + shell_quoted(err.string())),
                root_ / "rc");
  EXPECT_TRUE(t.wait_for(" ERROR "));
  EXPECT_EQ(t.errorlevel(), 0);
  EXPECT_NE(read_file(err).find("QATSM ERROR: "), std::string::npos) << read_file(err);
}

// -D from a terminal shows where its walk is on standard error while
// standard output takes the report alone; Ctrl+C ends the walk, and the
// line is gone from the screen.
TEST_F(QatsmTerminalTest, DuplicateReportShowsItsWalkBesidesItsReport) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  ASSERT_NO_FATAL_FAILURE(set_up_slow_archiver());
  const std::filesystem::path out = root_ / "out";
  TmuxSession t(command("-CC:\\\\QAT\\\\QAT.CFG -DC:\\\\UP\\\\ -U >" + shell_quoted(out.string())),
                root_ / "rc");
  ASSERT_TRUE(t.wait_for(" File:         U.ZIP")) << t.screen();  // while the archiver unpacks it
  t.keys("C-c");
  EXPECT_EQ(t.errorlevel(), 130);
  const std::string report = read_file(out);
  EXPECT_EQ(report.find("File:"), std::string::npos) << report;
  EXPECT_NE(report.find("\ntotal 1 places,"), std::string::npos) << report;
  EXPECT_TRUE(
      report.ends_with("\nstopped the run was stopped before its end: this report is partial\n"))
      << report;
  EXPECT_EQ(t.screen().find(" File:"), std::string::npos) << t.screen();
}

// A report that SIGTERM cut short (a shutdown while cron runs it) ends with
// a line that says so, in either form; its removal script removes nothing.
TEST_F(QatsmTerminalTest, AReportCutShortSaysSoLast) {
  ASSERT_NO_FATAL_FAILURE(set_up_slow_archiver());
  // The archiver may write only in its work space: it says there that it runs.
  write_file(root_ / "bin/slowarc", "#!/bin/sh\necho $$ >slow.pid\nexec sleep 300\n");
  const struct {
    const char* form;
    const char* last;
  } cases[] = {
      {"", "\nstopped the run was stopped before its end: this report is partial\n"},
      {" -J", "\n{\"type\":\"stopped\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const std::filesystem::path out = root_ / "out", rc = root_ / "rc", pid = root_ / "pid",
                                script = root_ / "remove.sh";
    std::filesystem::remove(rc);
    std::filesystem::remove(pid);
    // A stopped run leaves its work space for a later run to remove: the
    // last case's archiver said it ran there.
    std::vector<std::filesystem::path> said;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ / "c")) {
      if (entry.path().filename() == "slow.pid") said.push_back(entry.path());
    }
    for (const std::filesystem::path& file : said) std::filesystem::remove(file);
    const std::string qatsm = "sh -c " +
                              shell_quoted(command("-CC:\\\\QAT\\\\QAT.CFG -DC:\\\\UP\\\\ -U -O" +
                                                   script.string() + c.form)) +
                              " </dev/null >" + shell_quoted(out.string()) + " 2>/dev/null";
    const std::string line = "(" + qatsm + " & echo $! >" + shell_quoted(pid.string()) +
                             "; wait $!; echo $? >" + shell_quoted(rc.string()) +
                             ") >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(line.c_str()), 0);
    ASSERT_TRUE(wait_until([&] {
      std::error_code error;  // the run makes and removes folders meanwhile
      for (std::filesystem::recursive_directory_iterator it(root_ / "c", error), end;
           !error && it != end; it.increment(error)) {
        if (it->path().filename() == "slow.pid") return true;
      }
      return false;
    }));
    ASSERT_TRUE(wait_until([&] { return read_file(pid).ends_with("\n"); }));
    kill(std::atoi(read_file(pid).c_str()), SIGTERM);
    ASSERT_TRUE(wait_until([&] { return read_file(rc).ends_with("\n"); }));
    EXPECT_EQ(std::atoi(read_file(rc).c_str()), 143);
    const std::string report = read_file(out);
    EXPECT_TRUE(report.ends_with(c.last)) << report;
    EXPECT_EQ(read_file(script).find("\ngo '"), std::string::npos) << read_file(script);
  }
}

// Ctrl+C in a batch run started from a terminal ends the run, as it does
// one whose output is redirected: the running archiver is stopped, the add
// stops, and the session's block reaches the disk log with 130.
TEST_F(QatsmTerminalTest, CtrlCEndsABatchRunFromATerminal) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  ASSERT_NO_FATAL_FAILURE(set_up_slow_archiver());

  TmuxSession t(command("-CC:\\\\QAT\\\\QAT.CFG -AC:\\\\UP\\\\U.ZIP -U -T0"), root_ / "rc");
  ASSERT_TRUE(t.wait_for("unpacking"));
  t.keys("C-c");
  EXPECT_EQ(t.errorlevel(), 130);  // not after 300 s
  const std::string log = read_file(root_ / "c/QAT/QAT.LOG");
  EXPECT_NE(log.find("   *** ERROR : SLOWARC stopped: QATSM was ended by Ctrl+C (SIGINT) ***\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("   Session ended by Ctrl+C (SIGINT)\r\n   QATSM exited with errorlevel 130\r\n"),
      std::string::npos)
      << log;
  EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/WORK/$QATSM.LOG"));
}

}  // namespace
}  // namespace qat

namespace qat {
namespace {

// Waits for a text in a file.
bool wait_for_text(const std::filesystem::path& path, const std::string& text) {
  std::string seen;
  if (wait_until([&] { return (seen = read_file(path)).find(text) != std::string::npos; })) {
    return true;
  }
  ADD_FAILURE() << "not in " << path << ": " << text << "\n" << seen;
  return false;
}

// A run as cron starts it (a session of its own, no terminal), waiting in
// the retries of a compile's open: SIGTSTP stops it though the kernel
// discards that signal for such a run, SIGCONT lets it go on, and SIGTERM
// ends the wait at once, not after every retry; the session ends as usual.
TEST_F(QatsmProgramTest, ACronRunStopsAndEndsInItsWaits) {
  write_dup_config();
  write_file(root_ / "c/QAT/DATABASE.DB", "DB02");
  auto other = fs().open((root_ / "c/QAT/DATABASE.DB").string(), "r+b", Share::deny_all);
  ASSERT_TRUE(other);
  const std::filesystem::path pid_file = root_ / "pid";
  setup_ = "echo $$ >" + shell_quoted(pid_file.string()) + " && ";
  launcher_ = "setsid ";
  std::filesystem::remove(root_ / "err");
  QatsmRun r;
  std::thread cron_run([&] { r = run("-CC:\\\\QAT\\\\QAT.CFG -S -E -T0"); });
  EXPECT_TRUE(wait_for_text(root_ / "err", "DATABASE.DB'...retry 1"));
  const pid_t run_pid = std::atoi(read_file(pid_file).c_str());
  // The state letter of /proc/PID/stat, after the parenthesised name.
  const auto state = [run_pid] {
    const std::string stat = read_file("/proc/" + std::to_string(run_pid) + "/stat");
    const size_t name_end = stat.rfind(") ");
    return name_end == std::string::npos ? '?' : stat[name_end + 2];
  };
  kill(run_pid, SIGTSTP);
  EXPECT_TRUE(wait_until([&] { return state() == 'T'; })) << state();
  kill(run_pid, SIGCONT);
  EXPECT_TRUE(wait_until([&] { return state() != 'T'; })) << state();
  kill(run_pid, SIGTERM);
  cron_run.join();
  EXPECT_EQ(r.errorlevel, 143) << r.err;
  EXPECT_EQ(r.err.find("...retry 10"), std::string::npos) << r.err;
  const std::string log = read_file(root_ / "c/QAT/QAT.LOG");
  EXPECT_NE(log.find("   Session ended by SIGTERM\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("   QATSM exited with errorlevel 143\r\n"), std::string::npos) << log;
}

// The removal script holds each file as the report read it: a copy that a
// new upload of the same bytes replaces after its read (while -M waits for
// the database another program holds) is left, not taken for the file the
// script was written beside.
TEST_F(QatsmProgramTest, MinusDScriptHoldsEachFileAsItWasRead) {
  ASSERT_NO_FATAL_FAILURE(write_dated_copies());
  auto held = fs().open((root_ / "c/QAT/DATABASE.DB").string(), "r+b", Share::deny_all);
  ASSERT_TRUE(held);
  std::filesystem::remove(root_ / "err");
  const std::string plan = (root_ / "plan.sh").string();
  QatsmRun r;
  std::thread report(
      [&] { r = run("-CC:\\\\QAT\\\\QAT.CFG -DC:\\\\W\\\\ -M -+ -O" + shell_quoted(plan)); });
  const bool waiting = wait_for_text(root_ / "err", "DATABASE.DB'...retry 1");
  write_file(root_ / "UPLOAD", std::string(5000, 'k'));
  std::filesystem::rename(root_ / "UPLOAD", root_ / "c/W/2NEW.DAT");
  held.reset();
  report.join();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(r.errorlevel, 1) << r.err;
  EXPECT_NE(r.out.find("keep C:\\W\\1KEEP.DAT\n"), std::string::npos) << r.out;
  const std::string said = (root_ / "said").string();
  const int status =
      std::system(("sh " + shell_quoted(plan) + " --remove >" + shell_quoted(said)).c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(said),
            "left, changed since it was read: C:\\W\\2NEW.DAT\nremoved: C:\\W\\3COPY.DAT\n");
  EXPECT_TRUE(std::filesystem::exists(root_ / "c/W/2NEW.DAT"));
}

// A -D or -K run as cron starts it (a session of its own) ends as its
// answer's last line says. SIGTERM or Ctrl+C once the answer is whole (the
// run then waits for the board to close the disk log) leaves the answer's
// errorlevel; either one before the answer (waiting for the database
// another program holds) ends the run with 128 + its number, the answer,
// written as far as it got, saying last that it stopped.
TEST_F(QatsmProgramTest, AnAnswerEndsAsItsLastLineSays) {
  ASSERT_NO_FATAL_FAILURE(write_dated_copies());
  const std::filesystem::path pid_file = root_ / "pid";
  setup_ = "echo $$ >" + shell_quoted(pid_file.string()) + " && ";
  launcher_ = "setsid ";
  env_ = "QAT_BOARD_WAIT=60 ";
  const std::string stopped =
      "stopped the run was stopped before its end: this report is partial\n";
  const struct {
    const char* args;
    const char* whole;  // the end of the answer's last line
  } answers[] = {
      {"-DC:\\\\W\\\\ -M", " bytes in duplicates, 1 compared\n"},
      {"-KC:\\\\W\\\\1KEEP.DAT", " C:\\W\\1KEEP.DAT\n"},
  };
  const struct {
    int signal_number;
    bool after_answer;
  } stops[] = {{SIGTERM, true}, {SIGINT, true}, {SIGTERM, false}, {SIGINT, false}};
  for (const auto& answer : answers) {
    for (const auto& stop : stops) {
      SCOPED_TRACE(std::string(answer.args) + " " + std::to_string(stop.signal_number) +
                   (stop.after_answer ? " after" : " before"));
      for (const char* file : {"pid", "out", "err"}) std::filesystem::remove(root_ / file);
      std::ofstream board;  // holds the disk log open, as a board does
      std::unique_ptr<File> held;
      if (stop.after_answer) {
        board.open(root_ / "c/QAT/QAT.LOG", std::ios::app);
      } else {
        held = fs().open((root_ / "c/QAT/DATABASE.DB").string(), "r+b", Share::deny_all);
      }
      QatsmRun r;
      std::thread run_thread(
          [&] { r = run(std::string("-CC:\\\\QAT\\\\QAT.CFG ") + answer.args); });
      const bool reached = stop.after_answer
                               ? wait_for_text(root_ / "out", answer.whole)
                               : wait_for_text(root_ / "err", "DATABASE.DB'...retry 1");
      if (reached && wait_until([&] { return read_file(pid_file).ends_with("\n"); })) {
        kill(std::atoi(read_file(pid_file).c_str()), stop.signal_number);
      }
      run_thread.join();
      const size_t last = r.out.rfind('\n', r.out.size() - 2);
      const std::string last_line = r.out.substr(last == std::string::npos ? 0 : last + 1);
      if (stop.after_answer) {
        EXPECT_EQ(r.errorlevel, 1) << r.err;
        EXPECT_TRUE(last_line.ends_with(answer.whole)) << r.out;
      } else {
        EXPECT_EQ(r.errorlevel, 128 + stop.signal_number) << r.err;
        EXPECT_EQ(last_line, stopped) << r.out;
      }
    }
  }
}

// A closed terminal or SIGTERM after kept edits: the session still ends
// properly, its log block in the disk log, and the edits are not written.
TEST_F(QatsmTerminalTest, ClosedTerminalOrSigtermEndsTheSessionProperly) {
  if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* how;
    int errorlevel;
    const char* why;
  } cases[] = {{"close", 129, "hang-up (SIGHUP)"}, {"terminate", 143, "SIGTERM"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    write_config(kConfigMagic);
    std::filesystem::remove(root_ / "c/QAT/QAT.LOG");
    const std::string before = read_file(root_ / "c/QAT/QAT.CFG");
    TmuxSession t(command("-CC:\\\\QAT\\\\QAT.CFG"), root_ / (std::string("rc_") + c.how));
    ASSERT_TRUE(t.wait_for("A - General options"));
    t.keys("a");
    ASSERT_TRUE(t.wait_for("Disk read buffer size"));
    t.keys("F10");
    ASSERT_TRUE(t.answer_boxes_until("A - General options"));
    if (std::string(c.how) == "close") {
      t.close();
    } else {
      t.terminate();
      EXPECT_EQ(t.errorlevel(), c.errorlevel);
    }
    const std::filesystem::path log = root_ / "c/QAT/QAT.LOG";
    ASSERT_TRUE(wait_for_text(log, "QATSM exited with errorlevel " + std::to_string(c.errorlevel)));
    const std::string text = read_file(log);
    EXPECT_NE(text.find(std::string("   Session ended by ") + c.why + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("   Configuration edits not saved: the session was ended by"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/WORK/$QATSM.LOG"));
    EXPECT_EQ(read_file(root_ / "c/QAT/QAT.CFG"), before);
  }
}

// A configuration another program holds is waited for, then reported; the
// run ends without replacing it by defaults.
TEST_F(QatsmTerminalTest, HeldConfigurationSurvives) {
  if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
  write_config(kConfigMagic);
  const std::string mine = read_file(root_ / "c/QAT/QAT.CFG") + std::string(206, 'D');
  write_file(root_ / "c/QAT/QAT.CFG", mine);
  {
    auto holder = fs().open((root_ / "c/QAT/QAT.CFG").string(), "r+b", Share::deny_all);
    ASSERT_TRUE(holder);
    TmuxSession t(command("-CC:\\\\QAT\\\\QAT.CFG"), root_ / "rc");
    ASSERT_TRUE(t.wait_for("Can't open 'C:\\QAT\\QAT.CFG'...retry 1"));
    EXPECT_TRUE(t.answer_boxes_until([&] { return t.ended(); }));
    EXPECT_EQ(t.errorlevel(), 103);
  }
  EXPECT_EQ(read_file(root_ / "c/QAT/QAT.CFG"), mine);
  EXPECT_FALSE(std::filesystem::exists(root_ / "c/QAT/PRIVUSER.LST"));
}

// A directory and an archiver edited from the main menu: the directory is in
// the file at once, the archiver after the save at the end.
TEST_F(QatsmTerminalTest, DirectoryAndArchiverReachTheFile) {
  if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
  write_config(kConfigMagic);
  std::filesystem::create_directories(root_ / "c/UP");
  write_file(root_ / "c/UP.LST", "");
  TmuxSession t(command("-CC:\\\\QAT\\\\QAT.CFG"), root_ / "rc");
  ASSERT_TRUE(t.wait_for("B - File directories"));
  t.keys("b");
  ASSERT_TRUE(t.wait_for("  1 - Unused"));
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for(" Directory 1 "));
  t.keys("'c:\\up' Tab 'c:\\up.lst' Tab Tab Tab Tab Tab 40 Tab 60 Tab 24 Tab y Tab 7 F10");
  ASSERT_TRUE(t.wait_for("E - Archivers"));
  const std::string directories = read_file(root_ / "c/QAT/QAT.CFG");
  ASSERT_EQ(directories.size(), kConfigRecordSize + kUploadDirRecordSize);
  UploadDirRecord dir;
  std::memcpy(&dir, directories.data() + kConfigRecordSize, sizeof dir);
  EXPECT_STREQ(dir.source_dir, "C:\\UP\\");
  EXPECT_STREQ(dir.source_list, "C:\\UP.LST");
  EXPECT_EQ(dir.total_dup_limit, 40);
  EXPECT_EQ(dir.exe_dup_limit, 60);
  EXPECT_EQ(dir.age_limit, 24);
  EXPECT_EQ(dir.conference, 7);

  t.keys("e");
  ASSERT_TRUE(t.wait_for("  Unused  "));
  t.keys("Down Enter");
  ASSERT_TRUE(t.wait_for("Convert  (Default/Never/Always)"));
  t.keys("zip Tab y Tab a Tab n Tab 1 Tab 'zip -q @ARC@ @FILE@' F10");
  ASSERT_TRUE(t.wait_for("The primary archive format must be set to convert Default"));
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for("E - Archivers"));
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for("Do you wish to save your configuration changes (Y/N)?"));
  t.keys("y");
  EXPECT_EQ(t.errorlevel(), 0);

  const std::string saved = read_file(root_ / "c/QAT/QAT.CFG");
  ASSERT_EQ(saved.size(), kConfigRecordSize + kUploadDirRecordSize);
  EXPECT_EQ(saved.substr(kConfigRecordSize), directories.substr(kConfigRecordSize));
  ConfigRecord c;
  std::memcpy(&c, saved.data(), sizeof c);
  EXPECT_STREQ(c.archiver_ext[0], "ZIP");  // moved up from the second row
  // Packed fields are compared by value: a reference to one may be misaligned.
  EXPECT_EQ(+c.archiver_count, 1);
  EXPECT_EQ(+c.archiver_known[0], 1);
  EXPECT_EQ(+c.primary_archiver, 0);
  EXPECT_EQ(+c.archiver_convert[0], 2);
  EXPECT_EQ(+c.archiver_window[0], 0);
  EXPECT_EQ(+c.archiver_errorlevel[0], 1);
  EXPECT_STREQ(c.archiver_pack[0], "zip -q @ARC@ @FILE@");
  EXPECT_STREQ(c.archiver_ext[1], "");
}

// Files added and compiled from the duplicate checking menu make a database
// and index that the validator passes.
TEST_F(QatsmTerminalTest, AddAndCompileFromTheMenuMakeAValidDatabase) {
  if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
  write_config(kConfigMagic, [](ConfigRecord& c) {
    c.dup_checking = 1;
    c.dup_records_per_read = 512;
    std::strcpy(c.dup_database, "C:\\QAT\\DATABASE.DB");
    std::strcpy(c.dup_index, "C:\\QAT\\DATABASE.IDX");
  });
  std::filesystem::create_directories(root_ / "c/FILES/SUB");
  write_file(root_ / "c/FILES/A.TXT", "alpha");
  write_file(root_ / "c/FILES/B.TXT", "bravo");
  write_file(root_ / "c/FILES/SUB/C.TXT", "charlie");
  {
    TmuxSession t(command("-CC:\\\\QAT\\\\QAT.CFG"), root_ / "rc");
    ASSERT_TRUE(t.wait_for("G - Duplicate checking"));
    t.keys("g");
    ASSERT_TRUE(t.wait_for("B - Add files to duplication database"));
    t.keys("b");
    ASSERT_TRUE(t.wait_for("File to add to duplication database"));
    t.keys("'c:\\files\\' Tab Tab y F10");
    ASSERT_TRUE(t.wait_for("Total files:  3"));
    ASSERT_TRUE(t.wait_for("Press any key"));  // the total stays until a key
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("C - Compile duplication database"));
    t.keys("c");
    ASSERT_TRUE(t.wait_for("Press any key"));
    EXPECT_TRUE(t.wait_for("Indexing compiled database file..."));
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("C - Compile duplication database"));
    t.keys("Escape Escape");
    EXPECT_EQ(t.errorlevel(), 0);
  }
  EXPECT_EQ(std::filesystem::file_size(root_ / "c/QAT/DATABASE.DB"), 4u + 3 * 10);
  const std::string& drives = drives_;
  const std::string inspect = "cd " + shell_quoted((root_ / "c").string()) +
                              " && QAT_DRIVES=" + shell_quoted(drives) + " timeout 60 " +
                              shell_quoted(QAT_INSPECT_EXE) +
                              " -DC:\\\\QAT\\\\DATABASE.DB -IC:\\\\QAT\\\\DATABASE.IDX"
                              " -LC:\\\\QAT\\\\INSPECT.LOG >/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(inspect.c_str())), 0) << read_file(root_ / "c/QAT/INSPECT.LOG");
}

}  // namespace
}  // namespace qat

namespace qat {
namespace {

// -V: the caller's view of a display template, as ANSI on standard output.
TEST_F(QatsmProgramTest, TemplateViewWritesTheCallersAnsiStream) {
  write_config("C220");
  std::string config = read_file(root_ / "c/QAT/QAT.CFG");
  config[offsetof(ConfigRecord, online_test_mode)] = 3;
  write_file(root_ / "c/QAT/QAT.CFG", config);
  std::string responses;
  for (int i = 0; i < 7; ++i) responses += i == 0 ? "Format: @OPTEXT@\n-\n" : "r\n-\n";
  const std::string form = "BEGIN_FORM\n@X1FFile @FILENAME@ {FMT}\nEND_FORM\n";
  write_file(root_ / "c/QAT/HISPEED", form + "BEGIN_RESPONSES\n" + responses + "END_RESPONSES\n");

  QatsmRun r = run("-CC:\\\\QAT\\\\QAT.CFG -VC:\\\\QAT\\\\HISPEED");
  EXPECT_EQ(r.errorlevel, 0) << r.err;
  EXPECT_EQ(r.out,
            "\x1b[2J\x1b[H\x1b[1;37;44mFile UPLOAD.ZIP \r\n\x1b[1;17fFormat: ZIP\r\n"
            "\x1b[2;1f\x1b[0m");
  EXPECT_EQ(r.err.rfind(kBanner, 0), 0u) << r.err;
  // A host path works as a DOS path does.
  EXPECT_EQ(run("-CC:\\\\QAT\\\\QAT.CFG -V" + (root_ / "c/QAT/HISPEED").string()).out, r.out);

  // A host path on no drive is not read.
  r = run("-CC:\\\\QAT\\\\QAT.CFG -V/etc/passwd");
  EXPECT_EQ(r.errorlevel, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kBanner) + "\nERROR: /etc/passwd lies on no drive of QAT_DRIVES\n");

  // Problems: a line on standard error each, nothing on standard output.
  r = run("-CC:\\\\QAT\\\\QAT.CFG -VC:\\\\QAT\\\\NONE");
  EXPECT_EQ(r.errorlevel, 105);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("QATSM ERROR: Can't open the display template file 'C:\\QAT\\NONE'"),
            std::string::npos)
      << r.err;
  write_file(root_ / "c/QAT/HISPEED", form + "BEGIN_RESPONSES\n" + responses);
  r = run("-CC:\\\\QAT\\\\QAT.CFG -VC:\\\\QAT\\\\HISPEED");
  EXPECT_EQ(r.errorlevel, 106);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("responses"), std::string::npos) << r.err;
  EXPECT_NE(read_file(root_ / "c/QAT/QAT.LOG").find("QATSM exited with errorlevel 106"),
            std::string::npos);
}

// A failure of a file says the step's message, then on the next line the
// file and the system's reason, and ends with the number of its kind:
// a file missing or in the way, one that cannot be opened (a lock, a
// database, an index), one that cannot be written (the file size limit for
// a full disk). Run as nobody, so that permissions hold.
TEST_F(QatsmProgramTest, AFailureSaysItsMessageThenItsFileAndReason) {
  write_dup_config();
  std::filesystem::create_directories(root_ / "c/FILES");
  write_file(root_ / "c/FILES/A.TXT", "a");
  const std::string records = "DB02" + std::string(100000 * 10, '\x01');
  const std::filesystem::path qat = root_ / "c/QAT";
  const auto locked = [](const std::filesystem::path& path) {
    std::filesystem::permissions(path, std::filesystem::perms::none);
  };
  constexpr char kFileLimit[] = "trap '' XFSZ && ulimit -f 500 && ";
  const struct Case {
    const char* args;
    std::function<void()> prepare;
    const char* setup;
    int errorlevel;
    std::string message;  // the step's message, then the line with the file and why
    std::string file_line;
  } cases[] = {
      {"-S -E", [&] { std::filesystem::create_directories(qat / "DATABASE.DB"); }, "", 113,
       "Can't open a duplication database file (compile)",
       "Can't open 'C:\\QAT\\DATABASE.DB' (Is a directory)"},
      {"-AC:\\\\FILES\\\\ -E", [&] { std::filesystem::create_directories(qat / "DATABASE.DB"); },
       "", 113, "Can't open a duplication database file (add)",
       "Can't open 'C:\\QAT\\DATABASE.DB' (Is a directory)"},
      {"-S -E", [&] { write_file(qat / "DATABASE.DB", records), locked(qat / "DATABASE.DB"); }, "",
       113, "Can't open a duplication database file (compile)",
       "Can't open 'C:\\QAT\\DATABASE.DB' (Permission denied)"},
      {"-P12 -E", [&] { write_file(qat / "DATABASE.DB", records), locked(qat / "DATABASE.DB"); },
       "", 113, "Can't open a duplication database file (compile)",
       "Can't open 'C:\\QAT\\DATABASE.DB' (Permission denied)"},
      {"-KC:\\\\FILES\\\\",
       [&] { write_file(qat / "DATABASE.DB", records), locked(qat / "DATABASE.DB"); }, "", 113,
       "Can't open a duplication database file (lookup)",
       "Can't open 'C:\\QAT\\DATABASE.DB' (Permission denied)"},
      {"-S -E",
       [&] {
         write_file(qat / "DATABASE.DB", "DB02"), write_file(qat / "$QATDB.LCK", ""),
             locked(qat / "$QATDB.LCK");
       },
       "", 113, "Can't open a duplication database file (compile)",
       "Can't open 'C:\\QAT\\$QATDB.LCK' (Permission denied)"},
      {"-AC:\\\\FILES\\\\ -E",
       [&] {
         write_file(qat / "DATABASE.DB", "DB02"), write_file(qat / "$QATDB.LCK", ""),
             locked(qat / "$QATDB.LCK");
       },
       "", 113, "Can't open a duplication database file (add)",
       "Can't open 'C:\\QAT\\$QATDB.LCK' (Permission denied)"},
      {"-S -E",
       [&] {
         write_file(qat / "DATABASE.DB", "DB02"),
             std::filesystem::create_directories(qat / "DATABASE.IDX");
       },
       "", 113, "Can't create duplication database index file",
       "Won't replace C:\\QAT\\DATABASE.IDX (Is a directory)"},
      {"-S -E",
       [&] {
         write_file(qat / "DATABASE.DB", "DB02"), write_file(qat / "DATABASE.IDX", "DB02"),
             locked(qat / "DATABASE.IDX");
       },
       "", 113, "Can't create duplication database index file",
       "Can't open 'C:\\QAT\\DATABASE.IDX' (Permission denied)"},
      {"-S -E", [&] { write_file(qat / "DATABASE.DB", records); }, kFileLimit, 114,
       "Sort module failure (return code: 9)",
       "Can't write the sort's files in C:\\QAT\\ (File too large)"},
      {"-P12 -E", [&] { write_file(qat / "DATABASE.DB", records); }, kFileLimit, 114,
       "Can't rename the database file (purge)",
       "Can't write 'C:\\QAT\\QATPURGE.BAK' (File too large)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " -> " + c.file_line);
    for (const char* name : {"DATABASE.DB", "DATABASE.IDX", "$QATDB.LCK", "QATPURGE.BAK"}) {
      std::filesystem::remove_all(qat / name);
    }
    c.prepare();
    if (geteuid() == 0) {
      ASSERT_EQ(std::system(("chown -R 65534:65534 " + shell_quoted(root_.string())).c_str()), 0);
      launcher_ = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    setup_ = c.setup;
    const QatsmRun r = run(std::string("-CC:\\\\QAT\\\\QAT.CFG -T0 ") + c.args);
    EXPECT_EQ(r.errorlevel, c.errorlevel) << r.err;
    EXPECT_NE(r.err.find("QATSM ERROR: " + c.message + "\nQATSM ERROR: " + c.file_line + "\n"),
              std::string::npos)
        << r.err;
  }
}

// A compile that runs out of memory at any point ends 110 and says it is
// memory: under every address-space limit from the least that lets qatsm
// say its banner to the least that lets the compile finish (found by
// halving, as libraries and builds differ), the run ends 0 or 110, never
// otherwise. Not under the sanitizers, whose runtime reserves more than any
// limit.
TEST_F(QatsmProgramTest, ACompileOutOfMemoryEndsNamingMemory) {
  if (QAT_HAS_ADDRESS_SANITIZER) GTEST_SKIP() << "an address-space limit stops the sanitizers";
  write_dup_config();
  std::string records = "DB02";
  std::mt19937 random(7);
  for (int i = 0; i < 300000 * 10; ++i) records.push_back(static_cast<char>(random()));
  const auto compile_under = [&](long kib) {
    write_file(root_ / "c/QAT/DATABASE.DB", records);
    std::filesystem::remove(root_ / "c/QAT/DATABASE.IDX");
    setup_ = "ulimit -v " + std::to_string(kib) + " && ";
    return run("-CC:\\\\QAT\\\\QAT.CFG -T0 -S -E");
  };
  // The program cannot be loaded: the shell's 127.
  long low = 1024, high = 4 << 20;
  ASSERT_EQ(compile_under(high).errorlevel, 0);
  ASSERT_EQ(compile_under(low).errorlevel, 127);
  while (high - low > 64) {
    const long middle = (low + high) / 2;
    (compile_under(middle).errorlevel == 0 ? high : low) = middle;
  }
  int named_memory = 0;
  for (long kib = high - 64; kib > high - 4096; kib -= 64) {
    SCOPED_TRACE(kib);
    const QatsmRun r = compile_under(kib);
    if (r.out.find(kBanner) == std::string::npos) break;  // too little to start
    ASSERT_TRUE(r.errorlevel == 0 || r.errorlevel == 110) << r.errorlevel << r.err;
    if (r.errorlevel == 110) {
      EXPECT_NE(r.err.find("QATSM ERROR: Not enough memory for the "), std::string::npos) << r.err;
      ++named_memory;
    }
  }
  EXPECT_GT(named_memory, 0);
}

// The exit codes of the README's table, in its words. The README.md lies
// two folders above the examples.
std::set<int> readme_exit_codes() {
  const std::string readme = read_file(std::filesystem::path(QAT_EXAMPLES_DIR) / "../../README.md");
  const size_t table = readme.find("\n### Exit codes\n");
  std::set<int> codes;
  if (table == std::string::npos) return codes;
  std::istringstream lines(readme.substr(table, readme.find("\n#", table + 1) - table));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| ", 0) != 0) continue;
    std::istringstream cell(line.substr(2, line.find(" |", 2) - 2));
    for (std::string number; std::getline(cell, number, ',');) {
      if (number.find_first_not_of(" 0123456789") == std::string::npos &&
          number.find_first_of("0123456789") != std::string::npos) {
        codes.insert(std::stoi(number));
      }
    }
  }
  return codes;
}

// Every exit code of the README's table comes from a run that meets what
// the table says, and the table lists every code this test and the ones it
// names reach. Run as nobody beside files of root's, so that permissions
// and owners hold.
TEST_F(QatsmProgramTest, EveryExitCodeOfTheReadmeComesFromARun) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as nobody beside a file of root's";
  const std::filesystem::path qat = root_ / "c/QAT";
  std::filesystem::create_directories(root_ / "c/FILES");
  write_file(root_ / "c/FILES/A.TXT", "a");
  const std::string records = "DB02" + std::string(100000 * 10, '\x01');
  const auto locked = [](const std::filesystem::path& path) {
    std::filesystem::permissions(path, std::filesystem::perms::none);
  };
  const auto compiled = [&] {
    write_file(qat / "DATABASE.DB", "DB02" + std::string(10, '\x02'));
    ASSERT_EQ(run("-CC:\\\\QAT\\\\QAT.CFG -T0 -S -E").errorlevel, 0);
  };
  const std::string form = "BEGIN_FORM\n@X1FFile @FILENAME@\nEND_FORM\n";
  const struct Case {
    int errorlevel;
    const char* args;
    std::function<void()> prepare;
    const char* setup = "";
  } cases[] = {
      {0, "-S", [] {}},
      {1, "-CC:\\\\QAT\\\\QAT.CFG", [] {}},  // interactive, no terminal
      {1, "-KC:\\\\FILES\\\\",
       [&] {
         compiled();
         ASSERT_EQ(run("-CC:\\\\QAT\\\\QAT.CFG -T0 -AC:\\\\FILES\\\\ -E").errorlevel, 0);
       }},
      {99, "", [] {}},
      {100, "-S", [&] { write_file(qat / "QAT.LOG", std::string(300000, 'x') + "\r\n"); },
       "trap '' XFSZ && ulimit -f 500 && "},
      {101, "-CC:\\\\QAT\\\\QAT.CFG -h", [] {}},
      {102, "-S", [] {}},
      {103, "-CC:\\\\QAT\\\\NONE.CFG -S", [] {}},
      {104, "-S", [&] { write_file(qat / "QAT.CFG", "\x01\x02"); }},
      {105, "-VC:\\\\QAT\\\\NONE", [] {}},
      {106, "-VC:\\\\QAT\\\\HISPEED",
       [&] { write_file(qat / "HISPEED", form + "BEGIN_RESPONSES\n"); }},
      {107, "-VC:\\\\QAT\\\\HISPEED",
       [&] {
         write_dup_config([](ConfigRecord& c) { c.online_test_mode = 3; });
         std::string responses;
         for (int i = 0; i < 7; ++i) responses += "r\n-\n";
         write_file(qat / "HISPEED", form + "BEGIN_RESPONSES\n" + responses + "END_RESPONSES\n");
       }},
      {111, "-S", [&] { std::filesystem::create_directories(qat / "QAT.LOG"); }},
      {112, "-S -E", [] {}},
      {113, "-S -E", [&] { write_file(qat / "DATABASE.DB", "DB02"), locked(qat / "DATABASE.DB"); }},
      {114, "-S -E", [&] { write_file(qat / "DATABASE.DB", records); },
       "trap '' XFSZ && ulimit -f 500 && "},
      {116, "-AC:\\\\FILES\\\\ -E",
       [&] { write_file(root_ / "c/FILES/B.TXT", "b"), locked(root_ / "c/FILES/B.TXT"); }},
      {117, "-KC:\\\\FILES\\\\*.ZZZ", [&] { compiled(); }},
      {118, "-AC:\\\\FILES\\\\A.TXT -E",
       [&] {
         // Open to all and owned by root: nobody can write it, but not watch it.
         write_file(qat / "DATABASE.DB", "DB02");
         std::filesystem::permissions(qat / "DATABASE.DB", std::filesystem::perms::all);
       }},
      {120, "-S -E", [&] { compiled(), write_file(qat / "DATABASE.IDX", "DB01"); }},
      {121, "-KC:\\\\FILES\\\\", [&] { write_file(qat / "DATABASE.DB", "DB02"); }},
      {123, "-S -E",
       [&] {
         compiled();
         std::string index = read_file(qat / "DATABASE.IDX");
         index[100] ^= 0x40;
         write_file(qat / "DATABASE.IDX", index);
       }},
      {124, "-S -E", [&] { write_file(qat / "DATABASE.DB", "DX02" + std::string(10, '\x01')); }},
      {200, "-CC:\\\\QAT\\\\QAT.CFG -P5", [] {}},
  };
  std::set<int> reached = {
      110,  // ACompileOutOfMemoryEndsNamingMemory
      129,
      143,  // QatsmTerminalTest.ClosedTerminalOrSigtermEndsTheSessionProperly
      // Not reached by any run: every failure of a file has its own number,
      // and the sort's other failures are of its own files' reads, which no
      // run can make fail from outside. Both stay for what may come.
      119,
      125,
  };
  const std::string config = "-CC:\\\\QAT\\\\QAT.CFG -T0 ";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.errorlevel) + " " + c.args);
    std::filesystem::remove_all(root_ / "c");
    std::filesystem::create_directories(qat / "WORK");
    std::filesystem::create_directories(root_ / "c/FILES");
    write_file(root_ / "c/FILES/A.TXT", "a");
    std::filesystem::copy_file(std::filesystem::path(QATSM_EXE).parent_path() / "QATSM.HLP",
                               qat / "QATSM.HLP");
    write_dup_config();
    launcher_.clear();
    setup_.clear();
    c.prepare();
    ASSERT_EQ(std::system(("chown -R 65534:65534 " + shell_quoted(root_.string()) + " && find " +
                           shell_quoted(root_.string()) +
                           " -name DATABASE.DB -perm 0777 -exec chown 0:0 {} +")
                              .c_str()),
              0);
    std::filesystem::permissions(qat, std::filesystem::perms::all);
    launcher_ = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    setup_ = c.setup;
    const bool own_config = std::string(c.args).find("-C") != std::string::npos ||
                            c.errorlevel == 99 || c.errorlevel == 102;
    const std::string args = own_config ? c.args : config + c.args;
    const int errorlevel = c.errorlevel == 107 ? run_into_closed_pipe(args) : run(args).errorlevel;
    EXPECT_EQ(errorlevel, c.errorlevel) << run(args).err;
    reached.insert(c.errorlevel);
  }
  EXPECT_EQ(readme_exit_codes(), reached);
}

}  // namespace
}  // namespace qat

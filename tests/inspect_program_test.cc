// qat-inspect as a whole program: console texts, log lines and exit codes.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "formats/crc32.h"
#include "inspect/test_database.h"
#include "platform/testing/scratch_drives.h"
#include "platform/testing/wait.h"
#include "tests/program_runner.h"

namespace qat {
namespace {

// Every run starts its standard output with this banner, trailing space included; the tests below
// compare whole outputs, so a changed byte here fails most of them.
const char kBanner[] = "\nINSPECT  - External QAT Database Validation Utility - Version 2.25 \n";
const char kValidating[] = "   Validating database files...\n";
const char kPassed[] = "   Duplication database file passed validation checks\n";
const char kFailed[] = "   ERROR: Duplication database file validation failed\n";

// Five records for build_test_database; the last two share the first value 0x12345678, so the
// database holds a repeated value in that field.
const std::vector<DupRecord> kRecords = {
    {0x9ABCDEF0, 1200, 0x1E60}, {0x00000010, 5, 0x1E60}, {0xFFFFFFFE, 77, 0x2000},
    {0x12345678, 10, 0x1E60},   {0x12345678, 9, 0x1E60},
};

// Eight lower-case hex digits, zero-padded, as the log writes a CRC: 0x1E60 gives "00001e60". The
// buffer holds the eight digits and the terminator.
std::string hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Lets go of a file this test holds once another program has been refused
// it: the close that follows its refused open shows that the program has
// come to its wait, however slowly the machine started it.
class ReleaseWhenRefused {
 public:
  // Must be built after held has been opened, so that the test's own open raises no event; held is
  // captured by reference and must outlive the thread. The descriptor is nonblocking, so each read
  // either returns queued events or fails at once.
  ReleaseWhenRefused(std::unique_ptr<File>& held, const std::string& host_path)
      : watch_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    // IN_CLOSE covers closes with and without writing, so a program that only tried to read still
    // counts.
    inotify_add_watch(watch_, host_path.c_str(), IN_CLOSE);
    // refused_ is initialised before this body runs, as members are set in declaration order, so
    // the thread never writes a field that is not yet set.
    releaser_ = std::thread([this, &held] {
      refused_ = wait_until([this] {
        char events[4096];
        return read(watch_, events, sizeof events) > 0;
      });
      // Released even when wait_until gave up, so a program that never came still finds the file
      // free and the test does not hang.
      held.reset();
    });
  }
  // Joins before closing the descriptor the thread reads; joinable() keeps a second join from
  // throwing after join() was already called.
  ~ReleaseWhenRefused() {
    if (releaser_.joinable()) releaser_.join();
    close(watch_);
  }
  // Waits for the release: false when nobody tried the file.
  bool join() {
    // refused_ is read only after the join, so the thread's write is visible without a lock.
    releaser_.join();
    return refused_;
  }

 private:
  int watch_;
  std::thread releaser_;
  bool refused_ = false;
};

class InspectProgramTest : public ::testing::Test, public ScratchDrives {
 protected:
  // Each run sees drive C as the scratch directory c and starts in it, so "C:\\X" and a relative
  // "X" name the same file.
  ProgramRun inspect(const std::vector<std::string>& args) {
    return run_program(QAT_INSPECT_EXE, args, host("c"), "C=" + host("c"));
  }
  // The standard command line on the files of the scratch directory.
  static std::vector<std::string> files_args(const char* type = "-TN") {
    return {"-DC:\\DATABASE.DB", "-IC:\\DATABASE.IDX", type, "-LC:\\QAT.LOG"};
  }
  ProgramRun inspect_files(const char* type = "-TN") { return inspect(files_args(type)); }
  void write(const TestDatabase& files) {
    write_host("c/DATABASE.DB", files.db);
    write_host("c/DATABASE.IDX", files.index);
  }
  // The figures line as the log holds it, CR LF included.
  static std::string figures(uint32_t stored_db, uint32_t db, uint32_t stored_index, uint32_t index,
                             long compiled, long size) {
    // Stored then computed CRC of the database, the same pair for the index, then the compiled
    // length and the file size: figures(0, 0x10, 0, 0x20, 0, 54) gives "INSPECT: 00000000 00000010
    // / 00000000 00000020 / 0 54\r\n".
    return "INSPECT: " + hex8(stored_db) + " " + hex8(db) + " / " + hex8(stored_index) + " " +
           hex8(index) + " / " + std::to_string(compiled) + " " + std::to_string(size) + "\r\n";
  }
};

TEST_F(InspectProgramTest, CompiledDatabasePasses) {
  const TestDatabase files = build_test_database(kRecords, false);
  write(files);
  const ProgramRun run = inspect_files();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string(kBanner) + kValidating + kPassed);
  // The expected CRCs take the whole database but only the first 1032 bytes of a normal index;
  // both stored and computed values match, and compiled length equals size (54) as nothing was
  // added.
  const uint32_t db_crc = crc32_update(0, files.db.data(), files.db.size());
  const uint32_t index_crc = crc32_update(0, files.index.data(), 1032);
  EXPECT_EQ(read_host("c/QAT.LOG"),
            figures(db_crc, db_crc, index_crc, index_crc, 54, 54) + "   Validation passed\r\n");
}

TEST_F(InspectProgramTest, RecordsAddedAfterTheCompileStillPassAndTheLogGrows) {
  // A high-performance index: its CRC here covers the first 8200 bytes rather than 1032.
  TestDatabase files = build_test_database(kRecords, true);
  const uint32_t db_crc = crc32_update(0, files.db.data(), files.db.size());
  const uint32_t index_crc = crc32_update(0, files.index.data(), 8200);
  // The CRCs are taken before these 20 bytes are added, and both figures still match, so the
  // check's database CRC covers the compiled 54 bytes alone; the size becomes 54 + 20 = 74.
  files.db.append(std::string(20, '\x11'));
  write(files);
  write_host("c/QAT.LOG", "earlier line\r\n");
  // Option letters, drive letters, names and the type word in lower case are all accepted.
  const ProgramRun run =
      inspect({"-dc:\\database.db", "-ic:\\database.idx", "-th", "-lc:\\qat.log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_host("c/QAT.LOG"), "earlier line\r\n" +
                                        figures(db_crc, db_crc, index_crc, index_crc, 54, 74) +
                                        "   Validation passed\r\n");
}

TEST_F(InspectProgramTest, SlashOptionsAndHostPathsInAnyOrder) {
  write(build_test_database(kRecords, true));
  // Slash-led options, host paths, "/tHigh" as the type and a reversed order all reach the same
  // pass.
  const ProgramRun run = inspect({"/L" + host("c/qat.log"), "/tHigh", "/i" + host("c/DATABASE.IDX"),
                                  "/d" + host("c/DATABASE.DB")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string(kBanner) + kValidating + kPassed);
  // Relative DOS paths from the current directory, and no -T: a normal index.
  write(build_test_database(kRecords, false));
  // Each argument begins with 'x' rather than '-' or '/', and the run still passes.
  EXPECT_EQ(inspect({"xDdatabase.db", "xIDATABASE.IDX", "xLqat.log"}).exit_code, 0);
}

TEST_F(InspectProgramTest, AlteredFilesFail) {
  const TestDatabase good = build_test_database(kRecords, false);
  struct Case {
    const char* what;
    bool in_index;
    size_t byte;
    const char* type;
  };
  // Each case flips bit 0x40 of one byte; npos changes nothing and fails only through the -TH type
  // given to a normal index.
  const Case cases[] = {
      {"record of the compiled part", false, 14, "-TN"},
      {"bucket entry", true, 8, "-TN"},
      {"stored database CRC", true, 1037, "-TN"},
      {"normal index read as high performance", true, std::string::npos, "-TH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase files = good;
    if (c.byte != std::string::npos) (c.in_index ? files.index : files.db)[c.byte] ^= 0x40;
    write(files);
    // Emptied per case so the log holds only this case's two lines.
    write_host("c/QAT.LOG", "");
    const ProgramRun run = inspect_files(c.type);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, std::string(kBanner) + kValidating + kFailed);
    const std::string log = read_host("c/QAT.LOG");
    EXPECT_EQ(log.substr(0, 9), "INSPECT: ");
    EXPECT_EQ(log.substr(log.find("\r\n") + 2), "   Validation failed\r\n");
  }
  // The short index: no stored words, and the CRCs as computed.
  const std::string log = read_host("c/QAT.LOG");
  const uint32_t db_crc = crc32_update(0, good.db.data(), good.db.size());
  const uint32_t index_crc = crc32_update(0, good.index.data(), good.index.size());
  EXPECT_EQ(log, figures(0, db_crc, 0, index_crc, 0, 54) + "   Validation failed\r\n");
}

TEST_F(InspectProgramTest, NotCarriedOut) {
  const TestDatabase good = build_test_database(kRecords, false);
  struct Case {
    const char* what;
    const char* db;     // contents of DATABASE.DB, or null for none
    const char* index;  // contents of DATABASE.IDX, or null for none
    std::vector<std::string> args;
    const char* message;
    const char* log;  // null: no log
  };
  const std::vector<std::string> standard = {"-DC:\\DATABASE.DB", "-IC:\\DATABASE.IDX", "-TN",
                                             "-LC:\\QAT.LOG"};
  const Case cases[] = {
      {"no database", nullptr, "", standard,
       "   ERROR: Can't access main database file\n"
       "   C:\\DATABASE.DB: No such file or directory\n\n",
       nullptr},
      {"no -D",
       "",
       "",
       {"-IC:\\DATABASE.IDX", "-TN", "-LC:\\QAT.LOG"},
       "   ERROR: Can't access main database file\n\n",
       nullptr},
      {"database is a directory",
       nullptr,
       "",
       {"-DC:\\", "-IC:\\DATABASE.IDX", "-LC:\\QAT.LOG"},
       "   ERROR: Can't access main database file\n   C:\\: Is a directory\n\n",
       nullptr},
      {"no index", "", nullptr, standard,
       "   Validating database files...\n   ERROR: Can't open/lock database index file\n"
       "   C:\\DATABASE.IDX: No such file or directory\n",
       "INSPECT: C:\\DATABASE.IDX: No such file or directory\r\n"
       "   Validation not carried out\r\n"},
      {"no -I",
       "",
       "",
       {"-DC:\\DATABASE.DB", "-TN", "-LC:\\QAT.LOG"},
       "   Validating database files...\n   ERROR: Can't open/lock database index file\n",
       nullptr},
      {"foreign index", "", "DB01", standard,
       "   Validating database files...\n   ERROR: Invalid duplication database file format\n"
       "   C:\\DATABASE.IDX: it does not begin with DB02\n",
       nullptr},
      {"no -L",
       "",
       "",
       {"-DC:\\DATABASE.DB", "-IC:\\DATABASE.IDX", "-TN"},
       "   Validating database files...\n   ERROR: Can't open/lock log file\n",
       nullptr},
      {"log in a missing directory",
       "",
       "",
       {"-DC:\\DATABASE.DB", "-IC:\\DATABASE.IDX", "-LC:\\NODIR\\QAT.LOG"},
       "   Validating database files...\n   ERROR: Can't open/lock log file\n"
       "   C:\\NODIR\\QAT.LOG: No such file or directory\n"
       "   ERROR: Can't write log file\n"
       "   C:\\NODIR\\QAT.PND: No such file or directory\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed first so the existence check at the end reflects this case alone.
    std::remove(host("c/QAT.LOG").c_str());
    // Any non-null db gives the good database; a null one is written and then removed, so the file
    // is absent.
    write_host("c/DATABASE.DB", c.db ? good.db : "");
    if (!c.db) std::remove(host("c/DATABASE.DB").c_str());
    // For the index, an empty literal means the good index, a non-empty one ("DB01") is written as
    // it stands, and null leaves no file.
    write_host("c/DATABASE.IDX", c.index ? (*c.index ? c.index : good.index) : "");
    if (!c.index) std::remove(host("c/DATABASE.IDX").c_str());
    const ProgramRun run = inspect(c.args);
    EXPECT_EQ(run.exit_code, 1);
    // The banner and the progress on standard output, the problem on standard error.
    const std::string message = c.message;
    // A message that starts with the progress line splits there: that line belongs on standard
    // output after the banner, the rest on standard error. For "no index" the split falls after
    // kValidating's length.
    const size_t progress = message.starts_with(kValidating) ? std::string(kValidating).size() : 0;
    EXPECT_EQ(run.out, kBanner + message.substr(0, progress));
    EXPECT_EQ(run.err, message.substr(progress));
    // Only "no index" writes a log: its problem line and the not-carried-out line. With no -L, or
    // a log in a missing directory, nothing is made, QAT.PND included.
    EXPECT_EQ(std::filesystem::exists(host("c/QAT.LOG")), c.log != nullptr);
    if (c.log) {
      EXPECT_EQ(read_host("c/QAT.LOG"), c.log);
    }
  }
}

// The board holds the database open while the check starts: the check waits
// for it, and then passes (before, the unread database counted with the CRC
// 0 and failed). Held for good, it is not validated (inspect_test.cc).
TEST_F(InspectProgramTest, DatabaseHeldByAnotherProgramIsWaitedFor) {
  write(build_test_database(kRecords, false));
  // deny_all refuses the program's open until ReleaseWhenRefused lets go after seeing the program
  // close the file.
  auto held = fs().open("C:\\DATABASE.DB", "rb", Share::deny_all);
  ASSERT_TRUE(held);
  ReleaseWhenRefused board(held, host("c/DATABASE.DB"));
  const ProgramRun run = inspect_files();
  EXPECT_TRUE(board.join());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string(kBanner) + kValidating + kPassed);
  // The wait is reported on standard error alone, so standard output stays exactly as in a run
  // without waiting.
  EXPECT_EQ(run.err, "INSPECT: Waiting for another program to release C:\\DATABASE.DB\n");
  EXPECT_NE(read_host("c/QAT.LOG").find("   Validation passed\r\n"), std::string::npos);
}

// A board that keeps the log open writes at the position it holds, over
// whatever was appended meanwhile: past QAT_BOARD_WAIT the verdict waits in
// QAT.PND beside the log (exit 3), and the next run appends it first.
TEST_F(InspectProgramTest, ALogTheBoardHoldsGetsTheVerdictFromTheNextRun) {
  const TestDatabase files = build_test_database(kRecords, false);
  write(files);
  write_host("c/QAT.LOG", "board line\r\n");
  // Set in this process so that both children inherit it through fork and exec; unset afterwards
  // so later tests get the default wait.
  setenv("QAT_BOARD_WAIT", "1", 1);
  // The board keeps the log open for appending; the first run gives up after the wait and keeps
  // its lines in QAT.PND.
  auto board = fs().open("C:\\QAT.LOG", "ab", Share::watch_only);
  ASSERT_TRUE(board);
  const ProgramRun held = inspect_files();
  // Closed before the second run, which appends the pending verdict and then its own: the same
  // verdict twice, and QAT.PND gone.
  board.reset();
  const ProgramRun free = inspect_files();
  unsetenv("QAT_BOARD_WAIT");

  EXPECT_EQ(held.exit_code, 3);
  EXPECT_EQ(held.out, std::string(kBanner) + kValidating + kPassed);
  EXPECT_NE(held.err.find("'C:\\QAT.LOG' is being written by another program; the lines are kept "
                          "in 'C:\\QAT.PND'"),
            std::string::npos)
      << held.err;
  EXPECT_EQ(free.exit_code, 0) << free.err;
  const uint32_t db_crc = crc32_update(0, files.db.data(), files.db.size());
  const uint32_t index_crc = crc32_update(0, files.index.data(), 1032);
  const std::string verdict =
      figures(db_crc, db_crc, index_crc, index_crc, 54, 54) + "   Validation passed\r\n";
  EXPECT_EQ(read_host("c/QAT.LOG"), "board line\r\n" + verdict + verdict);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT.PND")));
}

// Output into a closed pipe (`| head -1`) ends nothing: the verdict is
// logged and the exit code is the verdict's, also when the check wrote to
// the pipe while it waited for the database.
TEST_F(InspectProgramTest, AClosedOutputEndsNothing) {
  struct Case {
    const char* what;
    bool altered;
    bool held;
    int exit_code;
    const char* verdict;
  };
  const Case cases[] = {
      {"passed", false, false, 0, "   Validation passed\r\n"},
      {"failed", true, false, 2, "   Validation failed\r\n"},
      {"passed after waiting", false, true, 0, "   Validation passed\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase files = build_test_database(kRecords, false);
    if (c.altered) files.db[14] ^= 0x40;
    write(files);
    write_host("c/QAT.LOG", "");
    // held is declared before board, so board is destroyed first and joins its thread before held,
    // which the thread resets, goes away.
    std::unique_ptr<File> held;
    std::optional<ReleaseWhenRefused> board;
    if (c.held) {
      held = fs().open("C:\\DATABASE.DB", "rb", Share::deny_all);
      ASSERT_TRUE(held);
      board.emplace(held, host("c/DATABASE.DB"));
    }
    // Only standard output goes into the closed pipe here; run.err is compared with the waiting
    // line, so standard error is still captured.
    const ProgramRun run =
        run_program_into_closed_pipe(QAT_INSPECT_EXE, files_args(), host("c"), "C=" + host("c"));
    if (board) {
      EXPECT_TRUE(board->join());
    }
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err,
              c.held ? "INSPECT: Waiting for another program to release C:\\DATABASE.DB\n" : "");
    const std::string log = read_host("c/QAT.LOG");
    EXPECT_EQ(log.substr(0, 9), "INSPECT: ");
    EXPECT_EQ(log.substr(log.find("\r\n") + 2), c.verdict);
  }
}

TEST_F(InspectProgramTest, CommandLineErrors) {
  const std::string syntax =
      "Command-line syntax:\n\n"
      "INSPECT -Dd:\\path\\database.db -Id:\\path\\database.idx -Ttype -Ld:\\path\\log.ext\n\n"
      "   -D  complete path and filename for the main database\n"
      "   -I  complete path and filename for the database index\n"
      "   -T  database index type <H>igh-performance/<N>ormal\n"
      "   -L  complete path and filename for the QAT log\n";
  // Two arguments alone give the syntax on standard error and exit 99; no arguments do the same.
  ProgramRun run = inspect({"-DC:\\DATABASE.DB", "-IC:\\DATABASE.IDX"});
  EXPECT_EQ(run.exit_code, 99);
  EXPECT_EQ(run.out, kBanner);
  EXPECT_EQ(run.err, syntax);
  EXPECT_EQ(inspect({}).exit_code, 99);

  // Each refusal names the parameter it did not know.
  const std::vector<std::pair<std::vector<std::string>, std::string>> invalid_cases = {
      {{"-DC:\\DATABASE.DB", "-IC:\\DATABASE.IDX", "-XH"}, "-XH"},
      {{"-DC:\\DATABASE.DB", "-IC:\\DATABASE.IDX", "-LC:\\QAT.LOG", "-"}, "-"},
      {{"", "-IC:\\DATABASE.IDX", "-LC:\\QAT.LOG"}, ""}};
  for (const auto& [args, parameter] : invalid_cases) {
    run = inspect(args);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_EQ(run.err, "\n\nERROR: Invalid command-line parameter '" + parameter +
                           "' (--help lists them)\n");
  }
  // No refused command line creates the log.
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT.LOG")));
}

}  // namespace
}  // namespace qat

// Beside a board: the upload processor's stand-in (board.asm) runs in DOSBox,
// which takes no host locks, ignores DOS sharing and writes a program's
// bytes only at a close, a seek or a full 4 KB buffer, and appends records to
// the duplication database, the disk log or the process data file (setting
// flags there too) while qatsm and qat-inspect work on them. Afterwards every record of the board
// and every record or log block of QAT is in the file once and whole, or the run that could not put
// it there said so and ended non-zero.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"
#include "manager/messages/help_file.h"
#include "manager/procdata/process_data.h"
#include "manager/session/engine_context.h"
#include "manager/session/problem_reporter.h"
#include "manager/session/progress_sink.h"
#include "platform/clock.h"
#include "tests/board/board_site.h"

namespace qat {
namespace {

using std::chrono::seconds;

constexpr seconds kStartBound(30);
constexpr seconds kBoardBound(60);
constexpr int kMaxRuns = 20;  // runs of qatsm while one board writes

// The exit codes of runs, in order, for a message.
std::string codes_of(const std::vector<BoardSite::QatsmRun>& runs) {
  std::string codes;
  for (const BoardSite::QatsmRun& run : runs) codes += std::to_string(run.exit_code) + " ";
  return codes;
}

bool on_path(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs of QAT started together, each time the board has written more.
using Operation = std::function<std::vector<BoardSite::QatsmRun>()>;

int succeeded(const std::vector<BoardSite::QatsmRun>& runs) {
  return static_cast<int>(std::count_if(
      runs.begin(), runs.end(), [](const BoardSite::QatsmRun& run) { return run.exit_code == 0; }));
}

class BoardProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("dosbox")) GTEST_SKIP() << "dosbox is not installed: the board cannot run";
    if (!site_.assemble_board()) GTEST_SKIP() << site_.why_not();
  }

  // One qatsm run with args (and more environment settings) as an operation.
  Operation qatsm(const std::vector<std::string>& args,
                  const std::vector<std::string>& settings = {}) {
    return [this, args, settings] { return std::vector{site_.qatsm(args, settings)}; };
  }

  // Starts the board on `file` and runs the operation while it writes,
  // again each time the board has written more: the runs, in order, into
  // *runs.
  void run_beside_board(char variant, int records, int run, const Operation& operation,
                        std::vector<BoardSite::QatsmRun>* runs, const char* file = kBoardDatabase) {
    Board board(site_, variant, records, run, file);
    ASSERT_TRUE(board.wait_started(kStartBound))
        << "DOSBox did not run the board: " << board.errors();
    for (int i = 0; i < kMaxRuns && !board.ended(); ++i) {
      const uintmax_t size = board.file_size();
      for (BoardSite::QatsmRun& done : operation()) runs->push_back(std::move(done));
      ASSERT_TRUE(board.wait_for_change(size, kBoardBound)) << board.errors();
    }
    ASSERT_EQ(board.finish(kBoardBound), 0) << board.errors();
  }

  BoardSite site_;
};

// The compile replaces the database while the board appends to it: the
// board opens and closes it for each batch (A), or keeps it open (B, C, D).
TEST_F(BoardProgramTest, CompileKeepsEveryRecordTheBoardWrites) {
  const struct {
    char variant;
    int records;
  } cases[] = {{'A', 50}, {'B', 10}, {'C', 50}, {'D', 400}};
  const std::string seeds = seed_records(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("variant ") + c.variant);
    site_.write_database(seeds);
    std::vector<BoardSite::QatsmRun> runs;
    ASSERT_NO_FATAL_FAILURE(run_beside_board(c.variant, c.records, 1, qatsm({"-S", "-E"}), &runs));
    EXPECT_FALSE(runs.empty()) << "no compile ran while the board wrote";
    const std::string codes = codes_of(runs);
    const std::string records = site_.database_records();
    const RecordCounts found = count_records(records);
    const RecordCounts board = board_records(1, c.records);
    const RecordCounts own = count_records(seeds);
    EXPECT_TRUE(site_.database_has_magic());
    EXPECT_EQ(records.size() % 10, 0u);
    EXPECT_EQ(lost(board, found), 0) << "of " << c.records << " board records; compiles: " << codes;
    EXPECT_EQ(lost(own, found), 0) << "compiles: " << codes;
    EXPECT_EQ(unexpected(found, combined(board, own)), 0) << "compiles: " << codes;
  }
}

// The add appends QAT's records while the board opens the database, seeks
// to its end, writes one record and closes it every 10 ms: neither may
// land inside a record of the other.
TEST_F(BoardProgramTest, AddAndBoardAppendWholeRecords) {
  site_.write_upload_files(1000);  // 10,000 bytes of records: more than one write of the add
  site_.write_database("");
  ASSERT_EQ(site_.qatsm({"-AC:\\FILES\\*.*", "-E"}).exit_code, 0);
  const RecordCounts once = count_records(site_.database_records());
  ASSERT_EQ(once.size(), 1000u);

  site_.write_database("");
  std::vector<BoardSite::QatsmRun> runs;
  ASSERT_NO_FATAL_FAILURE(run_beside_board('E', 200, 2, qatsm({"-AC:\\FILES\\*.*", "-E"}), &runs));
  const std::string codes = codes_of(runs);
  const int adds = succeeded(runs);
  RecordCounts own;
  for (const auto& [record, count] : once) own[record] = count * adds;
  const std::string records = site_.database_records();
  const RecordCounts found = count_records(records);
  const RecordCounts board = board_records(2, 200);
  EXPECT_TRUE(site_.database_has_magic());
  EXPECT_EQ(records.size() % 10, 0u);
  EXPECT_EQ(lost(board, found), 0) << "of 200 board records; adds: " << codes;
  EXPECT_EQ(lost(own, found), 0) << "of " << 1000 * adds << " added; adds: " << codes;
  EXPECT_EQ(unexpected(found, combined(board, own)), 0) << "adds: " << codes;
}

// Without a lease (qatsm runs as a user that owns none of the files, as
// root lets the test arrange) the compile cannot replace the database: its
// new file could not keep the owner. Beside a board that opens and closes
// the file for each batch (A) or keeps it open (C), every compile refuses
// and says so, and every record stays in the database once and whole.
TEST_F(BoardProgramTest, CompileWithoutALeaseRefusesAndLosesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run qatsm as a user that owns nothing";
  for (std::filesystem::path folder = site_.host("c"); folder != folder.parent_path();
       folder = folder.parent_path()) {
    if (folder == std::filesystem::temp_directory_path()) break;
    std::filesystem::permissions(folder, std::filesystem::perms::all);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(site_.host("c"))) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
  }
  const std::vector<std::string> nobody = {"QAT_BOARD_WAIT=1", "setpriv", "--reuid=65534",
                                           "--regid=65534", "--clear-groups"};
  const std::string seeds = seed_records(100);
  for (const char variant : {'A', 'C'}) {
    SCOPED_TRACE(std::string("variant ") + variant);
    site_.write_database(seeds);
    std::filesystem::permissions(site_.host("c/QAT/DATABASE.DB"), std::filesystem::perms::all);
    std::vector<BoardSite::QatsmRun> runs;
    ASSERT_NO_FATAL_FAILURE(run_beside_board(variant, 50, 4, qatsm({"-S", "-E"}, nobody), &runs));
    EXPECT_EQ(succeeded(runs), 0) << codes_of(runs);
    for (const BoardSite::QatsmRun& run : runs) {
      EXPECT_NE(run.err.find("Can't keep the owner of C:\\QAT\\DATABASE.DB"), std::string::npos)
          << run.err;
    }
    const RecordCounts found = count_records(site_.database_records());
    const RecordCounts board = board_records(4, 50);
    const RecordCounts own = count_records(seeds);
    EXPECT_EQ(lost(board, found), 0) << codes_of(runs);
    EXPECT_EQ(lost(own, found), 0);
    EXPECT_EQ(unexpected(found, combined(board, own)), 0);
  }
}

// How a program's block in the disk log begins, and how its last line does.
struct LogBlockShape {
  std::string_view first;
  std::string_view last_line;
};
constexpr LogBlockShape kQatsmBlock = {"QATSM ", "   QATSM exited with errorlevel "};
constexpr LogBlockShape kInspectBlock = {"INSPECT: ", "   Validation "};

// A disk log as the board leaves it beside runs of QAT: how many of the
// board's records it holds once and whole, how many QAT blocks whole (from
// its first line to its last, none of the board's bytes inside), and
// whether anything else is in it (a torn block, a cut record).
struct LogVerdict {
  long board_records_once = 0;
  long whole_blocks = 0;
  bool torn = false;
};

LogVerdict judge_log(std::string log, const RecordCounts& board, const LogBlockShape& shape) {
  LogVerdict verdict;
  for (const auto& [record, count] : board) {
    long found = 0;
    for (size_t at = 0; (at = log.find(record, at)) != std::string::npos; at += record.size()) {
      ++found;
    }
    if (found == 1) ++verdict.board_records_once;
  }
  constexpr std::string_view kBoardStart = "board log\r\n";
  if (log.rfind(kBoardStart, 0) != 0) verdict.torn = true;
  for (size_t at = kBoardStart.size(); at < log.size() && !verdict.torn;) {
    if (board.count(log.substr(at, 10)) != 0) {
      at += 10;
      continue;
    }
    const size_t last = log.find(shape.last_line, at);
    const size_t end = last == std::string::npos ? last : log.find("\r\n", last);
    if (log.compare(at, shape.first.size(), shape.first) != 0 || end == std::string::npos) {
      verdict.torn = true;
      break;
    }
    const std::string block = log.substr(at, end + 2 - at);
    for (const auto& entry : board) verdict.torn |= block.find(entry.first) != std::string::npos;
    ++verdict.whole_blocks;
    at = end + 2;
  }
  return verdict;
}

// The board appends its records to the disk log while runs of QAT append
// their blocks: opening and closing it each time (A), keeping it open from
// one seek (C), or keeping it open and seeking to its end before each record
// (F); held open, DOSBox would write its buffer over a block appended
// meanwhile. Every board record is in the log once, every block whole, in
// the log or, while the board held it, kept in QAT.PND for the next run:
// the run said so and ended with `held_exit`. The next run once the board
// has let go appends what waited, then its own.
class DiskLogBesideTheBoard : public BoardProgramTest {
 protected:
  void check(const Operation& operation, const LogBlockShape& shape, int held_exit) {
    const struct {
      char variant;
      int records;  // C, F: 4 s of writing, past the wait of 1 s
    } cases[] = {{'A', 20}, {'C', 200}, {'F', 200}};
    for (const auto& [variant, records] : cases) {
      SCOPED_TRACE(std::string("variant ") + variant);
      site_.write_host("c/QAT/QAT.LOG", "board log\r\n");
      std::filesystem::remove(site_.host("c/QAT/QAT.PND"));
      std::vector<BoardSite::QatsmRun> runs;
      ASSERT_NO_FATAL_FAILURE(run_beside_board(variant, records, 3, operation, &runs, kBoardLog));
      for (const BoardSite::QatsmRun& run : runs) {
        EXPECT_TRUE(run.exit_code == 0 || run.exit_code == held_exit) << run.exit_code << run.err;
        if (run.exit_code == held_exit) {
          EXPECT_NE(run.err.find("is being written by another program"), std::string::npos)
              << run.err;
        }
      }
      const std::vector<BoardSite::QatsmRun> after = operation();
      ASSERT_EQ(after.at(0).exit_code, 0) << after.at(0).err;
      EXPECT_FALSE(std::filesystem::exists(site_.host("c/QAT/QAT.PND")));
      const std::string log = site_.read_host("c/QAT/QAT.LOG");
      const LogVerdict verdict = judge_log(log, board_records(3, records), shape);
      EXPECT_EQ(verdict.board_records_once, records);
      EXPECT_EQ(verdict.whole_blocks, static_cast<long>(runs.size()) + 1);
      EXPECT_FALSE(verdict.torn) << log;
    }
  }
};

TEST_F(DiskLogBesideTheBoard, SessionBlocksOfBatchRuns) {
  site_.write_database(seed_records(10));
  check(qatsm({"-S", "-E"}, {"QAT_BOARD_WAIT=1"}), kQatsmBlock, 111);
}

TEST_F(DiskLogBesideTheBoard, VerdictsOfTheInspector) {
  site_.write_database(seed_records(10));
  ASSERT_EQ(site_.qatsm({"-S", "-E"}).exit_code, 0);  // the index the verdicts check against
  check(
      [this] {
        return std::vector{site_.inspect(
            {"-DC:\\QAT\\DATABASE.DB", "-IC:\\QAT\\DATABASE.IDX", "-LC:\\QAT\\QAT.LOG"},
            {"QAT_BOARD_WAIT=1"})};
      },
      kInspectBlock, 3);
}

// Two nodes, each with its own configuration and work directory, run on one
// database at once while the board appends to it (opening and closing it
// for each batch): the runs take turns on the database and all succeed, and
// every record of the board and the seed is in it once, each add's records
// once per add (once in all after a compile, which drops the copies).
TEST_F(BoardProgramTest, TwoConfigurationsOnOneDatabase) {
  const std::vector<std::string> add = {"-AC:\\FILES\\*.*", "-E"};
  const std::vector<std::string> compile = {"-S", "-E"};
  const struct {
    const char* name;
    std::vector<std::string> second;  // beside an add of the first node
  } cases[] = {{"add beside a compile", compile}, {"add beside an add", add}};
  site_.write_upload_files(300);
  site_.write_database("");
  ASSERT_EQ(site_.qatsm(add).exit_code, 0);
  const RecordCounts once = count_records(site_.database_records());
  ASSERT_EQ(once.size(), 300u);
  const std::string seeds = seed_records(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.write_database(seeds);
    std::vector<std::string> first = {"-CC:\\QAT\\QAT.CFG"}, second = {"-CC:\\QAT\\QAT2.CFG"};
    first.insert(first.end(), add.begin(), add.end());
    second.insert(second.end(), c.second.begin(), c.second.end());
    std::vector<BoardSite::QatsmRun> runs;
    ASSERT_NO_FATAL_FAILURE(run_beside_board(
        'A', 200, 5,
        [&] {
          return site_.qatsm_at_once({first, second});
        },
        &runs));
    for (const BoardSite::QatsmRun& run : runs) EXPECT_EQ(run.exit_code, 0) << run.err;
    const bool compiles = c.second == compile;
    if (compiles) {
      ASSERT_EQ(site_.qatsm(compile).exit_code, 0);
    }
    const long copies = compiles ? 1 : succeeded(runs);
    RecordCounts own = count_records(seeds);
    for (const auto& entry : once) own[entry.first] += copies;
    const std::string records = site_.database_records();
    const RecordCounts found = count_records(records);
    const RecordCounts board = board_records(5, 200);
    EXPECT_TRUE(site_.database_has_magic());
    EXPECT_EQ(records.size() % 10, 0u);
    EXPECT_EQ(lost(board, found), 0) << "of 200 board records; runs: " << codes_of(runs);
    EXPECT_EQ(lost(own, found), 0) << "runs: " << codes_of(runs);
    EXPECT_EQ(unexpected(found, combined(board, own)), 0) << "runs: " << codes_of(runs);
  }
}

// Kills the run `pid` with SIGKILL as soon as a file is renamed to `name`
// in `folder`: true when it did; false when the run ended first or the
// bound passed (the run is not reaped).
bool kill_at_rename(const std::string& folder, std::string_view name, pid_t pid,
                    std::chrono::milliseconds bound) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO) < 0) {
    if (watch >= 0) close(watch);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool killed = false;
  while (!killed && std::chrono::steady_clock::now() < deadline) {
    siginfo_t ended{};
    if (waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) break;
    pollfd ready = {watch, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got && !killed;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && name == event->name) killed = kill(pid, SIGKILL) == 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  return killed;
}

// A compile killed (kill -9) the moment it has renamed the new database
// over the old one, while the board appends to the database, opening and
// closing it for each record: what the board wrote to the old file during the
// sort waits under the recovery name, and the next compile carries it.
// Afterwards every record is in the database once and whole, and the
// recovery files are gone.
TEST_F(BoardProgramTest, CompileKilledAfterTheRenameLosesNothing) {
  const std::string seeds = seed_records(100000);  // a sort long enough for the board to write
  site_.write_database(seeds);
  const std::string folder = site_.host("c/QAT");
  int kills = 0;
  int kills_with_records = 0;  // the old file had grown past what the compile read
  std::vector<BoardSite::QatsmRun> runs;
  {
    Board board(site_, 'E', 400, 6);
    ASSERT_TRUE(board.wait_started(kStartBound)) << board.errors();
    for (int i = 0; i < kMaxRuns && !board.ended(); ++i) {
      const uintmax_t size = board.file_size();
      const pid_t pid = site_.start_qatsm({"-CC:\\QAT\\QAT.CFG", "-S", "-E"}, 0);
      const bool killed = kill_at_rename(folder, kBoardDatabase, pid, kBoardBound);
      runs.push_back(site_.finish_qatsm(pid, 0, kBoardBound));
      if (killed) {
        ++kills;
        const std::string read_size = site_.read_host("c/QAT/QATOLD.SIZ");
        std::error_code error;
        const uintmax_t old_size = std::filesystem::file_size(folder + "/QATOLD.DB", error);
        if (!error && !read_size.empty() && old_size > std::stoull(read_size)) ++kills_with_records;
      }
      ASSERT_TRUE(board.wait_for_change(size, kBoardBound)) << board.errors();
    }
    ASSERT_EQ(board.finish(kBoardBound), 0) << board.errors();
  }
  std::cout << kills << " of " << runs.size() << " compiles killed after the rename, "
            << kills_with_records << " with board records in the old file\n";
  EXPECT_GT(kills, 0) << codes_of(runs);
  const BoardSite::QatsmRun after = site_.qatsm({"-S", "-E"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_FALSE(std::filesystem::exists(folder + "/QATOLD.DB"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/QATOLD.SIZ"));
  const std::string records = site_.database_records();
  const RecordCounts found = count_records(records);
  const RecordCounts board = board_records(6, 400);
  const RecordCounts own = count_records(seeds);
  EXPECT_TRUE(site_.database_has_magic());
  EXPECT_EQ(lost(board, found), 0) << "of 400 board records; compiles: " << codes_of(runs);
  EXPECT_EQ(lost(own, found), 0) << "compiles: " << codes_of(runs);
  EXPECT_EQ(unexpected(found, combined(board, own)), 0) << "compiles: " << codes_of(runs);
}

// A board whose open reaches the old database just before the rename
// (late_open holds the rename back until the board opens the file it
// replaces) writes its records there after the rename. The compile waits for
// it to let go and carries them; a board that holds the file past the wait
// (sessions of G, QAT_BOARD_WAIT=0) makes it say where they wait and fail,
// and the next compile carries them. Every record ends in the database once
// and whole.
TEST_F(BoardProgramTest, ABoardThatOpensJustBeforeTheRenameIsCarried) {
  const struct {
    char variant;
    const char* wait;
    bool held_past_the_wait;
  } cases[] = {{'A', "QAT_BOARD_WAIT=60", false},
               {'G', "QAT_BOARD_WAIT=60", false},
               {'G', "QAT_BOARD_WAIT=0", true}};
  const std::string seeds = seed_records(100);
  const std::string folder = site_.host("c/QAT");
  int board_run = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("variant ") + c.variant + ", " + c.wait);
    site_.write_database(seeds);
    const std::vector<std::string> settings = {std::string("LD_PRELOAD=") + QAT_LATE_OPEN_LIBRARY,
                                               "QAT_LATE_OPEN_OF=DATABASE.DB", c.wait};
    std::vector<BoardSite::QatsmRun> runs;
    ASSERT_NO_FATAL_FAILURE(
        run_beside_board(c.variant, 100, board_run, qatsm({"-S", "-E"}, settings), &runs));
    int late = 0;
    int kept = 0;
    for (const BoardSite::QatsmRun& run : runs) {
      late += run.err.find("late open") != std::string::npos;
      kept += run.err.find("its records wait in C:\\QAT\\QATOLD.DB") != std::string::npos;
      EXPECT_TRUE(run.exit_code == 0 ||
                  run.err.find("being written by another program") != std::string::npos)
          << run.exit_code << run.err;
    }
    std::cout << c.variant << ", " << c.wait << ": " << late << " of " << runs.size()
              << " compiles met a late open, " << kept
              << " left its records in QATOLD.DB; exit codes " << codes_of(runs) << "\n";
    EXPECT_GT(late, 0) << codes_of(runs);
    if (c.held_past_the_wait) {
      EXPECT_GT(kept, 0) << codes_of(runs);
    }
    const BoardSite::QatsmRun after = site_.qatsm({"-S", "-E"});
    ASSERT_EQ(after.exit_code, 0) << after.err;
    EXPECT_FALSE(std::filesystem::exists(folder + "/QATOLD.DB"));
    const std::string records = site_.database_records();
    const RecordCounts found = count_records(records);
    const RecordCounts board = board_records(board_run, 100);
    const RecordCounts own = count_records(seeds);
    EXPECT_TRUE(site_.database_has_magic());
    EXPECT_EQ(records.size() % 10, 0u);
    EXPECT_EQ(lost(board, found), 0) << "of 100 board records; compiles: " << codes_of(runs);
    EXPECT_EQ(lost(own, found), 0) << "compiles: " << codes_of(runs);
    EXPECT_EQ(unexpected(found, combined(board, own)), 0) << "compiles: " << codes_of(runs);
    ++board_run;
  }
}

// The process data file beside a board that makes changes to it as the
// upload processor does (H opens and closes it for each change, I keeps it
// open and seeks before each): change n appends the record of upload n in
// C:\UP2\, and from the sixth on sets flag bit 0 of record n - 5, found by
// its place (5 records before the end). C:\UP2\ is a files area that is not
// mounted, so each run keeps its records, flags and all, in their place, and
// lists C:\UP1\'s files afresh before them; every run ends 113 under -E for
// that, or because it refused the file ("being written by another program").
// Afterwards the file is C:\UP1\'s records, less those a save deleted, then
// every record the board appended, once, whole, in order, each with the
// flag the board set on it.
class ProcessDataBesideTheBoard : public BoardProgramTest {
 protected:
  static constexpr int kListed = 10;  // the files of C:\UP1\ listed

  void SetUp() override {
    BoardProgramTest::SetUp();
    if (IsSkipped()) return;
    std::string config = site_.read_host("c/QAT/QAT.CFG");
    for (const char* source : {"C:\\UP1\\", "C:\\UP2\\"}) {
      UploadDirRecord dir{};
      std::strcpy(dir.source_dir, source);
      config += std::string(reinterpret_cast<const char*>(&dir), sizeof dir);
    }
    site_.write_host("c/QAT/QAT.CFG", config);
    site_.make_host_dir("c/UP1");
    for (int i = 0; i < kListed; ++i) site_.write_host(listed_name(i), "upload");
    ASSERT_TRUE(help_.open(site_.fs(), "C:\\QAT\\QATSM.HLP"));
  }

  static std::string listed_name(int i) { return "c/UP1/A" + std::to_string(i) + ".ZIP"; }

  // Record n of the board's run, with the flag the board sets on it once
  // its change n + 5 is made.
  static std::string board_change(int run, int n, bool flagged) {
    char name[13] = {};
    std::snprintf(name, sizeof name, "B%02X%04X.ZIP", run & 0xFF, n & 0xFFFF);
    std::string record(name, sizeof name);
    record += std::string("ZIP\0", 4);
    record += std::string("\2\0", 2);
    record += static_cast<char>(flagged ? 1 : 0);
    return record;
  }

  // A fresh file of C:\UP1\'s records, made by a run of -I.
  void start_file() {
    std::filesystem::remove(site_.host("c/QAT/QAT.PDT"));
    const BoardSite::QatsmRun first = site_.qatsm({"-I", "-E"});
    ASSERT_EQ(first.exit_code, 113) << first.err;
    ASSERT_EQ(std::filesystem::file_size(site_.host("c/QAT/QAT.PDT")), kListed * 20u);
  }

  // Checks the file after the board's `changes` of run `run`: `listed`
  // records of C:\UP1\ first, in any order, then the board's, each once,
  // whole and in order, with its flag.
  void check_file(int run, int changes, int listed, const std::string& runs) {
    const std::string file = site_.read_host("c/QAT/QAT.PDT");
    ASSERT_EQ(file.size() % 20, 0u) << runs;
    long lost_records = 0;
    long lost_flags = 0;
    std::string board;
    for (int n = 0; n < changes; ++n) {
      const std::string record = board_change(run, n, n + 5 < changes);
      if (file.find(record.substr(0, 19)) == std::string::npos) {
        ++lost_records;
      } else if (file.find(record) == std::string::npos) {
        ++lost_flags;
      }
      board += record;
    }
    EXPECT_EQ(lost_records, 0) << "of " << changes << " records the board appended; runs: " << runs;
    EXPECT_EQ(lost_flags, 0) << "of the flags the board set; runs: " << runs;
    EXPECT_EQ(file.size(), board.size() + listed * 20u) << runs;
    EXPECT_TRUE(file.size() >= board.size() &&
                file.compare(file.size() - board.size(), board.size(), board) == 0)
        << "the board's records are not the file's last ones, in order";
  }

  // The board's changes (variant H or I) beside the operation, then the
  // check of the file, `listed` records of C:\UP1\ kept: the runs, in order.
  std::vector<BoardSite::QatsmRun> check(char variant, int run, const Operation& operation,
                                         const std::function<int()>& listed) {
    std::vector<BoardSite::QatsmRun> runs;
    run_beside_board(variant, 200, run, operation, &runs, kBoardProcessData);
    EXPECT_FALSE(runs.empty());
    if (!HasFatalFailure()) check_file(run, 200, listed(), codes_of(runs));
    return runs;
  }

  // Each run of -I ends 113 under -E: for C:\UP2\, or for the board.
  static void expect_initialized_or_refused(const std::vector<BoardSite::QatsmRun>& runs) {
    for (const BoardSite::QatsmRun& done : runs) {
      EXPECT_EQ(done.exit_code, 113) << done.err;
      EXPECT_TRUE(done.err.find("Can't read upload dir C:\\UP2\\") != std::string::npos ||
                  done.err.find("being written by another program") != std::string::npos)
          << done.err;
    }
  }

  // A tagging-list save as menu N, B makes it, in this process: the list
  // loaded, its first record tagged when it is one of C:\UP1\'s, the file
  // rewritten without it. exit_code 0 when it saved (the name deleted goes
  // into deleted_) or had nothing to delete, 1 when it refused; err holds
  // what it reported.
  BoardSite::QatsmRun save_without_first() {
    SystemClock clock;
    char* text = nullptr;
    size_t size = 0;
    std::FILE* problems = open_memstream(&text, &size);
    PlainReporter reporter(clock, problems);
    PlainProgress progress(site_.fs(), help_);
    ConfigRecord config{};
    std::strcpy(config.process_data_file, "C:\\QAT\\QAT.PDT");
    const EngineContext op{site_.fs(), config, reporter, progress, help_};
    std::vector<ProcessDataRecord> records;
    int exit_code = 1;
    if (load_process_data_for_edit(op, &records).ok()) {
      if (records.empty() || records[0].name[0] != 'A') {
        exit_code = 0;  // none of C:\UP1\'s left to delete
      } else if (remove_process_data_records(op, {0}).ok()) {
        deleted_.push_back(std::string(field_text(records[0].name)));
        exit_code = 0;
      }
    }
    std::fclose(problems);
    BoardSite::QatsmRun done{exit_code, std::string(text, size)};
    std::free(text);
    return done;
  }

  HelpFile help_;
  std::vector<std::string> deleted_;  // by the saves, in order
};

// -I clears the flags of the records it lists afresh (C:\UP1\'s) on
// purpose; the board sets flags only on its own records, which -I keeps.
TEST_F(ProcessDataBesideTheBoard, InitializationBesideOpensForEachChange) {
  ASSERT_NO_FATAL_FAILURE(start_file());
  expect_initialized_or_refused(check('H', 10, qatsm({"-I", "-E"}), [] { return kListed; }));
}

TEST_F(ProcessDataBesideTheBoard, InitializationBesideAFileKeptOpen) {
  ASSERT_NO_FATAL_FAILURE(start_file());
  expect_initialized_or_refused(check('I', 11, qatsm({"-I", "-E"}), [] { return kListed; }));
}

// Saves that each delete the first of C:\UP1\'s records: those are gone,
// every other record kept; a save that refused said so.
class TaggingListSavesBesideTheBoard : public ProcessDataBesideTheBoard {
 protected:
  void check_saves(char variant, int run) {
    ASSERT_NO_FATAL_FAILURE(start_file());
    const std::vector<BoardSite::QatsmRun> runs = check(
        variant, run, [this] { return std::vector{save_without_first()}; },
        [this] { return kListed - static_cast<int>(deleted_.size()); });
    for (const BoardSite::QatsmRun& done : runs) {
      EXPECT_TRUE(done.exit_code == 0 ||
                  done.err.find("being written by another program") != std::string::npos)
          << done.err;
    }
    EXPECT_FALSE(deleted_.empty()) << codes_of(runs);
    const std::string file = site_.read_host("c/QAT/QAT.PDT");
    for (size_t at = 0; at + 20 <= file.size(); at += 20) {
      const std::string name(field_text(std::span(file.data() + at, 13)));
      EXPECT_EQ(std::count(deleted_.begin(), deleted_.end(), name), 0) << name << " deleted";
    }
  }
};

TEST_F(TaggingListSavesBesideTheBoard, OpensForEachChange) {
  check_saves('H', 12);
}

TEST_F(TaggingListSavesBesideTheBoard, AFileKeptOpen) {
  check_saves('I', 13);
}

}  // namespace
}  // namespace qat

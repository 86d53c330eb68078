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
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"
#include "platform/testing/wait.h"
#include "tests/board/board_site.h"
#include "tests/tmux_session.h"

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
    // QAT begins its block on a line of its own after a record without a
    // line end.
    if (log.compare(at, 2, "\r\n") == 0 &&
        log.compare(at + 2, shape.first.size(), shape.first) == 0) {
      at += 2;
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

// Whether a run said on its progress lines that it waited for another run
// that writes the database: the lock file that keeps them apart was held.
// Without a terminal the lines are a window's, wrapped at its width.
bool said_it_waited(const BoardSite::QatsmRun& run) {
  std::string lines = run.out;
  std::erase(lines, '\n');
  return lines.find(
             " Waiting for another run that writes C:\\QAT\\DATABASE.DB (it holds "
             "C:\\QAT\\$QATDB.LCK)...") != std::string::npos;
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
    // The two runs of a round start together: the one that finds the
    // database's lock held says that it waits, naming the database and the
    // lock file; the other one never waits.
    int waited = 0;
    for (size_t i = 0; i + 1 < runs.size(); i += 2) {
      const int waits = said_it_waited(runs[i]) + said_it_waited(runs[i + 1]);
      EXPECT_LE(waits, 1) << runs[i].out << runs[i + 1].out;
      waited += waits;
    }
    std::cout << c.name << ": in " << waited << " of " << runs.size() / 2
              << " rounds one run waited for the other\n";
    EXPECT_GT(waited, 0) << codes_of(runs);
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
// open and seeks before each, J opens it for sessions of five changes, K
// keeps it open from one seek at the start and makes each change at the
// position it holds): change n appends the record of upload n in C:\UP2\,
// and from the sixth on sets flag bit 0 of record n - 5, found by its place
// (5 records before the end). C:\UP2\ is a files area that is not mounted,
// so each run keeps its records, flags and all, in their place, and lists
// C:\UP1\'s files afresh before them; every run ends 113 under -E for that,
// or because it refused the file ("being written by another program").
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

  // The board's changes (variant H to K) beside the operation, then the
  // check of the file, `listed` records of C:\UP1\ kept: the runs, in order.
  std::vector<BoardSite::QatsmRun> check(char variant, int run, const Operation& operation,
                                         const std::function<int()>& listed, int changes = 200) {
    std::vector<BoardSite::QatsmRun> runs;
    run_beside_board(variant, changes, run, operation, &runs, kBoardProcessData);
    EXPECT_FALSE(runs.empty());
    if (!HasFatalFailure()) check_file(run, changes, listed(), codes_of(runs));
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

// Sessions of 100 changes in all (10 s): -I takes the file between them, or
// makes its file again when a session began meanwhile, or carries what one
// that reached the old file just before the rename wrote there.
TEST_F(ProcessDataBesideTheBoard, InitializationBesideSessions) {
  ASSERT_NO_FATAL_FAILURE(start_file());
  expect_initialized_or_refused(check(
      'J', 14, qatsm({"-I", "-E"}), [] { return kListed; }, 100));
}

// A board that keeps the file open from its first seek writes where it
// holds the file, whatever was made of it since, so -I must never replace
// the file under it: with the usual wait -I waits for it to let go; with a
// wait shorter than the board's 4 s, it refuses and changes nothing.
TEST_F(ProcessDataBesideTheBoard, InitializationBesideAFileKeptFromOneSeek) {
  int board_run = 15;
  for (const char* wait : {"QAT_BOARD_WAIT=60", "QAT_BOARD_WAIT=1"}) {
    SCOPED_TRACE(wait);
    ASSERT_NO_FATAL_FAILURE(start_file());
    expect_initialized_or_refused(
        check('K', board_run++, qatsm({"-I", "-E"}, {wait}), [] { return kListed; }));
  }
}

// The board's only open reaches the old file just before -I renames its
// new file over it (late_open holds the rename back until the board opens
// the file it replaces), and the board keeps that file open from its one
// seek for 4 s, making its changes there. -I waits for it to let go and
// carries them into the new file; with a wait shorter than that, it puts
// the old file back in place and says so. Either way every record the
// board wrote is in the file, once and in order, with its flag.
TEST_F(ProcessDataBesideTheBoard, ABoardKeepingTheReplacedFileIsCarriedOrPutBack) {
  const struct {
    const char* wait;
    const char* said;
  } cases[] = {{"QAT_BOARD_WAIT=60", "records and the flags of"},
               {"QAT_BOARD_WAIT=1", "being written by another program"}};
  int board_run = 17;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    ASSERT_NO_FATAL_FAILURE(start_file());
    std::filesystem::remove(site_.host("c/QAT/QAT.LOG"));
    const pid_t pid = site_.start_qatsm(
        {"-CC:\\QAT\\QAT.CFG", "-I", "-E"}, 0,
        {std::string("LD_PRELOAD=") + QAT_LATE_OPEN_LIBRARY, "QAT_LATE_OPEN_OF=QAT.PDT", c.wait});
    BoardSite::QatsmRun done;
    bool started = false;
    int board_exit = -1;
    {
      // Once -I holds its rename back, so that the board's open comes late.
      const bool held = wait_until(
          [&] { return site_.read_host("qatsm0.err").find("rename held") != std::string::npos; });
      Board board(site_, 'K', 200, board_run, kBoardProcessData);
      started = held && board.wait_started(kStartBound);
      done = site_.finish_qatsm(pid, 0, kBoardBound);
      board_exit = board.finish(kBoardBound);
      ASSERT_TRUE(started) << done.err << board.errors();
      ASSERT_EQ(board_exit, 0) << board.errors();
    }
    EXPECT_EQ(done.exit_code, 113) << done.err;
    EXPECT_NE(done.err.find("late open"), std::string::npos) << done.err;
    const std::string said = done.err + site_.read_host("c/QAT/QAT.LOG");
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    ASSERT_NO_FATAL_FAILURE(check_file(board_run, 200, kListed, done.err));
    EXPECT_FALSE(std::filesystem::exists(site_.host("c/QAT/$PDTOLD.TMP")));
    ++board_run;
  }
}

// Tagging-list saves as a sysop makes them in the full-screen program, in
// a terminal: at the process data file's menu, B lists the file, the first
// record is tagged when it is one of C:\UP1\'s and the list saved. Those
// records are gone, every other record kept; a save that did not happen
// said so; the disk log names each record deleted.
class TaggingListSavesBesideTheBoard : public ProcessDataBesideTheBoard {
 protected:
  static constexpr char kEditEntry[] = "B - Edit process data file";
  static constexpr char kListKeys[] = " SPACE-Tag  ENTER-Go  ESC-Abort ";
  static constexpr char kSaveWindow[] = " Writing New Process Data File ";

  void check_saves(char variant, int run, int changes = 200) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_NO_FATAL_FAILURE(start_file());
    std::filesystem::remove(site_.host("c/QAT/QAT.LOG"));
    TmuxSession terminal(site_.interactive_qatsm(), site_.host("rc"));
    ASSERT_TRUE(terminal.wait_for("N - Process data file"));
    terminal.keys("n");
    ASSERT_TRUE(terminal.wait_for(kEditEntry));
    const std::vector<BoardSite::QatsmRun> runs = check(
        variant, run, [&] { return std::vector{save_without_first(terminal)}; },
        [this] { return kListed - static_cast<int>(deleted_.size()); }, changes);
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
    terminal.keys("Escape Escape");
    EXPECT_EQ(terminal.errorlevel(), 0);
    const std::string log = site_.read_host("c/QAT/QAT.LOG");
    size_t deletions = 0;
    for (size_t at = 0; (at = log.find("' deleted\r\n", at)) != std::string::npos; ++at) {
      ++deletions;
    }
    EXPECT_EQ(deletions, deleted_.size()) << log;
    for (const std::string& name : deleted_) {
      char line[64];
      std::snprintf(line, sizeof line, "      ' %-12s   1 ZIP n n n ' deleted\r\n", name.c_str());
      EXPECT_NE(log.find(line), std::string::npos) << line << " not in the log:\n" << log;
    }
  }

  // A save in the terminal, at the process data file's menu: menu B, then
  // the first record tagged and the list saved when it is one of C:\UP1\'s,
  // the list left with Esc when it is not; every box answered until the
  // menu is back. exit_code 0 when it saved (the name deleted goes into
  // deleted_) or had nothing to delete, 1 otherwise; err holds the screens
  // of the boxes.
  BoardSite::QatsmRun save_without_first(const TmuxSession& terminal) {
    BoardSite::QatsmRun done{1, "", ""};
    terminal.keys("b");
    std::string seen;
    if (!wait_until([&] {
          seen = terminal.screen();
          return seen.find(kListKeys) != std::string::npos ||
                 seen.find("Press any key") != std::string::npos;
        })) {
      done.err = "no list and no box: " + seen;
      return done;
    }
    std::string first;  // the name on the list's first line
    bool tagged = false;
    if (seen.find(kListKeys) != std::string::npos) {
      static const std::regex kFirstName(R"(Filename.*\n.*?([AB][0-9A-F]*\.ZIP))");
      std::smatch name;
      if (std::regex_search(seen, name, kFirstName)) first = name[1];
      if (first.empty()) done.err = "no name on the list's first line:\n" + seen;
      tagged = first.rfind("A", 0) == 0;
      // Saved, the list gives way to the save's window, which stays until
      // its last key.
      terminal.keys(tagged ? "Space Enter" : "Escape");
      if (tagged && !terminal.wait_for(kSaveWindow)) return done;
    }
    // Each screen is read once and judged whole: a box is answered once,
    // the next one differs from it (another problem, another retry).
    bool saved = false;
    std::string answered;
    const bool back = wait_until([&] {
      const std::string now = terminal.screen();
      if (now.find("Press any key") == std::string::npos) {
        return now.find(kEditEntry) != std::string::npos &&
               now.find(kListKeys) == std::string::npos &&
               now.find(kSaveWindow) == std::string::npos;
      }
      if (now != answered) {
        saved |= now.find("Processing:  COMPLETE!") != std::string::npos;
        done.err += now;
        terminal.keys("Enter");
        answered = now;
      }
      return false;
    });
    if (back && saved) deleted_.push_back(first);
    if (back && (saved || (!tagged && !first.empty()))) done.exit_code = 0;
    return done;
  }

  std::vector<std::string> deleted_;  // by the saves, in order
};

TEST_F(TaggingListSavesBesideTheBoard, OpensForEachChange) {
  check_saves('H', 12);
}

TEST_F(TaggingListSavesBesideTheBoard, AFileKeptOpen) {
  check_saves('I', 13);
}

TEST_F(TaggingListSavesBesideTheBoard, Sessions) {
  check_saves('J', 20, 100);
}

TEST_F(TaggingListSavesBesideTheBoard, AFileKeptFromOneSeek) {
  check_saves('K', 21);
}

}  // namespace
}  // namespace qat

// Beside a board: the upload processor's stand-in (board.asm) runs in DOSBox,
// which takes no host locks, ignores DOS sharing and writes a program's
// bytes only at a close, a seek or a full 4 KB buffer, and appends records to
// the duplication database while qatsm compiles it or adds to it. Afterwards
// every record of both is in the database once and whole, whatever each run
// of qatsm answered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

class BoardProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("dosbox")) GTEST_SKIP() << "dosbox is not installed: the board cannot run";
    if (!site_.assemble_board()) GTEST_SKIP() << site_.why_not();
  }

  // Starts the board on `file` and runs qatsm with args while it writes,
  // again each time the board has written more: the runs, in order, into
  // *runs; *succeeded counts those that ended with 0.
  void run_beside_board(char variant, int records, int run, const std::vector<std::string>& args,
                        std::vector<BoardSite::QatsmRun>* runs, int* succeeded,
                        const char* file = kBoardDatabase,
                        const std::vector<std::string>& settings = {}) {
    Board board(site_, variant, records, run, file);
    ASSERT_TRUE(board.wait_started(kStartBound))
        << "DOSBox did not run the board: " << board.errors();
    *succeeded = 0;
    for (int i = 0; i < kMaxRuns && !board.ended(); ++i) {
      const uintmax_t size = board.file_size();
      runs->push_back(site_.qatsm(args, settings));
      if (runs->back().exit_code == 0) ++*succeeded;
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
    int compiles = 0;
    std::vector<BoardSite::QatsmRun> runs;
    ASSERT_NO_FATAL_FAILURE(
        run_beside_board(c.variant, c.records, 1, {"-S", "-E"}, &runs, &compiles));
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
  int adds = 0;
  std::vector<BoardSite::QatsmRun> runs;
  ASSERT_NO_FATAL_FAILURE(run_beside_board('E', 200, 2, {"-AC:\\FILES\\*.*", "-E"}, &runs, &adds));
  const std::string codes = codes_of(runs);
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
    int compiles = 0;
    std::vector<BoardSite::QatsmRun> runs;
    ASSERT_NO_FATAL_FAILURE(
        run_beside_board(variant, 50, 4, {"-S", "-E"}, &runs, &compiles, kBoardDatabase, nobody));
    EXPECT_EQ(compiles, 0) << codes_of(runs);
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

// A disk log as the board leaves it beside qatsm's runs: how many of the
// board's records it holds once and whole, how many QAT blocks whole (a
// header line to its exit line, none of the board's bytes inside), and
// whether anything else is in it (a torn block, a cut record).
struct LogVerdict {
  long board_records_once = 0;
  long whole_blocks = 0;
  bool torn = false;
};

LogVerdict judge_log(std::string log, const RecordCounts& board) {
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
    const size_t exit = log.find("   QATSM exited with errorlevel ", at);
    const size_t end = exit == std::string::npos ? exit : log.find("\r\n", exit);
    if (log.compare(at, 6, "QATSM ") != 0 || end == std::string::npos) {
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

// Batch runs append their blocks to the disk log while the board appends
// its records to it: opening and closing it each time (A), or keeping it
// open from one seek (C), where DOSBox would write its buffer over a block
// appended meanwhile. Every board record is in the log once, every block
// whole, in the log or, while the board held it, kept for the next run,
// which said so and ended with 111 under -E.
TEST_F(BoardProgramTest, DiskLogBlocksStayWholeBesideTheBoard) {
  const struct {
    char variant;
    int records;  // C: 4 s of writing, past the wait of 1 s
  } cases[] = {{'A', 20}, {'C', 200}};
  for (const auto& [variant, records] : cases) {
    SCOPED_TRACE(std::string("variant ") + variant);
    site_.write_database(seed_records(10));
    site_.write_host("c/QAT/QAT.LOG", "board log\r\n");
    std::filesystem::remove(site_.host("c/QAT/QAT.PND"));
    std::vector<BoardSite::QatsmRun> runs;
    int appended = 0;
    ASSERT_NO_FATAL_FAILURE(run_beside_board(variant, records, 3, {"-S", "-E"}, &runs, &appended,
                                             kBoardLog, {"QAT_BOARD_WAIT=1"}));
    for (const BoardSite::QatsmRun& run : runs) {
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 111) << run.exit_code << run.err;
      if (run.exit_code == 111) {
        EXPECT_NE(run.err.find("is being written by another program"), std::string::npos)
            << run.err;
      }
    }
    // The board has let go: the next run appends what waited, then its own.
    ASSERT_EQ(site_.qatsm({"-S", "-E"}).exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(site_.host("c/QAT/QAT.PND")));
    const LogVerdict verdict =
        judge_log(site_.read_host("c/QAT/QAT.LOG"), board_records(3, records));
    EXPECT_EQ(verdict.board_records_once, records);
    EXPECT_EQ(verdict.whole_blocks, static_cast<long>(runs.size()) + 1);
    EXPECT_FALSE(verdict.torn) << site_.read_host("c/QAT/QAT.LOG");
  }
}

}  // namespace
}  // namespace qat

// Beside a board: the upload processor's stand-in (board.asm) runs in DOSBox,
// which takes no host locks, ignores DOS sharing and writes a program's
// bytes only at a close, a seek or a full 4 KB buffer, and appends records to
// the duplication database while qatsm compiles it or adds to it. Afterwards
// every record of both is in the database once and whole, whatever each run
// of qatsm answered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/board/board_site.h"

namespace qat {
namespace {

using std::chrono::seconds;

constexpr seconds kStartBound(30);
constexpr seconds kBoardBound(60);
constexpr int kMaxRuns = 20;  // runs of qatsm while one board writes

bool on_path(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class BoardProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("dosbox")) GTEST_SKIP() << "dosbox is not installed: the board cannot run";
    if (!site_.assemble_board()) GTEST_SKIP() << site_.why_not();
  }

  // Starts the board and runs qatsm with args while it writes, again each
  // time the board has written more: the exit codes of the runs, in order,
  // into *codes; *succeeded counts the 0s.
  void run_beside_board(char variant, int records, int run, const std::vector<std::string>& args,
                        std::string* codes, int* succeeded) {
    Board board(site_, variant, records, run);
    ASSERT_TRUE(board.wait_started(kStartBound))
        << "DOSBox did not run the board: " << board.errors();
    *succeeded = 0;
    for (int i = 0; i < kMaxRuns && !board.ended(); ++i) {
      const BoardSite::QatsmRun result = site_.qatsm(args);
      *codes += std::to_string(result.exit_code) + " ";
      if (result.exit_code == 0) ++*succeeded;
      ASSERT_TRUE(board.wait_for_change(site_.database_size(), kBoardBound)) << board.errors();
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
    std::string codes;
    ASSERT_NO_FATAL_FAILURE(
        run_beside_board(c.variant, c.records, 1, {"-S", "-E"}, &codes, &compiles));
    EXPECT_FALSE(codes.empty()) << "no compile ran while the board wrote";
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
  std::string codes;
  ASSERT_NO_FATAL_FAILURE(run_beside_board('E', 200, 2, {"-AC:\\FILES\\*.*", "-E"}, &codes, &adds));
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

}  // namespace
}  // namespace qat

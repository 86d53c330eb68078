#include "platform/board_share.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

constexpr SharedLayout kLayout{2, 4};  // "MG", then records of 4 bytes
constexpr char kPath[] = "C:\\SHARED.DAT";
constexpr int kWait = 10;

class Listener : public BoardListener {
 public:
  void waiting(const std::string&) override { ++waits; }
  void cannot_watch(const std::string&, int error) override { unwatchable.push_back(error); }
  int waits = 0;
  std::vector<int> unwatchable;
};

class BoardShareTest : public ::testing::Test, public ScratchDrives {
 protected:
  BoardShareTest() : ScratchDrives(&clock_) {}

  BoardShare share() { return faulty_.share_with_board(kPath, kLayout, kWait, listener_); }

  FakeClock clock_;
  FaultyFileSystem faulty_{fs()};
  Listener listener_;
};

TEST_F(BoardShareTest, AppendWaitsForTheBoardOrWritesNothing) {
  struct Case {
    const char* name;
    int busy_ticks;
    BoardShare::AppendResult result;
    const char* after;
  };
  const Case cases[] = {
      {"the board lets go within the wait", kWait - 2, BoardShare::kAppended, "MGaaaabbbbcccc"},
      {"the board holds the file past it", kWait + 2, BoardShare::kBusy, "MGaaaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_host("c/SHARED.DAT", "MGaaaa");
    faulty_.script_board(kPath, {.busy_ticks = c.busy_ticks});
    listener_.waits = 0;
    auto file = faulty_.open(kPath, "a+b", Share::deny_all);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(share().append(*file, "bbbbcccc", 8, "MG"), c.result);
    file.reset();
    EXPECT_EQ(read_host("c/SHARED.DAT"), c.after);
    EXPECT_EQ(listener_.waits, 1);
  }
}

TEST_F(BoardShareTest, AppendTakesBackWhatDoesNotEndOnARecord) {
  struct Case {
    const char* name;
    const char* before;
    int64_t room;  // bytes the disk takes; -1: all
    const char* after;
  };
  const Case cases[] = {
      {"an empty file gets the header", "", -1, "MGbbbbcccc"},
      {"a record the board left half-written", "MGaa", -1, "MGaa"},
      {"a full disk", "MGaaaa", 6, "MGaaaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_host("c/SHARED.DAT", c.before);
    if (c.room >= 0) faulty_.fill_disk_after(c.room);
    auto file = faulty_.open(kPath, "a+b", Share::deny_all);
    ASSERT_NE(file, nullptr);
    const bool whole = std::string(c.before) != "MGaa" && c.room < 0;
    EXPECT_EQ(share().append(*file, "bbbbcccc", 8, "MG"),
              whole ? BoardShare::kAppended : BoardShare::kFailed);
    file.reset();
    EXPECT_EQ(read_host("c/SHARED.DAT"), c.after);
    faulty_.clear_faults();
  }
}

// A replacement: watch, before_rename, rename, tail. The board opens the
// file at the lease call the case names and appends a record.
TEST_F(BoardShareTest, AReplacementKeepsOrCarriesWhatTheBoardWrote) {
  struct Case {
    const char* name;
    int open_at_call;     // 1: the watch's lease; 2: the check before the rename; 3: after it
    int busy_after_open;  // ticks
    bool renamed;
    const char* tail;
    bool still_written;
    int64_t readable = -1;  // bytes the tail's read gets before it fails; -1: no failure
    int read_error = 0;
  };
  const Case cases[] = {
      {"writes before the watch: the read size takes it", 1, kWait - 1, true, "", false},
      {"writes before the rename and lets go", 2, kWait - 1, true, "bbbb", false},
      {"writes before the rename and holds on", 2, kWait + 1, false, "", false},
      {"writes after the rename and lets go", 3, kWait - 1, true, "bbbb", false},
      {"writes after the rename and holds on", 3, kWait + 1, true, "bbbb", true},
      // A failed read is said as one, not as a board still writing.
      {"lets go, and the read of the tail fails in its record", 3, kWait - 1, true, "", false, 2,
       EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_host("c/SHARED.DAT", "MGaaaa");
    // The board's own open: it keeps the file it opened, renamed or not.
    auto board_file = fs().open(kPath, "ab", Share::watch_only);
    ASSERT_NE(board_file, nullptr);
    faulty_.script_board(
        kPath,
        {.open_at_call = c.open_at_call, .busy_after_open = c.busy_after_open, .on_open = [&] {
           board_file->write("bbbb", 4);
           board_file->flush();
         }});
    auto held = faulty_.open(kPath, "rb", Share::deny_write);
    ASSERT_NE(held, nullptr);
    BoardShare board = share();
    board.watch(*held);
    held.reset();
    EXPECT_EQ(board.read_size(), c.open_at_call == 1 ? 10 : 6);
    ASSERT_EQ(board.before_rename(), c.renamed);
    if (!c.renamed) continue;
    write_host("c/NEW.DAT", "MG");
    ASSERT_TRUE(faulty_.rename_file("C:\\NEW.DAT", kPath));
    if (c.readable >= 0) faulty_.fail_reads_after(c.readable);
    bool still_written = false;
    int read_error = 0;
    const std::vector<uint8_t> tail = board.tail(&still_written, &read_error);
    faulty_.clear_faults();
    EXPECT_EQ(std::string(tail.begin(), tail.end()), c.tail);
    EXPECT_EQ(still_written, c.still_written);
    EXPECT_EQ(read_error, c.read_error);
  }
}

TEST_F(BoardShareTest, WithoutLeasesItSaysSoOnceAndGoesOn) {
  write_host("c/SHARED.DAT", "MGaaaa");
  faulty_.refuse_leases(EACCES);
  auto file = faulty_.open(kPath, "a+b", Share::deny_all);
  ASSERT_NE(file, nullptr);
  BoardShare board = share();
  EXPECT_EQ(board.append(*file, "bbbb", 4, "MG"), BoardShare::kAppended);
  EXPECT_TRUE(board.settle(*file, LeaseKind::kWrite));
  file.reset();
  EXPECT_EQ(read_host("c/SHARED.DAT"), "MGaaaabbbb");
  EXPECT_EQ(listener_.unwatchable, std::vector<int>{EACCES});

  // A replacement takes whole records: the board, unseen, may be half-way
  // through one.
  write_host("c/SHARED.DAT", "MGaaaabb");
  file = faulty_.open(kPath, "rb", Share::deny_write);
  ASSERT_NE(file, nullptr);
  BoardShare replaced = share();
  EXPECT_EQ(replaced.watch(*file), LeaseResult::kUnsupported);
  EXPECT_EQ(replaced.read_size(), 6);
}

// The disk log: a block goes in whole at the end, or waits beside the log
// for the next run, which appends it first.
TEST_F(BoardShareTest, ALogBlockGoesInWholeOrWaitsForTheNextRun) {
  constexpr char kLog[] = "C:\\QAT.LOG";
  write_host("c/QAT.LOG", "board 1\r\n");
  const auto append = [&](const char* block) {
    auto log = faulty_.open(kLog, "a+b", Share::deny_write);
    EXPECT_NE(log, nullptr);
    BoardShare share = faulty_.share_with_board(kLog, kLogLayout, kWait, listener_);
    return append_log_block(faulty_, share, *log, block);
  };
  faulty_.script_board(kLog, {.busy_ticks = kWait + 1});
  EXPECT_EQ(append("run 1\n"), BoardShare::kBusy);
  EXPECT_EQ(read_host("c/QAT.LOG"), "board 1\r\n");
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT.PND")));
  EXPECT_TRUE(keep_log_block(faulty_, kLog, "run 1 kept\n"));
  EXPECT_EQ(read_host("c/QAT.PND"), "run 1 kept\r\n");

  faulty_.fill_disk_after(0);
  EXPECT_EQ(append("run 2\n"), BoardShare::kFailed);
  EXPECT_FALSE(keep_log_block(faulty_, kLog, "run 2 kept\n"));
  faulty_.clear_faults();
  EXPECT_EQ(read_host("c/QAT.PND"), "run 1 kept\r\n");
  EXPECT_EQ(read_host("c/QAT.LOG"), "board 1\r\n");

  write_host("c/QAT.LOG", "board 1\r\nboard 2\r\n");
  EXPECT_EQ(append("run 3\nend\n"), BoardShare::kAppended);
  EXPECT_EQ(read_host("c/QAT.LOG"), "board 1\r\nboard 2\r\nrun 1 kept\r\nrun 3\r\nend\r\n");
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT.PND")));
}

// Without a lease a board that keeps the log open unseen would write its
// buffered lines over the block: the log takes none. A log or a waiting
// block that a power cut left mid-line is followed by a line of its own.
TEST_F(BoardShareTest, ALogBlockNeedsALeaseAndBeginsALine) {
  constexpr char kLog[] = "C:\\QAT.LOG";
  const auto append = [&](const char* block) {
    auto log = faulty_.open(kLog, "a+b", Share::deny_write);
    EXPECT_NE(log, nullptr);
    BoardShare share = faulty_.share_with_board(kLog, kLogLayout, kWait, listener_);
    return append_log_block(faulty_, share, *log, block);
  };
  write_host("c/QAT.LOG", "board 1\r\n");
  faulty_.refuse_leases(EACCES);
  EXPECT_EQ(append("run 1\n"), BoardShare::kUnwatched);
  EXPECT_EQ(read_host("c/QAT.LOG"), "board 1\r\n");
  faulty_.clear_faults();

  const struct {
    const char* log;
    const char* pending;  // nullptr: none
    const char* after;
  } cases[] = {
      {"board 1\r\nrun 0, cut sh", nullptr, "board 1\r\nrun 0, cut sh\r\nrun 2\r\n"},
      {"board 1\r\n", "run 1, cut sh", "board 1\r\nrun 1, cut sh\r\nrun 2\r\n"},
      {"board 1", "run 1\r\n", "board 1\r\nrun 1\r\nrun 2\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    write_host("c/QAT.LOG", c.log);
    std::filesystem::remove(host("c/QAT.PND"));
    if (c.pending) write_host("c/QAT.PND", c.pending);
    EXPECT_EQ(append("run 2\n"), BoardShare::kAppended);
    EXPECT_EQ(read_host("c/QAT.LOG"), c.after);
  }
}

// A block is appended, or kept, only once it is on the disk: a failed sync
// of the log fails the append and keeps the pending blocks; one of the
// pending file fails the keeping. Once or for good alike: a later sync of
// the same file never passes for the failed one.
TEST_F(BoardShareTest, ALogBlockThatCannotBeSyncedIsNotAppendedNorKept) {
  constexpr char kLog[] = "C:\\QAT.LOG";
  for (const auto lasts :
       {FaultyFileSystem::FaultLasts::kOnce, FaultyFileSystem::FaultLasts::kForGood}) {
    write_host("c/QAT.LOG", "board 1\r\n");
    write_host("c/QAT.PND", "run 1 kept\r\n");
    auto log = faulty_.open(kLog, "a+b", Share::deny_write);
    ASSERT_NE(log, nullptr);
    BoardShare share = faulty_.share_with_board(kLog, kLogLayout, kWait, listener_);
    faulty_.fail_syncs(EIO, lasts, kLog);
    EXPECT_EQ(append_log_block(faulty_, share, *log, "run 2\n"), BoardShare::kFailed);
    EXPECT_EQ(log->write_error(), EIO);
    EXPECT_FALSE(log->sync());
    EXPECT_EQ(read_host("c/QAT.PND"), "run 1 kept\r\n");

    faulty_.fail_syncs(EIO, lasts, "C:\\QAT.PND");
    errno = 0;
    EXPECT_FALSE(keep_log_block(faulty_, kLog, "run 2 kept\n"));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(read_host("c/QAT.PND"), "run 1 kept\r\n");
    faulty_.clear_faults();
  }
}

// A run killed at any step of its append of the waiting blocks (every file
// operation from the nth on fails, as nothing more happens after a kill),
// after them too, before it removed their file: the next run finds them in
// the log past their mark and appends only its own block. The board's
// lines in between change nothing.
TEST_F(BoardShareTest, WaitingBlocksGoInOnceWhereverTheRunWasKilled) {
  constexpr char kLog[] = "C:\\QAT.LOG";
  const auto append = [&](FileSystem& on, const char* block) {
    auto log = on.open(kLog, "a+b", Share::deny_write);
    if (!log) return BoardShare::kFailed;
    BoardShare share = on.share_with_board(kLog, kLogLayout, kWait, listener_);
    return append_log_block(on, share, *log, block);
  };
  int killed = 0;
  faulty_.sweep(
      [&] {
        write_host("c/QAT.LOG", "board 1\r\n");
        write_host("c/QAT.PND", "run 1\r\n");
        std::filesystem::remove(host("c/QAT.PNM"));
        (void)append(faulty_, "run 2\n");
        if (!faulty_.operation_failed()) return;
        ++killed;
        SCOPED_TRACE(killed);
        write_host("c/QAT.LOG", read_host("c/QAT.LOG") + "board 2\r\n");
        EXPECT_EQ(append(fs(), "run 3\n"), BoardShare::kAppended);
        const std::string log = read_host("c/QAT.LOG");
        EXPECT_EQ(log.find("run 1\r\n"), log.rfind("run 1\r\n")) << log;
        EXPECT_NE(log.find("run 1\r\n"), std::string::npos) << log;
        EXPECT_EQ(log.substr(log.size() - 7), "run 3\r\n");
        EXPECT_FALSE(std::filesystem::exists(host("c/QAT.PND")));
        EXPECT_FALSE(std::filesystem::exists(host("c/QAT.PNM")));
      },
      FaultyFileSystem::FaultLasts::kForGood);
  EXPECT_GT(killed, 5);
}

}  // namespace
}  // namespace qat

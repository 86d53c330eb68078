#include "platform/event_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/testing/board_process.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

class EventWatchTest : public ::testing::Test, public ScratchDrives {
 protected:
  void SetUp() override {
    write_host("c/DB", "DB02");
    fd_ = open(host("c/DB").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  int fd_ = -1;
};

// Another program (a real process in the board's place) that writes the
// file disturbs the watch, and holds it off until it has closed the file.
TEST_F(EventWatchTest, TheBoardsWriteDisturbsItUntilItCloses) {
  EventWatch watch;
  EXPECT_FALSE(watch.undisturbed());  // not armed yet
  ASSERT_EQ(watch.arm(fd_), LeaseResult::kHeld);
  EXPECT_TRUE(watch.undisturbed());
  {
    BoardProcess board(host("c/DB"), "more", 2);
    EXPECT_FALSE(watch.undisturbed());
    EXPECT_EQ(watch.arm(fd_), LeaseResult::kBusy);
    ASSERT_TRUE(board.close());
  }
  ASSERT_EQ(watch.arm(fd_), LeaseResult::kHeld);
  EXPECT_TRUE(watch.undisturbed());
  watch.disarm();
  EXPECT_FALSE(watch.undisturbed());
}

// A program that holds its bytes unwritten goes unseen until it closes the
// file (the limit of a watch without a lease); its close is seen.
TEST_F(EventWatchTest, AnOpenThatHasNotWrittenIsSeenWhenItCloses) {
  EventWatch watch;
  ASSERT_EQ(watch.arm(fd_), LeaseResult::kHeld);
  BoardProcess board(host("c/DB"), "more");
  EXPECT_TRUE(watch.undisturbed());
  ASSERT_TRUE(board.close());
  EXPECT_FALSE(watch.undisturbed());
  EXPECT_EQ(watch.arm(fd_), LeaseResult::kHeld);
}

// The watch follows the file it was armed on, not its name: a new file
// renamed over it is another file.
TEST_F(EventWatchTest, ANewFileUnderTheNameIsAnotherFile) {
  EventWatch watch;
  ASSERT_EQ(watch.arm(fd_), LeaseResult::kHeld);
  write_host("c/NEW", "DB02");
  std::filesystem::rename(host("c/NEW"), host("c/DB"));
  BoardProcess board(host("c/DB"), "more");
  ASSERT_TRUE(board.close());
  EXPECT_TRUE(watch.undisturbed());
  EXPECT_EQ(read_host("c/DB"), "DB02more");
}

}  // namespace
}  // namespace qat

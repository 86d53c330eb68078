/*
 * Tests of FaultyFileSystem on scratch drives C: and D:. Each test sets faults on faulty_ and then
 * checks two things: what the faulty object reports, and, through read_host and host paths, what
 * actually reached the disk. The faults covered are a full disk, failing reads, failing opens of a
 * path, failing renames, and the nth operation failing once or for good. The last test checks that
 * calls with no fault go straight to the wrapped system. Most tests end by clearing the faults and
 * showing that the same call then works.
 */
#include "platform/testing/faulty_file_system.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_replacement.h"
#include "platform/find.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

class FaultyFileSystemTest : public ::testing::Test, public ScratchDrives {
 protected:
  // The ScratchDrives base is built before this member, so fs() is ready when faulty_ wraps it.
  FaultyFileSystem faulty_{fs()};
};

// The disk's room is shared by every file opened here, even one opened before the limit was set.
// With a limit of 10, data writes 6, then gets 4 of the next 6, and after that every write from
// either file gets 0.
TEST_F(FaultyFileSystemTest, DiskFillsAfterTheGivenBytesForEveryFile) {
  auto early = faulty_.open("C:\\EARLY.DAT", "wb");  // opened before the disk fills
  ASSERT_NE(early, nullptr);
  faulty_.fill_disk_after(10);
  auto data = faulty_.open("C:\\DATA.DAT", "wb");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->write("abcdef", 6), 6u);
  EXPECT_EQ(data->write_error(), 0);
  errno = 0;
  // Six of the ten bytes are already used, so only "ghij" fits.
  EXPECT_EQ(data->write("ghijkl", 6), 4u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(data->write_error(), ENOSPC);
  // Once write_error() is set, later output through the same file fails too.
  EXPECT_FALSE(data->print("%s", "more"));
  EXPECT_EQ(early->write("x", 1), 0u);
  EXPECT_EQ(early->write_error(), ENOSPC);
  // Close still succeeds after a short write, and the ten bytes that fit are on the host.
  EXPECT_TRUE(data->close());
  EXPECT_EQ(read_host("c/DATA.DAT"), "abcdefghij");

  faulty_.clear_faults();
  auto later = faulty_.open("C:\\LATER.DAT", "wt");
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(later->print("room %d\n", 1));
  later.reset();
  // Text mode writes "\n" to the host as "\r\n".
  EXPECT_EQ(read_host("c/LATER.DAT"), "room 1\r\n");
}

// A read that asks past the readable bytes gives those, then fails; every
// read after it fails, and a failed read leaves the file's writes alone.
TEST_F(FaultyFileSystemTest, ReadsFailAfterTheGivenBytesForEveryFile) {
  write_host("c/DATA.DAT", "abcdefghij");
  write_host("c/SHORT.DAT", "xy");
  faulty_.fail_reads_after(6);
  auto data = faulty_.open("C:\\DATA.DAT", "r+b");
  ASSERT_NE(data, nullptr);
  char buffer[8] = {};
  EXPECT_TRUE(data->read(buffer, 4).whole());
  // With a limit of 6 and 4 bytes already read, this read gets "ef" and then EIO. It is not at_end
  // because the file still has bytes left.
  const ReadResult cut = data->read(buffer, 4);
  EXPECT_EQ(cut.bytes(), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(cut.error(), EIO);
  EXPECT_FALSE(cut.at_end());
  EXPECT_EQ(data->write_error(), 0);
  // Another file, even one that would end first, fails as well.
  auto other = faulty_.open("C:\\SHORT.DAT", "rb");
  ASSERT_NE(other, nullptr);
  // SHORT.DAT holds only 2 bytes and would reach its end, but the limit has already been met, so
  // the read fails instead.
  EXPECT_TRUE(other->read(buffer, sizeof buffer).failed());
  EXPECT_TRUE(other->get_line(buffer, sizeof buffer).bytes() == 0);

  faulty_.clear_faults();
  // The file opened during the fault reads normally again once the faults are cleared.
  ASSERT_TRUE(other->seek(0, SEEK_SET));
  const ReadResult end = other->read(buffer, sizeof buffer);
  EXPECT_EQ(end.bytes(), 2u);
  EXPECT_TRUE(end.at_end());
}

TEST_F(FaultyFileSystemTest, OpensOfAPathFailAsToldByAnyOfItsNames) {
  write_host("c/shared.dat", "contents");
  write_host("c/other.dat", "contents");
  struct Case {
    const char* name;
    int error;
    int times;
    int failures;  // of five opens
  };
  const Case cases[] = {
      {"another program holds it twice", kSharingViolation, 2, 2},
      {"a read-only disk", EROFS, FaultyFileSystem::kEveryOpen, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is given in mixed case. It matches each of the names below: relative to C:\,
    // absolute, the host path, and rooted without a drive.
    faulty_.fail_opens("c:\\Shared.dat", c.error, c.times);
    const std::string names[] = {"SHARED.DAT", "C:\\SHARED.DAT", host("c/shared.dat"),
                                 "\\shared.dat", "C:\\SHARED.DAT"};
    int failures = 0;
    for (const std::string& name : names) {
      errno = 0;
      auto file = faulty_.open(name, "rb");
      if (!file) {
        ++failures;
        EXPECT_EQ(errno, c.error);
      }
    }
    EXPECT_EQ(failures, c.failures);
    EXPECT_NE(faulty_.open("C:\\OTHER.DAT", "rb"), nullptr);
    // The fault lives only in faulty_, so the wrapped system opens the file.
    EXPECT_NE(fs().open("C:\\SHARED.DAT", "rb"), nullptr);  // the wrapped one opens it
    // Clearing the faults here lets the next case start without the previous open fault.
    faulty_.clear_faults();
    EXPECT_NE(faulty_.open("C:\\SHARED.DAT", "rb"), nullptr);
  }
}

TEST_F(FaultyFileSystemTest, RenamesFailAndLeaveBothFiles) {
  write_host("c/new.db", "new");
  write_host("c/data.db", "old");
  faulty_.fail_renames(EIO);
  errno = 0;
  EXPECT_FALSE(faulty_.rename_file("C:\\NEW.DB", "C:\\DATA.DB"));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(read_host("c/new.db"), "new");
  EXPECT_EQ(read_host("c/data.db"), "old");
  faulty_.clear_faults();
  EXPECT_TRUE(faulty_.rename_file("C:\\NEW.DB", "C:\\DATA.DB"));
  EXPECT_EQ(read_host("c/data.db"), "new");
}

// The nth operation fails, once, whatever its kind: an append (open,
// write, sync, close) and a replacement (made, write, commit's sync, close
// and rename) fail at the step the count names, with the old file or the
// new one whole; one more than their steps lets them run clean.
TEST_F(FaultyFileSystemTest, NthOperationFailsOnce) {
  const auto append = [this] {
    // Four operations: open, write, sync, close. So nth 5 runs clean.
    std::unique_ptr<File> log = faulty_.open("C:\\LOG", "ab");
    if (!log) return false;
    const bool written = log->write("new", 3) == 3;
    const bool synced = log->sync();
    // close() comes first in the expression, so the file is closed even when the write or the sync
    // failed.
    return log->close() && written && synced;
  };
  const auto replace = [this] {
    std::unique_ptr<FileReplacement> next = faulty_.replace_file("C:\\DATA", "$DATA.TMP");
    // If the work file could not be made, file() is null and the job stops before writing or
    // committing.
    return next->file() && next->file()->write("new", 3) == 3 && next->commit();
  };
  const struct {
    const char* what;
    std::function<bool()> job;
    const char* file;
    const char* after;
    int steps;
  } cases[] = {{"append", append, "c/LOG", "oldnew", 4},
               {"replacement", replace, "c/DATA", "new", 5}};
  for (const auto& c : cases) {
    for (int nth = 1; nth <= c.steps + 1; ++nth) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(nth));
      // Each nth starts from the same old contents.
      write_host(c.file, "old");
      faulty_.fail_operation(nth);
      const bool done = c.job();
      EXPECT_EQ(faulty_.operation_failed(), nth <= c.steps);
      EXPECT_EQ(done, nth > c.steps);
      const std::string now = read_host(c.file);
      // A failed job may leave the old file or the whole new one, never something in between. For
      // an append that fails at its sync, "oldnew" is already there.
      EXPECT_TRUE(now == c.after || (!done && now == "old")) << now;
      // No run, whether failed or clean, leaves the work file behind.
      EXPECT_FALSE(std::filesystem::exists(host("c/$DATA.TMP")));
    }
  }
  faulty_.clear_faults();
}

// A fault for good fails the nth operation and every one after it; a delete,
// a folder made and a date set are operations too, and a failed delete is
// told apart.
TEST_F(FaultyFileSystemTest, AFaultForGoodFailsEveryOperationFromTheNth) {
  const std::function<bool()> steps[] = {
      [this] { return faulty_.make_directory("C:\\SUB"); },
      [this] { return faulty_.set_file_date_time("C:\\OLD", 0x2821, 0); },
      [this] { return faulty_.delete_file("C:\\OLD"); },
      [this] { return faulty_.open("C:\\NEW", "wb") != nullptr; },
  };
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    // SUB is removed before each run so that make_directory can succeed when it comes before the
    // nth step.
    std::filesystem::remove_all(host("c/SUB"));
    write_host("c/OLD", "old");
    faulty_.fail_operation(nth, EROFS, FaultyFileSystem::FaultLasts::kForGood);
    for (int step = 1; step <= 4; ++step) {
      // A fault for good fails the nth step and every step after it. For example, with nth 2 only
      // make_directory succeeds.
      const bool done = steps[step - 1]();
      EXPECT_EQ(done, step < nth) << step;
      EXPECT_TRUE(done || errno == EROFS) << step;
    }
    EXPECT_TRUE(faulty_.operation_failed());
    // delete_failed() is true only when the delete is the operation that was named. When nth is 1
    // or 2 the delete also fails, yet it is not reported.
    EXPECT_EQ(faulty_.delete_failed(), nth == 3);
    // OLD is gone only when nth is 4, the one run where the delete came before the fault.
    EXPECT_EQ(std::filesystem::exists(host("c/OLD")), nth <= 3);
  }
  faulty_.clear_faults();
  write_host("c/OLD", "old");
  EXPECT_TRUE(faulty_.delete_file("C:\\OLD"));
}

TEST_F(FaultyFileSystemTest, EverythingElseIsTheWrappedFileSystem) {
  make_host_dir("c/work");
  // The current directory set through faulty_ is the wrapped system's own, which fs() reports, and
  // the relative "SUB" below is resolved against it.
  ASSERT_TRUE(faulty_.set_current_directory("C:\\WORK"));
  EXPECT_EQ(fs().current_directory(), "C:\\WORK");
  ASSERT_TRUE(faulty_.make_directory("SUB"));
  EXPECT_TRUE(fs().directory_exists("C:\\WORK\\SUB"));
  write_host("c/work/a.txt", "x");
  DirSearch search(faulty_);
  ASSERT_TRUE(search.first("*.*", kAttrDirectory));
  EXPECT_EQ(search.data().name, "SUB");
  ASSERT_TRUE(search.next());
  EXPECT_EQ(search.data().name, "a.txt");
  EXPECT_FALSE(search.next());
}

}  // namespace
}  // namespace qat

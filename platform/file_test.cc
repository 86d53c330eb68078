#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/termination.h"
#include "platform/testing/board_process.h"
#include "platform/testing/scratch_drives.h"
#include "platform/testing/wait.h"

namespace qat {
namespace {

class FileTest : public ::testing::Test, public ScratchDrives {};

struct Opener {
  const char* mode;
  Share share;
};

std::string describe(const Opener& o) {
  const char* names[] = {"deny none", "deny write", "deny all"};
  return std::string(o.mode) + " " + names[static_cast<int>(o.share)];
}

constexpr Share kNone = Share::deny_none;
constexpr Share kWrite = Share::deny_write;
constexpr Share kAll = Share::deny_all;

// A second open while the first is held, as DOS decides it.
struct SharingCase {
  Opener held;
  Opener second;
  bool allowed;
};
const SharingCase kSharingCases[] = {
    {{"rb", kNone}, {"rb", kNone}, true},     {{"rb", kNone}, {"r+b", kNone}, true},
    {{"ab", kNone}, {"ab", kNone}, true},     {{"rb", kWrite}, {"rb", kWrite}, true},
    {{"rb", kWrite}, {"rb", kNone}, true},    {{"r+b", kWrite}, {"rb", kNone}, true},
    {{"rb", kAll}, {"rb", kNone}, false},     {{"rb", kNone}, {"rb", kAll}, false},
    {{"wb", kAll}, {"rb", kNone}, false},     {{"rb", kWrite}, {"r+b", kNone}, false},
    {{"rb", kWrite}, {"ab", kNone}, false},   {{"r+b", kNone}, {"rb", kWrite}, false},
    {{"r+b", kWrite}, {"r+b", kNone}, false}, {{"r+b", kWrite}, {"rb", kWrite}, false},
    {{"rb", kNone}, {"wb", kAll}, false},     {{"rt", kNone}, {"at", kWrite}, true},
};

TEST_F(FileTest, SharingModesWithinOneProcess) {
  write_host("c/shared.dat", "contents");
  for (const SharingCase& c : kSharingCases) {
    SCOPED_TRACE(describe(c.held) + " then " + describe(c.second));
    auto held = fs().open("C:\\SHARED.DAT", c.held.mode, c.held.share);
    ASSERT_NE(held, nullptr);
    errno = 0;
    auto second = fs().open("c:\\shared.dat", c.second.mode, c.second.share);
    EXPECT_EQ(second != nullptr, c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(errno, kSharingViolation);
    }
    second.reset();
    held.reset();
    // Once the first is closed the second always opens; a refused "wb" truncated nothing.
    EXPECT_NE(fs().open("C:\\SHARED.DAT", c.second.mode, c.second.share), nullptr);
    write_host("c/shared.dat", "contents");
  }
  auto held = fs().open("C:\\SHARED.DAT", "rb", kNone);
  EXPECT_EQ(fs().open("C:\\SHARED.DAT", "wb", kAll), nullptr);
  EXPECT_EQ(read_host("c/shared.dat"), "contents");
}

// Runs the sharing cases with the first open held by another process.
TEST_F(FileTest, SharingModesBetweenProcesses) {
  write_host("c/shared.dat", "contents");
  for (const SharingCase& c : kSharingCases) {
    SCOPED_TRACE(describe(c.held) + " then " + describe(c.second));
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto held = fs().open("C:\\SHARED.DAT", c.held.mode, c.held.share);
      char byte = held ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      if (read(done[0], &byte, 1) != 1) _exit(3);
      _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    auto second = fs().open("C:\\SHARED.DAT", c.second.mode, c.second.share);
    int error = errno;
    EXPECT_EQ(second != nullptr, c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(error, kSharingViolation);
    }
    second.reset();
    EXPECT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    // The holder is gone with its locks.
    EXPECT_NE(fs().open("C:\\SHARED.DAT", c.second.mode, c.second.share), nullptr);
    write_host("c/shared.dat", "contents");
  }
}

// Every pair of opens against the DOS rule: the second fails when it reads or
// writes what the first denies, or denies what the first reads or writes.
TEST_F(FileTest, SharingFollowsTheDosRuleForEveryPair) {
  write_host("c/shared.dat", "contents");
  struct Access {
    const char* mode;
    bool reads;
    bool writes;
  };
  const Access accesses[] = {
      {"rb", true, false}, {"r+b", true, true}, {"ab", false, true}, {"a+b", true, true}};
  std::vector<std::pair<Access, Share>> opens;
  for (const Access& a : accesses) {
    for (Share share : {kNone, kWrite, kAll}) opens.push_back({a, share});
  }
  for (const auto& [first, first_share] : opens) {
    for (const auto& [second, second_share] : opens) {
      SCOPED_TRACE(describe({first.mode, first_share}) + " then " +
                   describe({second.mode, second_share}));
      const auto denies_read = [](Share share) { return share == kAll; };
      const auto denies_write = [](Share share) { return share != kNone; };
      const bool conflict = (second.reads && denies_read(first_share)) ||
                            (second.writes && denies_write(first_share)) ||
                            (first.reads && denies_read(second_share)) ||
                            (first.writes && denies_write(second_share));
      auto held = fs().open("C:\\SHARED.DAT", first.mode, first_share);
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(fs().open("C:\\SHARED.DAT", second.mode, second_share) != nullptr, !conflict);
    }
  }
}

TEST_F(FileTest, RegionLocksAndSharingDoNotMeet) {
  write_host("c/config.cfg", std::string(5000, 'x'));
  auto writer = fs().open("C:\\CONFIG.CFG", "r+b", kNone);
  auto reader = fs().open("C:\\CONFIG.CFG", "rb", kNone);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(writer->lock_region(4696, 4));
  EXPECT_FALSE(reader->lock_region(4696, 4));  // the lock probe meets the holder
  EXPECT_TRUE(reader->lock_region(4700, 4));
  // Region locks leave opening alone, and sharing locks leave regions alone.
  auto third = fs().open("C:\\CONFIG.CFG", "rb", kWrite);
  EXPECT_EQ(third, nullptr);  // denied by the writer's access, not by its lock
  auto fourth = fs().open("C:\\CONFIG.CFG", "rb", kNone);
  ASSERT_NE(fourth, nullptr);
  EXPECT_TRUE(fourth->lock_region(0, 4));
  EXPECT_TRUE(writer->unlock_region(4696, 4));
  EXPECT_TRUE(reader->lock_region(4696, 4));
  EXPECT_TRUE(reader->unlock_region(4696, 4));
  EXPECT_FALSE(reader->lock_region(0x7000000000000000 - 2, 4));
  EXPECT_EQ(errno, EINVAL);
}

// A write that the buffer took and the disk refused later (at the flush or
// the close) keeps the system's reason: a full disk says so.
TEST_F(FileTest, AFullDiskAtTheFlushOrCloseKeepsItsReason) {
  for (const bool flush : {true, false}) {
    SCOPED_TRACE(flush ? "flush" : "close");
    std::unique_ptr<File> full = fs().open_host("/dev/full", "wb", Share::deny_none);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->write("line\n", 5), 5u);
    EXPECT_FALSE(flush ? full->flush() : full->close());
    EXPECT_EQ(full->write_error(), ENOSPC);
  }
}

// A read that fails says so, with the system's reason, in every kind of
// open: it is no end of the file. Reading a process's own memory at offset
// 0 fails with EIO, nothing being mapped there.
TEST_F(FileTest, AFailedReadIsNoEndOfFile) {
  for (const char* mode : {"rb", "r+b", "rt"}) {
    SCOPED_TRACE(mode);
    std::unique_ptr<File> memory = fs().open_host("/proc/self/mem", mode, Share::deny_none);
    ASSERT_TRUE(memory);
    char buffer[16];
    const ReadResult got = memory->read(buffer, sizeof buffer);
    EXPECT_TRUE(got.failed());
    EXPECT_FALSE(got.at_end());
    EXPECT_EQ(got.error(), EIO);
    ASSERT_TRUE(memory->seek(0, SEEK_SET));
    const ReadResult line = memory->get_line(buffer, sizeof buffer);
    EXPECT_TRUE(line.failed());
    EXPECT_EQ(line.error(), EIO);
    EXPECT_EQ(memory->write_error(), 0) << "a failed read is no failed write";
  }
}

TEST_F(FileTest, TextModeWritesAndReadsDosLines) {
  auto out = fs().open("C:\\LOG.TXT", "wt", kAll);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->print("line %d\n", 1));
  EXPECT_EQ(out->write("a\nb", 3), 3u);
  EXPECT_TRUE(out->close());
  EXPECT_EQ(read_host("c/LOG.TXT"), "line 1\r\na\r\nb");

  auto append = fs().open("C:\\LOG.TXT", "at", kWrite);
  ASSERT_NE(append, nullptr);
  EXPECT_TRUE(append->print("%s\n", "!"));
  append.reset();
  EXPECT_EQ(read_host("c/LOG.TXT"), "line 1\r\na\r\nb!\r\n");

  write_host("c/in.txt", "dos\r\nunix\nlone\rcr\r\n\r\nlast\x1Ahidden");
  auto in = fs().open("C:\\IN.TXT", "rt");
  ASSERT_NE(in, nullptr);
  char line[6];
  std::vector<std::string> lines;
  while (in->get_line(line, sizeof line).whole()) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"dos\n", "unix\n", "lone\r", "cr\n", "\n", "last"}));
  EXPECT_TRUE(in->get_line(line, sizeof line).at_end());
  ASSERT_TRUE(in->seek(0, SEEK_SET));
  char all[64];
  const ReadResult text = in->read(all, sizeof all);
  EXPECT_TRUE(text.at_end());
  EXPECT_EQ(std::string(all, text.bytes()), "dos\nunix\nlone\rcr\n\nlast");

  auto binary = fs().open("C:\\IN.TXT", "rb");
  ASSERT_NE(binary, nullptr);
  const ReadResult bytes = binary->read(all, sizeof all);
  EXPECT_EQ(bytes.bytes(), 32u);
  EXPECT_TRUE(bytes.at_end());
}

TEST_F(FileTest, BinaryAccessAndBuffering) {
  auto f = fs().open("C:\\DATA.DB", "w+b", kAll);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->set_buffer(16384));
  EXPECT_FALSE(f->set_buffer(4096));
  EXPECT_EQ(f->write("DB02\n\r\x1A", 7), 7u);
  EXPECT_EQ(f->size(), 7);
  EXPECT_EQ(f->tell(), 7);
  ASSERT_TRUE(f->seek(-3, SEEK_END));
  char buf[8] = {};
  const ReadResult last = f->read(buf, sizeof buf);
  EXPECT_EQ(last.bytes(), 3u);
  EXPECT_EQ(std::string(buf, 3), "\n\r\x1A");
  EXPECT_TRUE(last.at_end());
  EXPECT_EQ(f->write_error(), 0);
  EXPECT_TRUE(f->sync());
  EXPECT_TRUE(f->close());
  EXPECT_FALSE(f->close());
  EXPECT_EQ(f->read(buf, 1).error(), EBADF);
  EXPECT_EQ(read_host("c/DATA.DB"), std::string("DB02\n\r\x1A", 7));

  // "w" over a file that holds bytes starts it afresh; over an empty one too.
  for (const char* before : {"old contents", ""}) {
    write_host("c/DATA.DB", before);
    auto again = fs().open("C:\\DATA.DB", "wb", kAll);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->write("new", 3), 3u);
    EXPECT_TRUE(again->close());
    EXPECT_EQ(read_host("c/DATA.DB"), "new");
  }
}

// A cut drops what the stream still holds, so that nothing written before it
// lands behind it later.
TEST_F(FileTest, TruncateCutsAndDropsWhatIsHeld) {
  write_host("c/DATA.DB", "DB02record01");
  auto f = fs().open("C:\\DATA.DB", "a+b", kAll);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->set_buffer(4096));
  EXPECT_EQ(f->write("record02", 8), 8u);  // held in the buffer
  EXPECT_TRUE(f->truncate(8));
  EXPECT_EQ(f->size(), 8);
  EXPECT_EQ(f->write("xy", 2), 2u);
  EXPECT_TRUE(f->close());
  EXPECT_EQ(read_host("c/DATA.DB"), "DB02recoxy");
}

TEST_F(FileTest, CreatesUnderTheDosNameAndReusesExistingNames) {
  make_host_dir("c/qat");
  write_host("c/qat/old.lst", "old");
  auto created = fs().open("c:\\qat\\new.lst", "wb");
  ASSERT_NE(created, nullptr);
  created.reset();
  EXPECT_TRUE(std::filesystem::exists(host("c/qat/NEW.LST")));
  auto replaced = fs().open("C:\\QAT\\OLD.LST", "wb");
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->write("new", 3), 3u);
  replaced.reset();
  EXPECT_EQ(read_host("c/qat/old.lst"), "new");
  EXPECT_FALSE(std::filesystem::exists(host("c/qat/OLD.LST")));
  auto appended = fs().open(host("c/qat/old.lst"), "ab");
  ASSERT_NE(appended, nullptr);
  EXPECT_EQ(appended->write("er", 2), 2u);
  appended.reset();
  EXPECT_EQ(read_host("c/qat/old.lst"), "newer");
}

// A file only read is read without a stream; whatever the caller does, it
// reads as a stream over the same bytes does.
TEST_F(FileTest, ReadOnlyOpenReadsAsAStream) {
  std::mt19937 random(11);
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    bytes += random() % 40 == 0 ? '\n' : static_cast<char>(random());
  }
  write_host("c/DATA.DB", bytes);
  for (size_t read_ahead : {size_t{0}, size_t{7}, size_t{4096}}) {
    auto ours = fs().open("C:\\DATA.DB", "rb", kNone);
    auto stream = fs().open("C:\\DATA.DB", "r+b", kNone);  // a writer's open keeps its stream
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(stream, nullptr);
    if (read_ahead > 0) {
      EXPECT_TRUE(ours->set_buffer(read_ahead));
    }
    for (int step = 0; step < 3000; ++step) {
      const std::string where =
          "step " + std::to_string(step) + " read-ahead " + std::to_string(read_ahead);
      switch (random() % 5) {
        case 0: {
          const size_t size = random() % 3 == 0 ? random() % 30000 : random() % 20;
          std::string a(size, '\0');
          std::string b(size, '\0');
          ASSERT_EQ(ours->read(a.data(), size), stream->read(b.data(), size)) << where;
          ASSERT_EQ(a, b) << where;
          break;
        }
        case 1: {
          char a[50] = {};
          char b[50] = {};
          const int size = static_cast<int>(random() % 49) + 2;
          ASSERT_EQ(ours->get_line(a, size), stream->get_line(b, size)) << where;
          ASSERT_STREQ(a, b) << where;
          break;
        }
        case 2: {
          const int origin = static_cast<int>(random() % 3);  // SEEK_SET, SEEK_CUR, SEEK_END
          const int64_t offset = static_cast<int64_t>(random() % 24000) - 12000;
          ASSERT_EQ(ours->seek(offset, origin), stream->seek(offset, origin)) << where;
          break;
        }
        default:
          ASSERT_EQ(ours->tell(), stream->tell()) << where;
      }
    }
  }
}

// The first read tells whether the file came from the disk, and reads the
// same bytes either way.
TEST_F(FileTest, FirstReadTellsWhetherItWaitedForTheDisk) {
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  write_host("c/DATA.DB", bytes);
  write_host("c/EMPTY.DB", "");
  const auto read_whole = [&](const char* path, bool* waited) {
    auto file = fs().open(path, "rb", kNone);
    EXPECT_NE(file, nullptr);
    if (!file) return std::string();
    EXPECT_FALSE(file->first_read_waited()) << "before a read";
    std::string got(bytes.size() + 1, '\0');
    got.resize(file->read(got.data(), got.size()).bytes());
    *waited = file->first_read_waited();
    return got;
  };
  bool waited = true;
  EXPECT_EQ(read_whole("C:\\EMPTY.DB", &waited), "");
  EXPECT_FALSE(waited);
  EXPECT_EQ(read_whole("C:\\DATA.DB", &waited), bytes);
  EXPECT_FALSE(waited) << "just written: in memory";
  if (!drop_from_memory("c/DATA.DB")) GTEST_SKIP() << "this file system keeps files in memory";
  EXPECT_EQ(read_whole("C:\\DATA.DB", &waited), bytes);
  EXPECT_TRUE(waited);
}

TEST_F(FileTest, ReadOnlyOpenFollowsAGrowingFileAndRefusesWrites) {
  write_host("c/LOG.TXT", "first");
  auto reader = fs().open("C:\\LOG.TXT", "rb", kNone);
  ASSERT_NE(reader, nullptr);
  char buf[64] = {};
  const ReadResult first = reader->read(buf, sizeof buf);
  EXPECT_EQ(first.bytes(), 5u);
  EXPECT_TRUE(first.at_end());

  auto writer = fs().open("C:\\LOG.TXT", "ab", kNone);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->write(" second", 7), 7u);
  ASSERT_TRUE(writer->flush());
  EXPECT_EQ(reader->size(), 12);
  // What was written since the open is read on, the old end not taken for the end.
  EXPECT_EQ(reader->read(buf, 3).bytes(), 3u);
  EXPECT_EQ(reader->read(buf + 3, sizeof buf).bytes(), 4u);
  EXPECT_EQ(std::string(buf, 7), " second");
  ASSERT_TRUE(reader->seek(0, SEEK_SET));
  EXPECT_EQ(reader->read(buf, sizeof buf).bytes(), 12u);

  EXPECT_EQ(reader->write("x", 1), 0u);
  EXPECT_EQ(reader->write_error(), EBADF);
  EXPECT_FALSE(reader->truncate(0));
  EXPECT_FALSE(reader->seek(-13, SEEK_END));
  EXPECT_TRUE(reader->close());
  EXPECT_FALSE(reader->close());
  EXPECT_EQ(reader->read(buf, 1).error(), EBADF);
  EXPECT_EQ(read_host("c/LOG.TXT"), "first second");
}

TEST_F(FileTest, FailedOpensSetErrno) {
  make_host_dir("c/dir");
  mkfifo(host("c/fifo").c_str(), 0644);
  struct Case {
    const char* path;
    const char* mode;
    int error;
  };
  const Case cases[] = {
      {"C:\\MISSING.DAT", "rb", ENOENT},   {"C:\\NODIR\\NEW.DAT", "wb", ENOENT},
      {"E:\\X.DAT", "rb", ENOENT},         {"C:\\X.DAT", "q", EINVAL},
      {"C:\\X.DAT", "rbx", EINVAL},        {"C:\\DIR", "rb", EISDIR},
      {"C:\\FIFO", "rb", kNotRegularFile}, {"C:\\FIFO", "wb", kNotRegularFile},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(fs().open(c.path, c.mode), nullptr) << c.path << " " << c.mode;
    EXPECT_EQ(errno, c.error) << c.path << " " << c.mode;
  }
  EXPECT_FALSE(std::filesystem::exists(host("c/X.DAT")));
}

// Leases show QAT another program's opens, which take no host locks (the
// board in a DOS emulator).
TEST_F(FileTest, ReadLeaseIsLostAtOnceWhenAnotherProgramOpensForWriting) {
  write_host("c/DB", "DB02");
  std::unique_ptr<File> watch = fs().open("C:\\DB", "rb", Share::watch_only);
  ASSERT_NE(watch, nullptr);
  ASSERT_EQ(watch->take_lease(LeaseKind::kRead), LeaseResult::kHeld);
  EXPECT_TRUE(watch->lease_held());
  {
    // Its constructor returns once the board has the file open: the open did
    // not wait for the lease.
    BoardProcess board(host("c/DB"), "more");
    EXPECT_FALSE(watch->lease_held());
    EXPECT_EQ(watch->take_lease(LeaseKind::kRead), LeaseResult::kBusy);
    ASSERT_TRUE(board.close());
  }
  EXPECT_EQ(watch->take_lease(LeaseKind::kRead), LeaseResult::kHeld);
  // A watch records no sharing: QAT's own opens of any mode go on beside it.
  EXPECT_NE(fs().open("C:\\DB", "rb", Share::deny_all), nullptr);
}

TEST_F(FileTest, WriteLeaseMakesAnotherProgramsOpenWaitUntilItIsLetGo) {
  write_host("c/DB", "DB02");
  std::unique_ptr<File> writer = fs().open("C:\\DB", "a+b", Share::deny_all);
  ASSERT_NE(writer, nullptr);
  {
    std::unique_ptr<File> reader = fs().open("C:\\DB", "rb", Share::watch_only);
    EXPECT_EQ(writer->take_lease(LeaseKind::kWrite), LeaseResult::kBusy);
  }
  ASSERT_EQ(writer->take_lease(LeaseKind::kWrite), LeaseResult::kHeld);
  int found_end[2];
  ASSERT_EQ(pipe(found_end), 0);
  const pid_t other = fork();
  if (other == 0) {
    const int fd = open(host("c/DB").c_str(), O_RDWR);
    const int64_t end = lseek(fd, 0, SEEK_END);
    _exit(write(found_end[1], &end, sizeof end) == sizeof end ? 0 : 1);
  }
  // The other program waits in its open: the lease is being broken.
  ASSERT_TRUE(wait_until([&] { return !writer->lease_held(); }));
  EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0);
  ASSERT_EQ(writer->write("0123456789", 10), 10u);
  ASSERT_TRUE(writer->flush());
  writer->release_lease();
  int64_t end = 0;
  ASSERT_EQ(read(found_end[0], &end, sizeof end), static_cast<ssize_t>(sizeof end));
  EXPECT_EQ(end, 14);  // it found the end after the write
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_EQ(status, 0);
}

// Ctrl+Z (SIGTSTP) gives the leases back before the run stops: the board's
// open does not wait for a stopped program. A read lease goes at once and
// reads as broken after SIGCONT; a write lease is let go after its write,
// and then the run stops.
TEST_F(FileTest, StopGivesTheLeasesBackFirst) {
  write_host("c/DB", "DB02");
  write_host("c/LOG", "");
  for (const bool write_lease : {false, true}) {
    SCOPED_TRACE(write_lease ? "write lease" : "read lease");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const char* path = write_lease ? "c/LOG" : "c/DB";
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
      // A group of its own whose parent is in another: not orphaned, so the
      // kernel carries out the stop (it discards one for an orphaned group,
      // as a run from cron or a detached job is).
      setpgid(0, 0);
      std::unique_ptr<File> file = write_lease ? fs().open("C:\\LOG", "a+b", Share::deny_all)
                                               : fs().open("C:\\DB", "rb", Share::watch_only);
      const LeaseKind kind = write_lease ? LeaseKind::kWrite : LeaseKind::kRead;
      if (!file || file->take_lease(kind) != LeaseResult::kHeld) _exit(2);
      char byte = 'r';
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      if (read(go[0], &byte, 1) != 1) _exit(3);
      if (write_lease) {
        if (file->write("block", 5) != 5 || !file->flush()) _exit(4);
        file->release_lease();
        _exit(0);
      }
      _exit(file->lease_held() ? 5 : 0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);  // the lease is held
    kill(run, SIGTSTP);
    if (write_lease) {
      EXPECT_EQ(write(go[1], "g", 1), 1);
    }
    int status = 0;
    if (!wait_until([&] { return waitpid(run, &status, WUNTRACED | WNOHANG) == run; })) {
      kill(run, SIGKILL);  // a child left running would hold the test's output open
      waitpid(run, &status, 0);
      FAIL() << "the run did not stop";
    }
    EXPECT_TRUE(WIFSTOPPED(status));
    const int fd = open(host(path).c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << "the board's open would wait for the stopped run";
    if (fd >= 0) close(fd);
    if (write_lease) {
      EXPECT_EQ(read_host("c/LOG"), "block");  // written before the stop
    }
    kill(run, SIGCONT);
    if (!write_lease) {
      EXPECT_EQ(write(go[1], "g", 1), 1);
    }
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const int end : {ready[0], go[0], go[1]}) close(end);
  }
}

TEST_F(FileTest, WaitForLeaseTriesAgainUntilTheOtherProgramLetsGo) {
  write_host("c/DB", "DB02");
  std::unique_ptr<File> watch = fs().open("C:\\DB", "rb", Share::watch_only);
  FakeClock clock;
  BoardProcess board(host("c/DB"), "more");
  int pauses = 0;
  clock.on_sleep = [&] {
    if (++pauses == 3) board.close();
  };
  EXPECT_EQ(wait_for_lease(*watch, LeaseKind::kRead, clock, 2, {}), LeaseResult::kBusy);
  EXPECT_EQ(wait_for_lease(*watch, LeaseKind::kRead, clock, 100, {}), LeaseResult::kHeld);
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(read_host("c/DB"), "DB02more");
}

// The wait's stop ends it, asked by a signal or by the code that owns it.
TEST_F(FileTest, WaitForLeaseEndsWhenItsStopIsAsked) {
  write_host("c/DB", "DB02");
  std::unique_ptr<File> watch = fs().open("C:\\DB", "rb", Share::watch_only);
  BoardProcess board(host("c/DB"), "more");
  for (const bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "asked");
    StopSource stop;
    const TerminationSignals signals(stop);
    FakeClock clock;
    int pauses = 0;
    clock.on_sleep = [&] {
      if (++pauses != 2) return;
      if (by_signal) {
        raise(SIGTERM);
      } else {
        stop.request_stop(1);
      }
    };
    EXPECT_EQ(wait_for_lease(*watch, LeaseKind::kRead, clock, 1000, stop.token()),
              LeaseResult::kBusy);
    EXPECT_EQ(pauses, 2);
  }
}

}  // namespace
}  // namespace qat

#include "platform/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

class MappedFileTest : public ::testing::Test, public ScratchDrives {
 protected:
  // A page of a file mapped outside any MappedFile, then cut short under
  // the mapping: touching it faults. The mapping lives as long as the test
  // process; nullptr when it cannot be made.
  const volatile uint8_t* mapping_cut_short(const std::string& file) {
    write_host(file, std::string(4096, 'x'));
    const int fd = open(host(file).c_str(), O_RDONLY);
    if (fd < 0) return nullptr;
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (page == MAP_FAILED || truncate(host(file).c_str(), 0) != 0) return nullptr;
    return static_cast<const volatile uint8_t*>(page);
  }
};

constexpr size_t kPiece = MappedFile::kPieceSize;
constexpr size_t kSize = 2 * kPiece + 1000;

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  return bytes;
}

// Copies what it is handed; a cut may be made once the first piece is in.
struct Copy {
  std::vector<char> bytes = std::vector<char>(kSize);
  size_t done = 0;
  std::string cut_path;  // truncated to cut_size after the first piece, when set
  off_t cut_size = 0;

  static void take(void* context, const uint8_t* data, size_t size) {
    auto* copy = static_cast<Copy*>(context);
    std::memcpy(copy->bytes.data() + copy->done, data, size);
    copy->done += size;
    if (!copy->cut_path.empty() && truncate(copy->cut_path.c_str(), copy->cut_size) != 0) abort();
    copy->cut_path.clear();
  }
};

TEST_F(MappedFileTest, ReadsTheFileInPieces) {
  const std::string bytes = pattern(kSize);
  write_host("c/big.dat", bytes);
  auto file = fs().open("C:\\BIG.DAT", "rb", Share::deny_all);
  ASSERT_NE(file, nullptr);
  for (size_t length : {kSize, size_t{5}}) {
    auto mapped = file->map(static_cast<int64_t>(length));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->size(), length);
    Copy copy;
    EXPECT_TRUE(mapped->read(Copy::take, &copy));
    EXPECT_EQ(std::string(copy.bytes.data(), copy.done), bytes.substr(0, length));
  }
  // Growing underneath is no harm: the mapped part is still there.
  auto mapped = file->map(kSize);
  ASSERT_NE(mapped, nullptr);
  write_host("c/big.dat", bytes + "more");
  Copy copy;
  EXPECT_TRUE(mapped->read(Copy::take, &copy));
  EXPECT_EQ(copy.done, kSize);
}

TEST_F(MappedFileTest, WhatCannotBeMappedIsLeftToReading) {
  write_host("c/small.dat", "12345");
  auto file = fs().open("C:\\SMALL.DAT", "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->map(0), nullptr);
  EXPECT_EQ(file->map(6), nullptr);  // more than the file holds
  auto device = fs().open("/dev/zero", "rb");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->map(4096), nullptr);
}

// Another process cuts the file short after it was mapped, or while it is
// read: read says so, with what came before the cut intact, and the process
// lives on. A cut inside the last page faults nowhere and is caught all the
// same.
TEST_F(MappedFileTest, FileCutShortUnderneath) {
  const std::string bytes = pattern(kSize);
  struct Case {
    const char* what;
    bool while_reading;  // else after mapping, before reading
    off_t cut_size;
    size_t intact;  // bytes handed over before the cut, at least
  };
  const Case cases[] = {
      {"emptied after mapping", false, 0, 0},
      {"halfway through the second piece", false, kPiece + kPiece / 2 + 100, kPiece},
      {"while reading, at a page boundary", true, kPiece + 3 * 4096, kPiece},
      {"while reading, inside the last page", true, kSize - 10, kPiece},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_host("c/big.dat", bytes);
    auto file = fs().open("C:\\BIG.DAT", "rb", Share::deny_all);
    ASSERT_NE(file, nullptr);
    auto mapped = file->map(kSize);
    ASSERT_NE(mapped, nullptr);
    Copy copy;
    if (c.while_reading) {
      copy.cut_path = host("c/big.dat");
      copy.cut_size = c.cut_size;
    } else {
      ASSERT_EQ(truncate(host("c/big.dat").c_str(), c.cut_size), 0);
    }
    EXPECT_FALSE(mapped->read(Copy::take, &copy));
    EXPECT_GE(copy.done, c.intact);
    EXPECT_EQ(std::string(copy.bytes.data(), c.intact), bytes.substr(0, c.intact));
  }
}

[[noreturn]] void exit_on_sigbus(int) {
  _exit(7);
}

// The guard is for the mapped range only: a fault elsewhere meets the action
// that was in place before, the default or a handler of the program's own,
// set before the first read or after it.
TEST_F(MappedFileTest, OtherFaultsAreLeftAlone) {
  write_host("c/big.dat", pattern(kSize));
  auto file = fs().open("C:\\BIG.DAT", "rb");
  ASSERT_NE(file, nullptr);
  auto mapped = file->map(kSize);
  ASSERT_NE(mapped, nullptr);

  // Another mapping, cut short, touched during the read: not ours to catch.
  static const volatile uint8_t* elsewhere;
  elsewhere = mapping_cut_short("c/other.dat");
  ASSERT_NE(elsewhere, nullptr);
  const MappedFile::Reader touch_elsewhere = [](void*, const uint8_t*, size_t) {
    (void)*elsewhere;
  };
  EXPECT_DEATH(mapped->read(touch_elsewhere, nullptr), "");
  Copy copy;
  EXPECT_TRUE(mapped->read(Copy::take, &copy));
  struct sigaction mine = {}, before = {};
  mine.sa_handler = exit_on_sigbus;
  ASSERT_EQ(sigaction(SIGBUS, &mine, &before), 0);
  EXPECT_EXIT(mapped->read(touch_elsewhere, nullptr), ::testing::ExitedWithCode(7), "");
  ASSERT_EQ(sigaction(SIGBUS, &before, nullptr), 0);
}

// Two threads read at once, each cutting its own file short midway once the
// other is inside its read: each catches its own cut, whichever ends first,
// and a fault elsewhere afterwards still meets the default action.
TEST_F(MappedFileTest, ReadsOnSeveralThreadsEachCatchTheirCut) {
  struct Reading {
    std::atomic<bool>* mine;
    std::atomic<bool>* other;
    std::string path;
    static void take(void* context, const uint8_t* data, size_t size) {
      auto* reading = static_cast<Reading*>(context);
      // Every page is touched: a page past a cut faults.
      for (size_t at = 0; at < size; at += 4096)
        (void)static_cast<const volatile uint8_t*>(data)[at];
      if (reading->path.empty()) return;
      reading->mine->store(true);
      while (!reading->other->load()) {
      }
      if (truncate(reading->path.c_str(), 0) != 0) abort();
      reading->path.clear();
    }
  };
  const std::string bytes = pattern(kSize);
  for (int trial = 0; trial < 20; ++trial) {
    write_host("c/one.dat", bytes);
    write_host("c/two.dat", bytes);
    auto one = fs().open("C:\\ONE.DAT", "rb");
    auto two = fs().open("C:\\TWO.DAT", "rb");
    ASSERT_TRUE(one && two);
    auto one_mapped = one->map(kSize);
    auto two_mapped = two->map(kSize);
    ASSERT_TRUE(one_mapped && two_mapped);
    std::atomic<bool> one_in{false}, two_in{false};
    Reading one_reading{&one_in, &two_in, host("c/one.dat")};
    Reading two_reading{&two_in, &one_in, host("c/two.dat")};
    bool one_read = true;
    std::thread other([&] { one_read = one_mapped->read(Reading::take, &one_reading); });
    EXPECT_FALSE(two_mapped->read(Reading::take, &two_reading));
    other.join();
    EXPECT_FALSE(one_read);
  }
  const volatile uint8_t* other = mapping_cut_short("c/other.dat");
  ASSERT_NE(other, nullptr);
  EXPECT_DEATH((void)*other, "");
}

}  // namespace
}  // namespace qat

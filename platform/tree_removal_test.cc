#include "platform/tree_removal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "platform/testing/scratch_drives.h"

// Every directory entry read in this program is counted: a removal must
// read each directory once, whatever the tree's shape.
namespace {
std::atomic<long> entries_read{0};
}  // namespace

extern "C" struct dirent* readdir(DIR* stream) {
  using Readdir = struct dirent* (*)(DIR*);
  static const auto next = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
  ++entries_read;
  return next(stream);
}

namespace qat {
namespace {

class TreeRemovalTest : public ::testing::Test {
 protected:
  std::string host(const std::string& relative) { return drives_.host(relative); }

  // A folder holding `folders` subfolders; every tenth holds a file and a
  // folder with a file in it, so that it is entered.
  std::string make_wide_tree(int folders) {
    const std::string top = host("c/work");
    std::filesystem::create_directories(top);
    const int dir = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < folders; ++i) {
      const std::string name = std::to_string(i);
      EXPECT_EQ(mkdirat(dir, name.c_str(), 0700), 0);
      if (i % 10 != 0) continue;
      close(openat(dir, (name + "/file").c_str(), O_CREAT | O_WRONLY, 0600));
      EXPECT_EQ(mkdirat(dir, (name + "/sub").c_str(), 0700), 0);
      close(openat(dir, (name + "/sub/file").c_str(), O_CREAT | O_WRONLY, 0600));
    }
    close(dir);
    return top;
  }

  ScratchDrives drives_;
};

// An upload of many empty folders once cost a read of their folder for
// each of them.
TEST_F(TreeRemovalTest, EachFolderIsReadOnce) {
  constexpr int kFolders = 500;
  const std::string top = make_wide_tree(kFolders);
  constexpr long kEntries = kFolders + kFolders / 10 * 3;
  entries_read = 0;
  EXPECT_TRUE(drives_.fs().remove_host_tree(top));
  EXPECT_FALSE(std::filesystem::exists(top));
  // Each entry once, and in each folder entered "." and ".." and its end.
  constexpr long kEntered = 1 + 2 * (kFolders / 10);
  EXPECT_LE(entries_read.load(), kEntries + 3 * kEntered);
}

// Cut short between two entries, what is left stays, and a later removal
// takes the rest.
TEST_F(TreeRemovalTest, ACutLeavesTheRestForLater) {
  const std::string top = make_wide_tree(100);
  int asked = 0;
  EXPECT_EQ(remove_tree_until(top, [&asked] { return ++asked <= 20; }), TreeRemoval::kCutShort);
  ASSERT_TRUE(std::filesystem::exists(top));
  EXPECT_GT(std::distance(std::filesystem::directory_iterator(top), {}), 50);
  EXPECT_EQ(remove_tree_until(top, [] { return true; }), TreeRemoval::kRemoved);
  EXPECT_FALSE(std::filesystem::exists(top));
  EXPECT_EQ(remove_tree_until(top, [] { return false; }), TreeRemoval::kCutShort);
}

}  // namespace
}  // namespace qat

/*
 * Tests for the file helpers on scratch drives, where host "c/..." is the host side of drive C.
 * Each test builds its files on the host, calls one helper through fs() and checks the host side
 * directly.
 */
#include "platform/file_utilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

namespace fs = std::filesystem;

class FileUtilitiesTest : public ::testing::Test, public ScratchDrives {
 protected:
  // Creates any missing parent directories before writing the host file.
  void put(const std::string& relative, const std::string& bytes) {
    fs::create_directories(fs::path(host(relative)).parent_path());
    write_host(relative, bytes);
  }
};

TEST_F(FileUtilitiesTest, ChangeDirectoryGoesToTheDirectoryPart) {
  make_host_dir("c/QAT/WORK");
  make_host_dir("d/FILES");
  EXPECT_EQ(change_directory(fs(), ""), 0);
  EXPECT_EQ(change_directory(fs(), "C:\\QAT\\WORK\\"), 0);
  EXPECT_EQ(fs().current_directory('C'), "C:\\QAT\\WORK");
  // Without a trailing backslash the last component is the name part, so only its parent becomes
  // current.
  EXPECT_EQ(change_directory(fs(), "C:\\QAT\\WORK"), 0);  // no backslash: the parent of the name
  EXPECT_EQ(fs().current_directory('C'), "C:\\QAT");
  EXPECT_EQ(change_directory(fs(), "D:\\FILES\\"), 0);
  EXPECT_EQ(fs().current_drive(), 'D');
  EXPECT_EQ(change_directory(fs(), "c:\\"), 0);
  EXPECT_EQ(fs().current_drive(), 'C');
  EXPECT_EQ(fs().current_directory('C'), "C:\\");
  // A missing directory and an unmapped drive both fail with -1.
  EXPECT_EQ(change_directory(fs(), "C:\\NOWHERE\\"), -1);
  EXPECT_EQ(change_directory(fs(), "Q:\\"), -1);  // a drive that is not mapped
}

TEST_F(FileUtilitiesTest, RemoveTreeEmptiesOnlyWhatLiesInside) {
  put("outside/keep.txt", "keep");
  put("c/WRK/A.TXT", "a");
  put("c/WRK/.hidden", "h");
  put("c/WRK/SUB/B.TXT", "b");
  // A name no DOS path can hold goes by its host name.
  put("c/WRK/SUB/..\\..\\X", "x");
  // A read-only file in a read-only directory shows that removal gets past missing write
  // permission.
  fs::permissions(host("c/WRK/SUB/B.TXT"), fs::perms::owner_read);
  fs::permissions(host("c/WRK/SUB"), fs::perms::owner_read | fs::perms::owner_exec);
  // Both links must go themselves while their targets stay, which the check of keep.txt confirms.
  fs::create_directory_symlink(host("outside"), host("c/WRK/LINKDIR"));
  fs::create_symlink(host("outside/keep.txt"), host("c/WRK/LINKFILE"));

  EXPECT_TRUE(remove_tree(this->fs(), "C:\\WRK\\*.*", true));
  EXPECT_TRUE(fs::is_empty(host("c/WRK")));
  EXPECT_EQ(read_host("outside/keep.txt"), "keep");

  fs::create_directory_symlink(host("outside"), host("c/LINKED"));
  // A directory that is itself a link is refused, as is one that does not exist, and nothing
  // outside is touched.
  EXPECT_FALSE(remove_tree(this->fs(), "C:\\LINKED\\*.*", true));
  EXPECT_FALSE(remove_tree(this->fs(), "C:\\NONE\\*.*", true));
  EXPECT_EQ(read_host("outside/keep.txt"), "keep");
}

TEST_F(FileUtilitiesTest, RemoveTreeWithoutSubdirectoriesKeepsThem) {
  put("c/WRK/A.ZIP", "a");
  put("c/WRK/B.TXT", "b");
  put("c/WRK/SUB.ZIP/C.ZIP", "c");
  // SUB.ZIP matches the pattern but is a directory, so without subdirectories it stays with its
  // contents.
  EXPECT_TRUE(remove_tree(this->fs(), "C:\\WRK\\*.ZIP", false));
  EXPECT_FALSE(fs::exists(host("c/WRK/A.ZIP")));
  EXPECT_TRUE(fs::exists(host("c/WRK/B.TXT")));
  EXPECT_TRUE(fs::exists(host("c/WRK/SUB.ZIP/C.ZIP")));
}

TEST_F(FileUtilitiesTest, FreeDiskSpaceOfMappedAndUnmappedDrives) {
  EXPECT_GT(free_disk_space(this->fs(), 'C'), 0);
  EXPECT_EQ(free_disk_space(this->fs(), 'Q'), 0);
}

TEST_F(FileUtilitiesTest, CopyWholeFileFromItsStart) {
  put("c/SRC", std::string(5000, 's') + "end");
  auto from = this->fs().open("C:\\SRC", "rb");
  auto to = this->fs().open("C:\\DST", "wb");
  ASSERT_TRUE(from && to);
  // Moving the read position first shows the copy still starts from byte 0.
  from->seek(100, SEEK_SET);
  // A 7-byte buffer splits the 5003 bytes into many reads, the last one short.
  std::vector<uint8_t> buffer(7);  // many small reads
  int read_error = 0;
  EXPECT_TRUE(copy_whole_file(*from, *to, buffer, &read_error));
  to->close();
  EXPECT_EQ(read_host("c/DST"), read_host("c/SRC"));
}

}  // namespace
}  // namespace qat

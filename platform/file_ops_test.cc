/*
 * Tests the DOS-path file operations against host folders that the TempDrives fixture maps as
 * drives. Each test makes its files through host paths with write_host and make_host_dir and calls
 * the operations with DOS paths. It then checks the results on the host with std::filesystem, stat
 * or statvfs. Drives C and D are mapped and E is not, which the tests use for the unmapped cases.
 */
#include "platform/file_ops.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/find.h"
#include "platform/temp_drives.h"

namespace qat {
namespace {

using FileOpsTest = TempDrives;

// Host names in mixed case are found under DOS names of any case; a file is no directory and a
// directory no file, and a path on unmapped E: finds nothing.
TEST_F(FileOpsTest, ExistenceIgnoresCase) {
  make_host_dir("c/Dir");
  write_host("c/Dir/file.txt", "x");
  EXPECT_TRUE(file_exists("C:\\DIR\\FILE.TXT"));
  EXPECT_FALSE(file_exists("C:\\DIR"));
  EXPECT_TRUE(directory_exists("c:\\dir"));
  EXPECT_TRUE(directory_exists("C:\\"));
  EXPECT_FALSE(directory_exists("C:\\DIR\\FILE.TXT"));
  EXPECT_FALSE(file_exists("C:\\DIR\\NONE.TXT"));
  EXPECT_FALSE(file_exists("E:\\DIR\\FILE.TXT"));
}

TEST_F(FileOpsTest, RenameReplacesTheTarget) {
  write_host("c/new.db", "new");
  write_host("c/data.db", "old");
  EXPECT_TRUE(rename_file("C:\\NEW.DB", "C:\\DATA.DB"));
  EXPECT_EQ(read_host("c/data.db"), "new");
  EXPECT_FALSE(std::filesystem::exists(host("c/new.db")));
  // The lower-case data.db was matched and replaced, so no second, upper-case file appears beside
  // it.
  EXPECT_FALSE(std::filesystem::exists(host("c/DATA.DB")));
  // A new name is made as written, upper case; moving to another directory works.
  make_host_dir("c/sub");
  EXPECT_TRUE(rename_file("C:\\data.db", "C:\\SUB\\moved.db"));
  EXPECT_EQ(read_host("c/sub/MOVED.DB"), "new");
  // A missing source fails with ENOENT.
  EXPECT_FALSE(rename_file("C:\\NONE.DB", "C:\\OTHER.DB"));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileOpsTest, TemporaryBesideIsAFreeNameInTheTargetsDirectory) {
  make_host_dir("c/QAT");
  write_host("c/QAT/$QAT0000.TMP", "taken");
  // $QAT0000.TMP is taken, so the next number is given; the lower-case target comes back as a full
  // upper-case path with its drive.
  EXPECT_EQ(temporary_beside("c:\\qat\\qat.cfg", "$QAT"), "C:\\QAT\\$QAT0001.TMP");
  EXPECT_EQ(temporary_beside("D:\\NEW.CFG", "$UPD"), "D:\\$UPD0000.TMP");
  // A host path that lies on no mapped drive gives no name.
  EXPECT_EQ(temporary_beside("/nowhere/qat.cfg", "$QAT"), std::nullopt);
}

// Links to a file and to a folder are both removed by delete_file, and the files they point to
// keep their contents.
TEST_F(FileOpsTest, DeleteRemovesALinkNeverItsTarget) {
  write_host("c/target.txt", "keep");
  std::filesystem::create_symlink(host("c/target.txt"), host("c/link.txt"));
  make_host_dir("c/dir");
  std::filesystem::create_directory_symlink(host("c/dir"), host("c/linkdir"));
  write_host("c/dir/inside", "keep");
  EXPECT_TRUE(delete_file("C:\\LINK.TXT"));
  EXPECT_TRUE(delete_file("C:\\LINKDIR"));
  EXPECT_EQ(read_host("c/target.txt"), "keep");
  EXPECT_EQ(read_host("c/dir/inside"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(host("c/link.txt")));
  EXPECT_FALSE(std::filesystem::is_symlink(host("c/linkdir")));

  // A real folder is refused with EISDIR, and a missing name with ENOENT.
  EXPECT_FALSE(delete_file("C:\\DIR"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(delete_file("C:\\NONE"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(delete_file("c:\\TARGET.TXT"));
  EXPECT_FALSE(std::filesystem::exists(host("c/target.txt")));
}

TEST_F(FileOpsTest, ReadOnlyAttribute) {
  write_host("c/ro.txt", "x");
  // A plain writable file has only the archive bit.
  EXPECT_EQ(get_file_attributes("C:\\RO.TXT"), kAttrArchive);
  EXPECT_TRUE(set_file_attributes("C:\\RO.TXT", kAttrReadOnly | kAttrArchive));
  EXPECT_EQ(get_file_attributes("C:\\RO.TXT"), kAttrReadOnly | kAttrArchive);
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(host("c/ro.txt")).permissions() &
                (perms::owner_write | perms::group_write | perms::others_write),
            perms::none);
  // DOS does not delete a read-only file; clearing the attribute lets it go.
  EXPECT_FALSE(delete_file("C:\\RO.TXT"));
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(set_file_attributes("C:\\RO.TXT", 0));
  EXPECT_EQ(get_file_attributes("C:\\RO.TXT"), kAttrArchive);
  EXPECT_TRUE(delete_file("C:\\RO.TXT"));

  make_host_dir("c/dir");
  EXPECT_EQ(get_file_attributes("C:\\DIR"), kAttrDirectory);
  EXPECT_EQ(get_file_attributes("C:\\NONE"), -1);

  // A link is never read-only and never changes what it points to.
  write_host("c/target", "x");
  // The target is 0444, so it reads as read-only; its link reads as archive only, clearing
  // read-only on the link succeeds, setting it fails, and the target keeps its mode.
  chmod(host("c/target").c_str(), 0444);
  std::filesystem::create_symlink("target", host("c/link"));
  EXPECT_EQ(get_file_attributes("C:\\LINK"), kAttrArchive);
  EXPECT_TRUE(set_file_attributes("C:\\LINK", 0));
  EXPECT_FALSE(set_file_attributes("C:\\LINK", kAttrReadOnly));
  EXPECT_EQ(get_file_attributes("C:\\TARGET"), kAttrArchive | kAttrReadOnly);
}

TEST_F(FileOpsTest, DirectoriesAreMadeUnderTheirDosName) {
  EXPECT_TRUE(make_directory("C:\\work"));
  EXPECT_TRUE(std::filesystem::is_directory(host("c/WORK")));
  // The same name in another case already exists, so this fails with EEXIST.
  EXPECT_FALSE(make_directory("C:\\WORK"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(make_directory("C:\\Work\\$QATADD.WRK"));
  EXPECT_TRUE(std::filesystem::is_directory(host("c/WORK/$QATADD.WRK")));
  EXPECT_FALSE(make_directory("C:\\NONE\\SUB"));
  // A folder that still holds another folder cannot be removed.
  EXPECT_FALSE(remove_directory("C:\\WORK"));  // not empty
  EXPECT_TRUE(remove_directory("c:\\work\\$qatadd.wrk"));
  EXPECT_TRUE(remove_directory("C:\\WORK"));
  EXPECT_FALSE(std::filesystem::exists(host("c/WORK")));
}

TEST_F(FileOpsTest, DatesAndTimesAreLocal) {
  write_host("c/dated.zip", "x");
  const DateTime when = {1999, 12, 31, 23, 59, 58};
  ASSERT_TRUE(set_file_date_time("C:\\DATED.ZIP", dos_date(when), dos_time(when)));
  uint16_t date = 0, time = 0;
  ASSERT_TRUE(get_file_date_time("C:\\DATED.ZIP", &date, &time));
  // 1999 - 1980 = 19; 19<<9 = 9728, 12<<5 = 384, and adding 31 gives 10143.
  EXPECT_EQ(date, (1999 - 1980) << 9 | 12 << 5 | 31);
  // DOS time keeps seconds halved: 58 s is stored as 29, so 47104 + 1888 + 29 = 49021.
  EXPECT_EQ(time, 23 << 11 | 59 << 5 | 29);
  auto written = std::filesystem::last_write_time(host("c/dated.zip"));
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  // The host modification time in whole seconds matches the local date and time that was set.
  EXPECT_EQ(seconds.count(), unix_seconds(when));
  EXPECT_FALSE(get_file_date_time("C:\\NONE", &date, &time));
  EXPECT_FALSE(set_file_date_time("C:\\NONE", date, time));
}

TEST_F(FileOpsTest, FreeSpaceOfAMappedDrive) {
  struct statvfs fs;
  ASSERT_EQ(statvfs(host("c").c_str(), &fs), 0);
  int64_t free_bytes = disk_free_bytes('c');
  EXPECT_GT(free_bytes, 0);
  // Within what other processes may have written meanwhile.
  EXPECT_NEAR(static_cast<double>(free_bytes), static_cast<double>(fs.f_bavail) * fs.f_frsize,
              64.0 * 1024 * 1024);
  // Unmapped E and the non-letter '?' both give -1.
  EXPECT_EQ(disk_free_bytes('E'), -1);
  EXPECT_EQ(disk_free_bytes('?'), -1);
}

}  // namespace
}  // namespace qat

#include "platform/posix_file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "platform/clock.h"
#include "platform/file_replacement.h"
#include "platform/process.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

class PosixFileSystemTest : public ::testing::Test, public ScratchDrives {};

TEST_F(PosixFileSystemTest, FullDosPathFoldsAndConverts) {
  make_host_dir("d/sub");
  ASSERT_TRUE(fs().set_current_directory("D:\\SUB"));
  struct Case {
    std::string path;
    std::optional<std::string> full;
  };
  const Case cases[] = {
      {"c:\\qat\\.\\work\\..\\data.db", "C:\\QAT\\DATA.DB"},
      {"\\X\\", "C:\\X"},
      {"new.txt", "C:\\NEW.TXT"},
      {"D:file.txt", "D:\\SUB\\FILE.TXT"},
      {"d:..\\..\\..\\up", "D:\\UP"},
      {"C:", "C:\\"},
      {"", "C:\\"},
      {"C:/mixed/seps\\x", "C:\\MIXED\\SEPS\\X"},
      {"C:\\WORK.\\NAME.", "C:\\WORK\\NAME"},
      {"C:\\...\\A", "C:\\...\\A"},
      {host("c/files/readme.txt"), "C:\\FILES\\README.TXT"},
      {host("c"), "C:\\"},
      {host("c/"), "C:\\"},
      {host("c/name."), "C:\\NAME."},
      {host("d/sub/../a//b/./c"), "D:\\A\\B\\C"},
      {host("cc/x"), std::nullopt},  // "c" must be a whole component
      {"/nowhere/near", std::nullopt},
      {"E:\\X", std::nullopt},
      {"1:\\X", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fs().full_dos_path(c.path), c.full) << c.path;
}

TEST_F(PosixFileSystemTest, HostPathMatchesEachComponentIgnoringCase) {
  make_host_dir("c/Files/area");
  write_host("c/Files/area/readme.txt", "x");
  EXPECT_EQ(fs().host_path("C:\\FILES\\AREA\\README.TXT"), host("c/Files/area/readme.txt"));
  EXPECT_EQ(fs().host_path("c:\\files\\Area\\ReadMe.Txt"), host("c/Files/area/readme.txt"));
  write_host("c/Files/noext", "x");
  EXPECT_EQ(fs().host_path("C:\\FILES\\NOEXT."), host("c/Files/noext"));
  // What does not exist yet is kept, upper case, below what does.
  EXPECT_EQ(fs().host_path("C:\\files\\new\\new.txt"), host("c/Files/NEW/NEW.TXT"));
  EXPECT_EQ(fs().host_path(host("c/files/area/x")), host("c/Files/area/X"));
  EXPECT_FALSE(fs().host_path("Q:\\X"));
  // In a host path a backslash is part of a name, as the host has it.
  make_host_dir("c/Files/a\\b");
  EXPECT_EQ(fs().host_path(host("c/files/a\\b/new")), host("c/Files/a\\b/NEW"));
  EXPECT_EQ(fs().host_path(host("c/files/x\\..\\..")), host("c/Files/X\\..\\.."));
  EXPECT_EQ(fs().host_path("C:\\FILES\\A\\B"), host("c/Files/A/B"));
}

TEST_F(PosixFileSystemTest, ExactNameWinsOverOtherCases) {
  write_host("c/NAME", "upper");
  write_host("c/name", "lower");
  write_host("c/Name", "mixed");
  EXPECT_EQ(fs().host_path("C:\\NAME"), host("c/NAME"));
  EXPECT_EQ(fs().host_path(host("c/name")), host("c/name"));
  EXPECT_EQ(fs().host_path("C:\\nAmE"), host("c/NAME"));  // the first in byte order
}

TEST_F(PosixFileSystemTest, NamesCreatedAfterALookupAreFound) {
  make_host_dir("c/dir");
  for (int i = 0; i < 50; ++i) {
    std::string name = "file" + std::to_string(i);
    EXPECT_EQ(fs().host_path("C:\\DIR\\" + name), host("c/dir/FILE" + std::to_string(i)));
    write_host("c/dir/" + name, "");
    // At once after the creation, within the same clock tick of the file system.
    EXPECT_EQ(fs().host_path("C:\\DIR\\FILE" + std::to_string(i)), host("c/dir/" + name));
  }
  std::filesystem::rename(host("c/dir/file0"), host("c/dir/renamed"));
  EXPECT_EQ(fs().host_path("C:\\DIR\\RENAMED"), host("c/dir/renamed"));
  EXPECT_EQ(fs().host_path("C:\\DIR\\FILE0"), host("c/dir/FILE0"));
  EXPECT_EQ(fs().host_entry_name(host("c/dir"), "Renamed"), "renamed");
  EXPECT_FALSE(fs().host_entry_name(host("c/dir"), "file0"));
  EXPECT_FALSE(fs().host_entry_name(host("c/none"), "x"));

  // A directory last changed long ago: its names are cached until it changes.
  make_host_dir("c/old");
  std::filesystem::last_write_time(host("c/old"), std::filesystem::file_time_type());
  EXPECT_EQ(fs().host_path("C:\\OLD\\LATE"), host("c/old/LATE"));
  write_host("c/old/late", "");
  EXPECT_EQ(fs().host_path("C:\\OLD\\LATE"), host("c/old/late"));
}

TEST_F(PosixFileSystemTest, StartDirectoryComesFromTheHost) {
  make_host_dir("d/Work/sub");
  PosixFileSystem fs(DriveMap::parse(drive_map_text()), host("d/Work/sub"));
  EXPECT_EQ(fs.current_drive(), 'D');
  EXPECT_EQ(fs.current_directory(), "D:\\WORK\\SUB");
  EXPECT_EQ(fs.current_directory('C'), "C:\\");
  EXPECT_EQ(fs.full_dos_path("x.txt"), "D:\\WORK\\SUB\\X.TXT");

  PosixFileSystem off_the_drives(DriveMap::parse(drive_map_text()), root());
  EXPECT_EQ(off_the_drives.current_drive(), 'C');
  EXPECT_EQ(off_the_drives.current_directory(), "C:\\");
}

// Started in a folder on no drive there is no DOS directory to start from: a
// relative name is a host name in that folder, never one on a guessed drive.
TEST_F(PosixFileSystemTest, RelativeNamesFromAFolderOnNoDriveAreHostNamesThere) {
  make_host_dir("elsewhere/sub");
  write_host("elsewhere/qat.toml", "text");
  write_host("elsewhere/sub/a.txt", "a");
  write_host("c/QAT.CFG", "config");
  PosixFileSystem fs(DriveMap::parse(drive_map_text()), host("elsewhere"));
  EXPECT_EQ(fs.full_dos_path("QAT.CFG"), std::nullopt);
  EXPECT_FALSE(fs.file_exists("QAT.CFG"));
  for (const char* name : {"qat.toml", "./qat.toml", "sub/a.txt", "sub\\a.txt"}) {
    EXPECT_NE(fs.open(name, "rb", Share::deny_write), nullptr) << name;
  }
  EXPECT_EQ(fs.open("QAT.TOML", "rb", Share::deny_write), nullptr);  // host names keep their case
  EXPECT_EQ(fs.full_dos_path("../c/QAT.CFG"), "C:\\QAT.CFG");
  EXPECT_EQ(fs.full_dos_path("C:QAT.CFG"), "C:\\QAT.CFG");
  EXPECT_EQ(fs.full_dos_path("\\QAT.CFG"), "C:\\QAT.CFG");
  // A new file named so is made there too, not on a drive.
  const std::unique_ptr<FileReplacement> next = fs.replace_file("new.toml", "NEW.$$$");
  ASSERT_NE(next->file(), nullptr);
  ASSERT_EQ(next->file()->write("x", 1), 1u);
  ASSERT_TRUE(next->commit());
  EXPECT_EQ(read_host("elsewhere/new.toml"), "x");
}

TEST_F(PosixFileSystemTest, FromEnvironmentReadsQatDrivesAndStartsInTheProcessDirectory) {
  const std::string saved = getenv("QAT_DRIVES") != nullptr ? getenv("QAT_DRIVES") : "";
  setenv("QAT_DRIVES", "C=/;x=bad", 1);
  PosixFileSystem fs = PosixFileSystem::from_environment();
  EXPECT_NE(fs.drive_map().error().find("x=bad"), std::string::npos);
  EXPECT_EQ(fs.drive_map().root('C'), "/");
  EXPECT_EQ(fs.current_directory(), fs.full_dos_path(std::filesystem::current_path().string()));
  unsetenv("QAT_DRIVES");
  EXPECT_EQ(PosixFileSystem::from_environment().drive_map().root('C'), "/");
  if (!saved.empty()) setenv("QAT_DRIVES", saved.c_str(), 1);
}

// Two file systems in one process, each with its own drive map: the same DOS
// path names a file of each, and neither's current directories move the
// other's.
TEST_F(PosixFileSystemTest, FileSystemsWithTheirOwnDrivesDoNotMeet) {
  make_host_dir("c/work");
  make_host_dir("d/work");
  PosixFileSystem other(DriveMap::parse("C=" + host("d")), host("d"));
  ASSERT_TRUE(fs().set_current_directory("C:\\WORK"));
  EXPECT_EQ(other.current_directory(), "C:\\");
  ASSERT_TRUE(other.set_current_drive('C'));
  EXPECT_FALSE(other.set_current_drive('D'));  // not on its map

  auto mine = fs().open("DATA.DB", "wb");
  auto theirs = other.open("WORK\\DATA.DB", "wb", Share::deny_all);  // no sharing conflict
  ASSERT_TRUE(mine && theirs);
  EXPECT_EQ(mine->write("mine", 4), 4u);
  EXPECT_EQ(theirs->write("theirs", 6), 6u);
  mine.reset();
  theirs.reset();
  EXPECT_EQ(read_host("c/work/DATA.DB"), "mine");
  EXPECT_EQ(read_host("d/work/DATA.DB"), "theirs");
  EXPECT_EQ(fs().full_dos_path(host("d/work")), "D:\\WORK");
  EXPECT_EQ(other.full_dos_path(host("d/work")), "C:\\WORK");
  EXPECT_EQ(other.full_dos_path(host("c/work")), std::nullopt);
  EXPECT_EQ(fs().current_directory(), "C:\\WORK");
}

// The DOS current directories are the file system's own: the process's
// current directory never moves.
TEST_F(PosixFileSystemTest, EachDriveKeepsItsCurrentDirectory) {
  const std::filesystem::path process_directory = std::filesystem::current_path();
  make_host_dir("c/qat/work");
  make_host_dir("d/files");
  EXPECT_TRUE(fs().set_current_directory("c:\\Qat\\Work"));
  EXPECT_TRUE(fs().set_current_directory("D:\\FILES"));
  EXPECT_EQ(fs().current_drive(), 'C');  // a directory of another drive leaves the drive current
  EXPECT_EQ(fs().current_directory(), "C:\\QAT\\WORK");
  EXPECT_EQ(fs().current_directory('d'), "D:\\FILES");
  EXPECT_TRUE(fs().set_current_directory(".."));
  EXPECT_EQ(fs().current_directory(), "C:\\QAT");
  EXPECT_FALSE(fs().set_current_directory("C:\\MISSING"));
  EXPECT_FALSE(fs().set_current_directory("E:\\"));
  EXPECT_EQ(fs().current_directory(), "C:\\QAT");

  write_host("c/qat/file.txt", "");
  EXPECT_FALSE(fs().set_current_directory("C:\\QAT\\FILE.TXT"));

  EXPECT_TRUE(fs().set_current_drive('d'));
  EXPECT_EQ(fs().current_drive(), 'D');
  EXPECT_EQ(fs().full_dos_path("A.ZIP"), "D:\\FILES\\A.ZIP");
  EXPECT_FALSE(fs().set_current_drive('E'));
  EXPECT_EQ(fs().current_directory('E'), "");
  EXPECT_EQ(fs().current_drive(), 'D');
  EXPECT_EQ(std::filesystem::current_path(), process_directory);
}

TEST_F(PosixFileSystemTest, HomeDirComesFromQatHomeOrTheProgram) {
  make_host_dir("c/qat");
  setenv("QAT_HOME", host("c/qat").c_str(), 1);
  EXPECT_EQ(fs().home_dir(), "C:\\QAT\\");
  setenv("QAT_HOME", "c:\\qat\\", 1);
  EXPECT_EQ(fs().home_dir(), "C:\\QAT\\");
  setenv("QAT_HOME", "D:\\", 1);
  EXPECT_EQ(fs().home_dir(), "D:\\");
  setenv("QAT_HOME", "/not/mapped", 1);
  EXPECT_EQ(fs().home_dir(), "");
  unsetenv("QAT_HOME");

  auto exe_dir = executable_directory();
  ASSERT_TRUE(exe_dir);
  EXPECT_TRUE(std::filesystem::is_directory(*exe_dir));
  EXPECT_EQ(fs().home_dir(), "");  // the test program lies outside the temporary drives
  PosixFileSystem whole_host(DriveMap::parse(""), "/");
  EXPECT_EQ(whole_host.home_dir(), *whole_host.full_dos_path(*exe_dir) + "\\");
}

TEST_F(PosixFileSystemTest, ExistenceIgnoresCase) {
  make_host_dir("c/Dir");
  write_host("c/Dir/file.txt", "x");
  EXPECT_TRUE(fs().file_exists("C:\\DIR\\FILE.TXT"));
  EXPECT_FALSE(fs().file_exists("C:\\DIR"));
  EXPECT_TRUE(fs().directory_exists("c:\\dir"));
  EXPECT_TRUE(fs().directory_exists("C:\\"));
  EXPECT_FALSE(fs().directory_exists("C:\\DIR\\FILE.TXT"));
  EXPECT_FALSE(fs().file_exists("C:\\DIR\\NONE.TXT"));
  EXPECT_FALSE(fs().file_exists("E:\\DIR\\FILE.TXT"));
}

TEST_F(PosixFileSystemTest, RenameReplacesTheTarget) {
  write_host("c/new.db", "new");
  write_host("c/data.db", "old");
  EXPECT_TRUE(fs().rename_file("C:\\NEW.DB", "C:\\DATA.DB"));
  EXPECT_EQ(read_host("c/data.db"), "new");
  EXPECT_FALSE(std::filesystem::exists(host("c/new.db")));
  EXPECT_FALSE(std::filesystem::exists(host("c/DATA.DB")));
  // A new name is made as written, upper case; moving to another directory works.
  make_host_dir("c/sub");
  EXPECT_TRUE(fs().rename_file("C:\\data.db", "C:\\SUB\\moved.db"));
  EXPECT_EQ(read_host("c/sub/MOVED.DB"), "new");
  EXPECT_FALSE(fs().rename_file("C:\\NONE.DB", "C:\\OTHER.DB"));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PosixFileSystemTest, DeleteRemovesALinkNeverItsTarget) {
  write_host("c/target.txt", "keep");
  std::filesystem::create_symlink(host("c/target.txt"), host("c/link.txt"));
  make_host_dir("c/dir");
  std::filesystem::create_directory_symlink(host("c/dir"), host("c/linkdir"));
  write_host("c/dir/inside", "keep");
  EXPECT_TRUE(fs().delete_file("C:\\LINK.TXT"));
  EXPECT_TRUE(fs().delete_file("C:\\LINKDIR"));
  EXPECT_EQ(read_host("c/target.txt"), "keep");
  EXPECT_EQ(read_host("c/dir/inside"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(host("c/link.txt")));
  EXPECT_FALSE(std::filesystem::is_symlink(host("c/linkdir")));

  EXPECT_FALSE(fs().delete_file("C:\\DIR"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(fs().delete_file("C:\\NONE"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(fs().delete_file("c:\\TARGET.TXT"));
  EXPECT_FALSE(std::filesystem::exists(host("c/target.txt")));
}

TEST_F(PosixFileSystemTest, AHeldFolderLooksAtAndOpensItsFilesByName) {
  make_host_dir("c/area/sub");
  write_host("c/area/file.txt", "bytes");
  std::filesystem::create_symlink(host("c/area/file.txt"), host("c/area/link.txt"));
  const std::shared_ptr<const HostFolder> folder = fs().hold_host_folder(host("c/area"));
  ASSERT_GE(folder->descriptor(), 0);
  struct stat st;
  ASSERT_EQ(stat(host("c/area").c_str(), &st), 0);
  EXPECT_EQ(folder->device(), st.st_dev);
  EXPECT_EQ(folder->inode(), st.st_ino);
  // What a look by the whole path finds; a link is followed, a folder or a
  // missing name is no file.
  for (const char* name : {"file.txt", "link.txt"}) {
    SCOPED_TRACE(name);
    const std::optional<FileSystem::LookedFile> looked = fs().look_in_folder(*folder, name);
    ASSERT_TRUE(looked);
    EXPECT_EQ(looked->key, fs().look_host(host("c/area/file.txt"))->key);
    std::unique_ptr<File> file = fs().open_in_folder(*folder, name, Share::deny_all);
    ASSERT_TRUE(file);
    char bytes[8] = {};
    EXPECT_EQ(file->read(bytes, sizeof bytes).bytes(), 5u);
    EXPECT_EQ(std::string(bytes), "bytes");
    // Sharing holds as for an open by path.
    EXPECT_FALSE(fs().open_host(host("c/area/file.txt"), "rb", Share::deny_all));
    EXPECT_EQ(errno, kSharingViolation);
  }
  for (const char* name : {"sub", "none.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs().look_in_folder(*folder, name));
    EXPECT_FALSE(fs().open_in_folder(*folder, name, Share::deny_none));
  }
  // The folder held is the folder itself, wherever it is moved meanwhile.
  std::filesystem::rename(host("c/area"), host("c/moved"));
  EXPECT_TRUE(fs().open_in_folder(*folder, "file.txt", Share::deny_none));
  // A folder that cannot be held is reached by its path.
  const std::shared_ptr<const HostFolder> gone = fs().hold_host_folder(host("c/area"));
  EXPECT_LT(gone->descriptor(), 0);
  EXPECT_FALSE(fs().open_in_folder(*gone, "file.txt", Share::deny_none));
  EXPECT_EQ(errno, ENOENT);
  make_host_dir("c/area");
  write_host("c/area/file.txt", "new");
  EXPECT_TRUE(fs().open_in_folder(*gone, "file.txt", Share::deny_none));
}

TEST_F(PosixFileSystemTest, ReadOnlyAttribute) {
  write_host("c/ro.txt", "x");
  EXPECT_EQ(fs().get_file_attributes("C:\\RO.TXT"), kAttrArchive);
  EXPECT_TRUE(fs().set_file_attributes("C:\\RO.TXT", kAttrReadOnly | kAttrArchive));
  EXPECT_EQ(fs().get_file_attributes("C:\\RO.TXT"), kAttrReadOnly | kAttrArchive);
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(host("c/ro.txt")).permissions() &
                (perms::owner_write | perms::group_write | perms::others_write),
            perms::none);
  // DOS does not delete a read-only file; clearing the attribute lets it go.
  EXPECT_FALSE(fs().delete_file("C:\\RO.TXT"));
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(fs().set_file_attributes("C:\\RO.TXT", 0));
  EXPECT_EQ(fs().get_file_attributes("C:\\RO.TXT"), kAttrArchive);
  EXPECT_TRUE(fs().delete_file("C:\\RO.TXT"));

  make_host_dir("c/dir");
  EXPECT_EQ(fs().get_file_attributes("C:\\DIR"), kAttrDirectory);
  EXPECT_EQ(fs().get_file_attributes("C:\\NONE"), -1);

  // A link is never read-only and never changes what it points to.
  write_host("c/target", "x");
  chmod(host("c/target").c_str(), 0444);
  std::filesystem::create_symlink("target", host("c/link"));
  EXPECT_EQ(fs().get_file_attributes("C:\\LINK"), kAttrArchive);
  EXPECT_TRUE(fs().set_file_attributes("C:\\LINK", 0));
  EXPECT_FALSE(fs().set_file_attributes("C:\\LINK", kAttrReadOnly));
  EXPECT_EQ(fs().get_file_attributes("C:\\TARGET"), kAttrArchive | kAttrReadOnly);
}

// A tree left by an archiver goes whole: deeper than any path the system
// takes, folders and files of mode 000, links removed and never followed.
TEST_F(PosixFileSystemTest, HostTreesGoAtAnyDepthWhateverTheirModes) {
  make_host_dir("outside");
  write_host("outside/keep.txt", "keep");
  make_host_dir("c/work");
  int dir = open(host("c/work").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const std::string long_name(120, 'd');
  for (int level = 0; level < 40; ++level) {
    ASSERT_EQ(mkdirat(dir, long_name.c_str(), 0700), 0);
    const int down = openat(dir, long_name.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(down, 0);
    if (level % 10 == 0) {
      close(openat(dir, "locked.txt", O_CREAT | O_WRONLY, 0));
      ASSERT_EQ(symlinkat(host("outside").c_str(), dir, "link"), 0);
    }
    close(dir);
    dir = down;
  }
  ASSERT_EQ(mkdirat(dir, "shut", 0), 0);
  close(dir);
  ASSERT_GT(host("c/work").size() + 40 * 121, size_t{PATH_MAX});

  EXPECT_TRUE(fs().remove_host_tree(host("c/work")));
  EXPECT_FALSE(std::filesystem::exists(host("c/work")));
  EXPECT_EQ(read_host("outside/keep.txt"), "keep");

  // Made readable: a file and a folder of mode 000; a link is left alone.
  write_host("c/locked.txt", "x");
  make_host_dir("c/shut");
  chmod(host("c/locked.txt").c_str(), 0);
  chmod(host("c/shut").c_str(), 0);
  chmod(host("outside/keep.txt").c_str(), 0);
  std::filesystem::create_symlink(host("outside/keep.txt"), host("c/link"));
  for (const char* name : {"c/locked.txt", "c/shut", "c/link"}) {
    EXPECT_TRUE(fs().make_owner_accessible(host(name))) << name;
  }
  struct stat st;
  ASSERT_EQ(stat(host("c/locked.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(host("c/shut").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(host("outside/keep.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0u);
}

TEST_F(PosixFileSystemTest, DirectoriesAreMadeUnderTheirDosName) {
  EXPECT_TRUE(fs().make_directory("C:\\work"));
  EXPECT_TRUE(std::filesystem::is_directory(host("c/WORK")));
  EXPECT_FALSE(fs().make_directory("C:\\WORK"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(fs().make_directory("C:\\Work\\$QATADD.WRK"));
  EXPECT_TRUE(std::filesystem::is_directory(host("c/WORK/$QATADD.WRK")));
  EXPECT_FALSE(fs().make_directory("C:\\NONE\\SUB"));
  EXPECT_FALSE(fs().remove_directory("C:\\WORK"));  // not empty
  EXPECT_TRUE(fs().remove_directory("c:\\work\\$qatadd.wrk"));
  EXPECT_TRUE(fs().remove_directory("C:\\WORK"));
  EXPECT_FALSE(std::filesystem::exists(host("c/WORK")));
}

// The owner and group a test can give a folder that differ from its own: as
// root another user's; otherwise its own user and another of its groups.
// nullopt when it has no other group.
std::optional<std::pair<uid_t, gid_t>> another_owner() {
  if (geteuid() == 0) return std::pair<uid_t, gid_t>{4242, 4243};
  gid_t groups[64];
  const int count = getgroups(64, groups);
  for (int i = 0; i < count; ++i) {
    if (groups[i] != getegid()) return std::pair{geteuid(), groups[i]};
  }
  return std::nullopt;
}

// What the file system makes new in a folder belongs, the root's way, to
// the folder's owner and group (the board's user), with the mode of the
// umask; what was there keeps its owner.
TEST_F(PosixFileSystemTest, WhatIsMadeNewTakesTheFolderOwnerTheRootsWay) {
  const auto owner = another_owner();
  if (!owner) GTEST_SKIP() << "this user has no other group";
  make_host_dir("c/BBS");
  write_host("c/BBS/OLD.DAT", "there before");
  ASSERT_EQ(chown(host("c/BBS").c_str(), owner->first, owner->second), 0);
  const mode_t umask_bits = umask(022);
  umask(umask_bits);
  fs().set_new_file_owner(NewFileOwner::kFolderOwner);
  const auto owned = [&](const char* relative, mode_t mode) {
    struct stat st {};
    EXPECT_EQ(stat(host(relative).c_str(), &st), 0) << relative;
    EXPECT_EQ(st.st_uid, owner->first) << relative;
    EXPECT_EQ(st.st_gid, owner->second) << relative;
    EXPECT_EQ(st.st_mode & 07777, mode & ~umask_bits) << relative;
  };
  for (const char* mode : {"wb", "at", "a+b", "w+b"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(host("c/BBS/NEW.DAT"));
    EXPECT_TRUE(fs().open("C:\\BBS\\NEW.DAT", mode, Share::deny_all));
    owned("c/BBS/NEW.DAT", 0666);
  }
  const std::unique_ptr<FileReplacement> replacement =
      fs().replace_file("C:\\BBS\\QAT.CFG", "$QAT####.TMP");
  ASSERT_TRUE(replacement->file());
  EXPECT_TRUE(replacement->commit());
  owned("c/BBS/QAT.CFG", 0666);
  EXPECT_TRUE(fs().make_directory("C:\\BBS\\WORK"));
  owned("c/BBS/WORK", 0777);
  // Through a link to no file yet: the folder the file is made in counts.
  std::filesystem::create_symlink("BBS/LINKED.LOG", host("c/LINK.LOG"));
  EXPECT_TRUE(fs().open("C:\\LINK.LOG", "at"));
  owned("c/BBS/LINKED.LOG", 0666);

  struct stat st {};
  EXPECT_TRUE(fs().open("C:\\BBS\\OLD.DAT", "wb"));
  ASSERT_EQ(stat(host("c/BBS/OLD.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_gid, getegid());
  // The program user's way: the system's.
  fs().set_new_file_owner(NewFileOwner::kProgramUser);
  EXPECT_TRUE(fs().open("C:\\BBS\\MINE.DAT", "wb"));
  ASSERT_EQ(stat(host("c/BBS/MINE.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_gid, getegid());
}

TEST_F(PosixFileSystemTest, DatesAndTimesAreLocal) {
  write_host("c/dated.zip", "x");
  const DateTime when = {1999, 12, 31, 23, 59, 58};
  ASSERT_TRUE(fs().set_file_date_time("C:\\DATED.ZIP", dos_date(when), dos_time(when)));
  uint16_t date = 0, time = 0;
  ASSERT_TRUE(fs().get_file_date_time("C:\\DATED.ZIP", &date, &time));
  EXPECT_EQ(date, (1999 - 1980) << 9 | 12 << 5 | 31);
  EXPECT_EQ(time, 23 << 11 | 59 << 5 | 29);
  auto written = std::filesystem::last_write_time(host("c/dated.zip"));
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  EXPECT_EQ(seconds.count(), unix_seconds(when));
  EXPECT_FALSE(fs().get_file_date_time("C:\\NONE", &date, &time));
  EXPECT_FALSE(fs().set_file_date_time("C:\\NONE", date, time));
}

TEST_F(PosixFileSystemTest, FreeSpaceOfAMappedDrive) {
  struct statvfs disk;
  ASSERT_EQ(statvfs(host("c").c_str(), &disk), 0);
  int64_t free_bytes = fs().disk_free_bytes('c');
  EXPECT_GT(free_bytes, 0);
  // Within what other processes may have written meanwhile.
  EXPECT_NEAR(static_cast<double>(free_bytes), static_cast<double>(disk.f_bavail) * disk.f_frsize,
              64.0 * 1024 * 1024);
  EXPECT_EQ(fs().disk_free_bytes('E'), -1);
  EXPECT_EQ(fs().disk_free_bytes('?'), -1);
}

}  // namespace
}  // namespace qat

#include "platform/file_replacement.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

constexpr uid_t kNobody = 65534;

class FileReplacementTest : public ::testing::Test, public ScratchDrives {
 protected:
  void SetUp() override { make_host_dir("c/QAT"); }

  // Replaces a file with bytes; the problem's text, "" when it was replaced.
  static std::string replace(FileSystem& fs, std::string_view target, std::string_view bytes,
                             std::string_view work_name = "$QAT####.TMP") {
    std::unique_ptr<FileReplacement> next = fs.replace_file(target, work_name);
    if (next->file() == nullptr) return next->problem().text();
    next->file()->write(bytes.data(), bytes.size());
    return next->commit() ? "" : next->problem().text();
  }

  struct stat host_stat(std::string_view relative) const {
    struct stat st = {};
    EXPECT_EQ(lstat(host(relative).c_str(), &st), 0) << relative;
    return st;
  }

  // Runs what in a child process as the user nobody; its result.
  int as_nobody(const std::function<int()>& what) const {
    chmod(root().c_str(), 0755);  // the scratch folder is made for its owner alone
    const pid_t child = fork();
    if (child == 0) _exit(setgid(kNobody) == 0 && setuid(kNobody) == 0 ? what() : 99);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> names_in(std::string_view relative) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host(relative))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FileReplacementTest, WritesBesideUnderAFreeNameThenTakesThePlace) {
  write_host("c/QAT/QAT.CFG", "old");
  write_host("c/QAT/$QAT0000.TMP", "taken");
  std::unique_ptr<FileReplacement> next = fs().replace_file("c:\\qat\\qat.cfg", "$QAT####.TMP");
  ASSERT_NE(next->file(), nullptr);
  EXPECT_EQ(next->work_path(), "C:\\QAT\\$QAT0001.TMP");
  next->file()->write("new", 3);
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), "old");
  ASSERT_TRUE(next->commit());
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), "new");
  EXPECT_EQ(read_host("c/QAT/$QAT0000.TMP"), "taken");
  EXPECT_EQ(names_in("c/QAT"), (std::vector<std::string>{"$QAT0000.TMP", "QAT.CFG"}));

  // Not committed: the work file goes, the file stays.
  next = fs().replace_file("C:\\QAT\\QAT.CFG", "$QAT####.TMP");
  next->file()->write("lost", 4);
  next.reset();
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), "new");
  EXPECT_EQ(names_in("c/QAT"), (std::vector<std::string>{"$QAT0000.TMP", "QAT.CFG"}));
}

TEST_F(FileReplacementTest, AWholeWorkNameReplacesAFileLeftByAnEarlierRun) {
  write_host("c/QAT/$QATSORT.WRK", "stale");
  EXPECT_EQ(replace(fs(), "C:\\QAT\\DATABASE.DB", "DB02", "$QATSORT.WRK"), "");
  EXPECT_EQ(read_host("c/QAT/DATABASE.DB"), "DB02");
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/$QATSORT.WRK")));
}

// A link is followed, also through a relative target off the mapped drives;
// the work file lies beside the file replaced, so that the rename stays on
// its file system.
TEST_F(FileReplacementTest, ALinkStaysAndWhatItLeadsToIsReplaced) {
  std::filesystem::create_directories(root() + "/real");
  write_host("real/QAT.CFG", "old");
  std::filesystem::create_symlink("../../real/QAT.CFG", host("c/QAT/QAT.CFG"));
  std::filesystem::create_symlink(host("c/QAT/QAT.CFG"), host("c/QAT/AGAIN.CFG"));
  std::unique_ptr<FileReplacement> next = fs().replace_file("C:\\QAT\\AGAIN.CFG", "$QAT####.TMP");
  ASSERT_NE(next->file(), nullptr) << next->problem().text();
  EXPECT_EQ(next->work_path(), root() + "/real/$QAT0000.TMP");
  next->file()->write("new", 3);
  ASSERT_TRUE(next->commit());
  EXPECT_TRUE(std::filesystem::is_symlink(host("c/QAT/QAT.CFG")));
  EXPECT_TRUE(std::filesystem::is_symlink(host("c/QAT/AGAIN.CFG")));
  EXPECT_EQ(read_host("real/QAT.CFG"), "new");

  // A dangling link gets its file; remove_target takes the file, not the link.
  std::filesystem::remove(host("real/QAT.CFG"));
  EXPECT_EQ(replace(fs(), "C:\\QAT\\QAT.CFG", "made"), "");
  EXPECT_EQ(read_host("real/QAT.CFG"), "made");
  EXPECT_TRUE(fs().replace_file("C:\\QAT\\QAT.CFG", "$QAT####.TMP")->remove_target());
  EXPECT_FALSE(std::filesystem::exists(host("real/QAT.CFG")));
  EXPECT_TRUE(std::filesystem::is_symlink(host("c/QAT/QAT.CFG")));

  std::filesystem::create_symlink("LOOP.CFG", host("c/QAT/LOOP.CFG"));
  EXPECT_EQ(replace(fs(), "C:\\QAT\\LOOP.CFG", "x"),
            "Can't follow the link C:\\QAT\\LOOP.CFG (Too many levels of symbolic links)");
}

TEST_F(FileReplacementTest, TheNewFileKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  write_host("c/QAT/QAT.CFG", "old");
  ASSERT_EQ(chown(host("c/QAT/QAT.CFG").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(host("c/QAT/QAT.CFG").c_str(), 0640), 0);
  EXPECT_EQ(replace(fs(), "C:\\QAT\\QAT.CFG", "new"), "");
  struct stat st = host_stat("c/QAT/QAT.CFG");
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), "new");

  // A file made afresh takes the model's.
  std::unique_ptr<FileReplacement> next =
      fs().replace_file("C:\\QAT\\DATABASE.IDX", "$QATIDX.WRK", "C:\\QAT\\QAT.CFG");
  ASSERT_TRUE(next->commit());
  st = host_stat("c/QAT/DATABASE.IDX");
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// As a user who may not give the new file the old one's owner, or whose
// folder takes no new file: nothing is written and the reason is named.
TEST_F(FileReplacementTest, WhatCannotBeKeptLeavesTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  write_host("c/QAT/QAT.CFG", "old");
  ASSERT_EQ(chmod(host("c/QAT/QAT.CFG").c_str(), 0666), 0);
  ASSERT_EQ(chmod(host("c").c_str(), 0755), 0);
  ASSERT_EQ(chmod(host("c/QAT").c_str(), 0777), 0);
  EXPECT_EQ(as_nobody([this] {
              return replace(fs(), "C:\\QAT\\QAT.CFG", "new") ==
                             "Can't keep the owner of C:\\QAT\\QAT.CFG (Operation not permitted)"
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(names_in("c/QAT"), std::vector<std::string>{"QAT.CFG"});

  ASSERT_EQ(chmod(host("c/QAT").c_str(), 0755), 0);
  ASSERT_EQ(chown(host("c/QAT/QAT.CFG").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(as_nobody([this] {
              return replace(fs(), "C:\\QAT\\QAT.CFG", "new") ==
                             "C:\\QAT takes no new file (Permission denied)"
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), "old");
}

TEST_F(FileReplacementTest, AFailedWriteOrRenameLeavesTheOldFile) {
  write_host("c/QAT/BBSADS.DB", "old");
  FaultyFileSystem faulty(fs());
  faulty.fill_disk_after(1);
  EXPECT_EQ(replace(faulty, "C:\\QAT\\BBSADS.DB", "new"),
            "Can't write the new C:\\QAT\\BBSADS.DB (No space left on device)");
  faulty.clear_faults();
  faulty.fail_renames(EXDEV);
  EXPECT_EQ(replace(faulty, "C:\\QAT\\BBSADS.DB", "new"),
            "Can't put the new C:\\QAT\\BBSADS.DB in place (Invalid cross-device link)");
  EXPECT_EQ(read_host("c/QAT/BBSADS.DB"), "old");
  EXPECT_EQ(names_in("c/QAT"), std::vector<std::string>{"BBSADS.DB"});
  EXPECT_EQ(replace(fs(), "Q:\\NONE.DB", "x"),
            "Q:\\NONE.DB takes no new file (No such file or directory)");
}

// Only a file is replaced: a folder, a FIFO, or a link to a device is
// refused and left as it was. The device is a private one beside the drives
// (a null device made with mknod where the test may make one, else a
// FIFO), never the system's /dev/null.
TEST_F(FileReplacementTest, WhatIsNotAFileIsRefused) {
  make_host_dir("c/QAT/FOLDER.DB");
  ASSERT_EQ(mkfifo(host("c/QAT/PIPE.DB").c_str(), 0600), 0);
  const std::string device = host("NULL");
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
  }
  ASSERT_EQ(symlink(device.c_str(), host("c/QAT/NULL.DB").c_str()), 0);
  const std::string on_device = "Won't replace " + device + " (not a regular file)";
  const struct {
    const char* target;
    std::string problem;
  } cases[] = {
      {"C:\\QAT\\FOLDER.DB", "Won't replace C:\\QAT\\FOLDER.DB (Is a directory)"},
      {"C:\\QAT\\PIPE.DB", "Won't replace C:\\QAT\\PIPE.DB (not a regular file)"},
      {"C:\\QAT\\NULL.DB", on_device},
  };
  const struct stat device_before = host_stat("NULL");
  for (const auto& c : cases) EXPECT_EQ(replace(fs(), c.target, "new"), c.problem) << c.target;
  EXPECT_TRUE(S_ISDIR(host_stat("c/QAT/FOLDER.DB").st_mode));
  EXPECT_TRUE(S_ISFIFO(host_stat("c/QAT/PIPE.DB").st_mode));
  EXPECT_TRUE(S_ISLNK(host_stat("c/QAT/NULL.DB").st_mode));
  EXPECT_EQ(host_stat("NULL").st_mode, device_before.st_mode);
  EXPECT_EQ(host_stat("NULL").st_ino, device_before.st_ino);
  EXPECT_EQ(names_in("c/QAT"), (std::vector<std::string>{"FOLDER.DB", "NULL.DB", "PIPE.DB"}));
}

// commit_written: a whole write is committed, a short one is refused with
// its reason, and a writer that stopped for a reason of its own commits
// nothing and leaves no problem.
TEST_F(FileReplacementTest, CommitWrittenCommitsOnlyAWholeWrite) {
  FaultyFileSystem faulty(fs());
  const auto write_and_commit = [&](bool whole) {
    std::unique_ptr<FileReplacement> next = faulty.replace_file("C:\\QAT\\QAT.CFG", "$QAT.TMP");
    const bool written = next->file()->write("new", 3) == 3 && whole;
    return commit_written(*next, written) ? "committed" : next->problem().text();
  };
  write_host("c/QAT/QAT.CFG", "old");
  EXPECT_EQ(write_and_commit(false), "");
  faulty.fill_disk_after(1);
  EXPECT_EQ(write_and_commit(true),
            "Can't write the new C:\\QAT\\QAT.CFG (No space left on device)");
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), "old");
  faulty.clear_faults();
  EXPECT_EQ(write_and_commit(true), "committed");
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), "new");
  EXPECT_EQ(names_in("c/QAT"), std::vector<std::string>{"QAT.CFG"});
}

// A write that fails on the way keeps its reason to the commit: here the
// file size limit, as a full disk keeps "No space left on device". In a
// child, whose limit it is.
TEST_F(FileReplacementTest, AWriteThatFailsKeepsItsReason) {
  write_host("c/QAT/QAT.CFG", "old");
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {64 << 10, 64 << 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string problem = replace(fs(), "C:\\QAT\\QAT.CFG", std::string(1 << 20, 'x'));
    _exit(problem == "Can't write the new C:\\QAT\\QAT.CFG (File too large)" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_host("c/QAT/QAT.CFG"), "old");
}

}  // namespace
}  // namespace qat

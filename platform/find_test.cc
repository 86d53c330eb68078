/*
 * Tests for DOS wildcard matching and DirSearch. A table of pattern and name pairs checks the
 * matcher alone. The fixture builds one directory holding plain, hidden, read-only and
 * extensionless files, a subdirectory, a hidden directory, links to a file, to a directory and to
 * nothing, and a FIFO. Searches over it with different masks, patterns and detail levels are then
 * compared as maps from name to attributes.
 */
#include "platform/find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

TEST(DosWildcard, MatchesAsDosDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // The cases cover both parts of a name, "?" at the end of a part, names with several dots and
  // names longer than 8.3 allows.
  const Case cases[] = {
      {"*.*", "README.TXT", true},
      {"*.*", "README", true},
      {"*.*", "archive.tar.gz", true},
      {"*.*", ".profile", true},
      {"*.ZIP", "data.zip", true},
      {"*.ZIP", "data.zipx", false},
      {"*.ZIP", "zip", false},
      {"*.Z?P", "A.ZAP", true},
      {"*.ZI?", "A.ZI", true},  // "?" matches none at the end of a part
      {"FILE????.ZIP", "FILE1.ZIP", true},
      {"FILE????.ZIP", "FILE12345.ZIP", false},
      {"?", "", true},
      {"A?C", "AC", false},
      {"A*", "ABC", true},
      {"A*", "ABC.TXT", false},  // no dot in the pattern: no extension in the name
      {"A*.*", "ABC.TXT", true},
      {"A*X.TXT", "ABC.TXT", true},  // after "*" the rest of the part is not compared
      {"*", "NOEXT", true},
      {"*.", "NOEXT", true},
      {"*.", "HAS.EXT", false},
      {"README.TXT", "readme.txt", true},
      {"README.TXT", "readme.txt.bak", false},
      {"*.GZ", "archive.tar.gz", true},
      {"ARCHIVE.*", "archive.tar.gz", false},
      {"*.TAR.GZ", "archive.tar.gz", true},
      {"LONGFILENAME.TEXT", "longfilename.text", true},
      {"$QATADD.WRK", "$QATADD.WRK", true},
  };
  // The streamed pattern and name tell which case failed.
  for (const Case& c : cases) {
    EXPECT_EQ(dos_wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

class DirSearchTest : public ::testing::Test, public ScratchDrives {
 protected:
  void SetUp() override {
    make_host_dir("c/area/subdir");
    make_host_dir("c/area/.hiddendir");
    write_host("c/area/readme.txt", "hello");
    write_host("c/area/Data.ZIP", "PK");
    write_host("c/area/noext", "");
    write_host("c/area/.hidden", "");
    write_host("c/area/ro.txt", "");
    chmod(host("c/area/ro.txt").c_str(), 0444);
    // The link targets are relative, so they resolve inside the area directory.
    std::filesystem::create_symlink("readme.txt", host("c/area/link.txt"));
    std::filesystem::create_directory_symlink("subdir", host("c/area/linkdir"));
    std::filesystem::create_symlink("missing", host("c/area/dangling"));
    // The FIFO must never turn up in any search.
    mkfifo(host("c/area/fifo").c_str(), 0644);
  }

  // Names found, each with its attributes and a '@' for a link.
  std::map<std::string, int> search(const std::string& pattern, uint8_t mask,
                                    DirSearch::Detail detail = DirSearch::Detail::kFull) {
    std::map<std::string, int> found;
    DirSearch s(fs());
    // Runs first and then next until either is false, marking each link with '@' so links show in
    // the map.
    for (bool ok = s.first(pattern, mask, detail); ok; ok = s.next()) {
      found[s.data().name + (s.is_link() ? "@" : "")] = s.data().attrib;
    }
    return found;
  }
};

TEST_F(DirSearchTest, AttributeMaskSelectsEntries) {
  // Plain files report the archive bit, directories the directory bit.
  const int file = kAttrArchive;
  const int dir = kAttrDirectory;
  const std::map<std::string, int> files = {
      {"Data.ZIP", file}, {"dangling@", file},  {"link.txt@", file},
      {"noext", file},    {"readme.txt", file}, {"ro.txt", file | kAttrReadOnly},
  };
  // Mask 0 keeps only files: the dangling link and the link to readme.txt count as files, while
  // the FIFO, both directories, linkdir and hidden entries are absent.
  EXPECT_EQ(search("C:\\AREA\\*.*", 0), files);
  auto with_dirs = files;
  with_dirs["subdir"] = dir;
  with_dirs["linkdir@"] = dir;
  EXPECT_EQ(search("C:\\AREA\\*.*", kAttrDirectory), with_dirs);
  auto with_hidden = files;
  with_hidden[".hidden"] = file | kAttrHidden;
  // A lower-case pattern finds the mixed-case host names just the same.
  EXPECT_EQ(search("c:\\area\\*.*", kAttrHidden), with_hidden);
  auto everything = with_dirs;
  everything[".hidden"] = file | kAttrHidden;
  everything[".hiddendir"] = dir | kAttrHidden;
  // A host path works as a pattern too, and the full mask also brings in the hidden directory.
  EXPECT_EQ(search(host("c/area/*.*"), kAttrHidden | kAttrSystem | kAttrDirectory), everything);
  // Taken from the listing, the same entries and attributes but read-only.
  everything["ro.txt"] = file;
  EXPECT_EQ(search(host("c/area/*.*"), kAttrHidden | kAttrSystem | kAttrDirectory,
                   DirSearch::Detail::kKindsOnly),
            everything);
}

TEST_F(DirSearchTest, PatternsAndPlainNames) {
  EXPECT_EQ(search("C:\\AREA\\*.ZIP", 0), (std::map<std::string, int>{{"Data.ZIP", kAttrArchive}}));
  // "*" has no dot, so only extensionless names remain, and mask 0 drops subdir and linkdir.
  EXPECT_EQ(search("C:\\AREA\\*", 0),
            (std::map<std::string, int>{{"dangling@", kAttrArchive}, {"noext", kAttrArchive}}));
  EXPECT_EQ(search("C:\\AREA\\README.TXT", 0),
            (std::map<std::string, int>{{"readme.txt", kAttrArchive}}));
  // A plain name found by lookup still goes through the mask, so a directory needs kAttrDirectory.
  EXPECT_EQ(search("C:\\AREA\\SUBDIR", 0), (std::map<std::string, int>{}));
  EXPECT_EQ(search("C:\\AREA\\SUBDIR", kAttrDirectory),
            (std::map<std::string, int>{{"subdir", kAttrDirectory}}));
  EXPECT_EQ(search("C:\\AREA\\FIFO", 0), (std::map<std::string, int>{}));
  // ".." and an empty name part return nothing, even with directories allowed.
  EXPECT_EQ(search("C:\\AREA\\..", kAttrDirectory), (std::map<std::string, int>{}));
  EXPECT_EQ(search("C:\\MISSING\\*.*", 0), (std::map<std::string, int>{}));
  EXPECT_EQ(search("C:\\AREA\\", 0), (std::map<std::string, int>{}));
  ASSERT_TRUE(fs().set_current_directory("C:\\AREA"));
  // With no directory part the search runs in the current directory set just above.
  EXPECT_EQ(search("*.zip", 0), (std::map<std::string, int>{{"Data.ZIP", kAttrArchive}}));
  EXPECT_EQ(search("C:NOEXT", 0), (std::map<std::string, int>{{"noext", kAttrArchive}}));
}

TEST_F(DirSearchTest, SizesDatesAndVanishedEntries) {
  // Gives readme.txt a known modification time so its packed date and time can be checked.
  std::filesystem::last_write_time(
      host("c/area/readme.txt"),
      std::filesystem::file_time_type::clock::from_sys(
          std::chrono::sys_seconds(std::chrono::seconds(unix_seconds({2001, 3, 5, 13, 45, 31})))));
  DirSearch s(fs());
  ASSERT_TRUE(s.first("C:\\AREA\\*.TXT", 0));
  std::map<std::string, FindData> found;
  do {
    found[s.data().name] = s.data();
    // Entries come as link.txt, readme.txt, ro.txt; removing ro.txt on the first pass makes its
    // later lookup fail, so next skips it and two remain.
    std::filesystem::remove(host("c/area/ro.txt"));  // gone before it is reached
  } while (s.next());
  ASSERT_EQ(found.size(), 2u);
  const FindData& readme = found["readme.txt"];
  EXPECT_EQ(readme.size, 5);
  // The packed date holds years since 1980 from bit 9 up, the month from bit 5 and the day below
  // it: 21, 3 and 5.
  EXPECT_EQ(readme.date, (2001 - 1980) << 9 | 3 << 5 | 5);
  // The packed time holds seconds in two-second units, so 31 seconds become 15, beside hour 13 and
  // minute 45.
  EXPECT_EQ(readme.time, 13 << 11 | 45 << 5 | 15);
  EXPECT_EQ(found["link.txt"].size, 5);  // a link to a file is that file
  // An open "rb" keeps what the search would have looked up.
  for (const char* name : {"c:\\area\\readme.txt", "c:\\area\\link.txt"}) {
    std::unique_ptr<File> file = fs().open(name, "rb", Share::deny_none);
    ASSERT_TRUE(file);
    // The stamp taken at open must match what the search reported for the same file, through a
    // link as well.
    const std::optional<FileStamp> stamp = file->stamp_at_open();
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 5);
    EXPECT_EQ(stamp->date, readme.date);
    EXPECT_EQ(stamp->time, readme.time);
  }

  FindData entry;
  // A name in another case is found and reported in its host spelling.
  ASSERT_TRUE(fs().stat_entry("c:\\area\\README.txt", &entry));
  EXPECT_EQ(entry.name, "readme.txt");
  EXPECT_EQ(entry.date, readme.date);
  ASSERT_TRUE(fs().stat_entry("C:\\AREA\\LINKDIR", &entry));
  // A link to a directory is reported with the directory bit alone.
  EXPECT_EQ(entry.attrib, kAttrDirectory);
  EXPECT_FALSE(fs().stat_entry("C:\\AREA\\NONE", &entry));
  // Neither a missing name nor a path on drive Z yields an entry.
  EXPECT_FALSE(fs().stat_entry("Z:\\AREA", &entry));
}

}  // namespace
}  // namespace qat

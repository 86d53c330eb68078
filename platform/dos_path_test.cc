#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/temp_drives.h"

namespace qat {
namespace {

TEST(SplitPath, SplitsAsFnsplit) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"C:\\QAT\\WORK\\FILE.EXT", "C:", "\\QAT\\WORK\\", "FILE", ".EXT"},
      {"FILE", "", "", "FILE", ""},
      {"c:file.txt", "c:", "", "file", ".txt"},
      {"\\DIR\\", "", "\\DIR\\", "", ""},
      {"C:\\", "C:", "\\", "", ""},
      {"A.B.C", "", "", "A.B", ".C"},
      {"..\\X.ZIP", "", "..\\", "X", ".ZIP"},
      {"C:\\QAT\\..", "C:", "\\QAT\\", "..", ""},
      {"D:/host/style.txt", "D:", "/host/", "style", ".txt"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.dir, c.dir) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
  }
}

using DrivePaths = TempDrives;

TEST_F(DrivePaths, FullDosPathFoldsAndConverts) {
  make_host_dir("d/sub");
  ASSERT_TRUE(set_current_directory("D:\\SUB"));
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
  for (const Case& c : cases) EXPECT_EQ(full_dos_path(c.path), c.full) << c.path;
}

TEST_F(DrivePaths, LongestMappedPrefixWins) {
  make_host_dir("c/files/area1");
  setenv("QAT_DRIVES", ("C=" + host("c") + ";F=" + host("c/files") + "/").c_str(), 1);
  reset_drive_map();
  EXPECT_EQ(drive_map_error(), "");
  EXPECT_EQ(drive_root('f'), host("c/files"));
  EXPECT_EQ(full_dos_path(host("c/files/area1/x.zip")), "F:\\AREA1\\X.ZIP");
  EXPECT_EQ(full_dos_path(host("c/filesx")), "C:\\FILESX");
}

TEST_F(DrivePaths, LinkedRootMatchesItsRealFolder) {
  std::filesystem::create_directory_symlink(host("c"), host("link"));
  setenv("QAT_DRIVES", ("C=" + host("link")).c_str(), 1);
  std::filesystem::current_path(host("c"));
  reset_drive_map();
  EXPECT_EQ(full_dos_path(host("c/x")), "C:\\X");
  EXPECT_EQ(full_dos_path(host("link/x")), "C:\\X");
  EXPECT_EQ(host_path("C:\\X"), host("link/X"));
}

TEST_F(DrivePaths, BadDriveMapEntriesAreReportedAndLeftOut) {
  setenv("QAT_DRIVES", ("C=" + host("c") + ";;relative=x;G=rel/dir;H:=" + host("d")).c_str(), 1);
  reset_drive_map();
  EXPECT_NE(drive_map_error().find("relative=x"), std::string::npos) << drive_map_error();
  EXPECT_TRUE(drive_root('C'));
  EXPECT_FALSE(drive_root('G'));
  EXPECT_EQ(drive_root('H'), host("d"));
}

TEST_F(DrivePaths, UnsetMapIsRootOnC) {
  unsetenv("QAT_DRIVES");
  reset_drive_map();
  EXPECT_EQ(drive_root('C'), "/");
  EXPECT_FALSE(drive_root('D'));
  EXPECT_EQ(full_dos_path("/usr/bin"), "C:\\USR\\BIN");
  EXPECT_EQ(host_path("C:\\"), "/");
  EXPECT_EQ(current_directory(), full_dos_path(host("c")));
}

TEST_F(DrivePaths, HostPathMatchesEachComponentIgnoringCase) {
  make_host_dir("c/Files/area");
  write_host("c/Files/area/readme.txt", "x");
  EXPECT_EQ(host_path("C:\\FILES\\AREA\\README.TXT"), host("c/Files/area/readme.txt"));
  EXPECT_EQ(host_path("c:\\files\\Area\\ReadMe.Txt"), host("c/Files/area/readme.txt"));
  write_host("c/Files/noext", "x");
  EXPECT_EQ(host_path("C:\\FILES\\NOEXT."), host("c/Files/noext"));
  // What does not exist yet is kept, upper case, below what does.
  EXPECT_EQ(host_path("C:\\files\\new\\new.txt"), host("c/Files/NEW/NEW.TXT"));
  EXPECT_EQ(host_path(host("c/files/area/x")), host("c/Files/area/X"));
  EXPECT_FALSE(host_path("Q:\\X"));
}

TEST_F(DrivePaths, ExactNameWinsOverOtherCases) {
  write_host("c/NAME", "upper");
  write_host("c/name", "lower");
  write_host("c/Name", "mixed");
  EXPECT_EQ(host_path("C:\\NAME"), host("c/NAME"));
  EXPECT_EQ(host_path(host("c/name")), host("c/name"));
  EXPECT_EQ(host_path("C:\\nAmE"), host("c/NAME"));  // the first in byte order
}

TEST_F(DrivePaths, NamesCreatedAfterALookupAreFound) {
  make_host_dir("c/dir");
  for (int i = 0; i < 50; ++i) {
    std::string name = "file" + std::to_string(i);
    EXPECT_EQ(host_path("C:\\DIR\\" + name), host("c/dir/FILE" + std::to_string(i)));
    write_host("c/dir/" + name, "");
    // At once after the creation, within the same clock tick of the file system.
    EXPECT_EQ(host_path("C:\\DIR\\FILE" + std::to_string(i)), host("c/dir/" + name));
  }
  std::filesystem::rename(host("c/dir/file0"), host("c/dir/renamed"));
  EXPECT_EQ(host_path("C:\\DIR\\RENAMED"), host("c/dir/renamed"));
  EXPECT_EQ(host_path("C:\\DIR\\FILE0"), host("c/dir/FILE0"));
  EXPECT_EQ(host_entry_name(host("c/dir"), "Renamed"), "renamed");
  EXPECT_FALSE(host_entry_name(host("c/dir"), "file0"));
  EXPECT_FALSE(host_entry_name(host("c/none"), "x"));

  // A directory last changed long ago: its names are cached until it changes.
  make_host_dir("c/old");
  std::filesystem::last_write_time(host("c/old"), std::filesystem::file_time_type());
  EXPECT_EQ(host_path("C:\\OLD\\LATE"), host("c/old/LATE"));
  write_host("c/old/late", "");
  EXPECT_EQ(host_path("C:\\OLD\\LATE"), host("c/old/late"));
}

TEST_F(DrivePaths, StartDirectoryComesFromTheHost) {
  make_host_dir("d/Work/sub");
  std::filesystem::current_path(host("d/Work/sub"));
  reset_drive_map();
  EXPECT_EQ(current_drive(), 'D');
  EXPECT_EQ(current_directory(), "D:\\WORK\\SUB");
  EXPECT_EQ(current_directory('C'), "C:\\");
  EXPECT_EQ(full_dos_path("x.txt"), "D:\\WORK\\SUB\\X.TXT");

  std::filesystem::current_path(root_);  // on no mapped drive
  reset_drive_map();
  EXPECT_EQ(current_drive(), 'C');
  EXPECT_EQ(current_directory(), "C:\\");
}

TEST_F(DrivePaths, EachDriveKeepsItsCurrentDirectory) {
  make_host_dir("c/qat/work");
  make_host_dir("d/files");
  EXPECT_TRUE(set_current_directory("c:\\Qat\\Work"));
  EXPECT_EQ(std::filesystem::current_path(), host("c/qat/work"));
  EXPECT_TRUE(set_current_directory("D:\\FILES"));
  EXPECT_EQ(current_drive(), 'C');  // chdir to another drive leaves the drive current
  EXPECT_EQ(current_directory(), "C:\\QAT\\WORK");
  EXPECT_EQ(current_directory('d'), "D:\\FILES");
  EXPECT_TRUE(set_current_directory(".."));
  EXPECT_EQ(current_directory(), "C:\\QAT");
  EXPECT_FALSE(set_current_directory("C:\\MISSING"));
  EXPECT_FALSE(set_current_directory("E:\\"));
  EXPECT_EQ(current_directory(), "C:\\QAT");

  write_host("c/qat/file.txt", "");
  EXPECT_FALSE(set_current_directory("C:\\QAT\\FILE.TXT"));

  EXPECT_TRUE(set_current_drive('d'));
  EXPECT_EQ(current_drive(), 'D');
  EXPECT_EQ(std::filesystem::current_path(), host("d/files"));
  EXPECT_EQ(full_dos_path("A.ZIP"), "D:\\FILES\\A.ZIP");
  EXPECT_FALSE(set_current_drive('E'));
  EXPECT_EQ(current_directory('E'), "");
  EXPECT_EQ(current_drive(), 'D');
}

TEST_F(DrivePaths, HomeDirComesFromQatHomeOrTheProgram) {
  make_host_dir("c/qat");
  setenv("QAT_HOME", host("c/qat").c_str(), 1);
  EXPECT_EQ(home_dir(), "C:\\QAT\\");
  setenv("QAT_HOME", "c:\\qat\\", 1);
  EXPECT_EQ(home_dir(), "C:\\QAT\\");
  setenv("QAT_HOME", "D:\\", 1);
  EXPECT_EQ(home_dir(), "D:\\");
  setenv("QAT_HOME", "/not/mapped", 1);
  EXPECT_EQ(home_dir(), "");
  unsetenv("QAT_HOME");

  auto exe_dir = executable_directory();
  ASSERT_TRUE(exe_dir);
  EXPECT_TRUE(std::filesystem::is_directory(*exe_dir));
  EXPECT_EQ(home_dir(), "");  // the test program lies outside the temporary drives
  unsetenv("QAT_DRIVES");
  reset_drive_map();
  EXPECT_EQ(home_dir(), *full_dos_path(*exe_dir) + "\\");
}

}  // namespace
}  // namespace qat

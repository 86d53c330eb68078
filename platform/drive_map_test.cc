/*
 * Tests parsing of drive maps and locating host paths on them, directly and through
 * PosixFileSystem, on scratch folders under host().
 */
#include "platform/drive_map.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

class DriveMapTest : public ::testing::Test, public ScratchDrives {};

std::optional<std::string> dos(const DriveMap& map, const std::string& host_path) {
  std::optional<DrivePath> where = map.locate(host_path);
  if (!where) return std::nullopt;
  return where->dos();
}

TEST_F(DriveMapTest, LongestMappedPrefixWins) {
  make_host_dir("c/files/area1");
  // F's root is given with a trailing slash that normalising drops; "c/filesx" shares F's letters
  // but not a whole component, so it stays on C.
  const DriveMap map = DriveMap::parse("C=" + host("c") + ";F=" + host("c/files") + "/");
  EXPECT_EQ(map.error(), "");
  EXPECT_EQ(map.root('f'), host("c/files"));
  EXPECT_EQ(dos(map, host("c/files/area1/x.zip")), "F:\\AREA1\\X.ZIP");
  EXPECT_EQ(dos(map, host("c/filesx")), "C:\\FILESX");
}

TEST_F(DriveMapTest, LinkedRootMatchesItsRealFolder) {
  // Paths through either the link or its target land on C:, while host_path builds from the root
  // as configured, through the link.
  std::filesystem::create_directory_symlink(host("c"), host("link"));
  PosixFileSystem fs(DriveMap::parse("C=" + host("link")), host("c"));
  EXPECT_EQ(fs.full_dos_path(host("c/x")), "C:\\X");
  EXPECT_EQ(fs.full_dos_path(host("link/x")), "C:\\X");
  EXPECT_EQ(fs.host_path("C:\\X"), host("link/X"));
}

TEST_F(DriveMapTest, BadDriveMapEntriesAreReportedAndLeftOut) {
  // The empty entry between ";;" is skipped silently; "relative=x" is the first bad entry and is
  // the one named, while "G=rel/dir" is left out without changing the message.
  const DriveMap map = DriveMap::parse("C=" + host("c") + ";;relative=x;G=rel/dir;H:=" + host("d"));
  EXPECT_NE(map.error().find("relative=x"), std::string::npos) << map.error();
  EXPECT_TRUE(map.root('C'));
  EXPECT_FALSE(map.root('G'));
  EXPECT_EQ(map.root('H'), host("d"));
  EXPECT_FALSE(map.root('?'));
}

TEST_F(DriveMapTest, EmptyMapIsRootOnC) {
  const DriveMap map = DriveMap::parse("");
  EXPECT_EQ(map.error(), "");
  EXPECT_EQ(map.root('C'), "/");
  EXPECT_FALSE(map.root('D'));
  // With C at "/", every absolute host path lies on C.
  EXPECT_EQ(dos(map, "/usr/bin"), "C:\\USR\\BIN");
  PosixFileSystem fs(map, host("c"));
  EXPECT_EQ(fs.host_path("C:\\"), "/");
  EXPECT_EQ(fs.current_directory(), fs.full_dos_path(host("c")));
}

}  // namespace
}  // namespace qat

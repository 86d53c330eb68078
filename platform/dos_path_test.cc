/*
 * Checks split_path against fnsplit-style cases, and add_trailing_backslash on both a fixed char
 * field and a std::string, which must agree, including a full field that must be left alone.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
  // "C:\QAT\.." keeps ".." as the name with no extension, and an empty path gives four empty
  // parts.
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

TEST(AddTrailingBackslash, OnlyWhereMissingAndWithinTheField) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"", ""}, {"C:\\QAT", "C:\\QAT\\"}, {"C:\\QAT\\", "C:\\QAT\\"}, {"C:", "C:\\"}};
  for (const Case& c : cases) {
    // The array passes its whole 31 bytes as the span, as a record field would.
    char field[31] = {};
    std::strcpy(field, c.path);
    add_trailing_backslash(field);
    EXPECT_STREQ(field, c.want);
    std::string text = c.path;
    add_trailing_backslash(text);
    EXPECT_EQ(text, c.want);
  }
  // Thirty letters and the terminator fill all 31 bytes; length + 1 is 31, not below the size, so
  // nothing is appended.
  char full[31];
  std::memset(full, 'A', 30);
  full[30] = '\0';
  add_trailing_backslash(full);  // no room: left as it is
  EXPECT_EQ(std::strlen(full), 30u);
}

}  // namespace
}  // namespace qat

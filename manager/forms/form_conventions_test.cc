#include "manager/forms/form_conventions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "manager/forms/forms_test_fixture.h"

namespace qat {
namespace {

TEST(FormConversions, CodesLettersAndNumbers) {
  constexpr CodeLetter kTable[] = {{'D', 0}, {'X', 1}, {'N', 240}};
  EXPECT_EQ(code_to_letter(kTable, 240, 'A'), 'N');
  EXPECT_EQ(code_to_letter(kTable, 7, 'A'), 'A');
  EXPECT_EQ(letter_to_code(kTable, 'X', 255), 1);
  EXPECT_EQ(letter_to_code(kTable, '\0', 255), 255);

  char yes_no[2];
  put_yes_no(yes_no, 7);
  EXPECT_STREQ(yes_no, "Y");
  EXPECT_EQ(yes_no_value(yes_no), 1);
  put_yes_no(yes_no, 0);
  EXPECT_STREQ(yes_no, "N");
  EXPECT_EQ(yes_no_value(""), 0);

  char number[4];
  put_number(number, 16);
  EXPECT_STREQ(number, "16");
  put_number(number, 65535);  // cut to the buffer
  EXPECT_STREQ(number, "655");
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {{"", 0}, {"17", 17}, {"12x4", 12}, {" 5", 0}, {"-3", 0}, {"4294967297", 1}};
  for (const auto& c : cases) EXPECT_EQ(leading_number(c.text), c.value) << c.text;
}

TEST(CountWords, RunsOfBlanksSeparate) {
  const struct {
    const char* command;
    int words;
  } cases[] = {{"", 0}, {"   ", 0}, {"ARJ", 1}, {"  arj  x -y  @ARC@ ", 4}, {"a\tb c", 2}};
  for (const auto& c : cases) EXPECT_EQ(count_words(c.command), c.words) << c.command;
}

using FormConventionsTest = FormsTest;

TEST_F(FormConventionsTest, CommandLineChecks) {
  check_word_count(session_, "a b c d e f g h i j k", "pack");  // 11 words: fine
  check_redirection(session_, "unzip -o @ARC@", "unpack");
  check_word_count(session_, "a b c d e f g h i j k l", "pack");
  check_redirection(session_, "scan @FILE@ >NUL", "file tester");
  EXPECT_EQ(problems(), (std::vector<std::string>{"E151 pack", "E152 file tester"}));
}

TEST_F(FormConventionsTest, DirectoryFieldCheck) {
  setenv("QAT_TEST_DOS", "D:\\TEMP", 1);
  setenv("QAT_TEST_HOST", "/tmp", 1);
  unsetenv("QAT_TEST_NONE");
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {
      {"C:\\QAT\\DATA", "C:\\QAT\\DATA\\"},
      {"C:\\", "C:\\"},
      {"\\QAT\\DATA", "\\QAT\\DATA\\"},        // E115
      {"%QAT_TEST_DOS%", "%QAT_TEST_DOS%"},    // kept as the reference
      {"%QAT_TEST_NONE%", "%QAT_TEST_NONE%"},  // E113
      {"%QAT_TEST_HOST%", "%QAT_TEST_HOST%"},  // E114
      {"%", "%\\"},                            // E115
      {"C:\\ABCDEFGHIJ\\ABCDEFGHIJ\\ABCDE", "C:\\ABCDEFGHIJ\\ABCDEFGHIJ\\ABCDE"},  // no room
  };
  for (const auto& c : cases) {
    char field[31] = {};
    std::strcpy(field, c.typed);
    check_directory_field(session_, field);
    EXPECT_STREQ(field, c.stored) << c.typed;
  }
  EXPECT_EQ(problems(), (std::vector<std::string>{"E115 \\QAT\\DATA\\", "E113 QAT_TEST_NONE",
                                                  "E114 QAT_TEST_HOST", "E115 %\\"}));
  unsetenv("QAT_TEST_DOS");
  unsetenv("QAT_TEST_HOST");
}

TEST_F(FormConventionsTest, NamedFileMissing) {
  write_host("c/DOWNLOAD.TXT", "x");
  EXPECT_FALSE(named_file_missing(session_, ""));
  EXPECT_FALSE(named_file_missing(session_, "C:\\DOWNLOAD.TXT"));
  EXPECT_FALSE(named_file_missing(session_, "c:\\download.txt"));
  EXPECT_TRUE(named_file_missing(session_, "C:\\NOWHERE.TXT"));
}

}  // namespace
}  // namespace qat

/*
 * Checks the scratch-buffer conversions and the counting of words in a command line against tables
 * of inputs and expected results.
 */
#include "manager/forms/form_conventions.h"

#include <gtest/gtest.h>

namespace qat {
namespace {

TEST(FormConversions, YesNoAndNumbers) {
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

}  // namespace
}  // namespace qat

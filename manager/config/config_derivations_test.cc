#include "manager/config/config_derivations.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qat {
namespace {

// Both work directories as the file stores them; what the checks then see
// (config_checks_test.cc).
TEST(DeriveGeneralOptions, WorkDirectoriesTakeTheirBackslash) {
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {
      {"", ""},
      {"C:\\QAT\\DATA", "C:\\QAT\\DATA\\"},
      {"C:\\", "C:\\"},
      {"\\QAT\\DATA", "\\QAT\\DATA\\"},
      {"%QAT_TEST_DOS%", "%QAT_TEST_DOS%"},  // kept as the reference
      {"%", "%\\"},
      {"C:\\ABCDEFGHIJ\\ABCDEFGHIJ\\ABCDE", "C:\\ABCDEFGHIJ\\ABCDEFGHIJ\\ABCDE"},  // no room
  };
  for (const auto& c : cases) {
    ConfigRecord config{};
    std::strcpy(config.data_work_dir, c.typed);
    std::strcpy(config.archive_work_dir, c.typed);
    derive_general_options(config);
    EXPECT_STREQ(config.data_work_dir, c.stored) << c.typed;
    EXPECT_STREQ(config.archive_work_dir, c.stored) << c.typed;
  }
}

}  // namespace
}  // namespace qat

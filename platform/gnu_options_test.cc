/*
 * Checks answer_gnu_option against fixed argument lists by capturing what it writes in a temporary
 * file and comparing that text and the exit code with the expected help or version answer.
 */
#include "platform/gnu_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/version.h"

namespace qat {
namespace {

void print_test_usage(std::FILE* out) {
  std::fputs("USAGE\n", out);
}

const GnuProgram kProgram = {"qat-test", "TEST", "1.05", print_test_usage};

// What answer_gnu_option writes for the arguments (after the program name),
// and its exit code, -1 for no answer.
std::pair<std::string, int> answer(std::vector<const char*> args) {
  // answer_gnu_option skips argv[0], so the program name goes in front and the test arguments
  // start at index 1.
  args.insert(args.begin(), "qat-test");
  std::FILE* out = std::tmpfile();
  const std::optional<int> code =
      answer_gnu_option(static_cast<int>(args.size()), args.data(), kProgram, out);
  // After the writes the position is at the end, so ftell gives the length written; rewind then
  // reads it back, and resize keeps only what fread actually returned.
  std::string text(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  return {text, code.value_or(-1)};
}

TEST(GnuOptions, HelpAndVersionAnywhereTheFirstWins) {
  const std::string help =
      "USAGE\n\n   --help     show this help and exit\n   --version  show the version and exit\n"
      "\nThe manual page tells more: man qat-test\n";
  const std::string version = std::string("qat-test (QAT) ") + kPackageVersion + "\nTEST 1.05\n";
  struct Case {
    std::vector<const char*> args;
    const std::string* text;  // nullptr: no answer
  } cases[] = {
      {{"--help"}, &help},
      {{"--version"}, &version},
      {{"-X", "--help"}, &help},  // before the program's own checks
      {{"--version", "--help"}, &version},
      {{"--help", "--version"}, &help},
      {{}, nullptr},
      {{"-CQAT.CFG", "-S"}, nullptr},
      {{"--HELP"}, nullptr},  // the DOS-style parsing sees these
      {{"--helpme"}, nullptr},
      {{"-help"}, nullptr},
      {{"-C--help"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    const auto [text, code] = answer(c.args);
    // A null expected text means no answer: code -1 from value_or, and nothing written.
    if (c.text == nullptr) {
      EXPECT_EQ(code, -1);
      EXPECT_EQ(text, "");
    } else if (c.text == &version) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(text.rfind(version, 0), 0u) << text;
      EXPECT_NE(text.find("\nCopyright (c) 2026 QAT developers\n"), std::string::npos) << text;
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(text, help);
    }
  }
}

}  // namespace
}  // namespace qat

/*
 * Answers the GNU-style --help and --version words: answer_gnu_option scans the arguments in order
 * and, at the first exact match, prints that program's help or version text on out and yields exit
 * code 0.
 */
#include "platform/gnu_options.h"

#include <string_view>

#include "platform/version.h"

namespace qat {

namespace {

constexpr int kExitAnswered = 0;

void print_help(std::FILE* out, const GnuProgram& program) {
  program.print_usage(out);
  std::fprintf(out,
               "\n"
               "   --help     show this help and exit\n"
               "   --version  show the version and exit\n"
               "\n"
               "The manual page tells more: man %s\n",
               program.executable);
}

// The first line is GNU's "program (package) version"; the second names the
// version the banner shows.
void print_version(std::FILE* out, const GnuProgram& program) {
  std::fprintf(out,
               "%s (QAT) %s\n"
               "%s %s\n"
               "Copyright (c) %s\n"
               "Released under the MIT licence; there is NO WARRANTY.\n",
               program.executable, kPackageVersion, program.name, program.version, kCopyright);
}

}  // namespace

std::optional<int> answer_gnu_option(int argc, const char* const* argv, const GnuProgram& program,
                                     std::FILE* out) {
  // Starts at 1 because argv[0] is the program name; every later argument is looked at, so "-X
  // --help" still answers with help.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      print_help(out, program);
      return kExitAnswered;
    }
    if (arg == "--version") {
      print_version(out, program);
      return kExitAnswered;
    }
  }
  return std::nullopt;
}

}  // namespace qat

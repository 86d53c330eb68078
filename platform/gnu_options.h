// The two GNU-style words every program answers besides its DOS-style
// options: --help prints the program's usage, --version its name and
// versions, both on standard output, and the run ends with 0. They are looked
// for before the program's own options, so that no DOS-style option or exit
// code changes: "--help" was never a valid DOS-style option.
//
//   const GnuProgram program = {"qat-inspect", "INSPECT", kInspectVersion, print_usage};
//   if (std::optional<int> code = answer_gnu_option(argc, argv, program, stdout)) return *code;
#ifndef QAT_PLATFORM_GNU_OPTIONS_H_
#define QAT_PLATFORM_GNU_OPTIONS_H_

#include <cstdio>
#include <optional>

namespace qat {

struct GnuProgram {
  const char* executable;               // "qat-inspect"
  const char* name;                     // "INSPECT", as its banner names it
  const char* version;                  // its own version, as its banner shows it
  void (*print_usage)(std::FILE* out);  // its banner and syntax text
};

// When an argument is exactly "--help" or "--version" (the first of them
// wins, as with getopt), writes the answer on `out` and returns the exit
// code 0; otherwise writes nothing and returns nullopt.
std::optional<int> answer_gnu_option(int argc, const char* const* argv, const GnuProgram& program,
                                     std::FILE* out);

}  // namespace qat

#endif  // QAT_PLATFORM_GNU_OPTIONS_H_

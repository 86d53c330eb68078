// The QATSM command line: options, usage text and the errorlevels of a bad
// command line.
//
//   CommandLine line;
//   int error = parse_command_line(fs, args, &line, stdout);  // args without argv[0]
//   if (error != 0) return error;                          // 99, 101 or 200, text printed
//
// Each argument is one option: its first character is the switch character
// (not examined), the second selects the option (either case), the rest is
// the value. Later values override earlier ones.
#ifndef QAT_MANAGER_APP_COMMAND_LINE_H_
#define QAT_MANAGER_APP_COMMAND_LINE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "manager/app/errorlevels.h"
#include "manager/dupdb/dup_report.h"

namespace qat {

class FileSystem;

// What a run does. When the line asks for several, the one further down
// this list is done.
enum class RunKind {
  kInteractive,       // none of the options below: the System Manager's menus
  kCompile,           // -S
  kPurge,             // -P (with -S too: a purge compiles)
  kAdd,               // -A
  kInitialize,        // -I
  kReportDuplicates,  // -D
  kLookUp,            // -K
  kViewTemplate,      // -V
};

struct CommandLine {
  RunKind run_kind = RunKind::kInteractive;
  std::string config_path;        // -C, a DOS path in upper case
  std::string add_target;         // -A, upper case
  bool unpack_all = false;        // -U
  bool recurse = false;           // -R
  int16_t purge_months = 0;       // -P, 6 or more when given
  int16_t pause_seconds = 3;      // -T, at most 10
  bool quiet = false;             // -Q
  bool no_session_log = false;    // -+
  std::string view_template;      // -V, upper case: the caller's view of a display template
  std::string lookup_target;      // -K, upper case: files to look up in the duplication database
  std::string duplicates_target;  // -D, upper case: files whose duplicated content to report
  bool dates = false;             // -M: -D's lines carry the database's dates
  std::string keep_area;          // -W, upper case: -D keeps the copies in this folder
  std::string script;             // -O, a host path: -D writes its removal script there
  ShownLines shown;               // -J, -Z and -N: what -D's lines show, and in which form
  bool operation_errorlevel = false;  // -E: a failed batch operation ends the run non-zero

  bool interactive() const { return run_kind == RunKind::kInteractive; }
  // -V, -K and -D: standard output carries the answer alone.
  bool answers_on_standard_output() const { return run_kind >= RunKind::kReportDuplicates; }
};

// The banner printed first by every run.
void print_banner(std::FILE* out);

// The banner and the usage text, as --help shows them.
void print_usage(std::FILE* out);

// Whether the arguments ask for a display template's caller view (-V), a
// lookup (-K) or a report of duplicate content (-D), whose standard output is
// the answer alone: the banner goes to standard error.
bool wants_answer_on_standard_output(const std::vector<std::string_view>& args);

// Whether the arguments ask for a report of duplicate content (-D, without
// -K or -V, which win), whose standard error carries problems alone, the
// banner left out, so that a cron run mails only when there is one.
bool reports_duplicates(const std::vector<std::string_view>& args);

// Reads the arguments (without the program name). Prints the usage text, or
// the error text of a bad option or purge value, on `out` and returns its
// errorlevel (99, 101, 200); 0 when the line is good. -E without a batch
// operation (-A, -S, -P, -I) is a bad option.
int parse_command_line(FileSystem& fs, const std::vector<std::string_view>& args, CommandLine* line,
                       std::FILE* out);

}  // namespace qat

#endif  // QAT_MANAGER_APP_COMMAND_LINE_H_

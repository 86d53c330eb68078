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
#ifndef QAT_MANAGER_SESSION_COMMAND_LINE_H_
#define QAT_MANAGER_SESSION_COMMAND_LINE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qat {

class FileSystem;

// Errorlevels of QATSM.
enum Errorlevel {
  kExitOk = 0,
  kExitUsage = 99,              // no arguments
  kExitCloseFailed = 100,       // files could not all be closed at the end
  kExitBadOption = 101,         // unknown option, or -C names a host path on no mapped drive
  kExitNoConfig = 102,          // no -C, or the configuration cannot be opened for saving
  kExitConfigUnopenable = 103,  // batch run and the configuration cannot be opened
  kExitConfigFormat = 104,      // the configuration is not of the current format
  kExitNoMemory = 110,          // batch run and a working buffer cannot be allocated
  kExitLogFile = 111,           // session log not created or disk log not appendable
  kExitBadPurgeValue = 200,     // -P below 6 or not a number
  kExitNoTerminal = 1,          // an interactive run without a terminal
  kExitSignalBase = 128,        // + the signal that ended the run (129 hang-up, 143 SIGTERM)
};

struct CommandLine {
  std::string config_path;      // -C, a DOS path in upper case
  std::string add_spec;         // -A, upper case
  bool add = false;             // -A given
  bool unpack_all = false;      // -U
  bool recurse = false;         // -R
  bool compile = false;         // -S
  int16_t purge_months = 0;     // -P, 6 or more when given
  bool purge = false;           // -P given
  bool initialize = false;      // -I
  int16_t pause_seconds = 3;    // -T, at most 10
  bool quiet = false;           // -Q
  bool no_session_log = false;  // -+

  bool interactive() const { return !(add || compile || purge || initialize); }
};

// The banner printed first by every run.
void print_banner(std::FILE* out);

// Reads the arguments (without the program name). Prints the usage text, or
// the error text of a bad option or purge value, on `out` and returns its
// errorlevel (99, 101, 200); 0 when the line is good.
int parse_command_line(FileSystem& fs, const std::vector<std::string_view>& args, CommandLine* line,
                       std::FILE* out);

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_COMMAND_LINE_H_

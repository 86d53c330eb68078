#include "inspect/inspect.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "formats/crc32.h"
#include "inspect/validation.h"
#include "platform/board_share.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/gnu_options.h"
#include "platform/process.h"
#include "platform/version.h"
#include "platform/wait_policy.h"

namespace qat {
namespace {

constexpr char kSyntax[] =
    "Command-line syntax:\n"
    "\n"
    "INSPECT -Dd:\\path\\database.db -Id:\\path\\database.idx -Ttype -Ld:\\path\\log.ext\n"
    "\n"
    "   -D  complete path and filename for the main database\n"
    "   -I  complete path and filename for the database index\n"
    "   -T  database index type <H>igh-performance/<N>ormal\n"
    "   -L  complete path and filename for the QAT log";

struct Options {
  std::string db_path;
  std::string index_path;
  std::string log_path;
  bool high_perf = false;
};

// Reads the options; returns the first parameter it does not know, or null.
const char* parse_options(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const Option option = split_option(argv[i]);
    const std::string value(option.value);
    switch (option.letter) {
      case 'D':
        options->db_path = value;
        break;
      case 'I':
        options->index_path = value;
        break;
      case 'L':
        options->log_path = value;
        break;
      case 'T':
        options->high_perf = !value.empty() && to_upper(value[0]) == 'H';
        break;
      default:
        return argv[i];
    }
  }
  return nullptr;
}

// Size of the database from its directory entry; false, *error saying why,
// when there is none or it is a folder.
bool database_size(FileSystem& fs, const std::string& path, int64_t* size, int* error) {
  FindData entry;
  errno = ENOENT;  // a path on no drive leaves errno as it was
  if (path.empty() || !fs.stat_entry(path, &entry)) {
    *error = errno;
    return false;
  }
  if (entry.attrib & kAttrDirectory) {
    *error = EISDIR;
    return false;
  }
  *size = entry.size;
  return true;
}

void print_banner(std::FILE* out) {
  std::fprintf(out, "\n%s - External QAT Database Validation Utility - Version %s%s\n", "INSPECT ",
               kInspectVersion, " ");
}

// The banner and the syntax text, as --help shows them.
void print_usage(std::FILE* out) {
  print_banner(out);
  std::fprintf(out, "%s\n", kSyntax);
}

// How often a check that met a replacement of the files reads them again.
constexpr int kValidationAttempts = 5;

int fail(const char* message) {
  std::fprintf(standard_error_after_output(), "%s\n", message);
  return kInspectNotCarriedOut;
}

// Seconds from the environment (QAT_RUN_WAIT, QAT_BOARD_WAIT), as QATSM's
// runs read them; fallback when unset or not a number.
int env_seconds(const char* name, int fallback) {
  const char* text = std::getenv(name);
  char* end = nullptr;
  const long seconds = text != nullptr ? std::strtol(text, &end, 10) : -1;
  if (end == nullptr || end == text || *end != '\0' || seconds < 0) return fallback;
  return static_cast<int>(std::min(seconds, 86400L * 7));
}

// Opens a file with exclusive sharing. Another QAT run that holds it (a
// compile, purge, merge or repair putting a new pair in place) is waited
// for, up to QAT_RUN_WAIT seconds, standard error saying so once. The
// program catches no termination signal (catch_broken_pipe): SIGTERM and
// Ctrl+C end it, and so its waits, at once.
std::unique_ptr<File> open_waiting(FileSystem& fs, std::string_view path, const char* mode) {
  const int64_t wait_ticks = int64_t{env_seconds("QAT_RUN_WAIT", 3600)} * kTicksPerSecond;
  WaitPolicy wait(fs.clock(), WaitPolicy::Ticks{wait_ticks}, kRetryPauseTicks, StopToken{},
                  [path](int retry) {
                    if (retry != 1) return;
                    std::fprintf(standard_error_after_output(),
                                 "INSPECT: Waiting for another program to release %.*s\n",
                                 static_cast<int>(path.size()), path.data());
                  });
  std::unique_ptr<File> file = fs.open(path, mode, Share::deny_all);
  while (!file && errno == kSharingViolation && wait.another_try()) {
    file = fs.open(path, mode, Share::deny_all);
  }
  return file;
}

// The problem lines of a file that could not be used: the message, then the
// file and why (nothing more for a path that was not given).
void print_file_problem(const char* message, const std::string& path, const std::string& why) {
  std::FILE* err = standard_error_after_output();
  std::fprintf(err, "%s\n", message);
  if (!path.empty()) std::fprintf(err, "   %s: %s\n", path.c_str(), why.c_str());
}

// Keeps lines that the log did not take (`why` says what kept them out) in
// the pending file beside it, for the next run to append first:
// kInspectLogPending; kInspectNotCarriedOut when that file cannot take them
// either.
int keep_lines(FileSystem& fs, const std::string& full, const std::string& lines,
               const std::string& why) {
  const std::string pending = pending_blocks_path(full);
  errno = 0;
  if (!keep_log_block(fs, full, lines)) {
    print_file_problem("   ERROR: Can't write log file", pending,
                       open_error_text(errno != 0 ? errno : EIO));
    return kInspectNotCarriedOut;
  }
  std::fprintf(standard_error_after_output(),
               "INSPECT ERROR: '%s' %s; the lines are kept in '%s', which the next run appends "
               "first\n",
               full.c_str(), why.c_str(), pending.c_str());
  return kInspectLogPending;
}

// Appends lines to the log (-L) in one block, at its real end beside the
// board; the exit code when they are not in it: kInspectLogPending when
// they wait in the pending file beside it (the log could not be opened, the
// board held it, it cannot be watched, a write failed), kInspectNotCarriedOut
// when that file could not take them either.
std::optional<int> append_to_log(FileSystem& fs, const std::string& path,
                                 const std::string& lines) {
  const std::string full = fs.full_dos_path(path).value_or(path);
  std::unique_ptr<File> log = open_waiting(fs, full, "a+b");
  if (!log) {
    const int error = errno;
    print_file_problem("   ERROR: Can't open/lock log file", path, open_error_text(error));
    return keep_lines(fs, full, lines, "cannot be opened (" + open_error_text(error) + ")");
  }
  StderrBoardListener listener("INSPECT");
  BoardShare share = fs.share_with_board(
      full, kLogLayout, env_seconds("QAT_BOARD_WAIT", 60) * kTicksPerSecond, listener);
  switch (append_log_block(fs, share, *log, lines)) {
    case BoardShare::kAppended:
      return std::nullopt;
    case BoardShare::kBusy:
      return keep_lines(fs, full, lines, "is being written by another program");
    case BoardShare::kUnwatched:
      return keep_lines(fs, full, lines,
                        "cannot be watched, so a board that holds it unseen would write over the "
                        "lines");
    case BoardShare::kFailed:
      break;
  }
  const int error = log->write_error() != 0 ? log->write_error() : EIO;
  print_file_problem("   ERROR: Can't write log file", path, open_error_text(error));
  return keep_lines(fs, full, lines, "could not take them (" + open_error_text(error) + ")");
}

// The log's block of one check, the same shape whatever the outcome: a line
// "INSPECT: " and the subject (the figures, or the file that could not be
// read and why), then the verdict line. A line break in the subject (a path
// from the command line may hold one) is shown as '?', so that a reader of
// the log always finds the verdict on the block's second line.
std::string verdict_block(std::string subject, std::string_view verdict) {
  std::replace_if(
      subject.begin(), subject.end(), [](char c) { return c == '\r' || c == '\n'; }, '?');
  return "INSPECT: " + subject + "\n   Validation " + std::string(verdict) + "\n";
}

// A database or index that could not be read gives no verdict, and the log
// says so, naming the file and why: the board holding a file open is no
// corruption. (A file that was not named was not read: nothing to log.)
int not_validated(FileSystem& fs, const Options& options, const char* message,
                  const std::string& path, const std::string& why) {
  print_file_problem(message, path, why);
  if (path.empty()) return kInspectNotCarriedOut;
  if (options.log_path.empty()) {
    print_file_problem("   ERROR: Can't open/lock log file", "", "");
    return kInspectNotCarriedOut;
  }
  (void)append_to_log(fs, options.log_path, verdict_block(path + ": " + why, "not carried out"));
  return kInspectNotCarriedOut;
}

}  // namespace

int run_inspect(FileSystem& fs, int argc, char** argv) {
  const GnuProgram program = {"qat-inspect", "INSPECT", kInspectVersion, print_usage};
  if (std::optional<int> code = answer_gnu_option(argc, argv, program, stdout)) return *code;
  print_banner(stdout);
  // A command line refused is a problem: standard error says it.
  if (argc - 1 < 3) {
    std::fprintf(standard_error_after_output(), "%s\n", kSyntax);
    return kInspectSyntax;
  }
  Options options;
  if (const char* invalid = parse_options(argc, argv, &options)) {
    std::fprintf(standard_error_after_output(),
                 "\n\nERROR: Invalid command-line parameter '%s' (--help lists them)\n", invalid);
    return kInspectBadOption;
  }
  if (const std::optional<std::string> refusal =
          unmapped_path_refusal(fs, {options.db_path, options.index_path, options.log_path})) {
    std::fprintf(standard_error_after_output(), "\n\nERROR: %s\n", refusal->c_str());
    return kInspectBadOption;
  }
  // The read size does not change any result; large reads make the check run
  // at the speed of reading the files.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCrcReadSize]);
  if (!buffer) return fail("   ERROR: Insufficient memory for disk buffer");
  int64_t db_size = 0;
  if (int error = 0; !database_size(fs, options.db_path, &db_size, &error)) {
    print_file_problem("   ERROR: Can't access main database file", options.db_path,
                       open_error_text(error));
    std::fputs("\n", stderr);
    return kInspectNotCarriedOut;
  }
  std::puts("   Validating database files...");

  const CheckOpener open = [&fs](std::string_view path) { return open_waiting(fs, path, "rb"); };
  // A compile that puts a new pair in place while the check reads the old
  // one is no corruption: the check reads the pair again.
  const auto validate = [&] {
    return validate_database(open, options.db_path, options.index_path, options.high_perf,
                             {buffer.get(), kCrcReadSize});
  };
  WaitPolicy again(fs.clock(), WaitPolicy::Tries{kValidationAttempts}, 0, StopToken{}, [](int) {
    std::puts("   Database files replaced during validation, validating again...");
  });
  Validation v = validate();
  while (v.replaced && again.another_try()) v = validate();
  switch (v.status) {
    case ValidationStatus::checked:
      break;
    case ValidationStatus::index_not_opened:
      return not_validated(fs, options, "   ERROR: Can't open/lock database index file",
                           options.index_path, open_error_text(v.open_error));
    case ValidationStatus::index_unreadable:
      return not_validated(fs, options, "   ERROR: Can't read database index file",
                           options.index_path, open_error_text(v.open_error));
    case ValidationStatus::index_bad_magic:
      print_file_problem("   ERROR: Invalid duplication database file format", options.index_path,
                         "it does not begin with DB02");
      return kInspectNotCarriedOut;
    case ValidationStatus::database_not_opened:
      return not_validated(fs, options, "   ERROR: Can't open/lock main database file",
                           options.db_path, open_error_text(v.open_error));
    case ValidationStatus::database_cut_short:
      // Another program cut the database short under the check: no verdict
      // on bytes that are gone.
      return not_validated(fs, options, "   ERROR: Can't read main database file", options.db_path,
                           "cut short or unreadable during validation");
  }

  if (options.log_path.empty()) {
    print_file_problem("   ERROR: Can't open/lock log file", "", "");
    return kInspectNotCarriedOut;
  }
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%08lx %08lx / %08lx %08lx / %ld %ld",
                static_cast<unsigned long>(v.stored_db_crc),
                static_cast<unsigned long>(v.computed_db_crc),
                static_cast<unsigned long>(v.stored_index_crc),
                static_cast<unsigned long>(v.computed_index_crc),
                static_cast<long>(v.compiled_length), static_cast<long>(db_size));
  const std::string lines = verdict_block(numbers, v.passed ? "passed" : "failed");
  const std::optional<int> not_logged = append_to_log(fs, options.log_path, lines);
  if (not_logged == kInspectNotCarriedOut) return kInspectNotCarriedOut;
  std::puts(v.passed ? "   Duplication database file passed validation checks"
                     : "   ERROR: Duplication database file validation failed");
  return not_logged.value_or(v.passed ? kInspectPassed : kInspectFailed);
}

}  // namespace qat

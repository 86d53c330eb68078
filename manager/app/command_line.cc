#include "manager/app/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "manager/dupdb/compile.h"
#include "manager/session/session.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace qat {

namespace {

constexpr char kUsage[] =
    "\nSyntax:  QATSM -Cd:\\path\\config.cfg [-Ad:\\path\\<file.ext>] [-U] [-R] [-S]\n"
    "   [-P#] [-I] [-T#] [-Q]\n\n"
    "   -C  complete path and filename of the configuration file\n"
    "   -A  file(s) to add to the duplication database  (optional)\n"
    "   -U  forces unpacking of all archives when adding files  (optional)\n"
    "   -R  recurses nested drive subdirectories when adding files  (optional)\n"
    "   -S  compiles, sorts and indexes the duplication database  (optional)\n"
    "   -P  age in months for purging duplication database records  (optional)\n"
    "   -I  initialize process data file  (optional)\n"
    "   -T  sets time delay for display readability  (optional)\n"
    "   -Q  quiets beep when an error is detected  (optional)";

// The options the usage above leaves out, for --help: one line each.
constexpr char kMoreOptions[] =
    "   -D  file(s) to search for content held in more than one place  (optional)\n"
    "   -M  with -D: dates from the duplication database  (optional)\n"
    "   -W  with -D: the folder whose copies are kept  (optional)\n"
    "   -O  with -D: file to write a removal script (sh) to  (optional)\n"
    "   -J  with -D: the report as JSON Lines  (optional)\n"
    "   -Z  with -D: the smallest content in bytes whose groups to show  (optional)\n"
    "   -N  with -D: the fewest members (# or #%) two archives share to show  (optional)\n"
    "   -E  ends a batch run with its operation's errorlevel  (optional)\n"
    "   -K  file(s) to look up in the duplication database  (optional)\n"
    "   -V  display template to write as a caller sees it  (optional)\n"
    "   -+  keeps the session out of the disk log  (optional)";

constexpr int16_t kMaxPauseSeconds = 10;

// The value's leading number as a signed 16-bit integer, as the C library's
// atoi stored in a 16-bit int gives it: blanks skipped, an optional sign,
// digits (none gives 0), wrapping round at 16 bits.
int16_t to_int16(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint16_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = static_cast<uint16_t>(value * 10 + (text[i] - '0'));
  }
  if (negative) value = static_cast<uint16_t>(-value);
  return static_cast<int16_t>(value);
}

// A value that is a whole number and nothing else.
std::optional<uint64_t> whole_number(std::string_view text) {
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

void print_syntax(std::FILE* out) {
  std::fprintf(out, "%s\n", kUsage);
}

// The -C value as QATSM keeps it: a DOS path in upper case, a host path
// (one with a "/": "/srv/bbs/c/QAT.CFG", "../c/QAT.CFG") converted to the
// DOS path of the drive it lies on.
std::string config_dos_path(FileSystem& fs, std::string_view value) {
  if (value.find('/') == std::string_view::npos) return to_upper(value);
  return fs.full_dos_path(value).value_or("");
}

// The file an -A value names: a list file after "@" or "!", else the
// files to add.
std::string_view add_path(std::string_view value) {
  return !value.empty() && (value[0] == '@' || value[0] == '!') ? value.substr(1) : value;
}

// Prints the refusal of a path option that lies on no mapped drive; true
// when it did.
bool refuse_unmapped(FileSystem& fs, std::string_view path, std::FILE* out) {
  const std::optional<std::string> refusal = unmapped_path_refusal(fs, {path});
  if (refusal) std::fprintf(out, "\nERROR: %s\n", refusal->c_str());
  return refusal.has_value();
}

// Prints the refusal of a parameter the command line does not take. After
// an option that takes a value and was given none (`after_empty`, "-C"),
// the parameter is most likely that value, written with a blank between:
// a note shows the form that is read.
int refuse_parameter(std::string_view arg, std::FILE* out, std::string_view after_empty = {}) {
  std::fprintf(out, "\nERROR: Invalid command-line parameter '%.*s' (--help lists them)\n",
               static_cast<int>(arg.size()), arg.data());
  if (!after_empty.empty()) {
    std::fprintf(out, "NOTE: a value follows its letter without a blank: '%.*s%.*s'\n",
                 static_cast<int>(after_empty.size()), after_empty.data(),
                 static_cast<int>(arg.size()), arg.data());
  }
  return kExitBadOption;
}

// Whether an option's letter takes a path or a file pattern as its value.
bool takes_path(char option) {
  return std::string_view("CAKDWOV").find(option) != std::string_view::npos;
}

// Whether an argument that follows a path option given without its path is
// that path, written with a blank between ("-C /srv/bbs/QAT.CFG"): no option
// ("-S", "/S") holds a folder separator past its switch character, and an
// option read from a path ("/srv/..." as -S) would run what was not asked.
bool stray_path(std::string_view arg) {
  return !arg.starts_with('-') && arg.find_first_of("/\\", 1) != std::string_view::npos;
}

// A shell that was not given the -C value in quotes takes its backslashes:
// -CC:\PCB\QAT.CFG arrives as "C:PCBQAT.CFG". A drive-relative name that
// does not exist gets a hint to quote the path.
void hint_at_lost_backslashes(FileSystem& fs, const std::string& path, std::FILE* out) {
  const bool drive_relative =
      path.size() > 2 && path[1] == ':' && path.find_first_of("\\/") == std::string::npos;
  if (!drive_relative || fs.file_exists(path)) return;
  std::fprintf(out,
               "\nNOTE: '%s' names no folder and no such file exists: if the shell took its "
               "backslashes, put the option in quotes ('-CC:\\PCB\\QAT.CFG')\n",
               path.c_str());
}

}  // namespace

void print_banner(std::FILE* out) {
  std::fprintf(out, "\nQATSM - Qat System Manager - Version %s%s (16-bit DOS)\n", kVersion,
               kVersionSuffix);
}

void print_usage(std::FILE* out) {
  print_banner(out);
  std::fprintf(out, "%s\n%s\n", kUsage, kMoreOptions);
}

bool wants_answer_on_standard_output(const std::vector<std::string_view>& args) {
  return std::any_of(args.begin(), args.end(), [](std::string_view arg) {
    const char letter = split_option(arg).letter;
    return letter == 'V' || letter == 'K' || letter == 'D';
  });
}

bool reports_duplicates(const std::vector<std::string_view>& args) {
  const auto has = [&args](char wanted) {
    return std::any_of(args.begin(), args.end(), [wanted](std::string_view arg) {
      return split_option(arg).letter == wanted;
    });
  };
  return has('D') && !has('K') && !has('V');
}

int parse_command_line(FileSystem& fs, const std::vector<std::string_view>& args, CommandLine* line,
                       std::FILE* out) {
  if (args.empty()) {
    print_syntax(out);
    return kExitUsage;
  }
  // The run further down RunKind's list wins.
  const auto choose = [line](RunKind kind) { line->run_kind = std::max(line->run_kind, kind); };
  bool batch_option = false;  // -A, -S, -P or -I, which -E goes with
  std::string_view after_empty;  // the argument before, when a path option without its path
  for (std::string_view arg : args) {
    const std::string_view before = std::exchange(after_empty, {});
    if (!before.empty() && stray_path(arg)) return refuse_parameter(arg, out, before);
    const auto [option, value] = split_option(arg);
    if (takes_path(option) && value.empty()) after_empty = arg;
    batch_option = batch_option || std::string_view("ASPI").find(option) != std::string_view::npos;
    switch (option) {
      case 'C':
        if (refuse_unmapped(fs, value, out)) return kExitBadOption;
        // The board reads this path from PCBTEST.BAT and the session log:
        // a host path becomes the DOS path of the drive that holds it.
        line->config_path = config_dos_path(fs, value);
        hint_at_lost_backslashes(fs, line->config_path, out);
        break;
      case 'A':
        if (refuse_unmapped(fs, add_path(value), out)) return kExitBadOption;
        choose(RunKind::kAdd);
        line->add_target = upper_dos_path(value);
        break;
      case 'K':
        if (refuse_unmapped(fs, add_path(value), out)) return kExitBadOption;
        choose(RunKind::kLookUp);
        line->lookup_target = upper_dos_path(value);
        break;
      case 'D':
        if (refuse_unmapped(fs, add_path(value), out)) return kExitBadOption;
        choose(RunKind::kReportDuplicates);
        line->duplicates_target = upper_dos_path(value);
        break;
      case 'M':
        line->dates = true;
        break;
      case 'W':
        if (refuse_unmapped(fs, value, out)) return kExitBadOption;
        line->keep_area = config_dos_path(fs, value);
        break;
      case 'O':
        line->script = std::string(value);
        break;
      case 'J':
        line->shown.format = ReportFormat::kJsonLines;
        break;
      case 'Z':
      case 'N': {
        const bool share = option == 'N' && value.ends_with('%');
        const std::optional<uint64_t> number =
            whole_number(share ? value.substr(0, value.size() - 1) : value);
        if (!number || (option == 'N' && *number > (share ? 100 : UINT32_MAX))) {
          return refuse_parameter(arg, out);
        }
        if (option == 'Z') line->shown.min_size = *number;
        if (option == 'N') {
          (share ? line->shown.min_share_percent : line->shown.min_shared) =
              static_cast<uint32_t>(*number);
        }
        break;
      }
      case 'E':
        line->operation_errorlevel = true;
        break;
      case 'U':
        line->unpack_all = true;
        break;
      case 'R':
        line->recurse = true;
        break;
      case 'S':
        choose(RunKind::kCompile);
        break;
      case 'P':
        choose(RunKind::kPurge);
        line->purge_months = to_int16(value);
        if (line->purge_months < kMinPurgeMonths) {
          std::fprintf(out, "\nERROR: Invalid purge value '%.*s' (the age in months, %d to %d)\n",
                       static_cast<int>(arg.size()), arg.data(), kMinPurgeMonths, INT16_MAX);
          return kExitBadPurgeValue;
        }
        break;
      case 'I':
        choose(RunKind::kInitialize);
        break;
      case 'T': {
        const int16_t seconds = to_int16(value);
        line->pause_seconds = seconds > kMaxPauseSeconds ? kMaxPauseSeconds : seconds;
        break;
      }
      case 'Q':
        line->quiet = true;
        break;
      case '+':
        line->no_session_log = true;
        break;
      case 'V':
        if (refuse_unmapped(fs, value, out)) return kExitBadOption;
        choose(RunKind::kViewTemplate);
        line->view_template = upper_dos_path(value);
        break;
      default:
        return refuse_parameter(arg, out, before);
    }
  }
  if (line->operation_errorlevel && !batch_option) {
    std::fprintf(out, "\nERROR: -E goes with -A, -S, -P or -I\n");
    return kExitBadOption;
  }
  return kExitOk;
}

}  // namespace qat

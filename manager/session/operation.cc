/*
 * Holds the reporting and program-running helpers that the engines call. ProblemReporter formats a
 * report into a fixed 128-byte text and hands it to the subclass's problem, or a log line of any
 * length to log_text. PlainReporter writes each problem as one output line and one log line, then
 * pauses. PlainProgress writes progress text to a stream and runs programs, passing each result to
 * report_unexpected_errorlevel. open_with_retry reopens only on sharing violations, and
 * WorkingBuffers owns the index table and disk buffer of an operation.
 */
#include "manager/session/operation.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

#include "formats/dup_database.h"
#include "manager/messages/messages.h"
#include "platform/clock.h"
#include "platform/confine.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/termination.h"

namespace qat {

namespace {

// "ERROR" or "WARNING": the kind's name without its blanks, for one-line reports.
std::string_view bare_kind_name(ProblemKind kind) {
  std::string_view name = problem_kind_name(kind);
  // The kind name always has one blank at each end, so dropping the first and last character gives
  // "ERROR" or "WARNING".
  return name.substr(1, name.size() - 2);
}

std::string format_text(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  // Measuring with a null buffer uses up a va_list, so it works on a copy and the original stays
  // usable for the real formatting.
  const int length = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  // A negative length means a formatting failure and gives an empty text.
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The size plus one leaves room for the terminating zero, which std::string already keeps past
  // its end.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

const char* problem_kind_name(ProblemKind kind) {
  return kind == kWarning ? " WARNING " : " ERROR ";
}

void ProblemReporter::vreport(ProblemKind kind, bool retry, const char* format, va_list args) {
  char text[128];
  // Longer texts are cut to 127 characters, as the reporter test's 300-character report shows.
  std::vsnprintf(text, sizeof text, format, args);
  problem(kind, text, retry);
}

void ProblemReporter::report(ProblemKind kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport(kind, false, format, args);
  va_end(args);
}

void ProblemReporter::report_retry(ProblemKind kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport(kind, true, format, args);
  va_end(args);
}

void ProblemReporter::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  log_text(text);
}

void ProblemReporter::report_ordinary(std::string_view kind, std::string_view name) {
  char text[128];
  std::snprintf(text, sizeof text, "%.*s '%.*s'", static_cast<int>(kind.size()), kind.data(),
                static_cast<int>(name.size()), name.data());
  ordinary(kind, text);
}

void ProblemReporter::ordinary(std::string_view, const char* text) {
  // The default treats an ordinary report as a warning and ignores its kind; subclasses may use
  // the kind.
  problem(kWarning, text, false);
}

void report_not_replaced(ProblemReporter& reporter, const FileReplacement& replacement) {
  const std::string text = replacement.problem().text();
  // An empty text means there is no problem to report.
  if (!text.empty()) reporter.report(kError, "%s", text.c_str());
}

std::unique_ptr<File> open_with_retry(FileSystem& fs, ProblemReporter& reporter,
                                      std::string_view path, const char* mode, Share share) {
  const std::string shown(path);
  std::unique_ptr<File> file = fs.open(path, mode, share);
  int error = errno;  // taken at once: the reports below may change errno
  // Each retry is announced through report_retry before the next attempt, up to kOpenRetries
  // attempts after the first.
  for (int retry = 1; !file && retry <= kOpenRetries; ++retry) {
    // Only another program's hold passes with time; a missing folder, a
    // read-only disk or a missing permission is reported once, with why.
    if (error != kSharingViolation) {
      // Other errors are reported once, with their reason, and the open is not repeated.
      report_open_failure(reporter, path, error);
      return nullptr;
    }
    reporter.report_retry(kError, "Can't open '%s'...retry %d", shown.c_str(), retry);
    file = fs.open(path, mode, share);
    error = errno;
  }
  return file;
}

void report_open_failure(ProblemReporter& reporter, std::string_view path, int error) {
  reporter.report(kError, "Can't open '%.*s' (%s)", static_cast<int>(path.size()), path.data(),
                  open_error_text(error).c_str());
}

void ProgressSink::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  // Unlike reports, printed progress is formatted at full length before it is written.
  write(text);
}

void split_command(std::string_view text, CommandSlot& slot) {
  if (text.empty()) return;
  slot = CommandSlot();
  size_t i = 0;
  while (static_cast<int>(slot.args.size()) < kMaxCommandWords) {
    i = text.find_first_not_of(' ', i);
    if (i == std::string_view::npos) break;
    const size_t end = std::min(text.find(' ', i), text.size());
    slot.args.emplace_back(text.substr(i, end - i));
    i = end;
  }
  // A text of only blanks leaves the slot reset and empty.
  if (slot.args.empty()) return;
  for (char& c : slot.args[0]) c = to_upper(c);
  slot.program = slot.args[0];
}

std::optional<Substitution> substitute_token(std::vector<std::string>& args, std::string_view token,
                                             std::string_view value) {
  if (token.empty()) return std::nullopt;
  for (size_t index = 1; index < args.size(); ++index) {
    std::string& arg = args[index];
    if (arg.find(token) == std::string::npos) continue;
    Substitution done{static_cast<int>(index), arg};
    // A quote inside the value stays a literal quote of this one argument.
    std::string filled;
    for (char c : value) {
      if (c == '"') filled += '\\';
      filled += c;
    }
    std::string text;
    size_t from = 0;
    for (size_t at = arg.find(token); at != std::string::npos; at = arg.find(token, from)) {
      text.append(arg, from, at - from);
      text += filled;
      from = at + token.size();
    }
    text.append(arg, from);
    // A value with a blank makes the whole argument one quoted argument: "@FILE@" with "C:\A B"
    // gives "\"C:\A B\"".
    if (value.find(' ') != std::string_view::npos) text = '"' + text + '"';
    arg = std::move(text);
    return done;
  }
  return std::nullopt;
}

ArchiverCommands split_archiver_commands(const ConfigRecord& config) {
  ArchiverCommands commands;
  for (int i = 0; i < configured_archivers(config); ++i) {
    split_command(config.archiver_unpack[i], commands.slots[i]);
  }
  return commands;
}

const char* WorkingBuffers::allocate(size_t disk_buffer_bytes) {
  free();
  // The trailing () zero-fills the table, and nothrow new returns null on failure instead of
  // throwing.
  index_table.reset(new (std::nothrow) uint32_t[kIndexTableBytes / sizeof(uint32_t)]());
  if (!index_table) return "duplication database index";
  if (!allocate_disk_buffer(disk_buffer_bytes)) {
    // Freeing again drops the index table too, so a failure leaves nothing allocated.
    free();
    return "disk buffer";
  }
  return nullptr;
}

bool WorkingBuffers::allocate_disk_buffer(size_t disk_buffer_bytes) {
  disk_buffer.reset();
  disk_buffer_size = 0;
  // A buffer that cannot hold one record is no buffer to work through (a
  // size of 64K kept to 16 bits reads as 0).
  if (disk_buffer_bytes < kDupRecordSize) return false;
  disk_buffer.reset(new (std::nothrow) uint8_t[disk_buffer_bytes]());
  // The size stays 0 unless the allocation succeeded, so the size and the buffer agree.
  disk_buffer_size = disk_buffer ? disk_buffer_bytes : 0;
  return disk_buffer != nullptr;
}

void WorkingBuffers::free() {
  disk_buffer.reset();
  index_table.reset();
  disk_buffer_size = 0;
}

void PlainReporter::problem(ProblemKind kind, const char* text, bool retry) {
  // The log line keeps the kind's blanks, while the output line uses the bare name.
  log("   ***%s: %s ***\n", problem_kind_name(kind), text);
  const std::string_view name = bare_kind_name(kind);
  std::fprintf(out_, "QATSM %.*s: %s\n", static_cast<int>(name.size()), name.data(), text);
  std::fflush(out_);
  // Retry reports pause for the fixed kRetryPauseTicks; all other reports pause for the reporter's
  // own length.
  pause_ticks(clock_, retry ? kRetryPauseTicks : pause_ticks_);
}

void PlainReporter::log_text(std::string_view text) {
  if (log_ != nullptr) log_->print("%.*s", static_cast<int>(text.size()), text.data());
}

void PlainProgress::open(std::string_view title) {
  write(std::string(title) + "\n");
}

void PlainProgress::write(std::string_view text) {
  // With no stream, progress text is dropped.
  if (out_ == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

int PlainProgress::run_program(const ProgramRun& run, ProblemReporter& reporter) {
  const int result = fs_.spawn(run.program, run.args, run.confinement, run.working_directory);
  report_unexpected_errorlevel(help_, reporter, run.program, result, run.expected);
  return result;
}

void report_unexpected_errorlevel(const HelpFile& help, ProblemReporter& reporter,
                                  std::string_view program, int result, int expected) {
  // The special spawn results are checked before the plain errorlevel text, so a timeout, a stop
  // or a Ctrl+C gets its own message.
  if (result == expected) return;
  const std::string name(program);
  if (result == kSpawnTimedOut) {
    // The time limit is shown in whole seconds, taken from the confinement's limit.
    reporter.report(kError, message(help, kMsgProgramTimedOut), name.c_str(),
                    static_cast<int>(confined_time_limit().count()));
  } else if (result == kSpawnStopped) {
    reporter.report(kError, message(help, kMsgProgramStopped), name.c_str(),
                    termination_signal_name(termination_signal()));
  } else if (result == kSpawnInterrupted) {
    reporter.report(kError, "%s stopped by Ctrl+C", name.c_str());
  } else {
    reporter.report(kError, "%s returned errorlevel %d (expecting %d)", name.c_str(), result,
                    expected);
  }
}

}  // namespace qat

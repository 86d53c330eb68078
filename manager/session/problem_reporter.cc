/*
 * Formats an operation's problems into short texts and hands them to the reporter's virtual hooks,
 * opens shared files with retries, and turns failed replacements and statuses into error reports.
 * report and report_retry both go through vreport, which cuts the text before problem() sees it;
 * report_ordinary cuts the same way but builds its text by hand. open_with_retry tries again only
 * while the error is a sharing violation, and the wait policy's callback reports each retry.
 * PlainReporter writes each problem to the log, then to its stream, then pauses.
 */
#include "manager/session/problem_reporter.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/board_share.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/text_format.h"
#include "platform/wait_policy.h"

namespace qat {

namespace {

// A report's text is cut to this many bytes, its terminating zero included.
constexpr size_t kReportLength = 128;

}  // namespace

const char* problem_kind_name(ProblemKind kind) {
  return kind == kWarning ? " WARNING " : " ERROR ";
}

// Builds the screenless problem line: for kWarning the name " WARNING " loses its first and last
// blank, giving "QATSM WARNING: text\n".
std::string problem_line(ProblemKind kind, std::string_view text) {
  const std::string_view name = problem_kind_name(kind);
  std::string line("QATSM ");
  // The kind's name without its blanks.
  line.append(name.substr(1, name.size() - 2)).append(": ").append(text).append("\n");
  return line;
}

void ProblemReporter::vreport(ProblemKind kind, bool retry, const char* format, va_list args) {
  char text[kReportLength];
  // vsnprintf stops at 127 characters plus the terminating zero, so a longer text reaches
  // problem() cut, never overflowing the buffer.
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

void ProblemReporter::report_unwatched(const std::string& path, int error) {
  // Nothing when first_unwatched() is false; otherwise one warning, then two log lines of advice.
  if (!first_unwatched()) return;
  report(kWarning, "%s", cannot_watch_text(path, error).c_str());
  log("   What the board writes while QAT rewrites or appends to the file may be lost;\n"
      "   run QAT as the owner of the board's files, or as root, with the files on a local disk\n");
}

void ProblemReporter::report_ordinary(std::string_view kind, std::string_view name) {
  // "KIND 'NAME'", cut as every report is (vreport); put together without
  // printf, as an add may report thousands.
  std::string text;
  text.reserve(kind.size() + name.size() + 3);
  text.append(kind).append(" '").append(name).append("'");
  // The same 127-character cut vreport applies, so an ordinary warning is never longer than any
  // other report.
  if (text.size() > kReportLength - 1) text.resize(kReportLength - 1);
  ordinary(kind, text.c_str());
}

void ProblemReporter::ordinary(std::string_view, const char* text) {
  problem(kWarning, text, false);
}

void report_not_replaced(ProblemReporter& reporter, const FileReplacement& replacement) {
  const std::string text = replacement.problem().text();
  if (!text.empty()) reporter.report(kError, "%s", text.c_str());
}

// Builds a Status from where and why the replacement stopped, without reporting anything.
Status replacement_failure(const FileReplacement& replacement, Status::Code code) {
  return Status(code, replacement.problem().where, replacement.problem().error);
}

std::unique_ptr<File> open_with_retry(FileSystem& fs, ProblemReporter& reporter,
                                      std::string_view path, const char* mode, Share share) {
  int error = 0;
  std::unique_ptr<File> file = open_with_retry(fs, reporter, path, mode, share, &error);
  // A sharing violation left after the last try is not reported here, since each retry was already
  // reported; any other error is reported once with its reason.
  if (!file && error != kSharingViolation) report_open_failure(reporter, path, error);
  return file;
}

std::unique_ptr<File> open_with_retry(FileSystem& fs, ProblemReporter& reporter,
                                      std::string_view path, const char* mode, Share share,
                                      int* error) {
  const std::string shown(path);
  // The retry report holds the run for the retry pause.
  WaitPolicy wait(
      fs.clock(), WaitPolicy::Tries{kOpenRetries + 1}, 0, reporter.stop(), [&](int retry) {
        reporter.report_retry(kError, "Can't open '%s'...retry %d", shown.c_str(), retry);
      });
  std::unique_ptr<File> file = fs.open(path, mode, share);
  *error = file ? 0 : errno;  // taken at once: the reports may change errno
  // Only another program's hold passes with time; a missing folder, a
  // read-only disk or a missing permission is reported once, with why.
  while (!file && *error == kSharingViolation && wait.another_try()) {
    file = fs.open(path, mode, share);
    *error = file ? 0 : errno;
  }
  return file;
}

void report_open_failure(ProblemReporter& reporter, std::string_view path, int error) {
  reporter.report(kError, "Can't open '%.*s' (%s)", static_cast<int>(path.size()), path.data(),
                  open_error_text(error).c_str());
}

Status report_failure(ProblemReporter& reporter, Status failure, const char* verb) {
  // A failure without an OS error detail goes back to the caller unreported.
  if (failure.detail() == 0) return failure;
  // With no verb given, kCannotWrite reads "Can't write", every other code "Can't open".
  if (verb == nullptr) verb = failure.code() == Status::kCannotWrite ? "write" : "open";
  reporter.report(kError, "Can't %s '%s' (%s)", verb, failure.what().c_str(),
                  open_error_text(failure.detail()).c_str());
  return failure;
}

void PlainReporter::problem(ProblemKind kind, const char* text, bool retry) {
  // The log gets the problem before the stream does, so the log holds it even if the pause that
  // follows is cut short.
  log("   ***%s: %s ***\n", problem_kind_name(kind), text);
  const std::string line = problem_line(kind, text);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  // A retry waits kRetryPauseTicks whatever pause_ticks_ is; with the default pause_ticks_ of 0,
  // an ordinary problem is followed by a pause of zero ticks.
  pause_until_stop(clock_, retry ? kRetryPauseTicks : pause_ticks_, stop_);
}

void PlainReporter::log_text(std::string_view text) {
  // "%.*s" prints the view by its length, as a string_view need not end in a zero byte.
  if (log_ != nullptr) log_->print("%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace qat

// Where an operation's problems go (errors and warnings, each a log line, a
// box or a line, and a pause), and the opens that report their failures.
// The session supplies a reporter that shows windows (operation_windows.h);
// PlainReporter works without a screen.
//
//   reporter.report(kWarning, "Unknown archive format '%s'", name.c_str());
//   reporter.log("   %ld records merged\n", count);
#ifndef QAT_MANAGER_SESSION_PROBLEM_REPORTER_H_
#define QAT_MANAGER_SESSION_PROBLEM_REPORTER_H_

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "manager/session/status.h"
#include "platform/file.h"
#include "platform/file_replacement.h"
#include "platform/stop_token.h"

namespace qat {

class Clock;
class FileSystem;

enum ProblemKind { kError = 0, kWarning = 1 };
// " ERROR " or " WARNING ".
const char* problem_kind_name(ProblemKind kind);
// A problem as one line of standard error: "QATSM WARNING: text\n".
std::string problem_line(ProblemKind kind, std::string_view text);

// Where an operation's problems go: each is a line in the session log, a box
// (or a line) on the screen, and a pause. How it pauses belongs to the
// reporter of the run: a key in interactive runs, a time in batch runs and
// while files are added.
class ProblemReporter {
 public:
  virtual ~ProblemReporter() = default;

  // Formats the text (at most 127 characters) and reports it. Pass a text
  // without arguments as report(kind, "%s", text).
  void report(ProblemKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The same for a failed attempt that is tried again: a timed pause lasts
  // kRetryPauseTicks, whatever the run's own pause, or until stop().
  void report_retry(ProblemKind kind, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // Writes a line into the session log; nothing when no log is open. Lines
  // begin with three blanks and end with "\n", which the caller writes.
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A warning about one of many ordinary files alike, "<kind> '<name>'" (an
  // add's "Unknown archive format 'README.TXT'"): reported as any warning,
  // but a run without a screen that logs it names it in the log alone and
  // counts it for standard error.
  void report_ordinary(std::string_view kind, std::string_view name);
  // Leases cannot be had on a file shared with the board
  // (platform/board_share.h): the warning, and in the log what the sysop
  // can do; once a run where the reporter keeps the run's notes.
  void report_unwatched(const std::string& path, int error);
  // The run's stop: it ends the pauses of this reporter and the waits of
  // the opens that report through it (open_with_retry).
  virtual StopToken stop() const = 0;

 protected:
  virtual void problem(ProblemKind kind, const char* text, bool retry) = 0;
  virtual void log_text(std::string_view text) = 0;
  // By default a warning like any other.
  virtual void ordinary(std::string_view kind, const char* text);
  // Notes that a file shared with the board could not be watched; whether
  // the run says so now (by default every time).
  virtual bool first_unwatched() { return true; }

 private:
  void vreport(ProblemKind kind, bool retry, const char* format, va_list args);
};

// A file shared with other programs, opened with up to kOpenRetries retries
// (platform/file.h) while another program holds it: each such attempt is
// reported ("Can't open '%s'...retry %d") with the retry pause
// (kRetryPauseTicks); the reporter's stop ends the wait. A failure that waiting cannot mend
// (no such folder, no permission, a read-only disk) is reported once with
// its reason ("Can't open '%s' (%s)"). nullptr after the last failure; the
// caller reports what follows.
std::unique_ptr<File> open_with_retry(FileSystem& fs, ProblemReporter& reporter,
                                      std::string_view path, const char* mode, Share share);
// The same for a caller that says its own message first: a failure is not
// reported here, and *error keeps its errno (kSharingViolation after the
// last retry) for the line that follows the message (report_failure).
std::unique_ptr<File> open_with_retry(FileSystem& fs, ProblemReporter& reporter,
                                      std::string_view path, const char* mode, Share share,
                                      int* error);
// The report of a file that could not be opened, with why: "Can't open '%s'
// (%s)" with the path and the error's text.
void report_open_failure(ProblemReporter& reporter, std::string_view path, int error);

// Reports, as an error, the file of a failure and the system's reason, the
// line that follows the message of the step that failed: "Can't write
// 'C:\QAT\$QATCOMP.WRK' (No space left on device)" for kCannotWrite, "Can't
// open '...' (...)" otherwise, or with the verb given ("read"). Nothing for
// a status without a reason (detail() 0). Returns the status, for the
// caller to return in turn.
Status report_failure(ProblemReporter& reporter, Status failure, const char* verb = nullptr);

// Reports, as an error, what stopped a replacement and why ("C:\QAT takes
// no new file (Permission denied)"); nothing when nothing did.
void report_not_replaced(ProblemReporter& reporter, const FileReplacement& replacement);
// What stopped a replacement as a failure of the code given: the file its
// problem names and the errno.
Status replacement_failure(const FileReplacement& replacement,
                           Status::Code code = Status::kCannotWrite);

// Problems as lines "QATSM ERROR: text" on a stream, log lines into a file,
// and a timed pause on the clock after each problem (none by default): for
// runs and tools without a screen.
class PlainReporter : public ProblemReporter {
 public:
  explicit PlainReporter(Clock& clock, std::FILE* out = stderr, File* log = nullptr,
                         int16_t pause_ticks = 0, StopToken stop = {})
      : clock_(clock), out_(out), log_(log), pause_ticks_(pause_ticks), stop_(stop) {}

  StopToken stop() const override { return stop_; }

 protected:
  void problem(ProblemKind kind, const char* text, bool retry) override;
  void log_text(std::string_view text) override;

 private:
  Clock& clock_;
  std::FILE* out_;
  File* log_;
  int16_t pause_ticks_;
  StopToken stop_;
};

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_PROBLEM_REPORTER_H_

// What an operation shows while it works (its window, its lines, the
// programs it runs) and how the user stops it. The session supplies a sink
// that shows windows (operation_windows.h); PlainProgress writes plain lines.
//
//   ProgressScope window(progress, " Compiling Duplication Database ");
//   progress.print(" Purging database records older than %d months...", months);
//   if (progress.stop_requested()) ...;     // Esc, answered Y
#ifndef QAT_MANAGER_SESSION_PROGRESS_SINK_H_
#define QAT_MANAGER_SESSION_PROGRESS_SINK_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "manager/messages/help_file.h"
#include "manager/session/problem_reporter.h"
#include "platform/confine.h"

namespace qat {

class FileSystem;

// A program an operation starts (an archiver on an upload).
struct ProgramRun {
  std::string program;            // the program word, upper case
  std::vector<std::string> args;  // the words after it
  int expected = 0;               // the errorlevel of success
  std::vector<int> borne;         // more that are not reported (its caller judges them)
  bool windowed = false;          // output in a window over the bottom rows
  std::string title;              // " Unpacking Archive "
  ChildRules rules;               // its confinement and time limit
  // The setting whose budget its time limit is, named when it is reached.
  std::string_view time_limit_setting = "QAT_ARCHIVER_TIMEOUT";
  std::string working_directory;  // a DOS directory or a host path; "" for the current one
};

// What an operation shows while it works. It opens one window with its
// title, writes its lines there and closes it; windows nest (a repair's
// compile opens its own above the repair's), and everything goes to the one
// on top.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;

  virtual void open(std::string_view title) = 0;
  virtual void close() = 0;
  // Text for the top window: "\n" ends a line, "\r" goes back to its start.
  virtual void write(std::string_view text) = 0;
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void clear() = 0;
  // A text in the bottom border of the top window (" Disk Sort ").
  virtual void label(std::string_view text) = 0;
  // The line of the file being added.
  virtual void current_file(std::string_view name) = 0;
  // Makes the user read the top window: a key in interactive runs, the pause
  // of the run otherwise.
  virtual void wait_for_user() = 0;

  // The small window shown while unpacked files are walked.
  virtual void open_processing() = 0;
  virtual void close_processing() = 0;
  // Whether the user asked to stop walking the current directory: a waiting
  // Esc, then "Do you wish to discontinue processing of this directory
  // (Y/N)? " answered Y. Other waiting keys are dropped. A run being ended
  // stops through the operation's stop (engine_context.h) instead.
  virtual bool stop_requested() = 0;

  // Runs a program and shows its output (in a window over the bottom rows
  // when run.windowed, else on the whole screen). An errorlevel other than
  // run.expected is reported through the reporter while the program's
  // output is still shown.
  virtual SpawnResult run_program(const ProgramRun& run, ProblemReporter& reporter) = 0;
};

// An operation's window: opened on construction, closed on every way out.
class ProgressScope {
 public:
  ProgressScope(ProgressSink& progress, std::string_view title) : progress_(progress) {
    progress_.open(title);
  }
  ~ProgressScope() { progress_.close(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  ProgressSink& progress_;
};

// Progress written as plain lines on a stream (nowhere when it is nullptr);
// the current-file line is left out. Programs run on this process's output,
// and nobody asks to stop.
class PlainProgress : public ProgressSink {
 public:
  PlainProgress(FileSystem& fs, const HelpFile& help, std::FILE* out = nullptr)
      : fs_(fs), help_(help), out_(out) {}

  void open(std::string_view title) override;
  void close() override {}
  void write(std::string_view text) override;
  void clear() override {}
  void label(std::string_view) override {}
  void current_file(std::string_view) override {}
  void wait_for_user() override {}
  void open_processing() override {}
  void close_processing() override {}
  bool stop_requested() override { return false; }
  SpawnResult run_program(const ProgramRun& run, ProblemReporter& reporter) override;

 private:
  FileSystem& fs_;
  const HelpFile& help_;
  std::FILE* out_;
};

// Reports what a run gave when it is neither the errorlevel expected nor the one borne:
// "%s returned errorlevel %d (expecting %d)" (-1 for a program that could
// not be started or ended by a signal), or for a program that was stopped,
// that it ran out of time, that this program is ending or that Ctrl+C was
// typed.
void report_unexpected_errorlevel(const HelpFile& help, ProblemReporter& reporter,
                                  const ProgramRun& run, const SpawnResult& result);

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_PROGRESS_SINK_H_

// What an operation on the board's files works through besides the file
// system and the configuration: a problem reporter, a progress sink, the
// archivers' pre-split commands and the working memory. The engines (dupdb,
// ads, procdata) take them as parameters and never reach the screen or the
// session themselves. The session supplies versions that show windows
// (operation_windows.h); PlainReporter and PlainProgress below work without
// a screen.
//
//   reporter.report(kWarning, "Unknown archive format '%s'", name.c_str());
//   reporter.log("   %ld records merged\n", count);
//   OperationWindow window(progress, " Compiling Duplication Database ");
//   progress.print(" Purging database records older than %d months...", months);
//   if (progress.stop_requested()) ...;     // Esc, answered Y
#ifndef QAT_MANAGER_SESSION_OPERATION_H_
#define QAT_MANAGER_SESSION_OPERATION_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"
#include "manager/messages/help_file.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_replacement.h"
#include "platform/process.h"

namespace qat {

class FileSystem;

enum ProblemKind { kError = 0, kWarning = 1 };
// " ERROR " or " WARNING ".
const char* problem_kind_name(ProblemKind kind);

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
  // kRetryPauseTicks, whatever the run's own pause.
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

 protected:
  virtual void problem(ProblemKind kind, const char* text, bool retry) = 0;
  virtual void log_text(std::string_view text) = 0;
  // By default a warning like any other.
  virtual void ordinary(std::string_view kind, const char* text);

 private:
  void vreport(ProblemKind kind, bool retry, const char* format, va_list args);
};

// A file shared with other programs, opened with up to kOpenRetries retries
// (platform/file.h) while another program holds it: each such attempt is
// reported ("Can't open '%s'...retry %d") with the retry pause
// (kRetryPauseTicks). A failure that waiting cannot mend
// (no such folder, no permission, a read-only disk) is reported once with
// its reason ("Can't open '%s' (%s)"). nullptr after the last failure; the
// caller reports what follows.
std::unique_ptr<File> open_with_retry(FileSystem& fs, ProblemReporter& reporter,
                                      std::string_view path, const char* mode, Share share);
// The report of a file that could not be opened, with why: "Can't open '%s'
// (%s)" with the path and the error's text.
void report_open_failure(ProblemReporter& reporter, std::string_view path, int error);

// Reports, as an error, what stopped a replacement and why ("C:\QAT takes
// no new file (Permission denied)"); nothing when nothing did.
void report_not_replaced(ProblemReporter& reporter, const FileReplacement& replacement);

// A program an operation starts (an archiver on an upload).
struct ProgramRun {
  std::string program;            // the program word, upper case
  std::vector<std::string> args;  // the words after it
  int expected = 0;               // the errorlevel of success
  bool windowed = false;          // output in a window over the bottom rows
  std::string title;              // " Unpacking Archive "
  Confinement confinement = Confinement::kNone;
  std::string working_directory;  // a DOS directory or a host path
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
  // (Y/N)? " answered Y. Other waiting keys are dropped. Also true once the
  // run is being ended by a signal.
  virtual bool stop_requested() = 0;

  // Runs a program and shows its output (in a window over the bottom rows
  // when run.windowed, else on the whole screen). An errorlevel other than
  // run.expected is reported through the reporter while the program's
  // output is still shown. The errorlevel, or a SpawnOutcome (confine.h).
  virtual int run_program(const ProgramRun& run, ProblemReporter& reporter) = 0;
};

// What every operation on the board's files works with.
// QAT_BOARD_WAIT, unless set otherwise.
inline constexpr int kDefaultBoardWaitSeconds = 60;

struct OperationContext {
  FileSystem& fs;
  const ConfigRecord& config;
  ProblemReporter& reporter;
  ProgressSink& progress;
  const HelpFile& help;  // the texts of the numbered messages
  // Seconds an operation that rewrites or appends to the duplication database
  // waits for another program (the board) to let go of the file it writes.
  int board_wait_seconds = kDefaultBoardWaitSeconds;
  // Threads that read the board's files in a walk (fingerprints.h):
  // QAT_THREADS, else one per core, as the run starts.
  int threads = 1;
};

// An operation's window: opened on construction, closed on every way out.
class OperationWindow {
 public:
  OperationWindow(ProgressSink& progress, std::string_view title) : progress_(progress) {
    progress_.open(title);
  }
  ~OperationWindow() { progress_.close(); }
  OperationWindow(const OperationWindow&) = delete;
  OperationWindow& operator=(const OperationWindow&) = delete;

 private:
  ProgressSink& progress_;
};

// One pre-split command line: the program word in upper case and the words,
// program word first, at most kMaxCommandWords.
struct CommandSlot {
  std::string program;
  std::vector<std::string> args;
};

// The most words a command slot keeps; words after the twelfth are ignored.
inline constexpr int kMaxCommandWords = 12;

// Splits a command line at blanks (a run of blanks is one separator) into
// the slot. An empty text leaves the slot as it is.
void split_command(std::string_view text, CommandSlot& slot);

// What substitute_token replaced, so that the caller can put it back.
struct Substitution {
  int index;             // the argument that held the token
  std::string previous;  // its text before
};

// Fills in a placeholder such as "@FILE@": the first argument after the
// program word that contains the token gets every occurrence replaced by the
// value. A value with a blank makes the whole argument one quoted argument;
// a double quote inside the value is passed on as a literal quote. nullopt
// when no argument holds the token.
std::optional<Substitution> substitute_token(std::vector<std::string>& args, std::string_view token,
                                             std::string_view value);

// The archivers' unpack commands, one slot per archiver of the configuration.
struct ArchiverCommands {
  std::array<CommandSlot, kMaxArchivers> slots;
};
ArchiverCommands split_archiver_commands(const ConfigRecord& config);

// The working memory of the duplication database operations: held for a
// whole batch run, or while the duplication checking submenu is open.
struct WorkingBuffers {
  static constexpr size_t kIndexTableBytes = 8192;  // 2048 index entries
  std::unique_ptr<uint8_t[]> disk_buffer;           // also the record buffer
  size_t disk_buffer_size = 0;
  std::unique_ptr<uint32_t[]> index_table;  // kIndexTableBytes / 4 entries

  // Allocates the index table, then the disk buffer. On failure frees both
  // and returns the name the out-of-memory message shows ("duplication
  // database index" or "disk buffer"), else nullptr. A disk buffer smaller
  // than one duplication record cannot be had either.
  const char* allocate(size_t disk_buffer_bytes);
  // The disk buffer alone (the BBS ad operations); false when it failed or
  // is smaller than one duplication record.
  bool allocate_disk_buffer(size_t disk_buffer_bytes);
  void free();
};

// Problems as lines "QATSM ERROR: text" on a stream, log lines into a file,
// and a timed pause on the clock after each problem (none by default): for
// runs and tools without a screen.
class PlainReporter : public ProblemReporter {
 public:
  explicit PlainReporter(Clock& clock, std::FILE* out = stderr, File* log = nullptr,
                         int16_t pause_ticks = 0)
      : clock_(clock), out_(out), log_(log), pause_ticks_(pause_ticks) {}

 protected:
  void problem(ProblemKind kind, const char* text, bool retry) override;
  void log_text(std::string_view text) override;

 private:
  Clock& clock_;
  std::FILE* out_;
  File* log_;
  int16_t pause_ticks_;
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
  int run_program(const ProgramRun& run, ProblemReporter& reporter) override;

 private:
  FileSystem& fs_;
  const HelpFile& help_;
  std::FILE* out_;
};

// Reports a program's errorlevel when it is not the one expected:
// "%s returned errorlevel %d (expecting %d)", or for a confined program that
// was stopped, that it ran out of time or that this program is ending.
void report_unexpected_errorlevel(const HelpFile& help, ProblemReporter& reporter,
                                  std::string_view program, int result, int expected);

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_OPERATION_H_

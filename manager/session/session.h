// The QATSM session: the state every part of the program reads, and the small
// set of routines through which it reports problems, waits for the user,
// logs, opens shared files and formats dates.
//
//   if (!session.interactive_mode) ...;
//   session.config.disk_buffer_size ...;           // the ConfigRecord in memory
//   report_problem(session, kError, message(session.help, kMsgConfigFile), "save");
//   report_problem(session, kWarning, "%s", message(session.help, kMsgWrongHelpFile));
//   auto log = open_with_retry(session, *session.fs, session.config.log_file, "at",
//                              Share::deny_write);
//   session_log_write(session, "   %u records added\n", count);
//
// A problem is one red box on the screen (one line on standard error when
// there is no terminal), one line in the session log, a beep unless -Q, and a
// wait: a key in interactive runs, pause_length_ticks in batch runs.
//
// The run (app/session_driver.h) owns its Session, sets it up and takes it
// down, and hands it to every routine of the screens as their first
// parameter. Tests make their own and set the fields they need (the file
// system among them).
#ifndef QAT_MANAGER_SESSION_SESSION_H_
#define QAT_MANAGER_SESSION_SESSION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/config_record.h"
#include "formats/dates.h"
#include "manager/messages/messages.h"
#include "manager/session/command_slots.h"
#include "manager/session/engine_context.h"
#include "manager/session/working_buffers.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/file_utilities.h"
#include "platform/version.h"
#include "ui/ui.h"
#include "ui/window.h"

namespace qat {

// The version and its suffix as the banner, the title and the session log
// show them.
inline constexpr const char* kVersion = kQatsmVersion;
inline constexpr char kVersionSuffix[] = " ";

// The pre-split commands: one slot per archiver of the configuration, then
// the editor slot.
struct CommandArgs {
  ArchiverCommands archivers;
  CommandSlot editor;
  void clear() { *this = CommandArgs(); }
};

struct Session {
  // From the command line.
  std::string config_path;  // upper case; empty when -C was not given
  bool interactive_mode = true;
  bool quiet_mode = false;      // -Q: no beep
  bool no_session_log = false;  // -+
  RunSettings settings;  // read from the environment when the run starts
  int16_t pause_length_ticks = 3 * kTicksPerSecond;  // -T, in clock ticks
  // Asked for when the run is being ended (a termination signal, fed by the
  // run's owner): waits end, pauses are cut short, operations stop.
  StopToken stop;

  // Set during the run.
  bool config_changed = false;  // a configuration form was kept with F10
  bool config_created = false;  // defaults were created this run
  int os_kind = 0;
  std::string home_dir;   // ends in a backslash
  std::string start_dir;  // a backslash appended unless it is a root such as C:\ .
  std::string swap_dir;   // the start directory as found
  char session_date[kDateTextSize] = {};
  char session_time[kDateTextSize] = {};

  ConfigRecord config{};  // the one configuration in memory
  // The record as the file held it when loaded or last saved: a save tells
  // a file that another program changed meanwhile from one it did not.
  ConfigRecord config_on_disk{};
  HelpFile help;  // QATSM.HLP: the numbered messages and the F1 help texts

  FileSystem* fs = nullptr;  // the drives and files of the run

  ui::Ui* ui = nullptr;
  ui::Window* status_line = nullptr;  // the bottom screen row

  std::unique_ptr<File> session_log;  // $QATSM.LOG while it is open
  std::string session_log_path;
  // Everything written to the session log: the run's block still reaches
  // the disk log when the file failed (a full disk).
  std::string session_log_text;
  // The problem lines of a batch run shown on the terminal that standard
  // error also is: written there once the screen is gone.
  std::string problem_lines_after_screen;
  // Warnings about ordinary files (SessionReporter::ordinary) by their kind,
  // in the order first met: how many the log names.
  std::vector<std::pair<std::string, long>> ordinary_notes;
  // A file the run shares with the board (the database, the process data
  // file) could not be watched, and the run said so: said once a run, and
  // -E ends a run that did its work with 118.
  bool board_unwatched = false;
  // The run's answer (the lines of -K, the report of -D) was written to its
  // end before any stop and put on the disk: a signal that comes later ends
  // the run with the answer's errorlevel, so that its last line and the
  // errorlevel agree.
  bool answered_whole = false;

  WorkingBuffers buffers;
  CommandArgs command_args;

  // Key-help state of the current form field, read by the form key handler.
  std::string edit_target;     // the file F2 and F3 open (at most 30 characters)
  std::string preview_target;  // the template F4 previews (at most 30 characters)

  // What F4 runs with the template's file name; unset, F4 says that the
  // preview is not available.
  std::function<void(Session& session, const std::string& file)> template_preview;
};

// How a problem box waits before it closes: for a key, or for the run's
// pause (pause_length_ticks; kRetryPauseTicks for a retried attempt).
enum class Pause { kKey, kTimed };
// The run's own pause: a key in interactive runs, the timed pause in batch
// runs.
Pause run_pause(const Session& session);

// Reports through the session: the session log line "   ***%s: %s ***", the
// box at rows 11-14 with the kind's name in its top border, the beep unless
// quiet_mode, and the pause. A batch run also leaves each problem as a line
// on standard error, with a screen or without.
class SessionReporter : public ProblemReporter {
 public:
  explicit SessionReporter(Session& session) : SessionReporter(session, run_pause(session)) {}
  SessionReporter(Session& session, Pause pause) : session_(session), pause_(pause) {}

  StopToken stop() const override { return session_.stop; }

 protected:
  void problem(ProblemKind kind, const char* text, bool retry) override;
  void log_text(std::string_view text) override;
  // In a batch run, while the session log is open: the log line and a count
  // in ordinary_notes, without a box, a line on standard error or a pause.
  void ordinary(std::string_view kind, const char* text) override;
  // Sets the session's board_unwatched.
  bool first_unwatched() override;

 private:
  // The log line, then the box, or without a screen the line on standard
  // error; then the pause.
  void show(ProblemKind kind, const char* text, bool retry);

  Session& session_;
  Pause pause_;
};

// The pause that lets the user read a window in a batch run:
// pause_length_ticks, or none once the run's stop was asked for (the run
// must end promptly). A retried attempt keeps its own pause.
int16_t reading_pause_ticks(const Session& session);

// Makes the user read a window: a key ("Press any key to continue...") or
// the pause ("(Pausing for %u seconds...)" and that many ticks).
void wait_on_window(Session& session, ui::Window& window, Pause pause, int16_t ticks);

// Formats the text (at most 127 characters) and reports it: the session log
// line "   ***%s: %s ***", the box at rows 11-14 with the kind's name in its
// top border, the beep unless quiet_mode, then press_any_key. Pass a message
// text without arguments as report_problem(session, kind, "%s", text).
void report_problem(Session& session, ProblemKind kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Opens a shared file, retrying up to 10 times with a report ("Can't open
// '%s'...retry %d") and a 27-tick pause between attempts. nullptr after the
// last failure; the caller reports what follows.
std::unique_ptr<File> open_with_retry(Session& session, FileSystem& fs, std::string_view path,
                                      const char* mode, Share share);

// Makes the user read a window: interactive runs write "Press any key to
// continue..." centred on its current line and wait for a key; batch runs
// write "(Pausing for %u seconds...)" and wait pause_length_ticks.
void press_any_key(Session& session, ui::Window& window);

// format_date with the configuration's date_format and date_separator.
void format_date(const Session& session, char* destination, int first, int second, int year);

// Writes the memory meter "Mem: %3dK" into the status line at column 70.
void show_memory(Session& session);
// Gives the active window a drop shadow (0x08), then show_memory().
void shadow_window(Session& session);

// The field entry hooks of the data-entry forms: each sets the key-help
// state and draws its key-help line into the bottom border of the active
// window, right-aligned two columns from its end, in colour 0x02.
enum class EntryHook {
  kEdit,         // file name fields: F2/F3 edit the file
  kEditPreview,  // the two display template fields: F2/F3 and F4 preview
  kPlain,        // all other configuration fields
  kAction,       // fields of forms that start an operation: F10 goes
};
void field_entry_hook(Session& session, EntryHook variant, std::string_view field_text);
// The hook as a ui::Field::on_enter.
std::function<void(std::string_view)> entry_hook(Session& session, EntryHook variant);

// Writes "Editing: %s  " (changed: "Editing: %s *") with config_path centred
// into the status line, between the system name and the memory meter.
void show_editing_line(Session& session, bool changed);
// That text: at most 52 characters, so that centred it leaves the system
// name and the memory meter alone; a longer path shows as "..." and its end.
std::string editing_text(std::string_view config_path, bool changed);

// Writes a line into the session log while it is open; nothing otherwise.
// Lines begin with three blanks and end with "\n", which the caller writes.
void session_log_write(Session& session, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same for a text already formatted; it is kept in session_log_text too.
void session_log_append(Session& session, std::string_view text);

// An honest box for an operation this build does not have yet; waits as
// report_problem does. Interactive menus call it for entries still to come.
void show_not_available(Session& session, std::string_view what);

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_SESSION_H_

#include "manager/app/session_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "manager/app/session_configuration.h"
#include "manager/config/config_checks.h"
#include "manager/dupdb/add_files.h"
#include "manager/dupdb/compile.h"
#include "manager/dupdb/dup_report.h"
#include "manager/dupdb/lookup.h"
#include "manager/forms/process_data_screens.h"
#include "manager/forms/template_preview_window.h"
#include "manager/menu/main_menu.h"
#include "manager/messages/help_file_place.h"
#include "manager/messages/message_numbers.h"
#include "manager/session/operation_windows.h"
#include "manager/session/runner.h"
#include "manager/session/session.h"
#include "manager/session/work_files.h"
#include "manager/templates/caller_view.h"
#include "platform/abandoned_work_files.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/termination.h"
#include "ui/ui.h"
#include "ui/yes_no.h"

namespace qat {

namespace {

constexpr size_t kStartDirLimit = 63;
constexpr int kLogLineLimit = 255;  // lines are copied 254 characters at a time

// The kit of a run: the session's Ui and the driver it shows through.
struct Kit {
  std::unique_ptr<ui::Driver> driver;
  std::unique_ptr<ui::Ui> ui;
};

void start_kit(Session& session, Kit& kit, std::unique_ptr<ui::Driver> driver) {
  kit.driver = std::move(driver);
  kit.ui = std::make_unique<ui::Ui>(*kit.driver, session.stop);
  session.ui = kit.ui.get();
  ui::HelpSettings& help = session.ui->help();
  help.place = {5, 3, ui::kScreenRows - 5, 76};
  help.text_attr = 0x5E;
  help.border_attr = 0x50;
  help.title_attr = 0x5F;
  help.keys_attr = 0x71;
  help.lookup = [&help_file = std::as_const(session.help)](uint16_t topic) {
    std::string unread;
    return help_file.text(topic, &unread).value_or(unread);
  };
  help.form_keys_topic = kHelpFormKeys;
}

void open_desktop(Session& session) {
  ui::Ui& u = *session.ui;
  u.set_fill_char(0xB0);
  u.open({0, 0, ui::kScreenRows - 1, ui::kScreenCols - 1}, ui::Border::kNone, 0x01, 0x01);
  u.set_fill_char(' ');

  session.status_line = &u.open({ui::kScreenRows - 1, 0, ui::kScreenRows - 1, ui::kScreenCols - 1},
                                ui::Border::kNone, 0x71, 0x71);
  char os_text[16];
  std::snprintf(os_text, sizeof os_text, " OS: %-8s", os_kind_name(session.os_kind));
  session.status_line->write_at(0, 0, os_text, 0x71);
  show_editing_line(session, false);

  ui::Window& title = u.open({0, 0, 3, 32}, ui::Border::kSingle, 0x30, 0x3F);
  title.center_line(std::string("QAT System Manager ") + kVersion + kVersionSuffix);
  title.write("\n");
}

// The first line of a run's block in the disk log.
std::string session_log_header(const Session& session) {
  std::string rule = "\xC3";
  rule.append(24, '\xC4');
  rule += '\xB4';
  char header[160];
  std::snprintf(header, sizeof header, "QATSM %s%s Session: %8s %8s %s OS: %s\n", kVersion,
                kVersionSuffix, session.session_date, session.session_time, rule.c_str(),
                os_kind_name(session.os_kind));
  return header;
}

// Takes the session log just held as this run's, with its header line.
void begin_session_log(Session& session, std::unique_ptr<File> held) {
  session.session_log = std::move(held);
  session.session_log_text.clear();
  session_log_append(session, session_log_header(session));
}

// Says on standard error what the disk log's waits are, and that the log
// cannot be watched unless the run said so already for another file (the
// database): the cause and its cure are the same, and a cron run's mail
// carries it once.
class DiskLogListener : public StderrBoardListener {
 public:
  explicit DiskLogListener(const Session& session)
      : StderrBoardListener("QATSM"), session_(session) {}
  void cannot_watch(const std::string& path, int error) override {
    if (!session_.board_unwatched) StderrBoardListener::cannot_watch(path, error);
  }
  StopToken stop() const override { return session_.stop; }

 private:
  const Session& session_;
};

std::string exit_line(int errorlevel) {
  return "   QATSM exited with errorlevel " + std::to_string(errorlevel) + "\n";
}

// keep_block without the report: the pending file, or standard error.
int keep_or_show_block(FileSystem& fs, const std::string& path, const std::string& lines,
                       const std::string& why, int errorlevel) {
  const std::string pending = pending_blocks_path(path);
  errno = 0;
  if (keep_log_block(fs, path, lines + exit_line(errorlevel))) {
    std::fprintf(stderr,
                 "QATSM ERROR: The disk log '%s' %s; this run's lines are kept in '%s', which "
                 "the next run appends first\n",
                 path.c_str(), why.c_str(), pending.c_str());
    return errorlevel;
  }
  const int error = errno != 0 ? errno : EIO;
  std::fprintf(stderr,
               "QATSM ERROR: The disk log '%s' %s, nor can '%s' keep this run's lines (%s); they "
               "follow here\n%s%s",
               path.c_str(), why.c_str(), pending.c_str(), std::strerror(error), lines.c_str(),
               exit_line(kExitCloseFailed).c_str());
  return kExitCloseFailed;
}

// Keeps a block the disk log did not take (`why` says what kept it out) in
// the pending file beside the log, for the next run to append first, its
// exit line giving `errorlevel`; failing that, standard error carries it,
// with the exit line of 100. The errorlevel the run ends with; 100 is said
// as files that could not all be closed.
int keep_block(Session& session, const std::string& path, const std::string& lines,
               const std::string& why, int errorlevel) {
  const int ended = keep_or_show_block(*session.fs, path, lines, why, errorlevel);
  if (ended == kExitCloseFailed) report_problem(session, kError, "Can't close all open files");
  return ended;
}

// Opens the disk log and appends one block: the lines, then the exit line,
// whole at the log's real end beside the board (platform/board_share.h).
// Whatever keeps the block out of the log, it is kept (keep_block) and
// standard error says why: the log cannot be opened (111), the board held
// it past QAT_BOARD_WAIT or it cannot be watched, so that a board may hold
// it unseen (under -E 111 and 118 for a run that was otherwise successful),
// or it could not be written (100). A run that could not watch a file it
// shares with the board ends with 118 under -E.
int append_to_disk_log(Session& session, int errorlevel, const std::string& lines,
                       bool errorlevel_on) {
  if (errorlevel_on && errorlevel == kExitOk && session.board_unwatched) {
    errorlevel = kExitUnwatched;
  }
  const std::string path =
      session.fs->full_dos_path(session.config.log_file).value_or(session.config.log_file);
  std::unique_ptr<File> disk_log = open_with_retry(session, *session.fs, path, "a+b",
                                                   Share::deny_write);
  if (!disk_log) {
    report_problem(session, kError, message(session.help, kMsgLogFile), "append");
    return keep_block(session, path, lines, "cannot be opened", kExitLogFile);
  }
  DiskLogListener listener(session);
  BoardShare share = session.fs->share_with_board(
      path, kLogLayout, std::min(session.settings.board_wait_seconds, 86400) * kTicksPerSecond,
      listener);
  const BoardShare::AppendResult appended =
      append_log_block(*session.fs, share, *disk_log, lines + exit_line(errorlevel));
  const int error = disk_log->write_error() != 0 ? disk_log->write_error() : EIO;
  const bool closed = disk_log->close();
  // What an otherwise successful run ends with under -E when its block waits.
  const auto kept_errorlevel = [&](int code) {
    return errorlevel_on && errorlevel == kExitOk ? code : errorlevel;
  };
  switch (appended) {
    case BoardShare::kAppended:
      break;
    case BoardShare::kBusy:
      return keep_block(session, path, lines, "is being written by another program",
                        kept_errorlevel(kExitLogFile));
    case BoardShare::kUnwatched:
      return keep_block(session, path, lines,
                        "cannot be watched, so a board that holds it unseen would write over "
                        "the block",
                        kept_errorlevel(kExitUnwatched));
    case BoardShare::kFailed:
      return keep_block(session, path, lines,
                        std::string("could not take them (") + std::strerror(error) + ")",
                        kExitCloseFailed);
  }
  if (closed) return errorlevel;
  // The block is in the log, put on the disk.
  std::fprintf(stderr, "QATSM ERROR: Can't close the disk log '%s' (%s)\n", path.c_str(),
               std::strerror(errno != 0 ? errno : EIO));
  report_problem(session, kError, "Can't close all open files");
  return kExitCloseFailed;
}

// The lines of the session log as its file holds them; when the file failed
// (a full disk), those the run gave it, with a line that says so.
std::string session_log_lines(Session& session) {
  File& log = *session.session_log;
  const bool whole = log.flush() && log.write_error() == 0;
  std::string lines;
  int error = log.write_error();
  if (whole && log.seek(0, SEEK_SET)) {
    char line[kLogLineLimit];
    for (;;) {
      const ReadResult got = log.get_line(line, sizeof line);
      if (got.at_end()) return lines;
      if (got.failed()) {
        error = got.error();
        break;
      }
      lines += line;
    }
  }
  return session.session_log_text + "   Lines kept in memory: the session log " +
         session.session_log_path + " could not be written (" +
         std::strerror(error != 0 ? error : EIO) + ")\n";
}

// Appends the session log to the disk log as one block with the exit line,
// then closes and deletes it. The errorlevel, or 111 / 100 on failure.
int copy_session_log(Session& session, int errorlevel, bool errorlevel_on) {
  errorlevel = append_to_disk_log(session, errorlevel, session_log_lines(session), errorlevel_on);
  // Deleted while still held: a run waiting for this one must not take the
  // old file in between, to lose it to this delete.
  release_site(*session.fs, session.session_log, session.session_log_path);
  return errorlevel;
}

// The block of a batch run that never had a session log of its own: the
// header and why it ended.
int log_run_that_did_not_start(Session& session, int errorlevel, const char* why) {
  return append_to_disk_log(session, errorlevel, session_log_header(session) + "   " + why + "\n",
                            false);
}

// The errorlevel of a configuration that could not be loaded.
int load_errorlevel(const Status& loaded) {
  switch (loaded.code()) {
    case Status::kNotFound:
      return kExitNoConfig;
    case Status::kBadFormat:
      return kExitConfigFormat;
    default:
      return kExitConfigUnopenable;
  }
}

// Says on standard error that a batch run waits for the run that works on
// this site, when it waits at all.
void say_waiting_for_other_run(Session& session) {
  const int limit = session.settings.run_wait_seconds;
  if (limit <= 0) return;
  std::fputs("QATSM: ", stderr);
  std::fprintf(stderr, message(session.help, kMsgWaitingForRun), session.config.archive_work_dir,
               limit);
  std::fputs("\n", stderr);
  std::fflush(stderr);
}

// A batch run that waited for another run and does not hold the site: 128 +
// the signal that ended the wait, or 111 when it gave up (standard error and
// the disk log say why) or the log cannot be created.
int end_unstarted_batch_run(Session& session, int error, int waited_seconds) {
  if (int signal_number = session.stop.reason(); signal_number != 0) {
    char why[64];
    std::snprintf(why, sizeof why, "Session ended by %s", termination_signal_name(signal_number));
    return log_run_that_did_not_start(session, kExitSignalBase + signal_number, why);
  }
  if (error != kSharingViolation) {
    report_problem(session, kError, message(session.help, kMsgLogFile), "temp");
    return kExitLogFile;
  }
  char why[128];
  std::snprintf(why, sizeof why, message(session.help, kMsgGaveUpWaiting), waited_seconds,
                session.config.archive_work_dir);
  report_problem(session, kError, "%s", why);
  return log_run_that_did_not_start(session, kExitLogFile, why);
}

// Creates the session log in archive_work_dir, afresh with its header line.
// When another run holds it, that run works on this site: a batch run waits
// for it to end, trying again each second, for at most QAT_RUN_WAIT seconds
// (standard error says so, the log how long it waited); an interactive one
// says so and ends. 0, or the errorlevel.
int start_session_log(Session& session) {
  session.session_log_path = std::string(session.config.archive_work_dir) + kSessionLogName;
  const bool batch = !session.interactive_mode;
  Clock& clock = session.fs->clock();
  std::optional<uint32_t> wait_began;
  errno = 0;
  const auto waiting = [&] {
    if (!batch) return;
    say_waiting_for_other_run(session);
    wait_began = clock.ticks();
  };
  const int wait_seconds = batch ? session.settings.run_wait_seconds : 0;
  std::unique_ptr<File> held =
      hold_site(*session.fs, session.session_log_path, wait_seconds, session.stop, waiting);
  const int error = errno != 0 ? errno : ENOENT;
  const int waited_seconds = wait_began ? seconds_of_ticks(clock.ticks() - *wait_began) : 0;
  if (held) {
    begin_session_log(session, std::move(held));
    if (wait_began) {
      session_log_write(session, "   Waited %d s for another run to end\n", waited_seconds);
    }
    return 0;
  }
  if (wait_began) return end_unstarted_batch_run(session, error, waited_seconds);
  if (error == kSharingViolation) {
    report_problem(session, kError, message(session.help, kMsgWorkDirInUse),
                   session.config.archive_work_dir);
  } else {
    SessionReporter reporter(session);
    report_open_failure(reporter, session.session_log_path, error);
    report_problem(session, kError, message(session.help, kMsgLogFile), "temp");
  }
  return kExitLogFile;
}

// Work files that a run which ended early left beside the files QATSM
// replaces; no other run is working on them. Each one removed is named in
// the session log.
void remove_dead_runs_work_files(Session& session) {
  const std::pair<std::string_view, const char*> replaced[] = {
      {session.config_path, kConfigWorkName},
      {field_text(session.config.process_data_file), kProcessDataWorkName},
      {field_text(session.config.bbs_ad_database), kAdDatabaseWorkName},
  };
  for (const auto& [target, work_name] : replaced) {
    if (target.empty()) continue;
    for (const std::string& path : remove_abandoned_work_files(*session.fs, target, work_name)) {
      session_log_write(session, "   Removed %s, left by a run that ended early\n", path.c_str());
    }
  }
}

// A batch run whose archive work directory names a variable (%TEMP%) that
// is not set or names no folder on a mapped drive works in the start
// directory instead: it says so once, on standard error and in the log.
void note_work_directory_fallback(Session& session) {
  const std::string_view named = field_text(session.config_on_disk.archive_work_dir);
  if (!is_environment_reference(named) ||
      !expand_directory_variable(*session.fs, named, sizeof session.config.archive_work_dir - 1)
           .empty()) {
    return;
  }
  const std::string text = std::string(named) +
                           " is not set or names no folder on a mapped drive: working in " +
                           session.config.archive_work_dir;
  session_log_write(session, "   %s\n", text.c_str());
  if (!session.interactive_mode) std::fprintf(stderr, "QATSM WARNING: %s\n", text.c_str());
}

// Standard output or error that went away during the run (a closed pipe, a
// full disk): the run went on without it, and its log block says so.
void log_closed_output(Session& session) {
  const bool out = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  const bool err = std::fflush(stderr) != 0 || std::ferror(stderr) != 0;
  if (!out && !err) return;
  session_log_write(session, "   Output was closed (%s): the run finished without it\n",
                    out && err ? "standard output and standard error"
                    : out      ? "standard output"
                               : "standard error");
}

// One line in the log for each kind of warning about ordinary files that it
// names one by one (a batch add's plain files): their count. Standard error
// carries problems alone, so that cron mails only what needs acting on.
void log_ordinary_notes(Session& session) {
  for (const auto& [kind, count] : session.ordinary_notes) {
    session_log_write(session, "   %s: %ld %s, each named above\n", kind.c_str(), count,
                      count == 1 ? "file" : "files");
  }
}

// The end of a run that a signal stopped: the session log says why, and
// that configuration edits were not written. From here on the terminal may
// be gone: problems are lines on standard error, and a retried open of the
// disk log waits its time rather than for a key. 128 + the signal's number.
int end_by_signal(Session& session, int signal_number) {
  session.ui = nullptr;
  session.status_line = nullptr;
  session.interactive_mode = false;
  const char* why = termination_signal_name(signal_number);
  session_log_write(session, "   Session ended by %s\n", why);
  if (session.config_changed || session.config_created) {
    session_log_write(session, "   Configuration edits not saved: the session was ended by %s\n",
                      why);
  }
  return kExitSignalBase + signal_number;
}

// Copies the command line into the session and starts it with the file
// system and the driver, in a fixed order: the file system, system kind,
// start and home directories (the file system's current and home
// directories), the help file and the kit, desktop, status
// line and title window, the pause, the configuration, date and time, the
// session log (a batch run waits for another run that holds it, up to
// QAT_RUN_WAIT seconds), the removal of work files that dead runs left, the
// batch working memory, the help file's version check and the memory meter.
// 0, or the errorlevel with which the run must end (finish_session then).
int start_session(Session& session, Kit& kit, FileSystem& fs, const CommandLine& line,
                  std::unique_ptr<ui::Driver> driver) {
  session.fs = &fs;
  session.config_path = line.config_path;
  session.interactive_mode = line.interactive();
  session.quiet_mode = line.quiet;
  session.no_session_log = line.no_session_log;
  // A caller view, a lookup and a duplicate report never wait.
  const int pause_seconds = line.answers_on_standard_output() ? 0 : line.pause_seconds;
  session.pause_length_ticks =
      static_cast<int16_t>(std::max<int>(pause_seconds * kTicksPerSecond, INT16_MIN));

  session.os_kind = detect_os();
  session.swap_dir = fs.current_directory().substr(0, kStartDirLimit);
  session.start_dir = session.swap_dir;
  if (session.start_dir.size() > 3) session.start_dir += '\\';
  session.home_dir = qatsm_home_dir(fs, session.config_path);

  open_help_file(session.help, fs, session.home_dir);
  start_kit(session, kit, std::move(driver));
  open_desktop(session);

  if (const Status loaded = load_session_configuration(session); !loaded.ok()) {
    return load_errorlevel(loaded);
  }

  const DateTime now = fs.clock().now();
  format_date(session, session.session_date, now.month, now.day, now.year - 1900);
  std::snprintf(session.session_time, sizeof session.session_time, "%02d%c%02d%c%02d", now.hour,
                session.config.time_separator, now.minute, session.config.time_separator,
                now.second);

  if (!session.no_session_log && session.config.log_file[0] != '\0') {
    if (int error = start_session_log(session); error != 0) return error;
  }
  remove_dead_runs_work_files(session);
  note_work_directory_fallback(session);

  if (!session.interactive_mode) {
    if (Status had = session.buffers.allocate(session.config.disk_buffer_size); !had.ok()) {
      report_problem(session, kError, message(session.help, kMsgNoMemory), had.what().c_str());
      return errorlevel_of(had);
    }
    session.command_args.archivers = split_archiver_commands(session.config);
    session_log_write(session, "   (Non-interactive execution)\n");
  }

  if (std::strcmp(message(session.help, kMsgVersionStamp), kHelpFileVersion) != 0) {
    report_problem(session, kWarning, "%s", message(session.help, kMsgWrongHelpFile));
  }
  if (session.interactive_mode && !session.config_created) {
    warn_if_configuration_unsaveable(session);
  }
  show_memory(session);
  return 0;
}

// A batch run's operation (-I, -A, -S or -P). The operation reports its
// problems on standard error and in the log; its result becomes the
// errorlevel only with -E.
int run_batch_operation(Session& session, const CommandLine& line) {
  int errorlevel = kExitOk;
  switch (line.run_kind) {
    case RunKind::kInitialize:
      errorlevel = errorlevel_of(initialize_process_data_entry(session));
      break;
    case RunKind::kAdd: {
      // Every box of an add closes after the timed pause: it runs unattended.
      SessionEngineContext add(session, kAddWindow, Pause::kTimed, run_pause(session));
      errorlevel = errorlevel_of(add_to_database(add.context(), session.command_args.archivers,
                                                 line.add_target, {line.unpack_all, line.recurse}));
      break;
    }
    case RunKind::kCompile:
    case RunKind::kPurge: {
      SessionEngineContext compile(session);
      const CompileJob job =
          line.run_kind == RunKind::kPurge ? CompileJob::purge(line.purge_months) : CompileJob();
      errorlevel = errorlevel_of(compile_database(compile.context(), session.buffers, job));
      break;
    }
    default:
      break;
  }
  return line.operation_errorlevel ? errorlevel : kExitOk;
}

// The progress of a lookup: archivers run in a window, which the lookup's
// driver shows nowhere, so that standard output carries the answer alone.
class LookupProgress : public WindowProgress {
 public:
  using WindowProgress::WindowProgress;
  SpawnResult run_program(const ProgramRun& run, ProblemReporter& reporter) override {
    ProgramRun windowed = run;
    windowed.windowed = true;
    return WindowProgress::run_program(windowed, reporter);
  }
};

// 121 or 123 when the database was read whole for want of a valid index.
int index_errorlevel(IndexUse index) {
  switch (index) {
    case IndexUse::kNoIndex:
      return kExitNoIndex;
    case IndexUse::kInvalid:
      return kExitValidationFailed;
    case IndexUse::kSummed:
    case IndexUse::kIndexed:
    case IndexUse::kUnreadable:  // reported and ended as a failure before
      break;
  }
  return kExitOk;
}

// The operation of a run that answers on standard output (-K, -D): its
// problems go to the session, its progress nowhere.
struct StdoutEngineContext {
  explicit StdoutEngineContext(Session& session)
      : reporter(session),
        progress(session, kDatabaseWindowLayout),
        context{
            *session.fs,  session.config,   reporter,     progress,
            session.help, session.settings, session.stop,
        } {}
  SessionReporter reporter;
  LookupProgress progress;
  const EngineContext context;
};

// The -K run: a line for every file and member on standard output. 0 when
// every one is new, 1 when one is known; 121 or 123 when the index was
// missing or failed validation (every one was looked up all the same); the
// number of the lookup's failure otherwise (116 when a file or member could
// not be fingerprinted, 117 when no file matched).
int look_up(Session& session, const CommandLine& line) {
  StdoutEngineContext op(session);
  LookupSummary summary;
  const WalkResult result =
      look_up_files(op.context, session.command_args.archivers, line.lookup_target,
                    {line.unpack_all, line.recurse}, stdout, &summary);
  session.answered_whole = summary.whole;
  if (!result.ok()) return errorlevel_of(result);
  if (const int index = index_errorlevel(summary.index); index != kExitOk) return index;
  return summary.known > 0 ? kExitKnown : kExitOk;
}

// The -D run: the report of content found in more than one place on
// standard output. 0 when none is, 1 when some is; with -M, 121 or 123 as
// for -K; 110 when the walk holds more than the report can count; the
// number of the report's failure otherwise (116 when a file or member could
// not be fingerprinted, 117 when no file matched, 114 when standard output
// refused the report, 112 when -M finds no database).
int report_duplicate_content(Session& session, const CommandLine& line) {
  StdoutEngineContext op(session);
  // A long walk shows where it is on a terminal; standard output is the report's.
  StatusLineProgress status(op.progress, stderr);
  const EngineContext context{
      *session.fs,  session.config,   op.reporter,  status,
      session.help, session.settings, session.stop,
  };
  const bool on_terminal = standard_error_is_terminal();
  DuplicateSummary summary;
  const WalkResult result = report_duplicates(
      on_terminal ? context : op.context, session.command_args.archivers, line.duplicates_target,
      {{line.unpack_all, line.recurse}, line.dates, line.keep_area, line.script, line.shown},
      stdout, &summary);
  session.answered_whole = summary.whole;
  if (!result.ok()) return errorlevel_of(result);
  if (const int index = index_errorlevel(summary.index); index != kExitOk) return index;
  return summary.fingerprints > 0 ? kExitDuplicates : kExitOk;
}

// The -V run: the caller's view of a display template on standard output.
// 0; 105 when the template cannot be opened, 106 when its form or responses
// section is not valid, 110 when the work area cannot be allocated, 107
// when standard output refused the view.
int view_template(Session& session, TemplateState& templates, const std::string& file) {
  SessionReporter reporter(session);
  const Status view = write_caller_view(*session.fs, session.config, reporter, session.help,
                                        session_template_state(session, templates), file, stdout);
  return view_errorlevel_of(view);
}

// A question in the box of the save question; the answer.
ui::Answer ask_in_save_box(Session& session, const std::string& question) {
  ui::Window& w = session.ui->open({12, 8, 14, 71}, ui::Border::kSingle, 0x40, 0x4F);
  w.center_line(question);
  const ui::Answer answer = ui::ask_yes_no(*session.ui, /*esc_allowed=*/false);
  session.ui->close(w);
  return answer;
}

// Asks "Do you wish to save your configuration changes (Y/N)? " and saves on
// Y; over a file that another program changed since it was loaded only when
// a second question says so. 0, or 102 when the file cannot be opened for
// saving.
int save_question(Session& session) {
  ui::Answer answer =
      ask_in_save_box(session, "Do you wish to save your configuration changes (Y/N)? ");
  const char* not_saved = "by user";
  if (answer == ui::Answer::kYes && configuration_changed_on_disk(session)) {
    report_problem(session, kWarning, "'%s' was changed by another program since it was loaded",
                   session.config_path.c_str());
    answer = ask_in_save_box(session, "Save over those changes (Y/N)? ");
    not_saved = "by user: the file was changed by another program";
  }
  if (answer == ui::Answer::kYes) {
    return save_session_configuration(session).ok() ? kExitOk : kExitNoConfig;
  }
  // Without an answer (the run is being ended) the end of the session says why.
  if (answer == ui::Answer::kNo) {
    session_log_write(session, "   Configuration edits not saved %s\n", not_saved);
  }
  return 0;
}

// Ends the session: the disk log, the start directory, the kit; then the
// problem lines that waited for the screen to go. Returns the final
// errorlevel (111 when the disk log could not be appended to, 100 when it
// could not be closed).
int finish_session(Session& session, Kit& kit, int errorlevel, bool errorlevel_on) {
  if (session.session_log) {
    log_ordinary_notes(session);
    log_closed_output(session);
    errorlevel = copy_session_log(session, errorlevel, errorlevel_on);
  }
  change_directory(*session.fs, session.start_dir);
  session.buffers.free();
  session.status_line = nullptr;
  session.ui = nullptr;
  kit.ui.reset();
  kit.driver.reset();
  std::fputs(session.problem_lines_after_screen.c_str(), stderr);
  return errorlevel;
}

// The run's one operation or the main menu; the errorlevel.
int run_operation(Session& session, TemplateState& templates, const CommandLine& line) {
  int errorlevel = 0;
  switch (line.run_kind) {
    case RunKind::kViewTemplate:
      errorlevel = view_template(session, templates, line.view_template);
      break;
    case RunKind::kLookUp:
      errorlevel = look_up(session, line);
      break;
    case RunKind::kReportDuplicates:
      errorlevel = report_duplicate_content(session, line);
      break;
    case RunKind::kInteractive:
      if (session.config_created) break;
      session.template_preview = [&templates](Session& on, const std::string& file) {
        show_template_preview(on, templates, file);
      };
      run_main_menu(session);
      session.template_preview = nullptr;
      break;
    default:
      errorlevel = run_batch_operation(session, line);
      break;
  }
  return errorlevel;
}

// The same; memory that runs out on the way (a limit such as ulimit -v)
// ends the operation with 110 and a problem that says so, and the run ends
// properly: its block reaches the disk log, its work files go.
int run_operation_within_memory(Session& session, TemplateState& templates,
                                const CommandLine& line) {
  try {
    return run_operation(session, templates, line);
  } catch (const std::bad_alloc&) {
    report_problem(session, kError, message(session.help, kMsgNoMemory), "operation");
    return errorlevel_of(Status(Status::kNoMemory, "operation", ENOMEM));
  }
}

// One batch operation, the caller view or the main menu, then the save
// question; the errorlevel. F4 previews templates with the run's template
// state.
int run_session(Session& session, TemplateState& templates, const CommandLine& line) {
  int errorlevel = run_operation_within_memory(session, templates, line);
  // A run being ended asks nothing more.
  if ((session.config_created || session.config_changed) && !session.stop.stop_requested()) {
    if (int error = save_question(session); error != 0) return error;
  }
  return errorlevel;
}

}  // namespace

int run_qatsm(Session& session, FileSystem& fs, const CommandLine& line,
              std::unique_ptr<ui::Driver> driver) {
  Kit kit;
  TemplateState templates;
  site_names_from_environment(templates);
  if (int error = start_session(session, kit, fs, line, std::move(driver)); error != 0) {
    // A signal that came while the run started ended that step: the run
    // ends by the signal, whatever the step then gave up on.
    if (int signal_number = session.stop.reason(); signal_number != 0 && error < kExitSignalBase) {
      error = end_by_signal(session, signal_number);
    }
    return finish_session(session, kit, error, line.operation_errorlevel);
  }
  int errorlevel = run_session(session, templates, line);
  // A signal ends the run where it waits, or after the operation that
  // does not wait: the session falls back to here and ends properly. One
  // that came once the answer was whole ends the run as the answer says.
  if (int signal_number = session.stop.reason(); signal_number != 0) {
    const int by_signal = end_by_signal(session, signal_number);
    if (!session.answered_whole) errorlevel = by_signal;
  }
  return finish_session(session, kit, errorlevel, line.operation_errorlevel);
}

int run_qatsm(FileSystem& fs, const CommandLine& line, std::unique_ptr<ui::Driver> driver,
              StopToken stop) {
  Session session;
  session.settings = run_settings_from_environment();
  session.stop = stop;
  return run_qatsm(session, fs, line, std::move(driver));
}

}  // namespace qat

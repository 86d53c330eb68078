#include "manager/app/session_configuration.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "manager/config/configuration.h"
#include "manager/messages/message_numbers.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "ui/window.h"

namespace qat {
namespace {

constexpr int kDefaultFilePauseTicks = 3;
constexpr size_t kMaxHomeDirForDefaults = 18;

// Writes a window text and ends its last line.
void write_lines(ui::Window& window, std::string_view text) {
  window.write(text);
  if (text.empty() || text.back() != '\n') window.write("\n");
}

// Makes a directory and the ones above it that are missing.
bool make_directories(FileSystem& fs, std::string_view dos_path) {
  if (fs.directory_exists(dos_path)) return true;
  const size_t parent_end = dos_path.find_last_of('\\');
  if (parent_end != std::string_view::npos && parent_end > 2 &&
      !make_directories(fs, dos_path.substr(0, parent_end))) {
    return false;
  }
  return fs.make_directory(dos_path) || fs.directory_exists(dos_path);
}

// The home directory must name a folder on a mapped drive, short enough
// for the default names in 30-character fields; a missing folder is made.
// Each failure is one report that says how to mend it.
bool home_dir_ready(Session& session) {
  const std::string& home = session.home_dir;
  if (home.empty()) {
    report_problem(session, kError, "%s", message(session.help, kMsgHomeDirUnmapped));
    return false;
  }
  if (home.size() > kMaxHomeDirForDefaults) {
    report_problem(session, kError, "%s", message(session.help, kMsgHomeDirTooLong));
    return false;
  }
  if (!make_directories(*session.fs, std::string_view(home).substr(0, home.size() - 1))) {
    report_problem(session, kError, message(session.help, kMsgHomeDirNotMade), home.c_str(),
                   std::strerror(errno));
    return false;
  }
  return true;
}

// Fills the record and creates the companion files, each named in the
// window; false after the first file that cannot be created (reported
// there), when the rest are skipped.
bool fill_defaults(Session& session, ui::Window& window) {
  session.config = default_configuration(session.home_dir, session.help);
  SessionReporter reporter(session);
  const ConfigurationFile file{*session.fs, reporter, session.help, session.config_path};
  write_lines(window, message(session.help, kMsgDefaultFilesHeading));
  for (const DefaultFile& made : default_files(session.config, session.home_dir)) {
    const DefaultFileMade result = create_default_file(file, session.home_dir, made);
    if (result == DefaultFileMade::kFailed) return false;
    window.print(
        result == DefaultFileMade::kCreated ? "    '%s' created\n" : "    '%s' already exists\n",
        made.path.c_str());
    pause_ticks(session.fs->clock(), kDefaultFilePauseTicks);
  }
  return true;
}

}  // namespace

Status load_session_configuration(Session& session) {
  if (session.config_path.empty()) {
    // The message, then how to name the file.
    const std::string text = std::string(message(session.help, kMsgConfigFile)) +
                             ": name it with -C, the path right after the letter "
                             "(-CC:\\PCB\\QAT\\QAT.CFG)";
    report_problem(session, kError, text.c_str(), "undefined");
    return Status(Status::kNotFound);
  }
  SessionReporter reporter(session);
  const ConfigurationFile file{*session.fs, reporter, session.help, session.config_path};
  const ConfigurationPlaces places{session.home_dir, session.start_dir};
  // Only a missing file gets defaults, in an interactive run. One that
  // exists but is held by another program (the board, an editor, a backup)
  // is waited for like any shared file, and never replaced: the save would
  // write the defaults over the sysop's settings and directory records. A
  // batch run opens it in any case, so that a failure names the file and why.
  if (session.fs->file_exists(session.config_path) || !session.interactive_mode) {
    return load_configuration(file, places, &session.config, &session.config_on_disk);
  }
  if (!create_default_configuration(session)) {
    return Status(Status::kCannotOpen, session.config_path);
  }
  return complete_loaded_configuration(*session.fs, reporter, session.config_path, places,
                                       &session.config);
}

bool create_default_configuration(Session& session) {
  ui::Window& notice = session.ui->open({10, 8, 15, 69}, ui::Border::kSingle, 0x1F, 0x1B);
  notice.top_text(message(session.help, kMsgDefaultsTitle), ui::Window::kCentred, 0x1E);
  shadow_window(session);
  write_lines(notice, message(session.help, kMsgDefaultsNotice));
  notice.center_line(session.home_dir);
  notice.write("\n");
  notice.center_line("Press Esc to leave, any other key to go on");
  // A mistyped -C must not leave fourteen files behind: Esc (or no
  // keyboard to answer) leaves before anything is made.
  const ui::Key key = session.ui->read_key();
  if (key == ui::Key::kEsc || key == ui::Key::kNoInput) {
    session.ui->close(notice);
    return false;
  }
  session.config_created = true;

  const bool home_ready = home_dir_ready(session);
  bool created = false;
  if (home_ready) {
    ui::Window& progress = session.ui->open({6, 12, 20, 66}, ui::Border::kSingle, 0x1F, 0x1B);
    progress.top_text(message(session.help, kMsgDefaultsTitle), ui::Window::kCentred, 0x1E);
    shadow_window(session);
    write_lines(progress, message(session.help, kMsgDefaultsCreating));
    created = fill_defaults(session, progress);
    // An abandoned creation leaves no half-made record to save.
    if (!created) session.config = ConfigRecord{};
    press_any_key(session, progress);
    session.ui->close(progress);
  }
  session.ui->close(notice);
  return created;
}

Status save_session_configuration(Session& session) {
  // A new file holds the record alone; an existing one keeps the directory
  // records after it.
  SessionReporter reporter(session);
  const ConfigurationFile file{*session.fs, reporter, session.help, session.config_path};
  const Status saved = save_configuration(file, &session.config, !session.config_created);
  if (saved.ok()) session.config_on_disk = session.config;
  return saved;
}

bool configuration_changed_on_disk(Session& session) {
  return !session.config_created &&
         configuration_record_changed(*session.fs, session.config_path, session.config_on_disk);
}

void warn_if_configuration_unsaveable(Session& session) {
  const std::string why = why_configuration_unsaveable(*session.fs, session.config_path);
  if (why.empty()) return;
  report_problem(session, kWarning, message(session.help, kMsgConfigUnsaveable), why.c_str());
}

}  // namespace qat

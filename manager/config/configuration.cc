#include "manager/config/configuration.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/config_record.h"
#include "manager/config/configuration_file.h"
#include "manager/messages/message_numbers.h"
#include "manager/session/session.h"
#include "manager/session/work_files.h"
#include "platform/clock.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"

namespace qat {

namespace {

constexpr int kDefaultFilePauseTicks = 3;
constexpr size_t kMaxHomeDirForDefaults = 18;
constexpr char kHostEditor[] = "SENSIBLE-EDITOR @FILE@";

// Copies text into a record field, cut to fit, always NUL-terminated.
template <size_t N>
void set_text(char (&field)[N], std::string_view text) {
  const size_t n = text.size() < N ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// A field that holds home_dir followed by a file name.
template <size_t N>
void set_home_file(const Session& session, char (&field)[N], const char* name) {
  set_text(field, session.home_dir + name);
}

// Expands a PCBTEST.BAT text: "%s" takes the arguments in order and "%%"
// gives "%"; any other "%" stays as it is. The text comes from the help
// file, which a site may edit, so it is never handed to printf.
std::string expand_text(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == '%')) {
      if (text[++i] == '%') {
        out += '%';
      } else if (next != args.end()) {
        out += *next++;
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

// A text as a DOS text file holds it: each "\n" as CR LF.
std::string dos_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The system's reason for a problem of a replacement.
const char* reason(const ReplacementProblem& problem) {
  return problem.error != 0 ? std::strerror(problem.error) : "not a regular file";
}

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

// Fills the record and creates the companion files; false after the first
// file that cannot be created (reported there), when the rest are skipped.
bool fill_defaults(Session& session, ConfigRecord& c, ui::Window& window) {
  bool ok = true;
  auto create = [&session, &ok](auto& field, const char* name, uint16_t text) {
    set_home_file(session, field, name);
    ok = ok && create_default_file(session, field, text);
  };

  set_text(c.magic, kConfigMagic);
  c.swap_mode = 255;
  c.error_disposition = c.virus_disposition = c.duplicate_disposition = 1;
  c.disk_buffer_size = 8192;
  c.log_verbose = 1;
  set_home_file(session, c.log_file, "QAT.LOG");
  set_home_file(session, c.data_work_dir, "DATA\\");
  set_home_file(session, c.archive_work_dir, "WORK\\");
  c.date_format = 0;
  c.date_separator = '-';
  c.time_separator = ':';

  write_lines(window, message(session.help, kMsgDefaultFilesHeading));
  create(c.privileged_user_list, "PRIVUSER.LST", kMsgFilePrivilegedUsers);
  create(c.privileged_file_list, "PRIVFILE.LST", kMsgFilePrivilegedFiles);
  create(c.special_process_list, "PROC.LST", kMsgFileSpecialProcess);
  create(c.never_process_list, "NOPROC.LST", kMsgFileNeverProcess);
  create(c.filename_tcan_list, "FILENAME.TCN", kMsgFileFilenameTcan);
  create(c.description_tcan_list, "DESCRIP.TCN", kMsgFileDescriptionTcan);
  create(c.internal_exclusion_list, "EXCLUDE.LST", kMsgFileExclusions);

  // Editors run on the host: its own editor, as $VISUAL or $EDITOR name it.
  set_text(c.text_editor, kHostEditor);
  set_text(c.graphics_editor, kHostEditor);
  c.gif_min_width = c.jpeg_min_width = 640;
  c.gif_min_height = c.jpeg_min_height = 480;
  c.gif_min_colors = c.jpeg_min_colors = 256;
  c.repack_primary = c.process_nested_archives = c.process_nested_dirs = 1;
  c.process_nested_images = c.convert_archives = 1;

  create(c.comment_template, "COMMENT.TPL", kMsgFileCommentTemplate);

  c.archiver_count = 3;
  c.primary_archiver = 2;
  for (int i = 0; i < 3; ++i) {
    set_text(c.archiver_ext[i], message(session.help, default_archiver_message(i, kArchiverExt)));
    c.archiver_window[i] = 1;
    c.archiver_known[i] = 1;
    set_text(c.archiver_pack[i], message(session.help, default_archiver_message(i, kArchiverPack)));
    set_text(c.archiver_comment[i],
             message(session.help, default_archiver_message(i, kArchiverComment)));
    set_text(c.archiver_unpack[i],
             message(session.help, default_archiver_message(i, kArchiverUnpack)));
    set_text(c.archiver_test[i], message(session.help, default_archiver_message(i, kArchiverTest)));
  }

  c.remove_bbs_ads = 1;
  set_home_file(session, c.bbs_ad_database, "BBSADS.DB");
  c.dup_checking = kDupCheckingInternal;
  c.default_total_dup_limit = 55;
  c.default_exe_dup_limit = 80;
  c.dup_records_per_read = 512;
  set_home_file(session, c.dup_database, "DATABASE.DB");
  set_home_file(session, c.dup_index, "DATABASE.IDX");

  c.age_checking = 1;
  c.default_age_limit = 36;
  c.smart_wrap = c.insert_internal_desc = c.desc_priority = 1;
  c.insert_error_line = c.insert_lack_line = 1;
  c.max_desc_lines = 10;
  c.max_desc_line_len = 78;
  c.secondary_indent = 32;
  c.secondary_marker = 124;
  set_text(c.archive_info_format, message(session.help, kMsgDefaultArchiveInfoFormat));
  set_text(c.image_info_format, message(session.help, kMsgDefaultImageInfoFormat));

  c.online_test_mode = kTestModeNormal;
  c.normal_mode_max_size = 524288;
  c.drop_file_format = 1;
  c.remote_display = 1;
  create(c.high_speed_template, "HISPEED", kMsgFileHighSpeedTemplate);
  c.speed_limit_bps = 9600;
  create(c.low_speed_template, "LOSPEED", kMsgFileLowSpeedTemplate);
  set_text(c.passed_semaphore, "PCBPASS.TXT");
  set_text(c.failed_semaphore, "PCBFAIL.TXT");
  create(c.user_msg_template, "USER", kMsgFileUserMessage);
  create(c.sysop_msg_template, "SYSOP", kMsgFileSysopMessage);
  set_text(c.insert_command, message(session.help, kMsgDefaultInsertCommand));

  const std::string& home = session.home_dir;
  return ok && create_default_file(session, home + "QATBLT", kMsgFileBulletin) &&
         create_default_file(session, home + "PCBTEST.BAT", kMsgFilePcbTest);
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

}  // namespace

Status load_configuration(Session& session) {
  if (session.config_path.empty()) {
    report_problem(session, kError, message(session.help, kMsgConfigFile), "undefined");
    return Status(Status::kNotFound);
  }

  // Only a missing file gets defaults, in an interactive run. One that
  // exists but is held by another program (the board, an editor, a backup)
  // is waited for like any shared file, and never replaced: the save would
  // write the defaults over the sysop's settings and directory records. A
  // batch run opens it in any case, so that a failure names the file and why.
  const bool exists = session.fs->file_exists(session.config_path);
  if (exists || !session.interactive_mode) {
    SessionReporter reporter(session);
    if (Status read =
            read_configuration_record(*session.fs, reporter, session.config_path, &session.config);
        !read.ok()) {
      reporter.report(kError, message(session.help, kMsgConfigFile), "init");
      return read;
    }
    session.config_on_disk = session.config;
  } else if (!create_default_configuration(session)) {
    return Status(Status::kCannotOpen, session.config_path);
  }
  SessionReporter reporter(session);
  return complete_loaded_configuration(*session.fs, reporter, session.config_path,
                                       {session.home_dir, session.start_dir}, &session.config);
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
    session.config = ConfigRecord{};
    created = fill_defaults(session, session.config, progress);
    // An abandoned creation leaves no half-made record to save.
    if (!created) session.config = ConfigRecord{};
    press_any_key(session, progress);
    session.ui->close(progress);
  }
  session.ui->close(notice);
  return created;
}

bool create_default_file(Session& session, std::string_view path, uint16_t message_number) {
  ui::Window* window = session.ui != nullptr ? session.ui->active() : nullptr;
  const std::string shown(path);
  if (session.fs->file_exists(path)) {
    if (window != nullptr) window->print("    '%s' already exists\n", shown.c_str());
    pause_ticks(session.fs->clock(), kDefaultFilePauseTicks);
    return true;
  }
  std::string text = session.help.text(message_number).value_or("");
  if (shown.find("PCBTEST.") != std::string::npos) {
    text = expand_text(text, {session.home_dir, session.home_dir, session.config_path});
  }
  // Written beside its name and renamed into place when whole, so that a
  // file cut short (a full disk, a crash) is not taken for a made one on a
  // later run. No other program can hold a file that does not exist yet, so
  // a failure is reported at once with its reason rather than retried.
  const std::unique_ptr<FileReplacement> next = session.fs->replace_file(path, kConfigWorkName);
  if (next->file() == nullptr) {
    report_problem(session, kError, "Can't create '%s' (%s)", shown.c_str(),
                   reason(next->problem()));
    return false;
  }
  const std::string bytes = dos_text(text);
  const bool written = next->file()->write(bytes.data(), bytes.size()) == bytes.size();
  if (!commit_written(*next, written)) {
    report_problem(session, kError, "Can't write '%s' (%s)", shown.c_str(),
                   reason(next->problem()));
    return false;
  }
  if (window != nullptr) window->print("    '%s' created\n", shown.c_str());
  pause_ticks(session.fs->clock(), kDefaultFilePauseTicks);
  return true;
}

Status save_configuration(Session& session) {
  set_text(session.config.magic, kConfigMagic);
  // A new file holds the record alone; an existing one keeps the directory
  // records after it.
  SessionReporter reporter(session);
  if (!save_configuration_file(*session.fs, reporter, session.config_path, session.config,
                               !session.config_created)) {
    reporter.report(kError, message(session.help, kMsgConfigFile), "save");
    return Status(Status::kCannotWrite, session.config_path);
  }
  session.config_on_disk = session.config;
  return Status();
}

bool configuration_changed_on_disk(Session& session) {
  return !session.config_created &&
         configuration_record_changed(*session.fs, session.config_path, session.config_on_disk);
}

Status rewrite_configuration(Session& session, const char* word, bool must_exist,
                             const std::function<bool(File* old, File& out)>& write) {
  SessionReporter reporter(session);
  if (rewrite_configuration_file(*session.fs, reporter, session.config_path, must_exist, write)) {
    return Status();
  }
  reporter.report(kError, message(session.help, kMsgConfigFile), word);
  return Status(Status::kCannotWrite, session.config_path);
}

void warn_if_configuration_unsaveable(Session& session) {
  char why[128];
  std::unique_ptr<File> file = session.fs->open(session.config_path, "r+b", Share::deny_none);
  // Another program's hold passes; the save waits for it.
  if (!file && errno != kSharingViolation) {
    std::snprintf(why, sizeof why, "Can't open '%s' (%s)", session.config_path.c_str(),
                  std::strerror(errno));
  } else {
    file.reset();
    const std::unique_ptr<FileReplacement> trial =
        session.fs->replace_file(session.config_path, kConfigWorkName);
    if (trial->file() != nullptr) return;
    std::snprintf(why, sizeof why, "%s", trial->problem().text().c_str());
  }
  report_problem(session, kWarning, message(session.help, kMsgConfigUnsaveable), why);
}

}  // namespace qat

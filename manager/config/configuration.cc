/*
 * Loads, defaults, creates companion files for, and saves the configuration record, putting
 * QATSM's message texts on top of the file work in configuration_file.cc. A load reads the record
 * with read_configuration_record, keeps a copy as read, then completes it. default_configuration
 * builds a first-run record whose companion paths default_files lists, and create_default_file
 * writes each one from its help text. Saves and rewrites go through rewrite_configuration_file's
 * held replacement, and a failure ends with message kMsgConfigFile naming the step ("init", "save"
 * or the caller's word).
 */
#include "manager/config/configuration.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/config_record.h"
#include "manager/config/configuration_file.h"
#include "manager/messages/message_numbers.h"
#include "manager/messages/messages.h"
#include "manager/session/work_files.h"
#include "platform/clock.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"

namespace qat {

namespace {

// Stored as both the text and the graphics editor command of a default record.
constexpr char kHostEditor[] = "SENSIBLE-EDITOR @FILE@";

// Copies text into a record field, cut to fit, always NUL-terminated.
template <size_t N>
void set_text(char (&field)[N], std::string_view text) {
  // Takes the whole text when it is shorter than the field, else N - 1 bytes; for a 5-byte field
  // "ABCDEFG" stores "ABCD" and a NUL.
  const size_t n = text.size() < N ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  // Zeroes everything after the text, so no earlier bytes survive in a field that is written out
  // raw and compared byte for byte with the file (configuration_record_changed).
  std::memset(field + n, 0, N - n);
}

// A field that holds home_dir followed by a file name.
template <size_t N>
void set_home_file(const std::string& home_dir, char (&field)[N], const char* name) {
  // The joined path is cut to the field by set_text like any other text.
  set_text(field, home_dir + name);
}

// Expands a PCBTEST.BAT text: "%s" takes the arguments in order and "%%"
// gives "%"; any other "%" stays as it is. The text comes from the help
// file, which a site may edit, so it is never handed to printf.
std::string expand_text(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" needs a following character to count: a "%" at the very end is copied as it is.
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == '%')) {
      // Steps past the second character, so "%%" gives one "%" and is not read again as the start
      // of a "%s".
      if (text[++i] == '%') {
        out += '%';
      } else if (next != args.end()) {
        // Once the arguments run out, any further "%s" adds nothing; with {"A"}, "%s-%s" gives
        // "A-".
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
  // An error of 0 means the replacement failed with no system error to name.
  return problem.error != 0 ? std::strerror(problem.error) : "not a regular file";
}

}  // namespace

Status load_configuration(const ConfigurationFile& file, const ConfigurationPlaces& places,
                          ConfigRecord* config, ConfigRecord* as_read) {
  if (Status read = read_configuration_record(file.fs, file.reporter, file.path, config);
      !read.ok()) {
    // Only a failed read reports "init" here; a bad format is reported by
    // complete_loaded_configuration.
    file.reporter.report(kError, message(file.help, kMsgConfigFile), "init");
    return read;
  }
  // Copied before complete_loaded_configuration rewrites archive_work_dir and process_data_file,
  // so *as_read matches the bytes on disk that a later save compares with.
  if (as_read != nullptr) *as_read = *config;
  return complete_loaded_configuration(file.fs, file.reporter, file.path, places, config);
}

ConfigRecord default_configuration(const std::string& home_dir, const HelpFile& help) {
  // Starts from all zeros: every field not set below is 0 or an empty text.
  ConfigRecord c{};
  // The current tag, so that the record passes complete_loaded_configuration's format check.
  set_text(c.magic, kConfigMagic);
  c.swap_mode = 255;
  c.error_disposition = c.virus_disposition = c.duplicate_disposition = 1;
  c.disk_buffer_size = 8192;
  c.log_verbose = 1;
  set_home_file(home_dir, c.log_file, "QAT.LOG");
  set_home_file(home_dir, c.data_work_dir, "DATA\\");
  set_home_file(home_dir, c.archive_work_dir, "WORK\\");
  c.date_format = 0;
  c.date_separator = '-';
  c.time_separator = ':';

  set_home_file(home_dir, c.privileged_user_list, "PRIVUSER.LST");
  set_home_file(home_dir, c.privileged_file_list, "PRIVFILE.LST");
  set_home_file(home_dir, c.special_process_list, "PROC.LST");
  set_home_file(home_dir, c.never_process_list, "NOPROC.LST");
  set_home_file(home_dir, c.filename_tcan_list, "FILENAME.TCN");
  set_home_file(home_dir, c.description_tcan_list, "DESCRIP.TCN");
  set_home_file(home_dir, c.internal_exclusion_list, "EXCLUDE.LST");

  // Editors run on the host: its own editor, as $VISUAL or $EDITOR name it.
  set_text(c.text_editor, kHostEditor);
  set_text(c.graphics_editor, kHostEditor);
  c.gif_min_width = c.jpeg_min_width = 640;
  c.gif_min_height = c.jpeg_min_height = 480;
  c.gif_min_colors = c.jpeg_min_colors = 256;
  c.repack_primary = c.process_nested_archives = c.process_nested_dirs = 1;
  c.process_nested_images = c.convert_archives = 1;

  set_home_file(home_dir, c.comment_template, "COMMENT.TPL");

  c.archiver_count = 3;
  c.primary_archiver = 2;
  // Fills exactly the first three archiver entries, matching archiver_count; their texts come from
  // the help file.
  for (int i = 0; i < 3; ++i) {
    set_text(c.archiver_ext[i], message(help, default_archiver_message(i, kArchiverExt)));
    c.archiver_window[i] = 1;
    // Each default archiver is marked known directly rather than through derive_archivers.
    c.archiver_known[i] = 1;
    set_text(c.archiver_pack[i], message(help, default_archiver_message(i, kArchiverPack)));
    set_text(c.archiver_comment[i], message(help, default_archiver_message(i, kArchiverComment)));
    set_text(c.archiver_unpack[i], message(help, default_archiver_message(i, kArchiverUnpack)));
    set_text(c.archiver_test[i], message(help, default_archiver_message(i, kArchiverTest)));
  }

  c.remove_bbs_ads = 1;
  set_home_file(home_dir, c.bbs_ad_database, "BBSADS.DB");
  c.dup_checking = kDupCheckingInternal;
  c.default_total_dup_limit = 55;
  c.default_exe_dup_limit = 80;
  c.dup_records_per_read = 512;
  set_home_file(home_dir, c.dup_database, "DATABASE.DB");
  set_home_file(home_dir, c.dup_index, "DATABASE.IDX");

  c.age_checking = 1;
  c.default_age_limit = 36;
  c.smart_wrap = c.insert_internal_desc = c.desc_priority = 1;
  c.insert_error_line = c.insert_lack_line = 1;
  c.max_desc_lines = 10;
  c.max_desc_line_len = 78;
  c.secondary_indent = 32;
  c.secondary_marker = 124;
  set_text(c.archive_info_format, message(help, kMsgDefaultArchiveInfoFormat));
  set_text(c.image_info_format, message(help, kMsgDefaultImageInfoFormat));

  c.online_test_mode = kTestModeNormal;
  c.normal_mode_max_size = 524288;
  c.drop_file_format = 1;
  c.remote_display = 1;
  set_home_file(home_dir, c.high_speed_template, "HISPEED");
  c.speed_limit_bps = 9600;
  set_home_file(home_dir, c.low_speed_template, "LOSPEED");
  set_text(c.passed_semaphore, "PCBPASS.TXT");
  set_text(c.failed_semaphore, "PCBFAIL.TXT");
  set_home_file(home_dir, c.user_msg_template, "USER");
  set_home_file(home_dir, c.sysop_msg_template, "SYSOP");
  set_text(c.insert_command, message(help, kMsgDefaultInsertCommand));
  return c;
}

std::vector<DefaultFile> default_files(const ConfigRecord& c, const std::string& home_dir) {
  // The paths are taken from the record's fields, so a record whose names were changed lists the
  // changed files; the bulletin and PCBTEST.BAT are always in home_dir.
  return {
      {c.privileged_user_list, kMsgFilePrivilegedUsers},
      {c.privileged_file_list, kMsgFilePrivilegedFiles},
      {c.special_process_list, kMsgFileSpecialProcess},
      {c.never_process_list, kMsgFileNeverProcess},
      {c.filename_tcan_list, kMsgFileFilenameTcan},
      {c.description_tcan_list, kMsgFileDescriptionTcan},
      {c.internal_exclusion_list, kMsgFileExclusions},
      {c.comment_template, kMsgFileCommentTemplate},
      {c.high_speed_template, kMsgFileHighSpeedTemplate},
      {c.low_speed_template, kMsgFileLowSpeedTemplate},
      {c.user_msg_template, kMsgFileUserMessage},
      {c.sysop_msg_template, kMsgFileSysopMessage},
      {home_dir + "QATBLT", kMsgFileBulletin},
      {home_dir + "PCBTEST.BAT", kMsgFilePcbTest},
  };
}

DefaultFileMade create_default_file(const ConfigurationFile& file, const std::string& home_dir,
                                    const DefaultFile& made) {
  const std::string& path = made.path;
  // An existing file is never overwritten, whatever it holds.
  if (file.fs.file_exists(path)) return DefaultFileMade::kExisted;
  std::string unread;
  // A missing text gives "" here, and unread names what could not be read.
  std::string text = file.help.text(made.text, &unread).value_or("");
  // A default file made without the text the help file could not give
  // would pass for a made one.
  if (!unread.empty()) {
    file.reporter.report(kError, "Can't create '%s': %s", path.c_str(), unread.c_str());
    return DefaultFileMade::kFailed;
  }
  // Any path containing "PCBTEST." is expanded, with its "%s" markers taking home_dir, home_dir
  // again, then the configuration file's path, in that order.
  if (path.find("PCBTEST.") != std::string::npos) {
    text = expand_text(text, {home_dir, home_dir, file.path});
  }
  // No other program can hold a file that does not exist yet, so a failure
  // is reported at once with its reason rather than retried.
  const std::unique_ptr<FileReplacement> next = file.fs.replace_file(path, kConfigWorkName);
  // No file() means the replacement could not even be begun.
  if (next->file() == nullptr) {
    file.reporter.report(kError, "Can't create '%s' (%s)", path.c_str(), reason(next->problem()));
    return DefaultFileMade::kFailed;
  }
  const std::string bytes = dos_text(text);
  // A short write is passed to commit_written as false rather than reported here, so one report
  // covers every failure of the commit.
  const bool written = next->file()->write(bytes.data(), bytes.size()) == bytes.size();
  if (!commit_written(*next, written)) {
    file.reporter.report(kError, "Can't write '%s' (%s)", path.c_str(), reason(next->problem()));
    return DefaultFileMade::kFailed;
  }
  return DefaultFileMade::kCreated;
}

Status save_configuration(const ConfigurationFile& file, ConfigRecord* config,
                          bool keep_directories) {
  // Sets the tag in the caller's record too, so the record in memory matches what is written.
  set_text(config->magic, kConfigMagic);
  if (!save_configuration_file(file.fs, file.reporter, file.path, *config, keep_directories)) {
    file.reporter.report(kError, message(file.help, kMsgConfigFile), "save");
    return Status(Status::kCannotWrite, file.path);
  }
  return Status();
}

Status rewrite_configuration(const ConfigurationFile& file, const char* word, bool must_exist,
                             const std::function<bool(File* old, File& out)>& write) {
  // No read step is given; write decides alone whether the new file is whole.
  const std::optional<RewriteProblem> problem =
      rewrite_configuration_file(file.fs, file.path, must_exist, {}, write);
  if (!problem) return Status();
  // The file's own problem is reported first, then the configuration message with `word`.
  report_rewrite_problem(file.reporter, file.path, *problem);
  file.reporter.report(kError, message(file.help, kMsgConfigFile), word);
  return Status(Status::kCannotWrite, file.path);
}

std::string why_configuration_unsaveable(FileSystem& fs, const std::string& path) {
  // "r+b" tests write permission without sharing denied; a sharing violation means another program
  // holds the file, which a save waits out, so it is not reported.
  std::unique_ptr<File> file = fs.open(path, "r+b", Share::deny_none);
  if (!file && errno != kSharingViolation) {
    return "Can't open '" + path + "' (" + std::strerror(errno) + ")";
  }
  // Closes the probe before the trial replacement, so this process's own handle does not stand in
  // its way.
  file.reset();
  // The replacement is begun only to learn whether it can be; it is never committed, so the file
  // is not changed.
  const std::unique_ptr<FileReplacement> trial = fs.replace_file(path, kConfigWorkName);
  return trial->file() != nullptr ? "" : trial->problem().text();
}

}  // namespace qat

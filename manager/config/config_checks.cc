/*
 * Checks a loaded configuration record and its upload-directory records, and returns every problem
 * found as a list of errors and warnings, each tied to a field name, a message number and its
 * arguments. Each check function covers one group of settings and only appends; a few probe the
 * file system through FileSystem for the files and directories the settings name.
 * check_configuration runs the thirteen record checks in a fixed order, then checks each upload
 * directory and prefixes its fields with the directory's one-based number. problem_text later
 * turns one problem into text from its message format in the help file.
 */
#include "manager/config/config_checks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "manager/messages/message_numbers.h"
#include "manager/messages/messages.h"
#include "manager/session/command_slots.h"
#include "manager/session/work_files.h"
#include "platform/dos_path.h"
#include "platform/file_utilities.h"
#include "platform/process.h"

namespace qat {
namespace {

// Inclusive range for disk_buffer_size; check_general_options reports a size outside 8192 to
// 16384, such as 4096.
constexpr int64_t kMinDiskBuffer = 8192, kMaxDiskBuffer = 16384;
// Per-directory duplicate limits above 100 are reported; zero passes.
constexpr int kMaxDirectoryPercent = 100;
// Default duplicate limits must lie in 1 to 99.
constexpr uint16_t kMaxDefaultPercent = 99;
// max_desc_lines must lie in 1 to 40.
constexpr uint16_t kMaxDescriptionLines = 40;
// Inclusive bounds for max_desc_line_len.
constexpr uint16_t kMinDescriptionLine = 60, kMaxDescriptionLine = 180;
// The space character, which may not serve as the secondary marker.
constexpr uint8_t kBlank = 32;
// The convert setting the primary archiver must keep.
constexpr int kConvertDefault = 0;
// The upload processor adds its own characters to a template's base name.
constexpr size_t kMaxTemplateBaseName = 5;

// The parameters run kind, message, field, args, but the stored problem puts field last. No args
// means problem_text prints the format as it stands.
void add(ConfigProblems& found, ProblemKind kind, uint16_t message, std::string field,
         std::vector<std::string> args = {}) {
  found.push_back({kind, message, std::move(args), std::move(field)});
}

// A duplication database file that is not there: the warning, then the
// file named and why (a folder in its place, or nothing).
void check_dup_file(FileSystem& fs, ConfigProblems& found, std::string_view path, const char* field,
                    const char* context) {
  // A file that is there gives no finding; an empty path gets only the first warning, as there is
  // no name to report.
  if (fs.file_exists(path)) return;
  add(found, kWarning, kMsgDupFileOpen, field, {context});
  if (path.empty()) return;
  // EISDIR when a folder stands at the path, otherwise ENOENT; strerror supplies the reason text
  // for the second warning.
  const int why = fs.directory_exists(path) ? EISDIR : ENOENT;
  add(found, kWarning, kMsgFileNotOpened, field, {std::string(path), std::strerror(why)});
}

// An empty name is an unset, optional field and is never reported as missing.
bool named_file_missing(FileSystem& fs, std::string_view name) {
  return !name.empty() && !fs.file_exists(name);
}

// A directory as the processor enters it: made current, drive first. The
// current drive and the current directories touched are put back.
bool directory_missing(FileSystem& fs, std::string_view dir) {
  // A trailing backslash is added so that "D:\UP" is entered as "D:\UP\"; an empty name stays
  // empty.
  std::string named(dir);
  if (!named.empty() && named.back() != '\\') named += '\\';
  // Entering the directory may change both the current drive and the named drive's current
  // directory, so all three are saved before the change.
  const char drive = fs.current_drive();
  const std::string here = fs.current_directory();
  const std::string named_drive = split_path(named).drive;
  const std::string there = named_drive.empty() ? "" : fs.current_directory(named_drive[0]);
  // Any nonzero result from change_directory counts as missing.
  const bool missing = change_directory(fs, named) != 0;
  // The named drive's directory is put back first, and then the drive and the original directory,
  // so that both end as they were.
  if (!there.empty()) fs.set_current_directory(there);
  fs.set_current_drive(drive);
  fs.set_current_directory(here);
  return missing;
}

// The directory itself, whether or not it ends in a backslash.
bool same_directory(std::string_view a, std::string_view b) {
  // Drops one trailing backslash, so "C:\UP\" matches "C:\UP"; a single "\" is left as it is.
  const auto bare = [](std::string_view dir) {
    if (dir.size() > 1 && dir.back() == '\\') dir.remove_suffix(1);
    return dir;
  };
  return bare(a) == bare(b);
}

// A work directory: an environment reference must name a defined variable
// whose value starts with a drive; any other directory must start with one.
void check_work_directory(ConfigProblems& found, std::string_view field, std::string_view dir) {
  // For a reference, the variable must be defined and its value must have a colon second, as in
  // "D:\WORK"; a value such as "WORK" gives kMsgEnvNoDrive.
  if (const std::optional<std::string_view> variable = directory_variable(dir)) {
    const std::string name(*variable);
    const std::optional<std::string> value = get_env(name);
    if (!value) {
      add(found, kError, kMsgEnvUndefined, std::string(field), {name});
    } else if (value->size() < 2 || (*value)[1] != ':') {
      add(found, kError, kMsgEnvNoDrive, std::string(field), {name});
    }
  } else if (dir.size() < 2 || dir[1] != ':') {
    add(found, kError, kMsgDirNoDrive, std::string(field), {std::string(dir)});
  }
}

// Command lines; `kind` names the command in the message. Words after the
// twelfth would never reach the program.
void check_redirection(ConfigProblems& found, std::string_view field, std::string_view command,
                       const char* kind) {
  // Any '>' anywhere in the command gives one finding.
  if (command.find('>') != std::string_view::npos) {
    add(found, kError, kMsgRedirection, std::string(field), {kind});
  }
}
void check_word_count(ConfigProblems& found, std::string_view field, std::string_view command,
                      const char* kind) {
  // Reported once the count reaches kMaxCommandWords, not only past it.
  if (count_words(command) >= kMaxCommandWords) {
    add(found, kError, kMsgTooManyWords, std::string(field), {kind});
  }
}
void check_command(ConfigProblems& found, std::string_view field, std::string_view command,
                   const char* kind) {
  // Runs both checks; the pack and comment commands of an archiver get only the word count.
  check_redirection(found, field, command, kind);
  check_word_count(found, field, command, kind);
}

// A tester that would never run in the default online test mode: one that
// runs at the event in slow mode, or online in fast mode.
struct RunTime {
  std::string_view field;
  int run_time;
};
void check_run_times(ConfigProblems& found, int test_mode,
                     std::initializer_list<RunTime> run_times) {
  // Finds the first entry with the wanted run time, so each mode warns at most once and names only
  // that entry's field.
  const auto first = [&](int wanted) -> const RunTime* {
    for (const RunTime& r : run_times) {
      if (r.run_time == wanted) return &r;
    }
    return nullptr;
  };
  const RunTime* event = first(kRunEvent);
  // Slow mode with an event-run entry warns, and so does fast mode with an online-run entry.
  if (test_mode == kTestModeSlow && event != nullptr) {
    add(found, kWarning, kMsgEventTesterSlowMode, std::string(event->field));
  }
  const RunTime* online = first(kRunOnline);
  if (test_mode == kTestModeFast && online != nullptr) {
    add(found, kWarning, kMsgOnlineTesterFastMode, std::string(online->field));
  }
}

// The file name of a path: what follows its last backslash or drive colon.
std::string_view file_name_part(std::string_view path) {
  // "C:\TPL\HIGH.TXT" gives "HIGH.TXT", "C:HIGH" gives "HIGH", and a path with neither separator
  // is returned whole.
  const size_t end_of_directory = path.find_last_of("\\:");
  return end_of_directory == std::string_view::npos ? path : path.substr(end_of_directory + 1);
}
// A dot in a directory name does not count.
bool has_extension(std::string_view path) {
  return file_name_part(path).find('.') != std::string_view::npos;
}
// The two template fields of a form. Templates are named without an
// extension; one finding names the first that has one.
struct TemplateField {
  const char* field;
  std::string_view name;
};
using TemplatePair = std::array<TemplateField, 2>;
// Returns at the first named template with an extension, so a pair yields at most one finding.
void check_extensions(ConfigProblems& found, const TemplatePair& templates, const char* kind) {
  for (const TemplateField& t : templates) {
    if (has_extension(t.name)) {
      add(found, kError, kMsgTemplateExtension, t.field, {kind});
      return;
    }
  }
}

// The base name is the part before the first dot: "C:\MSG\USERMSG.TXT" gives "USERMSG", 7
// characters, over the limit of 5.
bool base_name_too_long(std::string_view name) {
  const std::string_view file = file_name_part(name);
  return file.substr(0, file.find('.')).size() > kMaxTemplateBaseName;
}

// The field of entry i of a table: "archiver 2: pack".
std::string entry_field(const char* table, int i, const char* field) {
  // i counts from zero and is shown from one, so archiver entry 1 reads "archiver 2: pack".
  return std::string(table) + " " + std::to_string(i + 1) + ": " + field;
}

}  // namespace

// True when directory_variable finds a variable name in dir.
bool is_environment_reference(std::string_view dir) {
  return directory_variable(dir).has_value();
}

// Only spaces separate words, and runs of them count as one: "  a  b " gives 2, and an empty or
// all-space command gives 0.
int count_words(std::string_view command) {
  int words = 0;
  size_t i = 0;
  while ((i = command.find_first_not_of(' ', i)) != std::string_view::npos) {
    ++words;
    i = command.find(' ', i);
  }
  return words;
}

ConfigProblems check_general_options(FileSystem& fs, const ConfigRecord& c) {
  ConfigProblems found;
  // The data work directory is required; the archive one is checked only when set.
  const std::string_view data_work_dir = field_text(c.data_work_dir);
  if (data_work_dir.empty()) {
    add(found, kError, kMsgDataWorkDirEmpty, "data_work_dir");
  } else {
    check_work_directory(found, "data_work_dir", data_work_dir);
  }
  const std::string_view archive_work_dir = field_text(c.archive_work_dir);
  if (!archive_work_dir.empty()) check_work_directory(found, "archive_work_dir", archive_work_dir);
  // Both bounds are inclusive.
  if (c.disk_buffer_size > kMaxDiskBuffer || c.disk_buffer_size < kMinDiskBuffer) {
    add(found, kError, kMsgDiskBufferSize, "disk_buffer_size");
  }
  if (named_file_missing(fs, field_text(c.download_txt_file))) {
    add(found, kError, kMsgDownloadTxtMissing, "download_txt_file");
  }
  return found;
}

ConfigProblems check_filters(FileSystem& fs, const ConfigRecord& c) {
  // Each list field with the message for its kind; the two tcan lists have a message of their own.
  // Unset fields are skipped, and each missing file is reported by name.
  const struct {
    const char* field;
    std::string_view name;
    uint16_t missing;
  } lists[] = {
      {"privileged_user_list", field_text(c.privileged_user_list), kMsgListFileMissing},
      {"privileged_file_list", field_text(c.privileged_file_list), kMsgListFileMissing},
      {"special_process_list", field_text(c.special_process_list), kMsgListFileMissing},
      {"never_process_list", field_text(c.never_process_list), kMsgListFileMissing},
      {"filename_tcan_list", field_text(c.filename_tcan_list), kMsgTcanFileMissing},
      {"description_tcan_list", field_text(c.description_tcan_list), kMsgTcanFileMissing},
      {"internal_exclusion_list", field_text(c.internal_exclusion_list), kMsgListFileMissing},
  };
  ConfigProblems found;
  for (const auto& list : lists) {
    if (named_file_missing(fs, list.name)) {
      add(found, kError, list.missing, list.field, {std::string(list.name)});
    }
  }
  return found;
}

ConfigProblems check_archive_processing(FileSystem& fs, const ConfigRecord& c) {
  ConfigProblems found;
  // The comment template is optional here; check_archivers reports an archiver comment command
  // that has no template.
  const std::string_view name = field_text(c.comment_template);
  if (named_file_missing(fs, name)) {
    add(found, kError, kMsgTemplateMissing, "comment_template", {"comment", std::string(name)});
  }
  return found;
}

ConfigProblems check_archivers(FileSystem&, const ConfigRecord& c) {
  ConfigProblems found;
  // The primary archiver may not use a convert value other than the default.
  for (int i = 0; i < configured_archivers(c); ++i) {
    const auto field = [i](const char* name) { return entry_field("archiver", i, name); };
    if (i == c.primary_archiver && c.archiver_convert[i] != kConvertDefault) {
      add(found, kError, kMsgPrimaryConverted, field("convert"));
    }
    check_word_count(found, field("pack"), field_text(c.archiver_pack[i]), "pack");
    check_command(found, field("unpack"), field_text(c.archiver_unpack[i]), "unpack");
    check_command(found, field("test"), field_text(c.archiver_test[i]), "self-test");
    const std::string_view comment = field_text(c.archiver_comment[i]);
    // The template is tested through its raw first character rather than field_text.
    if (!comment.empty() && c.comment_template[0] == '\0') {
      add(found, kError, kMsgCommentWithoutTemplate, field("comment"));
    }
    check_word_count(found, field("comment"), comment, "commenting");
  }
  return found;
}

ConfigProblems check_testers(FileSystem&, const ConfigRecord& c) {
  ConfigProblems found;
  // The count is held to the table's size, as a file may say anything.
  for (int i = 0; i < std::min<int>(c.tester_count, kMaxTesters); ++i) {
    check_command(found, entry_field("tester", i, "command"), field_text(c.tester_command[i]),
                  "file tester");
    const std::string run_time = entry_field("tester", i, "run_time");
    // Each tester is checked on its own, so every tester that matches the mode gets its own
    // warning.
    check_run_times(found, c.online_test_mode, {{run_time, c.tester_run_time[i]}});
  }
  return found;
}

ConfigProblems check_dup_parameters(FileSystem& fs, const ConfigRecord& c) {
  ConfigProblems found;
  // With duplicate checking off, even the default limits go unchecked.
  if (c.dup_checking == kDupCheckingNone) return found;
  // Zero, or anything above 99 such as 100, is out of range.
  const auto out_of_range = [](uint16_t percent) {
    return percent == 0 || percent > kMaxDefaultPercent;
  };
  if (out_of_range(c.default_total_dup_limit)) {
    add(found, kError, kMsgDefaultTotalDupLimit, "default_total_dup_limit");
  }
  if (out_of_range(c.default_exe_dup_limit)) {
    add(found, kError, kMsgDefaultExeDupLimit, "default_exe_dup_limit");
  }
  // Internal checking needs both the database and the index file; ZDCS checking needs its
  // directory, with a drive, to be there.
  if (c.dup_checking == kDupCheckingInternal) {
    check_dup_file(fs, found, field_text(c.dup_database), "dup_database", "db/cfg");
    check_dup_file(fs, found, field_text(c.dup_index), "dup_index", "idx/cfg");
  }
  if (c.dup_checking == kDupCheckingZdcs) {
    const std::string_view dir = field_text(c.zdcs_dir);
    if (dir.size() < 2 || dir[1] != ':') add(found, kError, kMsgZdcsNoDrive, "zdcs_dir");
    // An empty directory gets both the drive error and the missing error.
    if (dir.empty() || directory_missing(fs, dir))
      add(found, kError, kMsgZdcsDirMissing, "zdcs_dir");
  }
  return found;
}

ConfigProblems check_age_checking(FileSystem&, const ConfigRecord& c) {
  ConfigProblems found;
  // A negative limit matters only while age checking is on.
  if (c.age_checking != 0 && c.default_age_limit < 0) {
    add(found, kError, kMsgNegativeAgeLimit, "default_age_limit");
  }
  return found;
}

ConfigProblems check_ad_parameters(FileSystem& fs, const ConfigRecord& c) {
  ConfigProblems found;
  // When ad removal is on, the database is tested directly, without the empty-name exemption the
  // insert file gets.
  if (c.remove_bbs_ads != 0 && !fs.file_exists(field_text(c.bbs_ad_database))) {
    add(found, kError, kMsgAdDatabaseMissing, "bbs_ad_database");
  }
  if (named_file_missing(fs, field_text(c.bbs_ad_insert_file))) {
    add(found, kError, kMsgAdInsertFileMissing, "bbs_ad_insert_file");
  }
  return found;
}

ConfigProblems check_image_testing(FileSystem&, const ConfigRecord& c) {
  ConfigProblems found;
  // Warns when all three minimums of a format are zero; any one nonzero value is enough to pass.
  if (c.gif_min_width == 0 && c.gif_min_height == 0 && c.gif_min_colors == 0) {
    add(found, kWarning, kMsgImageMinimumsZero, "gif_min_width", {"GIF", "GIF"});
  }
  if (c.jpeg_min_width == 0 && c.jpeg_min_height == 0 && c.jpeg_min_colors == 0) {
    add(found, kWarning, kMsgImageMinimumsZero, "jpeg_min_width", {"JPEG", "JPEG"});
  }
  check_command(found, "gif_tester_command", field_text(c.gif_tester_command), "GIF tester");
  check_command(found, "jpeg_tester_command", field_text(c.jpeg_tester_command), "JPEG tester");
  // Both image testers share one list, so in slow mode with both run at the event, only
  // gif_run_time is named.
  check_run_times(found, c.online_test_mode,
                  {{"gif_run_time", c.gif_run_time}, {"jpeg_run_time", c.jpeg_run_time}});
  return found;
}

ConfigProblems check_description_processing(FileSystem&, const ConfigRecord& c) {
  ConfigProblems found;
  // Zero, or more than 40, is reported.
  if (c.max_desc_lines == 0 || c.max_desc_lines > kMaxDescriptionLines) {
    add(found, kError, kMsgDescriptionLines, "max_desc_lines");
  }
  return found;
}

ConfigProblems check_online_testing(FileSystem& fs, const ConfigRecord& c) {
  ConfigProblems found;
  // The extension check runs before the existence check, so one template can give both findings.
  const TemplatePair templates = {{{"high_speed_template", field_text(c.high_speed_template)},
                                   {"low_speed_template", field_text(c.low_speed_template)}}};
  check_extensions(found, templates, "display");
  // A display template must exist under its name as typed; no name counts
  // as a missing file.
  for (const TemplateField& t : templates) {
    if (t.name.empty() || named_file_missing(fs, t.name)) {
      add(found, kError, kMsgTemplateMissing, t.field, {"display", std::string(t.name)});
    }
  }
  return found;
}

ConfigProblems check_message_processing(FileSystem& fs, const ConfigRecord& c) {
  ConfigProblems found;
  const TemplatePair templates = {{{"user_msg_template", field_text(c.user_msg_template)},
                                   {"sysop_msg_template", field_text(c.sysop_msg_template)}}};
  // Message templates are optional: only a named file that is not there is reported.
  for (const TemplateField& t : templates) {
    if (named_file_missing(fs, t.name)) {
      add(found, kError, kMsgTemplateMissing, t.field, {"message", std::string(t.name)});
    }
  }
  check_extensions(found, templates, "message");
  for (const TemplateField& t : templates) {
    // At most one too-long finding, for the first template whose base name exceeds 5 characters.
    if (base_name_too_long(t.name)) {
      add(found, kError, kMsgMessageTemplateName, t.field);
      break;
    }
  }
  // The insert command matters only once a message template is set; an empty command is reported
  // and still goes through the command checks.
  if (templates[0].name.empty() && templates[1].name.empty()) return found;
  const std::string_view command = field_text(c.insert_command);
  if (command.empty()) add(found, kError, kMsgNoInsertCommand, "insert_command");
  check_command(found, "insert_command", command, "msg insert");
  return found;
}

ConfigProblems check_advanced_options(FileSystem&, const ConfigRecord& c) {
  ConfigProblems found;
  // Line length must lie in 60 to 180, the indent must be nonzero, and the marker may be neither
  // zero nor a space.
  if (c.max_desc_line_len < kMinDescriptionLine || c.max_desc_line_len > kMaxDescriptionLine) {
    add(found, kError, kMsgDescriptionLineLength, "max_desc_line_len");
  }
  if (c.secondary_indent == 0) add(found, kError, kMsgSecondaryIndent, "secondary_indent");
  if (c.secondary_marker == 0 || c.secondary_marker == kBlank) {
    add(found, kError, kMsgSecondaryMarker, "secondary_marker");
  }
  return found;
}

ConfigProblems check_upload_directory(FileSystem& fs, const UploadDirRecord& r) {
  // The fields are copied into strings, since they become message arguments and are compared
  // against one another.
  const std::string source_dir(field_text(r.source_dir)), source_list(field_text(r.source_list));
  const std::string dest_dir(field_text(r.dest_dir)), dest_list(field_text(r.dest_list));
  const std::string fail_dir(field_text(r.fail_dir)), fail_list(field_text(r.fail_list));
  ConfigProblems found;
  // The source directory and list are required, and their absence is an error; destination and
  // fail entries are optional and give only warnings.
  if (directory_missing(fs, source_dir)) {
    add(found, kError, kMsgSourceDirMissing, "source_dir", {source_dir});
  }
  if (!fs.file_exists(source_list)) {
    add(found, kError, kMsgSourceListMissing, "source_list", {source_list});
  }
  if (!dest_dir.empty() && directory_missing(fs, dest_dir)) {
    add(found, kWarning, kMsgDestDirMissing, "dest_dir", {dest_dir});
  }
  if (named_file_missing(fs, dest_list)) {
    add(found, kWarning, kMsgDestListMissing, "dest_list", {dest_list});
  }
  if (!fail_dir.empty() && directory_missing(fs, fail_dir)) {
    add(found, kWarning, kMsgFailDirMissing, "fail_dir", {fail_dir});
  }
  if (named_file_missing(fs, fail_list)) {
    add(found, kWarning, kMsgFailListMissing, "fail_list", {fail_list});
  }
  // An empty list is reported above as missing, not as the same as another.
  if (same_directory(source_dir, dest_dir)) add(found, kError, kMsgSourceIsDestDir, "dest_dir");
  // Lists are compared exactly, while directories are compared through same_directory, which
  // ignores one trailing backslash.
  if (!source_list.empty() && source_list == dest_list) {
    add(found, kError, kMsgSourceIsDestList, "dest_list");
  }
  if (same_directory(source_dir, fail_dir)) add(found, kError, kMsgSourceIsFailDir, "fail_dir");
  if (!source_list.empty() && source_list == fail_list) {
    add(found, kError, kMsgSourceIsFailList, "fail_list");
  }
  // Per-directory limits may run from 0 to 100.
  if (r.total_dup_limit > kMaxDirectoryPercent) {
    add(found, kError, kMsgTotalDupLimit, "total_dup_limit");
  }
  if (r.exe_dup_limit > kMaxDirectoryPercent) add(found, kError, kMsgExeDupLimit, "exe_dup_limit");
  return found;
}

ConfigProblems check_configuration(FileSystem& fs, const ConfigRecord& config,
                                   std::span<const UploadDirRecord> directories) {
  using RecordChecks = ConfigProblems (*)(FileSystem&, const ConfigRecord&);
  // This order fixes the order of the record findings in the result, and they all come ahead of
  // any upload directory's.
  constexpr RecordChecks kRecordChecks[] = {
      check_general_options,
      check_filters,
      check_archive_processing,
      check_archivers,
      check_testers,
      check_dup_parameters,
      check_age_checking,
      check_ad_parameters,
      check_image_testing,
      check_description_processing,
      check_online_testing,
      check_message_processing,
      check_advanced_options,
  };
  ConfigProblems found;
  for (RecordChecks check : kRecordChecks) {
    for (ConfigProblem& p : check(fs, config)) found.push_back(std::move(p));
  }
  for (size_t i = 0; i < directories.size(); ++i) {
    for (ConfigProblem& p : check_upload_directory(fs, directories[i])) {
      // The second directory's "dest_dir" finding, for example, becomes "directory 2: dest_dir".
      p.field = "directory " + std::to_string(i + 1) + ": " + p.field;
      found.push_back(std::move(p));
    }
  }
  return found;
}

std::string problem_text(const HelpFile& help, const ConfigProblem& problem) {
  // The format for the problem's message number is looked up in the help file.
  const char* format = message(help, problem.message);
  const std::vector<std::string>& args = problem.args;
  // message() hands back a text whose conversions fit its callers' arguments.
  const auto print = [&](char* out, size_t size) {
    // Arguments past the second are not printed; with none, the format goes through "%s", so a '%'
    // in it prints as it is.
    switch (args.size()) {
      case 0:
        return std::snprintf(out, size, "%s", format);
      case 1:
        return std::snprintf(out, size, format, args[0].c_str());
      default:
        return std::snprintf(out, size, format, args[0].c_str(), args[1].c_str());
    }
  };
  // The first pass, with no buffer, measures the length, and a negative result becomes an empty
  // text; the second writes into the string, and the extra byte takes snprintf's terminator in the
  // string's own final null.
  std::string text(static_cast<size_t>(std::max(print(nullptr, 0), 0)), '\0');
  print(text.data(), text.size() + 1);
  return text;
}

}  // namespace qat

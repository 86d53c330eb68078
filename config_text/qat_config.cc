#include "config_text/qat_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_text/changed_forms.h"
#include "config_text/config_toml.h"
#include "manager/config/config_checks.h"
#include "manager/config/configuration_file.h"
#include "manager/config/upload_directories.h"
#include "manager/messages/help_file_place.h"
#include "manager/session/run_settings.h"
#include "manager/session/work_files.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/gnu_options.h"
#include "platform/version.h"

namespace qat {
namespace {

constexpr size_t kLongestText = 1 << 20;  // far above any configuration's text

// The title and the syntax, as --help and a wrong command line show them.
void print_usage(std::FILE* out) {
  std::fprintf(out,
               "QAT-CONFIG - Configuration File as Text - Version %s\n"
               "\n"
               "Usage: qat-config export CONFIG\n"
               "       qat-config import CONFIG FILE\n"
               "\n"
               "export writes the configuration file CONFIG as TOML text on standard output;\n"
               "import reads such a text from FILE and writes its settings into CONFIG.\n",
               kPackageVersion);
}

int fail(int code, const std::string& what) {
  std::fprintf(stderr, "qat-config: %s\n", what.c_str());
  return code;
}

std::string why_not_opened(const std::string& path) {
  return "can't open '" + path + "' (" + open_error_text(errno) + ")";
}

// The record and directories of an open configuration file; false after
// saying why they cannot be read.
bool read_configuration(File& file, const std::string& path, ConfigRecord& config,
                        std::vector<UploadDirRecord>& directories) {
  const ReadResult record = read_config_record(file, &config);
  if (!record.whole() || !read_upload_directories(file, &directories)) {
    // A file too short for the record has no read error to name.
    const int error = record.whole() ? errno : record.error();
    const std::string why = error != 0 ? std::string(" (") + std::strerror(error) + ")" : "";
    std::fprintf(stderr, "qat-config: can't read '%s'%s\n", path.c_str(), why.c_str());
    return false;
  }
  if (std::memcmp(config.magic, kConfigMagic, sizeof kConfigMagic) != 0) {
    std::fprintf(stderr, "qat-config: '%s' is not a configuration of the current format\n",
                 path.c_str());
    return false;
  }
  return true;
}

int export_command(FileSystem& fs, const std::string& path) {
  const std::unique_ptr<File> file = fs.open(path, "rb", Share::deny_write);
  if (!file) return fail(kConfigCantRead, why_not_opened(path));
  ConfigRecord config;
  std::vector<UploadDirRecord> directories;
  if (!read_configuration(*file, path, config, directories)) return kConfigCantRead;
  const std::string text = export_configuration(config, directories);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return fail(kConfigCantWrite, std::string("can't write the text on standard output (") +
                                      std::strerror(errno) + ")");
  }
  return kConfigDone;
}

// The whole text file; nullopt with errno set (EFBIG for a text longer than
// any configuration's) when it cannot be read. The text is the sysop's own
// file, not the board's: a host path on no drive is read as it stands.
std::optional<std::string> read_text(FileSystem& fs, const std::string& path) {
  const std::unique_ptr<File> file = fs.open(path, "rb", Share::deny_write);
  if (!file) return std::nullopt;
  std::string text(kLongestText + 1, '\0');
  const ReadResult got = file->read(text.data(), text.size());
  if (got.failed()) {
    errno = got.error();
    return std::nullopt;
  }
  text.resize(got.bytes());
  if (text.size() > kLongestText) {
    errno = EFBIG;
    return std::nullopt;
  }
  return text;
}

std::string why_not_read(const std::string& path) {
  return "can't read '" + path + "' (" + open_error_text(errno) + ")";
}

// A finding in the words of QATSM's forms; without its text (no message
// file, or one of another version) its message number and arguments.
std::string finding_text(const HelpFile& help, const ConfigProblem& problem) {
  if (help.has(problem.message)) return problem_text(help, problem);
  char number[16];
  std::snprintf(number, sizeof number, "message %04X", problem.message);
  std::string text = number;
  for (const std::string& arg : problem.args) text += " '" + arg + "'";
  return text;
}

// The findings of the checks, one line each on standard error, each naming
// its field. The message file is QATSM's, found as QATSM finds it for CONFIG.
void print_findings(FileSystem& fs, const std::string& path, const ConfigProblems& problems) {
  if (problems.empty()) return;
  HelpFile help;
  if (!open_help_file(help, fs, qatsm_home_dir(fs, path))) {
    std::fprintf(stderr,
                 "qat-config: warning: no message file QATSM.HLP in QAT_HOME, beside CONFIG "
                 "or beside qat-config: the findings give their message numbers\n");
  }
  for (const ConfigProblem& problem : problems) {
    std::fprintf(stderr, "qat-config: warning: %s: %s\n", problem.field.c_str(),
                 finding_text(help, problem).c_str());
  }
}

// Says why a configuration did not open for replacing, with its exit code:
// one that opens for reading (a read-only mount, another user's file, mode
// 444) cannot be replaced; the others cannot be read.
int fail_to_hold(FileSystem& fs, const std::string& path, int error) {
  const bool readable = error != kSharingViolation && fs.open(path, "rb", Share::deny_none);
  errno = error;
  if (!readable) return fail(kConfigCantRead, why_not_opened(path));
  return fail(kConfigCantWrite,
              "can't replace '" + path + "' (" + std::strerror(error) + "); it is unchanged");
}

// The site's session log, held as a qatsm run holds it, so that no run
// loads or saves the configuration while the import replaces it. A run that
// holds it is waited for, for at most wait_seconds, as a batch run
// waits; false when it still holds it then. Where the work directory cannot
// take the file no run can hold it either, and the import goes on.
bool hold_site_for_import(FileSystem& fs, const ConfigRecord& config, int wait_seconds,
                          std::unique_ptr<File>& session_log, std::string& log_path) {
  const std::string work_dir = expand_directory_variable(fs, field_text(config.archive_work_dir),
                                                         sizeof config.archive_work_dir - 1);
  if (work_dir.empty()) return true;
  log_path = work_dir + kSessionLogName;
  session_log = hold_site(fs, log_path, wait_seconds, {}, [&] {
    std::fprintf(stderr,
                 "qat-config: a qatsm run works on this site (it holds '%s'): waiting up to %d s "
                 "for it to end\n",
                 log_path.c_str(), wait_seconds);
    std::fflush(stderr);
  });
  return session_log || errno != kSharingViolation;
}

// The settings of the text put into a configuration's record and
// directories, with what the forms derive from them; kConfigDone, or the
// exit code after saying why the text was refused.
int import_text(const std::string& path, const std::string& text_path, const std::string& text,
                ConfigRecord& config, std::vector<UploadDirRecord>& directories) {
  const ConfigRecord before = config;
  const std::vector<UploadDirRecord> before_directories = directories;
  if (const std::optional<ImportProblem> problem =
          import_configuration(text, config, directories)) {
    return fail(kConfigRefused,
                text_path + ": " + problem->text() + "; '" + path + "' is unchanged");
  }
  derive_changed_forms(before, config, before_directories, directories);
  return kConfigDone;
}

// The import proper, with the site held: CONFIG held against every other
// program until replaced, as QATSM's save holds it, and the text imported
// into the record it holds then.
int import_into(FileSystem& fs, const std::string& path, const std::string& text_path) {
  ConfigRecord config;
  std::vector<UploadDirRecord> directories;
  int refused = kConfigDone;
  const auto read = [&](File* held) {
    if (!read_configuration(*held, path, config, directories)) {
      refused = kConfigCantRead;
    } else if (const std::optional<std::string> text = read_text(fs, text_path)) {
      refused = import_text(path, text_path, *text, config, directories);
    } else {
      refused = fail(kConfigCantRead, why_not_read(text_path));
    }
    return refused == kConfigDone;
  };
  const std::optional<RewriteProblem> problem = rewrite_configuration_file(
      fs, path, /*must_exist=*/true, read,
      [&](File*, File& out) { return write_configuration_file(out, config, directories); });
  if (refused != kConfigDone) return refused;
  if (problem && !problem->held) return fail_to_hold(fs, path, problem->error);
  if (problem) return fail(kConfigCantWrite, problem->why + "; '" + path + "' is unchanged");
  print_findings(fs, path, check_configuration(fs, config, directories));
  return kConfigDone;
}

// The work directory comes from CONFIG itself, read first without holding it.
int import_command(FileSystem& fs, const RunSettings& settings, const std::string& path,
                   const std::string& text_path) {
  ConfigRecord config;
  std::vector<UploadDirRecord> directories;
  {
    const std::unique_ptr<File> file = fs.open(path, "rb", Share::deny_write);
    if (!file) return fail(kConfigCantRead, why_not_opened(path));
    if (!read_configuration(*file, path, config, directories)) return kConfigCantRead;
  }
  std::unique_ptr<File> session_log;
  std::string log_path;
  if (!hold_site_for_import(fs, config, settings.run_wait_seconds, session_log, log_path)) {
    return fail(kConfigSiteBusy, "a qatsm run still works on this site after " +
                                     std::to_string(settings.run_wait_seconds) + " s; '" + path +
                                     "' is unchanged");
  }
  const int code = import_into(fs, path, text_path);
  release_site(fs, session_log, log_path);
  return code;
}

}  // namespace

int run_qat_config(FileSystem& fs, const RunSettings& settings, int argc, char** argv) {
  const GnuProgram program = {"qat-config", "QAT-CONFIG", kPackageVersion, print_usage};
  if (std::optional<int> code = answer_gnu_option(argc, argv, program, stdout)) return *code;
  const std::string_view command = argc > 1 ? argv[1] : "";
  const bool exporting = command == "export" && argc == 3;
  const bool importing = command == "import" && argc == 4;
  if (!exporting && !importing) {
    print_usage(stderr);
    return kConfigSyntax;
  }
  const std::string path = argv[2];
  const std::string text_path = importing ? argv[3] : "";
  if (const auto refusal = unmapped_path_refusal(fs, {path})) {
    return fail(kConfigBadPath, *refusal);
  }
  return exporting ? export_command(fs, path) : import_command(fs, settings, path, text_path);
}

}  // namespace qat

#include "config_text/qat_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_text/config_checks.h"
#include "config_text/config_toml.h"
#include "manager/config/upload_directories.h"
#include "manager/session/work_files.h"
#include "platform/file.h"
#include "platform/file_replacement.h"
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
  return "can't open '" + path + "' (" +
         (errno == kSharingViolation ? "another program holds it" : std::strerror(errno)) + ")";
}

// The record and directories of an open configuration file; false after
// saying why they cannot be read.
bool read_configuration(File& file, const std::string& path, ConfigRecord& config,
                        std::vector<UploadDirRecord>& directories) {
  if (!read_config_record(file, &config) || !read_upload_directories(file, &directories)) {
    std::fprintf(stderr, "qat-config: can't read '%s'\n", path.c_str());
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
  text.resize(file->read(text.data(), text.size()));
  if (file->error()) return std::nullopt;
  if (text.size() > kLongestText) {
    errno = EFBIG;
    return std::nullopt;
  }
  return text;
}

std::string why_not_read(const std::string& path) {
  return "can't read '" + path + "' (" + std::strerror(errno) + ")";
}

int import_command(FileSystem& fs, const std::string& path, const std::string& text_path) {
  // Held against every other program until replaced, as QATSM's save holds it.
  const std::unique_ptr<File> held = fs.open(path, "r+b", Share::deny_all);
  if (!held) return fail(kConfigCantRead, why_not_opened(path));
  ConfigRecord config;
  std::vector<UploadDirRecord> directories;
  if (!read_configuration(*held, path, config, directories)) return kConfigCantRead;
  const std::optional<std::string> text = read_text(fs, text_path);
  if (!text) return fail(kConfigCantRead, why_not_read(text_path));
  if (const std::optional<ImportProblem> problem =
          import_configuration(*text, config, directories)) {
    return fail(kConfigRefused,
                text_path + ": " + problem->text() + "; '" + path + "' is unchanged");
  }
  const std::unique_ptr<FileReplacement> next = fs.replace_file(path, kConfigWorkName);
  if (next->file() == nullptr || !write_configuration_file(*next->file(), config, directories) ||
      !next->commit()) {
    return fail(kConfigCantWrite, next->problem().text() + "; '" + path + "' is unchanged");
  }
  for (const std::string& line : check_configuration(fs, config, directories)) {
    std::fprintf(stderr, "qat-config: warning: %s\n", line.c_str());
  }
  return kConfigDone;
}

}  // namespace

int run_qat_config(FileSystem& fs, int argc, char** argv) {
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
  return exporting ? export_command(fs, path) : import_command(fs, path, text_path);
}

}  // namespace qat

#include "update/update.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "formats/config_record.h"
#include "platform/abandoned_work_files.h"
#include "platform/dos_path.h"
#include "platform/file.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"
#include "platform/gnu_options.h"
#include "platform/process.h"
#include "platform/version.h"
#include "update/convert.h"

namespace qat {
namespace {

// The new configuration is written under this name beside it, then renamed.
constexpr char kUpdateWorkName[] = "$UPD####.TMP";

constexpr char kSyntax[] =
    "   Command-line syntax:\n"
    "\n"
    "   UPDATE -C<d:\\path\\>config.ext -N<d:\\path\\>config.ext\n"
    "\n"
    "      -C  complete path and filename of the configuration file.\n"
    "      -N  complete path and filename of the new configuration file.";

void print_title(std::FILE* out) {
  std::fprintf(out, "\nUPDATE - Configuration File Update Utility - Version %s%s\n\n",
               kUpdateVersion, "");
}

// The title and the syntax text, as --help shows them.
void print_usage(std::FILE* out) {
  print_title(out);
  std::fprintf(out, "%s\n", kSyntax);
}

// Every way the program ends but success: a problem, said on standard error.
int stop(int code, const char* message) {
  std::fprintf(standard_error_after_output(), "%s\n", message);
  return code;
}

// Equal names, or two names of one file: writing the new file would replace
// the old one.
bool same_file(FileSystem& fs, const std::string& a, const std::string& b) {
  if (to_upper(a) == to_upper(b)) return true;
  const auto full_a = fs.full_dos_path(a);
  const auto full_b = fs.full_dos_path(b);
  return full_a && full_b && *full_a == *full_b;
}

// Writes the new record and one converted record per whole old upload
// directory record that follows the header; false when a write fails, or
// when a read of the old file fails (*read_error its errno): a short read
// is the end of the records only when the file ends there.
bool write_new_file(File& old, File& out, const ConfigRecord& config, int* read_error) {
  if (out.write(&config, sizeof config) != sizeof config) return false;
  uint8_t old_dir[kOldUploadDirRecordSize];
  for (;;) {
    const ReadResult got = old.read(old_dir, sizeof old_dir);
    *read_error = got.error();
    if (!got.whole()) return !got.failed();
    const UploadDirRecord dir = convert_old_upload_dir(old_dir);
    if (out.write(&dir, sizeof dir) != sizeof dir) return false;
  }
}

// Says why the old file could not be read whole; nothing is written then.
int stop_unreadable(int read_error, const std::string& path) {
  std::fprintf(standard_error_after_output(), "   Can't read '%s' (%s)\n", path.c_str(),
               std::strerror(read_error));
  return stop(kUpdateCantOpenOld, "ERROR: Can't read configuration file");
}

// Says why the new file was not written, then the program's message.
int stop_not_replaced(const FileReplacement& replacement, const char* message) {
  const std::string why = replacement.problem().text();
  if (!why.empty()) std::fprintf(standard_error_after_output(), "   %s\n", why.c_str());
  return stop(kUpdateCantWriteNew, message);
}

}  // namespace

int run_update(FileSystem& fs, int argc, char** argv) {
  const GnuProgram program = {"qat-update", "UPDATE", kUpdateVersion, print_usage};
  if (std::optional<int> code = answer_gnu_option(argc, argv, program, stdout)) return *code;
  print_title(stdout);
  if (argc != 3) return stop(kUpdateSyntax, kSyntax);

  std::optional<std::string> old_path, new_path;
  for (int i = 1; i < argc; ++i) {
    const Option option = split_option(argv[i]);
    if (option.letter == 'C') {
      old_path = upper_dos_path(option.value);
    } else if (option.letter == 'N') {
      new_path = upper_dos_path(option.value);
    } else {
      const std::string invalid = std::string("ERROR: Invalid command-line parameter '") + argv[i] +
                                  "' (--help lists them)";
      return stop(kUpdateBadParameter, invalid.c_str());
    }
  }
  // Two -C or two -N leave the other path unset.
  if (!old_path || !new_path) return stop(kUpdateSyntax, kSyntax);
  if (const auto refusal = unmapped_path_refusal(fs, {*old_path, *new_path})) {
    return stop(kUpdateBadParameter, ("ERROR: " + *refusal).c_str());
  }
  if (same_file(fs, *old_path, *new_path)) {
    return stop(kUpdateSameNames, "ERROR: Configuration filenames match");
  }

  std::printf("   Reading old configuration file '%s'...\n", old_path->c_str());
  auto old = fs.open(*old_path, "rb", Share::deny_all);
  if (!old) {
    std::fprintf(standard_error_after_output(), "   Can't open '%s' (%s)\n", old_path->c_str(),
                 open_error_text(errno).c_str());
    return stop(kUpdateCantOpenOld, "ERROR: Can't open configuration file");
  }
  uint8_t header[kOldHeaderSize] = {};
  if (const ReadResult got = old->read(header, sizeof header); got.failed()) {
    return stop_unreadable(got.error(), *old_path);
  }
  if (std::memcmp(header, kConfigMagic, sizeof kConfigMagic) == 0) {
    return stop(kUpdateAlreadyUpdated, "Configuration file already updated...nothing to do");
  }
  if (std::memcmp(header, kOldConfigMagic, sizeof kOldConfigMagic) != 0) {
    return stop(kUpdateBadFormat, "ERROR: Cannot update...invalid source format");
  }

  std::printf("   Translating old configuration file...\n");
  const ConfigRecord config = convert_old_header(header);

  std::printf("   Writing new configuration file '%s'...\n", new_path->c_str());
  // An existing file is held against every other program until replaced, as
  // creating it in place would hold it.
  const auto held = fs.open(*new_path, "rb", Share::deny_all);
  if (!held && fs.file_exists(*new_path)) {
    std::fprintf(standard_error_after_output(), "   Can't open '%s' (%s)\n", new_path->c_str(),
                 open_error_text(errno).c_str());
    return stop(kUpdateCantWriteNew, "ERROR: Can't open new configuration file");
  }
  for (const std::string& left : remove_abandoned_work_files(fs, *new_path, kUpdateWorkName)) {
    std::printf("   Removed %s, left by a run that ended early\n", left.c_str());
  }
  const auto next = fs.replace_file(*new_path, kUpdateWorkName);
  if (!next->file()) return stop_not_replaced(*next, "ERROR: Can't open new configuration file");
  int read_error = 0;
  const bool written = write_new_file(*old, *next->file(), config, &read_error);
  if (read_error != 0) return stop_unreadable(read_error, *old_path);
  if (!commit_written(*next, written)) {
    return stop_not_replaced(*next, "ERROR: Can't write new configuration file");
  }
  return kUpdateDone;
}

}  // namespace qat

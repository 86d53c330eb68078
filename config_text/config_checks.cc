/*
 * Checks a configuration record and its upload directories against the file system. It collects
 * one line per problem as "where: what", with an optional quoted name. check_record covers the
 * work directories, the disk buffer size and the named list files. check_directory covers each
 * directory's subdirectories, list files, overlaps and duplication limits. Nothing in the records
 * or on disk is changed.
 */
#include "config_text/config_checks.h"

#include <string_view>

#include "formats/config_fields.h"

namespace qat {
namespace {

constexpr int64_t kMinDiskBuffer = 8192, kMaxDiskBuffer = 16384;
constexpr int kMaxPercent = 100;

// The list files of the record that must exist when they are named.
constexpr std::string_view kListFields[] = {
    "download_txt_file",     "privileged_user_list",    "privileged_file_list",
    "special_process_list",  "never_process_list",      "filename_tcan_list",
    "description_tcan_list", "internal_exclusion_list",
};

// A directory field as the processor reads it: an environment reference
// (%TEMP%) is the processor's business.
bool directory_missing(FileSystem& fs, std::string_view dir) {
  // Empty fields and whole %NAME% references count as present, so %TEMP% is never looked up.
  if (dir.empty() || (dir.size() >= 2 && dir.front() == '%' && dir.back() == '%')) return false;
  if (dir.size() > 3 && dir.back() == '\\') dir.remove_suffix(1);
  return !fs.directory_exists(dir);
}

bool file_missing(FileSystem& fs, std::string_view name) {
  // An empty name means no file is named, so it is not missing.
  return !name.empty() && !fs.file_exists(name);
}

class Findings {
 public:
  void add(std::string_view where, std::string_view what, std::string_view name = {}) {
    std::string line = std::string(where) + ": " + std::string(what);
    if (!name.empty()) line += " '" + std::string(name) + "'";
    lines_.push_back(line);
  }
  // Callable only on an rvalue; it moves the lines out once the checks are done.
  std::vector<std::string> lines() && { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

void check_record(FileSystem& fs, const ConfigRecord& c, Findings& findings) {
  const std::string_view data_work_dir = field_text(c.data_work_dir);
  // An empty data_work_dir yields only this line, since directory_missing passes empty text.
  if (data_work_dir.empty()) findings.add("data_work_dir", "must not be empty");
  if (directory_missing(fs, data_work_dir)) {
    findings.add("data_work_dir", "no such directory", data_work_dir);
  }
  if (directory_missing(fs, field_text(c.archive_work_dir))) {
    findings.add("archive_work_dir", "no such directory", field_text(c.archive_work_dir));
  }
  if (c.disk_buffer_size < kMinDiskBuffer || c.disk_buffer_size > kMaxDiskBuffer) {
    findings.add("disk_buffer_size", "should be 8192 to 16384");
  }
  for (std::string_view name : kListFields) {
    // Each name in kListFields must name a record field, because the lookup result is dereferenced
    // without a check.
    const std::string_view file = field_text(field_chars(c, *find_config_field(name)));
    if (file_missing(fs, file)) findings.add(name, "no such file", file);
  }
}

void check_directory(FileSystem& fs, const UploadDirRecord& r, Findings& findings,
                     const std::string& where) {
  const std::string_view source_dir = field_text(r.source_dir);
  const std::string_view source_list = field_text(r.source_list);
  if (directory_missing(fs, source_dir)) findings.add(where, "no source subdirectory", source_dir);
  // Unlike the other list files, the source list is checked even when empty, so an empty one is
  // reported with no name.
  if (!fs.file_exists(source_list)) findings.add(where, "no source list file", source_list);
  const struct {
    std::string_view dir, list, what;
  } targets[] = {{field_text(r.dest_dir), field_text(r.dest_list), "destination"},
                 {field_text(r.fail_dir), field_text(r.fail_list), "failure"}};
  for (const auto& t : targets) {
    const std::string what(t.what);
    if (directory_missing(fs, t.dir)) findings.add(where, "no " + what + " subdirectory", t.dir);
    if (file_missing(fs, t.list)) findings.add(where, "no " + what + " list file", t.list);
    if (t.dir == source_dir) findings.add(where, "the source subdirectory is the " + what + " one");
    // An empty source list skips this, so two empty list names are not reported as an overlap.
    if (!source_list.empty() && t.list == source_list) {
      findings.add(where, "the source list file is the " + what + " one");
    }
  }
  if (r.total_dup_limit > kMaxPercent) findings.add(where, "total duplication limit above 100%");
  if (r.exe_dup_limit > kMaxPercent) findings.add(where, "executable duplication limit above 100%");
}

}  // namespace

std::vector<std::string> check_configuration(FileSystem& fs, const ConfigRecord& config,
                                             std::span<const UploadDirRecord> directories) {
  Findings findings;
  check_record(fs, config, findings);
  for (size_t i = 0; i < directories.size(); ++i) {
    // Directories are numbered from 1 in the lines, in their order in the span.
    check_directory(fs, directories[i], findings, "directory " + std::to_string(i + 1));
  }
  return std::move(findings).lines();
}

}  // namespace qat

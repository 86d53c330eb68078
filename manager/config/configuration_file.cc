/*
 * Reads the configuration record from disk, completes what a load derives from it, tells whether
 * another program changed the file, and rewrites the file as a whole. read_configuration_record
 * must come before complete_loaded_configuration, which makes the raw record safe before anything
 * reads its texts. rewrite_configuration_file holds the old file with all sharing denied while the
 * new one is written beside it and committed. save_configuration_file builds on it, writing the
 * record and copying the directory records that followed it.
 */
#include "manager/config/configuration_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "manager/session/work_files.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_replacement.h"
#include "platform/wait_policy.h"

namespace qat {
namespace {

// How many lock attempts the probe makes and the ticks given to each wait between them.
constexpr int kLockProbeAttempts = 3;
constexpr int kLockProbeWaitTicks = 5;
constexpr size_t kCopyBlockSize = 65536;

// The 4-byte lock probe at the read position: waits while another program
// holds a lock there, at most three attempts; then the load goes on.
void lock_probe(File& file, Clock& clock, StopToken stop) {
  // The position after the read: the end of the record, or the end of a shorter file.
  const int64_t position = file.tell();
  WaitPolicy wait(clock, WaitPolicy::Tries{kLockProbeAttempts}, kLockProbeWaitTicks, stop);
  bool locked = file.lock_region(position, 4);
  // EINVAL: the system has no locking.
  while (!locked && errno != EINVAL && wait.another_try()) locked = file.lock_region(position, 4);
  if (locked) file.unlock_region(position, 4);
}

template <size_t N>
void terminate(char (&field)[N]) {
  // Forcing the last byte to NUL cuts a text that fills its field by one character: a 5-byte field
  // "ABCDE" becomes "ABCD"; a field with an earlier NUL is unchanged.
  field[N - 1] = '\0';
}
template <size_t M, size_t N>
void terminate(char (&fields)[M][N]) {
  // For a table, each row is terminated on its own.
  for (auto& field : fields) terminate(field);
}

// A record read from outside may hold anything: every text ends within its
// field and the table counts stay within their tables.
void make_record_safe(ConfigRecord& c) {
  terminate(c.magic);
  terminate(c.log_file);
  terminate(c.process_data_file);
  terminate(c.data_work_dir);
  terminate(c.archive_work_dir);
  terminate(c.download_txt_file);
  terminate(c.privileged_user_list);
  terminate(c.privileged_file_list);
  terminate(c.special_process_list);
  terminate(c.never_process_list);
  terminate(c.filename_tcan_list);
  terminate(c.description_tcan_list);
  terminate(c.internal_exclusion_list);
  terminate(c.text_editor);
  terminate(c.graphics_editor);
  terminate(c.tester_command);
  terminate(c.gif_tester_command);
  terminate(c.jpeg_tester_command);
  terminate(c.comment_template);
  terminate(c.archiver_ext);
  terminate(c.archiver_pack);
  terminate(c.archiver_comment);
  terminate(c.archiver_unpack);
  terminate(c.archiver_test);
  terminate(c.bbs_ad_database);
  terminate(c.bbs_ad_insert_file);
  terminate(c.dup_database);
  terminate(c.dup_index);
  terminate(c.zdcs_dir);
  terminate(c.archive_info_format);
  terminate(c.image_info_format);
  terminate(c.high_speed_template);
  terminate(c.low_speed_template);
  terminate(c.passed_semaphore);
  terminate(c.failed_semaphore);
  terminate(c.user_msg_template);
  terminate(c.sysop_msg_template);
  terminate(c.insert_command);
  // Clamped so that loops over the archiver and tester tables stay within them.
  if (c.archiver_count > kMaxArchivers) c.archiver_count = kMaxArchivers;
  if (c.tester_count > kMaxTesters) c.tester_count = kMaxTesters;
}

void report_read_failure(ProblemReporter& reporter, const std::string& path, int error) {
  reporter.report(kError, "Can't read '%s' (%s)", path.c_str(), std::strerror(error));
}

}  // namespace

Status read_configuration_record(FileSystem& fs, ProblemReporter& reporter, const std::string& path,
                                 ConfigRecord* config) {
  // Writers are denied while the record is read, so it is not read half-changed.
  std::unique_ptr<File> file = open_with_retry(fs, reporter, path, "rb", Share::deny_write);
  if (!file) return Status(Status::kCannotOpen, path);
  *config = ConfigRecord{};
  if (const ReadResult got = file->read(config, sizeof *config); got.failed()) {
    *config = ConfigRecord{};
    report_read_failure(reporter, path, got.error());
    return Status(Status::kCannotOpen, path);
  }
  lock_probe(*file, fs.clock(), reporter.stop());
  file->close();
  return Status();
}

Status complete_loaded_configuration(FileSystem& fs, ProblemReporter& reporter,
                                     const std::string& path, const ConfigurationPlaces& places,
                                     ConfigRecord* config) {
  make_record_safe(*config);
  // Only the four tag bytes are compared.
  if (std::memcmp(config->magic, kConfigMagic, 4) != 0) {
    reporter.report(kError, "%s", "Configuration file requires update");
    return Status(Status::kBadFormat, path);
  }
  // Only archive_work_dir is expanded at load; data_work_dir is kept as stored.
  expand_directory_reference(fs, places.start_dir, config->archive_work_dir);
  // home_dir, then the upper-cased name split_path gives for the configuration file, then ".PDT";
  // the copy below is cut to leave the field's last byte NUL.
  const std::string data_file = places.home_dir + to_upper(split_path(path).name) + ".PDT";
  std::memset(config->process_data_file, 0, sizeof config->process_data_file);
  data_file.copy(config->process_data_file, sizeof config->process_data_file - 1);
  return Status();
}

void expand_directory_reference(FileSystem& fs, const std::string& start_dir,
                                std::span<char> field) {
  // A cut path would name another directory: one too long gives start_dir.
  std::string text = expand_directory_variable(fs, field_text(field), field.size() - 1);
  if (!text.empty()) {
    // The directory is created without the trailing backslash the expanded text ends in.
    fs.make_directory(std::string_view(text).substr(0, text.size() - 1));
  } else {
    // start_dir is cut to the field's room, so at most size - 1 bytes are copied below and the
    // field stays NUL-terminated.
    text = start_dir.substr(0, field.size() - 1);
  }
  std::memset(field.data(), 0, field.size());
  std::memcpy(field.data(), text.data(), text.size());
}

bool configuration_record_changed(FileSystem& fs, const std::string& path,
                                  const ConfigRecord& known) {
  // Opened with no sharing denied, so the check never disturbs another program's hold.
  const std::unique_ptr<File> file = fs.open(path, "rb", Share::deny_none);
  if (!file) return false;
  ConfigRecord on_disk{};
  // A short file compares with its missing bytes zero; a failed read counts as unchanged.
  return !file->read(&on_disk, sizeof on_disk).failed() &&
         std::memcmp(&on_disk, &known, sizeof on_disk) != 0;
}

std::optional<RewriteProblem> rewrite_configuration_file(
    FileSystem& fs, const std::string& path, bool must_exist,
    const std::function<bool(File* old)>& read,
    const std::function<bool(File* old, File& out)>& write) {
  const std::unique_ptr<File> held = fs.open(path, "r+b", Share::deny_all);
  // A missing file that need not exist goes on with no held file; write then gets nullptr as old.
  if (!held && (must_exist || fs.file_exists(path))) {
    // held false with the open's errno, reported as "Can't open" by report_rewrite_problem.
    return RewriteProblem{.held = false, .error = errno};
  }
  // A read step that stops gives a problem with empty why, as that step reported its own reason.
  if (read && !read(held.get())) return RewriteProblem();
  const std::unique_ptr<FileReplacement> next = fs.replace_file(path, kConfigWorkName);
  File* out = next->file();
  // held stays open until after the commit, so the old file is held for the whole rewrite.
  if (out != nullptr && commit_written(*next, write(held.get(), *out))) return std::nullopt;
  return RewriteProblem{.why = next->problem().text()};
}

void report_rewrite_problem(ProblemReporter& reporter, const std::string& path,
                            const RewriteProblem& problem) {
  // A problem with empty why reports nothing more here.
  if (!problem.held) {
    reporter.report(kError, "Can't open '%s' (%s)", path.c_str(),
                    open_error_text(problem.error).c_str());
  } else if (!problem.why.empty()) {
    reporter.report(kError, "%s", problem.why.c_str());
  }
}

bool save_configuration_file(FileSystem& fs, ProblemReporter& reporter, const std::string& path,
                             const ConfigRecord& config, bool keep_directories) {
  const std::optional<RewriteProblem> problem =
      rewrite_configuration_file(fs, path, keep_directories, {}, [&](File* old, File& out) {
        // The record is always written first, at the start of the new file.
        if (out.write(&config, sizeof config) != sizeof config) return false;
        // With keep_directories false, anything after the old record is dropped.
        if (!keep_directories || old == nullptr) return true;
        // Skips the old record; the copy starts at the first directory record.
        if (!old->seek(sizeof config, SEEK_SET)) return false;
        std::vector<uint8_t> block(kCopyBlockSize);
        for (;;) {
          const ReadResult got = old->read(block.data(), block.size());
          if (got.failed()) {
            report_read_failure(reporter, path, got.error());
            return false;
          }
          if (out.write(block.data(), got.bytes()) != got.bytes()) return false;
          // Blocks are copied until a read reaches the end, so a tail of any length is kept whole.
          if (got.at_end()) return true;
        }
      });
  if (problem) report_rewrite_problem(reporter, path, *problem);
  return !problem;
}

}  // namespace qat

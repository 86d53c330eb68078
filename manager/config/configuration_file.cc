#include "manager/config/configuration_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "manager/session/work_files.h"
#include "platform/clock.h"
#include "platform/file_replacement.h"

namespace qat {
namespace {

constexpr int kLockProbeAttempts = 3;
constexpr int kLockProbeWaitTicks = 5;
constexpr size_t kCopyBlockSize = 65536;

// The 4-byte lock probe at the read position: waits while another program
// holds a lock there, at most three attempts; then the load goes on.
void lock_probe(File& file, Clock& clock) {
  const int64_t position = file.tell();
  for (int attempt = 1; attempt <= kLockProbeAttempts; ++attempt) {
    if (file.lock_region(position, 4)) {
      file.unlock_region(position, 4);
      return;
    }
    if (errno == EINVAL) return;  // the system has no locking
    if (attempt < kLockProbeAttempts) pause_ticks(clock, kLockProbeWaitTicks);
  }
}

void report_read_failure(ProblemReporter& reporter, const std::string& path, File& file) {
  reporter.report(kError, "Can't read '%s' (%s)", path.c_str(), std::strerror(file.error_number()));
}

}  // namespace

Status read_configuration_record(FileSystem& fs, ProblemReporter& reporter, const std::string& path,
                                 ConfigRecord* config) {
  std::unique_ptr<File> file = open_with_retry(fs, reporter, path, "rb", Share::deny_write);
  if (!file) return Status(Status::kCannotOpen, path);
  *config = ConfigRecord{};
  file->read(config, sizeof *config);
  if (file->error()) {
    *config = ConfigRecord{};
    report_read_failure(reporter, path, *file);
    return Status(Status::kCannotOpen, path);
  }
  lock_probe(*file, fs.clock());
  file->close();
  return Status();
}

bool configuration_record_changed(FileSystem& fs, const std::string& path,
                                  const ConfigRecord& known) {
  const std::unique_ptr<File> file = fs.open(path, "rb", Share::deny_none);
  if (!file) return false;
  ConfigRecord on_disk{};
  file->read(&on_disk, sizeof on_disk);
  return !file->error() && std::memcmp(&on_disk, &known, sizeof on_disk) != 0;
}

std::unique_ptr<File> hold_configuration(FileSystem& fs, const std::string& path) {
  return fs.open(path, "r+b", Share::deny_all);
}

bool replace_configuration(FileSystem& fs, const std::string& path,
                           const std::function<bool(File& out)>& write, std::string* why) {
  const std::unique_ptr<FileReplacement> next = fs.replace_file(path, kConfigWorkName);
  File* out = next->file();
  if (out != nullptr && commit_written(*next, write(*out))) return true;
  *why = next->problem().text();
  return false;
}

bool rewrite_configuration_file(FileSystem& fs, ProblemReporter& reporter, const std::string& path,
                                bool must_exist,
                                const std::function<bool(File* old, File& out)>& write) {
  const std::unique_ptr<File> held = hold_configuration(fs, path);
  if (!held && (must_exist || fs.file_exists(path))) {
    reporter.report(kError, "Can't open '%s' (%s)", path.c_str(), open_error_text(errno).c_str());
    return false;
  }
  std::string why;
  if (replace_configuration(
          fs, path, [&](File& out) { return write(held.get(), out); }, &why)) {
    return true;
  }
  if (!why.empty()) reporter.report(kError, "%s", why.c_str());
  return false;
}

bool save_configuration_file(FileSystem& fs, ProblemReporter& reporter, const std::string& path,
                             const ConfigRecord& config, bool keep_directories) {
  return rewrite_configuration_file(
      fs, reporter, path, keep_directories, [&](File* old, File& out) {
        if (out.write(&config, sizeof config) != sizeof config) return false;
        if (!keep_directories || old == nullptr) return true;
        if (!old->seek(sizeof config, SEEK_SET)) return false;
        std::vector<uint8_t> block(kCopyBlockSize);
        while (const size_t got = old->read(block.data(), block.size())) {
          if (out.write(block.data(), got) != got) return false;
        }
        if (!old->error()) return true;
        report_read_failure(reporter, path, *old);
        return false;
      });
}

}  // namespace qat

/*
 * Holds and releases a site through its session log, and expands directory fields that name an
 * environment variable. hold_site tries the open once and, only while the failure is a sharing
 * violation, waits under a WaitPolicy that retries the open each second until its bound or a stop.
 * release_site deletes the log before closing it. directory_variable extracts the name that
 * expand_directory_variable looks up.
 */
#include "manager/session/work_files.h"

#include <cerrno>
#include <cmath>
#include <optional>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_utilities.h"
#include "platform/process.h"
#include "platform/wait_policy.h"

namespace qat {

std::optional<std::string_view> directory_variable(std::string_view field) {
  // Only the backslash of "%TEMP%\" goes, so both forms are checked the same way below.
  if (field.ends_with("%\\")) field.remove_suffix(1);
  // A lone "%" has the same first and last character, so the size test rejects it.
  if (field.size() < 2 || field.front() != '%' || field.back() != '%') return std::nullopt;
  return field.substr(1, field.size() - 2);
}

std::string expand_directory_variable(FileSystem& fs, std::string_view field, size_t longest) {
  const std::optional<std::string_view> name = directory_variable(field);
  if (!name) return std::string(field);
  const std::optional<std::string> value = get_env(*name);
  if (!value || value->empty()) return "";
  std::string text =
      value->front() == '/' ? fs.full_dos_path(*value).value_or("") : to_upper(*value);
  if (text.empty()) return "";
  add_trailing_backslash(text);
  // Longer than `longest`, the directory is dropped as a whole rather than cut.
  return text.size() > longest ? "" : text;
}

std::unique_ptr<File> hold_site(FileSystem& fs, const std::string& session_log_path,
                                int wait_seconds, StopToken stop,
                                const std::function<void()>& waiting) {
  const auto hold = [&fs, &session_log_path] {
    return fs.open(session_log_path, "w+t", Share::deny_all);
  };
  std::unique_ptr<File> held = hold();
  // errno is read only after a failed open; any failure other than sharing is returned at once,
  // without waiting.
  if (held || errno != kSharingViolation) return held;
  if (waiting) waiting();
  // The wait ends when the seconds waited, rounded as the runs show them
  // (seconds_of_ticks), reach wait_seconds.
  const int64_t bound =
      wait_seconds > 0 ? static_cast<int64_t>(std::ceil((wait_seconds - 0.5) * kTickRate)) : 0;
  WaitPolicy wait(fs.clock(), WaitPolicy::Ticks{bound}, kTicksPerSecond, stop);
  while (wait.another_try()) {
    held = hold();
    if (held || errno != kSharingViolation) return held;
  }
  // When the wait ends by its bound or a stop, errno is set again so the caller still sees the
  // sharing failure.
  errno = kSharingViolation;
  return nullptr;
}

void release_site(FileSystem& fs, std::unique_ptr<File>& session_log,
                  const std::string& session_log_path) {
  if (!session_log) return;
  fs.delete_file(session_log_path);
  session_log.reset();
}

}  // namespace qat

/*
 * Reads the run's settings and upload budget from environment variables into plain structs, and
 * computes how many bytes an upload may write. Budgets keep their defaults unless a variable gives
 * a number above 0.
 */
#include "manager/session/run_settings.h"

#include <algorithm>
#include <thread>

#include "platform/process.h"

namespace qat {

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// A budget from the environment: a whole number above 0, else the default.
void read_budget(const char* name, int* value) {
  // An empty std::optional compares false with 0, so an unset variable, 0 and negatives all leave
  // *value unchanged.
  if (const std::optional<int> number = env_number(name); number > 0) *value = *number;
}

UploadBudget upload_budget_from_environment() {
  UploadBudget budget;
  read_budget("QAT_UPLOAD_FACTOR", &budget.size_factor);
  read_budget("QAT_UPLOAD_FLOOR_MIB", &budget.floor_mib);
  read_budget("QAT_UPLOAD_CAP_MIB", &budget.cap_mib);
  read_budget("QAT_UPLOAD_MARGIN_MIB", &budget.margin_mib);
  read_budget("QAT_UPLOAD_RUNS", &budget.archiver_runs);
  read_budget("QAT_UPLOAD_MEMBERS", &budget.members);
  read_budget("QAT_UPLOAD_DEPTH", &budget.depth);
  int seconds = static_cast<int>(budget.time.count());
  read_budget("QAT_UPLOAD_SECONDS", &seconds);
  budget.time = std::chrono::seconds(seconds);
  return budget;
}

}  // namespace

int64_t UploadBudget::bytes_for(int64_t upload_size, int64_t free_bytes) const {
  // With the defaults, a 1 MiB upload gives max(200 MiB, 64 MiB) = 200 MiB; with 300 MiB free the
  // margin leaves 44 MiB, and below 256 MiB free the result is 0 or negative.
  const int64_t by_size = std::max(upload_size * size_factor, int64_t{floor_mib} * kMiB);
  return std::min({by_size, int64_t{cap_mib} * kMiB, free_bytes - int64_t{margin_mib} * kMiB});
}

RunSettings run_settings_from_environment() {
  RunSettings settings;
  settings.board_wait_seconds = env_number("QAT_BOARD_WAIT").value_or(settings.board_wait_seconds);
  // A site with huge archives gives a confined archiver more time.
  if (const std::optional<int> seconds = env_number("QAT_ARCHIVER_TIMEOUT"); seconds > 0) {
    settings.archiver_time_limit = std::chrono::seconds(*seconds);
  }
  settings.run_wait_seconds = env_number("QAT_RUN_WAIT").value_or(settings.run_wait_seconds);
  const std::optional<int> threads = env_number("QAT_THREADS");
  settings.threads =
      threads > 0 ? *threads : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // An empty optional differs from 0, so the cache is on when the variable is unset; only a 0
  // turns it off.
  settings.fingerprint_cache = env_number("QAT_CACHE") != 0;
  settings.upload = upload_budget_from_environment();
  return settings;
}

}  // namespace qat

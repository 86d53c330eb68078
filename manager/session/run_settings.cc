#include "manager/session/run_settings.h"

#include <algorithm>
#include <thread>

#include "platform/process.h"

namespace qat {

RunSettings run_settings_from_environment() {
  RunSettings settings;
  settings.board_wait_seconds =
      env_number("QAT_BOARD_WAIT").value_or(settings.board_wait_seconds);
  // A site with huge archives gives a confined archiver more time.
  if (const std::optional<int> seconds = env_number("QAT_ARCHIVER_TIMEOUT"); seconds > 0) {
    settings.archiver_time_limit = std::chrono::seconds(*seconds);
  }
  settings.run_wait_seconds = env_number("QAT_RUN_WAIT").value_or(settings.run_wait_seconds);
  const std::optional<int> threads = env_number("QAT_THREADS");
  settings.threads = threads > 0 ? *threads
                                 : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return settings;
}

}  // namespace qat

// The settings a run takes from its environment: read once where the
// program starts, then passed to what needs them, so that the engines never
// read the environment themselves (tests set the fields).
//
//   const RunSettings settings = run_settings_from_environment();
//   OperationContext op{fs, config, reporter, progress, help, settings};
#ifndef QAT_MANAGER_SESSION_RUN_SETTINGS_H_
#define QAT_MANAGER_SESSION_RUN_SETTINGS_H_

#include <chrono>

#include "platform/confine.h"

namespace qat {

struct RunSettings {
  // QAT_BOARD_WAIT: seconds an operation that rewrites or appends to the
  // duplication database waits for another program (the board) to let go
  // of the file it writes.
  int board_wait_seconds = 60;
  // QAT_ARCHIVER_TIMEOUT: how long an archiver on an upload may run before
  // it is stopped (0 in the environment keeps the default).
  std::chrono::seconds archiver_time_limit = kDefaultConfinedTimeLimit;
  // QAT_RUN_WAIT: seconds a run waits for another run on the same site (0:
  // not at all); an hour by default, long enough for a night's add of new
  // uploads to finish before the compile.
  int run_wait_seconds = 3600;
  // QAT_THREADS: the threads that read the board's files in a walk
  // (fingerprints.h); from the environment, one per core unless it says 1
  // or more.
  int threads = 1;
};

// The settings as the environment gives them: each variable that holds a
// whole number of seconds, the default for one that is unset or anything else.
RunSettings run_settings_from_environment();

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_RUN_SETTINGS_H_

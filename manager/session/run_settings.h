// The settings a run takes from its environment: read once where the
// program starts, then passed to what needs them, so that the engines never
// read the environment themselves (tests set the fields).
//
//   const RunSettings settings = run_settings_from_environment();
//   EngineContext op{fs, config, reporter, progress, help, settings};
#ifndef QAT_MANAGER_SESSION_RUN_SETTINGS_H_
#define QAT_MANAGER_SESSION_RUN_SETTINGS_H_

#include <chrono>
#include <cstdint>

#include "platform/confine.h"

namespace qat {

// What unpacking one upload (a file the walk met, with every archive nested
// in it) may spend, so that no upload exhausts the host: defaults that no
// real upload meets. A budget reached stops the archiver, removes the work
// space and fails the upload.
struct UploadBudget {
  // Bytes written to the work space: at most size_factor times the upload's
  // size (but always floor_mib MiB), at most cap_mib MiB, and never so much
  // that the work space's drive keeps less than margin_mib MiB free.
  // QAT_UPLOAD_FACTOR, QAT_UPLOAD_FLOOR_MIB, QAT_UPLOAD_CAP_MIB,
  // QAT_UPLOAD_MARGIN_MIB.
  int size_factor = 200;
  int floor_mib = 64;
  int cap_mib = 8192;
  int margin_mib = 256;
  // QAT_UPLOAD_RUNS: archiver runs (the upload's and its nested archives').
  int archiver_runs = 256;
  // QAT_UPLOAD_MEMBERS: files and folders unpacked.
  int members = 100000;
  // QAT_UPLOAD_DEPTH: archives nested inside one another.
  int depth = 16;
  // QAT_UPLOAD_SECONDS: time from the first unpack to the last fingerprint.
  std::chrono::seconds time{900};

  // The bytes an upload of this size may write where `free_bytes` are free
  // (0 or less: none).
  int64_t bytes_for(int64_t upload_size, int64_t free_bytes) const;
};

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
  // QAT_CACHE: a look-up and a report take what earlier runs learned of the
  // board's files from the fingerprint cache (fingerprint_cache.h) and add
  // to it; on unless it says 0.
  bool fingerprint_cache = false;
  UploadBudget upload;
};

// The settings as the environment gives them: each variable that holds a
// whole number, the default for one that is unset or anything else (a
// budget of 0 keeps the default too).
RunSettings run_settings_from_environment();

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_RUN_SETTINGS_H_

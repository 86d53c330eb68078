// The power cuts of a job on files: the job runs on a CrashFileSystem
// (crash_file_system.h), once as it is and once with each of its syncs
// failing in turn, and every state a power cut could leave is laid out in
// turn and given to the next start (the program's next run, which recovers
// what it finds, and says whether it began clean). After it, each of the
// job's files is
//
//   - as the next start makes it of the old files, or of the new ones;
//     for an append (record_size > 0) the old bytes and whole records of
//     the new ones, in order; a file that was not there before may be
//     missing still, or begun with no record yet;
//   - the new one, once the job said it succeeded and the cut came after
//     its last operation: nothing it reported as written is lost.
//
// For tests only (it checks with GoogleTest).
#ifndef QAT_PLATFORM_TESTING_CRASH_CHECK_H_
#define QAT_PLATFORM_TESTING_CRASH_CHECK_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/appended_records.h"
#include "platform/testing/crash_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {

struct CrashedJob {
  std::string what;
  std::vector<std::string> files;        // relative to the drives' folder, as write_host takes them
  std::function<void()> set_up;          // lays out the files as they are before the job
  std::function<bool(FileSystem&)> run;  // the job; whether it said it succeeded
  std::function<bool()> next_start;      // the next run on the drives' own file system
  size_t record_size = 0;                // appends: the size of a record; 0 for a replacement
  LeaseResult leases = LeaseResult::kHeld;  // kBusy: a board holds every file past the waits
  // Runs whose syncs fail, unless a writer is not yet held to them (said
  // where it is listed).
  bool failed_syncs = true;
};

struct CrashCount {
  int points = 0;
  size_t states = 0;  // of every run, the one with a failed sync included
  size_t failed = 0;  // states the next start did not settle as it should
};

class CrashCheck {
 public:
  explicit CrashCheck(ScratchDrives& drives) : drives_(drives) {}

  CrashCount run(const CrashedJob& job) {
    SCOPED_TRACE(job.what);
    job.set_up();
    EXPECT_TRUE(job.next_start()) << "the next start fails on the old files";
    const Images old_files = images(job.files);
    job.set_up();
    CrashCount count;
    int syncs = 0;
    {
      CrashFileSystem crash(drives_.fs(), drives_.root());
      set_up_model(job, crash);
      const bool done = job.run(crash);
      EXPECT_TRUE(done) << "the job fails without a power cut";
      syncs = crash.syncs();
      count.points = crash.points();
      EXPECT_TRUE(job.next_start()) << "the next start fails on the new files";
      const Images new_files = images(job.files);
      cut(job, crash, done, old_files, new_files, count);
      for (int failing = 1; job.failed_syncs && failing <= syncs; ++failing) {
        SCOPED_TRACE("sync " + std::to_string(failing) + " failed");
        job.set_up();
        CrashFileSystem failed(drives_.fs(), drives_.root());
        set_up_model(job, failed);
        failed.fail_sync(failing);
        cut(job, failed, job.run(failed), old_files, new_files, count);
      }
    }
    std::printf(
        "power cuts of %s: %d crash points, %d syncs each failed once%s, %zu states, "
        "%zu failed\n",
        job.what.c_str(), count.points, syncs, job.failed_syncs ? "" : " (not checked)",
        count.states, count.failed);
    return count;
  }

 private:
  using Images = std::map<std::string, std::optional<std::string>>;  // nullopt: not there

  static void set_up_model(const CrashedJob& job, CrashFileSystem& crash) {
    crash.answer_leases(job.leases);
  }

  // Lays out every state of a run and checks what the next start makes of
  // it; `done`: the run said it succeeded.
  void cut(const CrashedJob& job, const CrashFileSystem& crash, bool done, const Images& old_files,
           const Images& new_files, CrashCount& count) const {
    for (const CrashState& state : crash.states()) {
      SCOPED_TRACE(state.what);
      ++count.states;
      crash.lay_out(state);
      bool recovered = job.next_start();
      EXPECT_TRUE(recovered) << "the next start fails, or does not begin clean";
      const Images now = images(job.files);
      for (const std::string& file : job.files) {
        const std::optional<std::string>& found = now.at(file);
        if (done && state.after_last) {
          const bool kept = found == new_files.at(file);
          EXPECT_TRUE(kept) << file << ": lost what the job reported written";
          recovered = recovered && kept;
        } else {
          const bool settled = appended_whole(job.record_size, old_files.at(file), new_files.at(file), found, false);
          EXPECT_TRUE(settled) << file << " is neither the old file nor the new one: "
                               << (found ? std::to_string(found->size()) + " bytes" : "missing");
          recovered = recovered && settled;
        }
      }
      if (!recovered) ++count.failed;
    }
  }

  Images images(const std::vector<std::string>& files) const {
    Images found;
    for (const std::string& file : files) {
      const bool there = std::filesystem::exists(drives_.host(file));
      found[file] = there ? std::optional(drives_.read_host(file)) : std::nullopt;
    }
    return found;
  }

  ScratchDrives& drives_;
};

}  // namespace qat

#endif  // QAT_PLATFORM_TESTING_CRASH_CHECK_H_

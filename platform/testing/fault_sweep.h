// The fault sweep of a job on files: its 1st, 2nd, ... file operation fails
// in turn (FaultyFileSystem::sweep), once and then for good (every operation
// from it on), until a run meets none; then each of its reads fails part of
// the way, with every read after it (FaultyFileSystem::sweep_reads). After
// each run the job's files are checked against their images before and
// after a clean run:
//
//   - a replacement leaves each file as it was or as the clean run made it;
//     or, for files that a later run settles (a database and its index,
//     which the next compile puts right), that run succeeds after it and
//     leaves each file as the clean run made it or as it settles the old
//     ones;
//   - an append (record_size > 0) leaves what was there (or no file where
//     there was none) and a prefix of what the clean run appended, in whole
//     records;
//   - a log that each run appends a block of its own to (whole_blocks set:
//     a failing run appends another block than the clean one) leaves what
//     was there and zero or more whole blocks, and the next run appends
//     the clean run's block after them, after the blocks that a run kept
//     in the log's pending file (pending) when the log would not take them;
//   - no other file is left in the job's folders (no work file); after a
//     fault for good or a failed delete, which keep a run from removing its
//     work files, the next run without faults (the one that settles, or the
//     job again) succeeds and leaves none;
//   - a run that met the fault says it failed, in words that name the file;
//     or it succeeds as the clean run did: the fault hit nothing that counts
//     (a message file, say), or an input file that the job skipped with a
//     warning naming it;
//   - the clean run succeeds with the files of the first clean run.
//
// For tests only (it checks with GoogleTest).
#ifndef QAT_PLATFORM_TESTING_FAULT_SWEEP_H_
#define QAT_PLATFORM_TESTING_FAULT_SWEEP_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/appended_records.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {

struct SweptJob {
  struct Outcome {
    bool ok = false;
    std::string said;  // what the run reported
  };
  std::string what;
  std::vector<std::string> files;    // relative to the drives' folder, as write_host takes them
  std::vector<std::string> folders;  // the same, where nothing else may be left
  std::function<void()> set_up;      // lays out the files as they are before the job
  std::function<Outcome(FileSystem&)> run;
  std::vector<std::string> names;   // one of them must be in what a failed run said
  std::vector<std::string> inputs;  // names of the files a job may skip, saying so
  size_t record_size = 0;           // appends: the size of a record; 0 for a replacement
  std::function<bool()> settle;     // the later run that settles the files; whether it succeeded
  // The same after a fault for good, when it takes more than that run (a
  // file removed that the failing disk kept from going); empty: settle.
  std::function<bool()> settle_after_failing_disk;
  // Files that a failed delete may leave in the folders and the next run
  // takes over (a session log, made afresh by the next run that holds the
  // site).
  std::vector<std::string> may_remain;
  // The file beside an appended one where a run keeps what it could not
  // append, for the next run to append first (the disk log's pending
  // blocks); it may remain after any fault.
  std::string pending;
  // For files that each run appends a block to, in place of old-or-new:
  // whether the bytes a run left after the old ones are whole blocks.
  std::function<bool(std::string_view appended)> whole_blocks;
};

class FaultSweep {
 public:
  using FaultLasts = FaultyFileSystem::FaultLasts;

  explicit FaultSweep(ScratchDrives& drives) : drives_(drives), faulty_(drives.fs()) {}

  // Runs the job clean on the drives, then sweeps it with faults once and
  // for good. The number of operations the job takes.
  int64_t run(const SweptJob& job) {
    SCOPED_TRACE(job.what);
    job.set_up();
    before_ = images(job.files);
    names_before_ = names(job.folders);
    if (job.settle) {
      EXPECT_TRUE(job.settle());
      settled_ = images(job.files);
      job.set_up();
    }
    const SweptJob::Outcome clean = job.run(drives_.fs());
    EXPECT_TRUE(clean.ok) << clean.said;
    after_ = images(job.files);
    names_after_ = names(job.folders);
    int64_t operations = 0;
    for (const FaultLasts lasts : {FaultLasts::kOnce, FaultLasts::kForGood}) {
      const bool for_good = lasts == FaultLasts::kForGood;
      int64_t nth = 0;
      operations = faulty_.sweep(
          [&] {
            SCOPED_TRACE((for_good ? "for good from operation " : "operation ") +
                         std::to_string(++nth));
            job.set_up();
            const SweptJob::Outcome outcome = job.run(faulty_);
            check(job, outcome, faulty_.operation_failed(), for_good,
                  for_good || faulty_.delete_failed());
          },
          lasts);
      EXPECT_GT(operations, 0) << "no clean run";
    }
    int64_t nth_read = 0;
    faulty_.sweep_reads([&] {
      SCOPED_TRACE("reads fail from part of the way through read " + std::to_string(nth_read++));
      job.set_up();
      const SweptJob::Outcome outcome = job.run(faulty_);
      check(job, outcome, faulty_.read_failed(), false, false);
    });
    return operations;
  }

 private:
  using Images = std::map<std::string, std::optional<std::string>>;

  Images images(const std::vector<std::string>& files) const {
    Images found;
    for (const std::string& file : files) {
      const bool there = std::filesystem::exists(drives_.host(file));
      found[file] = there ? std::optional(drives_.read_host(file)) : std::nullopt;
    }
    return found;
  }
  std::set<std::string> names(const std::vector<std::string>& folders) const {
    std::set<std::string> found;
    for (const std::string& folder : folders) {
      for (const auto& entry : std::filesystem::directory_iterator(drives_.host(folder))) {
        found.insert(folder + "/" + entry.path().filename().string());
      }
    }
    return found;
  }

  void check_no_file_left(const SweptJob& job, const std::vector<std::string>& may_remain) const {
    for (const std::string& name : names(job.folders)) {
      const bool may = name == job.pending ||
                       std::find(may_remain.begin(), may_remain.end(), name) != may_remain.end();
      EXPECT_TRUE(may || names_before_.count(name) || names_after_.count(name)) << name << " left";
    }
  }

  // A fault that may leave files to the next run (one for good, a failed
  // delete) is followed by that run: it succeeds and leaves none.
  void check(const SweptJob& job, const SweptJob::Outcome& outcome, bool faulted, bool for_good,
             bool may_leave_files) const {
    const Images now = images(job.files);
    if (!faulted) {
      EXPECT_TRUE(outcome.ok) << outcome.said;
      EXPECT_EQ(now, after_);
      return;
    }
    if (may_leave_files) {
      const std::function<bool()>& settle =
          for_good && job.settle_after_failing_disk ? job.settle_after_failing_disk : job.settle;
      check_outcome(job, outcome, now, settle);
      // A failed run was settled just now.
      if (settle && outcome.ok) {
        EXPECT_TRUE(settle()) << "the next run fails";
      }
      if (!settle) {
        const SweptJob::Outcome next = job.run(drives_.fs());
        EXPECT_TRUE(next.ok) << "the next run fails: " << next.said;
      }
      check_no_file_left(job, {});
      return;
    }
    check_no_file_left(job, job.may_remain);
    check_outcome(job, outcome, now, job.settle);
  }

  // Old or new files (or settled by the next run), and a failure said.
  void check_outcome(const SweptJob& job, const SweptJob::Outcome& outcome, const Images& now,
                     const std::function<bool()>& settle) const {
    if (job.whole_blocks) {
      check_blocks(job, outcome, now);
      return;
    }
    // An input skipped with a warning naming it leaves other files than the
    // clean run; an append still leaves the old records and whole new ones.
    const bool skipped = said_any(outcome.said, job.inputs);
    if (outcome.ok) {
      EXPECT_TRUE(now == after_ || skipped)
          << "a run that met the fault says it succeeded, with other files: " << outcome.said;
      return;
    }
    EXPECT_TRUE(skipped || said_any(outcome.said, job.names))
        << "no file named in: " << outcome.said;
    if (settle) {
      EXPECT_TRUE(settle()) << "the next run does not settle the files";
      const Images settled = images(job.files);
      for (const std::string& file : job.files) {
        EXPECT_TRUE(settled.at(file) == after_.at(file) || settled.at(file) == settled_.at(file))
            << file << " is settled neither as the new file nor as the old one";
      }
      return;
    }
    for (const std::string& file : job.files) {
      EXPECT_TRUE(appended_whole(job.record_size, before_.at(file), after_.at(file), now.at(file),
                                 skipped))
          << file << " is neither the old file nor the new one: "
          << (now.at(file) ? now.at(file)->size() : 0) << " bytes";
    }
  }

  // The old bytes and whole blocks, a failure said; then the next run
  // appends the clean run's block after them.
  void check_blocks(const SweptJob& job, const SweptJob::Outcome& outcome,
                    const Images& now) const {
    if (!outcome.ok) {
      EXPECT_TRUE(said_any(outcome.said, job.names)) << "no file named in: " << outcome.said;
    }
    for (const std::string& file : job.files) {
      const std::string before = before_.at(file).value_or("");
      const std::string found = now.at(file).value_or("");
      EXPECT_TRUE(found.starts_with(before)) << file << " lost its old bytes";
      EXPECT_TRUE(job.whole_blocks(std::string_view(found).substr(before.size())))
          << file << " holds part of a block: " << found.substr(before.size());
    }
    const std::string kept = job.pending.empty() ? "" : drives_.read_host(job.pending);
    EXPECT_TRUE(job.whole_blocks(kept)) << job.pending << " holds part of a block: " << kept;
    const SweptJob::Outcome next = job.run(drives_.fs());
    EXPECT_TRUE(next.ok) << "the next run fails: " << next.said;
    const Images later = images(job.files);
    for (const std::string& file : job.files) {
      const std::string clean_block =
          after_.at(file).value_or("").substr(before_.at(file).value_or("").size());
      EXPECT_EQ(later.at(file).value_or(""), now.at(file).value_or("") + kept + clean_block)
          << file << ": the next run does not append its block after what was left";
    }
  }

  static bool said_any(const std::string& said, const std::vector<std::string>& words) {
    for (const std::string& word : words) {
      if (said.find(word) != std::string::npos) return true;
    }
    return false;
  }

  ScratchDrives& drives_;
  FaultyFileSystem faulty_;
  Images before_;
  Images after_;
  Images settled_;  // what the later run makes of the old files
  std::set<std::string> names_before_;
  std::set<std::string> names_after_;
};

}  // namespace qat

#endif  // QAT_PLATFORM_TESTING_FAULT_SWEEP_H_

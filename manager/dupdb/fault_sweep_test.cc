// Every file operation of the jobs that rewrite the duplication database or
// append to it fails in turn (platform/testing/fault_sweep.h): after each,
// the database and the files beside it are the old ones or the new ones
// (for an append: the old records and whole new ones), no work file is
// left, and the job said that it failed, naming the file.
#include "platform/testing/fault_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "manager/dupdb/add_files.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/dup_test_fixture.h"
#include "platform/testing/crash_check.h"

namespace qat {
namespace {

class FaultSweepTest : public DupTest {
 protected:
  // The problems the session log got from a run.
  // An error reported counts as a failure: a repair succeeds whatever the
  // compile that follows it returns, which reports its own problems.
  SweptJob::Outcome outcome(const std::function<Status()>& run) {
    const size_t before = problems().size();
    const Status result = run();
    std::string said;
    const std::vector<std::string> all = problems();
    for (size_t i = before; i < all.size(); ++i) said += all[i] + "\n";
    return {result.ok() && said.find("ERROR") == std::string::npos, said};
  }
  // A compiled database, then records added since (compiled once, then
  // written again as it was).
  void lay_out_database() {
    if (laid_out_.db.empty()) {
      write_database(records(0x10, 30, month_date(1999, 1)));
      compile_ok();
      laid_out_ = {database() + record_bytes(records(0x20, 5, month_date(2001, 5))), index()};
    }
    write_host(kDatabase, laid_out_.db);
    write_host(kIndex, laid_out_.index);
  }
  static std::vector<DupRecord> records(uint32_t first, int count, uint16_t date) {
    std::vector<DupRecord> made;
    for (int i = 0; i < count; ++i) {
      made.push_back({first + 0x01010101u * static_cast<uint32_t>(i), 100 + i, date});
    }
    return made;
  }
  // A whole-file replacement of the database, with the backups it makes
  // and the inputs it may go on without, saying so.
  void sweep_replacement(const char* what, const std::function<Status(FileSystem&)>& run,
                         const std::vector<std::string>& backups,
                         const std::vector<std::string>& may_skip = {}) {
    std::vector<std::string> files = {kDatabase, kIndex};
    files.insert(files.end(), backups.begin(), backups.end());
    SweptJob swept{what,
                   files,
                   {"c/QAT"},
                   [&] {
                     for (const std::string& backup : backups)
                       std::filesystem::remove(host(backup));
                     lay_out_database();
                     write_host("c/PRE.DB", database_bytes(records(0x30, 7, 0)));
                   },
                   [&](FileSystem& fs) { return outcome([&] { return run(fs); }); },
                   names_,
                   may_skip};
    swept.settle = [&] { return compile().ok(); };
    // A disk that fails for good may keep the compile from deleting the old
    // index when the new one cannot take its place: the next compile finds
    // it does not fit the new database until it goes.
    swept.settle_after_failing_disk = [&] {
      if (compile().ok()) return true;
      std::filesystem::remove(host(kIndex));
      return compile().ok();
    };
    FaultSweep(*this).run(swept);
  }
  const std::vector<std::string> names_ = {"database", "DATABASE", "C:\\QAT\\"};
  TestDatabase laid_out_;
};

// The whole-file replacements: compile, purge, merge and repair, one test
// each (each sweeps a few hundred runs). The database and its index may be
// left between the old pair and the new one (a new database, no index): the
// next compile settles them, and removes the work files that a failed
// delete left. The backups are the old ones or the new ones; a merge goes on
// without its backup, saying so.
TEST_F(FaultSweepTest, CompileLeavesTheOldFilesOrTheNewOnes) {
  sweep_replacement("compile", [&](FileSystem& fs) { return compile({}, &fs); }, {});
}

TEST_F(FaultSweepTest, PurgeLeavesTheOldFilesOrTheNewOnes) {
  sweep_replacement("purge", [&](FileSystem& fs) { return compile(CompileJob::purge(6), &fs); },
                    {"c/QAT/QATPURGE.BAK"});
}

TEST_F(FaultSweepTest, MergeLeavesTheOldFilesOrTheNewOnes) {
  sweep_replacement("merge",
                    [&](FileSystem& fs) { return compile(CompileJob::merge("C:\\PRE.DB"), &fs); },
                    {"c/QAT/QATMERGE.BAK"}, {"QATMERGE.BAK"});
}

TEST_F(FaultSweepTest, RepairLeavesTheOldFilesOrTheNewOnes) {
  sweep_replacement("repair", [&](FileSystem& fs) { return repair(&fs); },
                    {"c/QAT/QATREP.DB", "c/QAT/QATREP.IDX"});
}

// The appends: files added, a foreign database imported.
TEST_F(FaultSweepTest, AppendsLeaveTheOldRecordsAndWholeNewOnes) {
  make_host_dir("c/FILES");
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
    write_host(std::string("c/FILES/") + name, name);
  write_host("c/FWKCS.TXT", "00000001000000A1\r\n00000002000000A2\r\n00000003000000A3\r\n");
  struct Job {
    const char* what;
    std::function<Status(FileSystem&)> run;
    std::vector<std::string> inputs;  // files it may skip, saying so
  };
  const Job jobs[] = {
      {"add",
       [&](FileSystem& fs) {
         SessionEngineContext op(session_);
         return add_to_database(with(op, &fs), ArchiverCommands{}, "C:\\FILES\\", WalkOptions());
       },
       {"\\A.TXT'", "\\B.TXT'", "\\C.TXT'"}},
      {"import", [&](FileSystem& fs) { return import("C:\\FWKCS.TXT", &fs); }, {}},
  };
  FaultSweep sweep(*this);
  for (const Job& job : jobs) {
    SweptJob swept{job.what,
                   {kDatabase, kIndex},
                   {"c/QAT"},
                   [&] { lay_out_database(); },
                   [&](FileSystem& fs) { return outcome([&] { return job.run(fs); }); },
                   names_,
                   job.inputs};
    swept.record_size = sizeof(DupRecord);
    sweep.run(swept);
  }
}

// The records a compile kept in QATTAIL.DB, carried into the database
// before the next compile reads it: the old records and whole kept ones;
// the keep file stays until they are in. (Where only its delete failed, the
// next run carries them again, and that compile's sort drops the copies.)
TEST_F(FaultSweepTest, CarryingTheKeptTailLeavesTheOldRecordsAndWholeKeptOnes) {
  SweptJob swept{"carried tail",
                 {kDatabase, "c/QAT/QATTAIL.DB"},
                 {"c/QAT"},
                 [&] {
                   lay_out_database();
                   write_host("c/QAT/QATTAIL.DB", database_bytes(records(0x40, 3, 0)));
                 },
                 [&](FileSystem& fs) {
                   return outcome([&] {
                     SessionEngineContext op(session_);
                     const bool carried = carry_kept_tail(with(op, &fs), "C:\\QAT\\DATABASE.DB");
                     return carried ? Status() : Status(Status::kCannotWrite, "QATTAIL.DB");
                   });
                 },
                 {"QATTAIL.DB", "DATABASE.DB"}};
  swept.record_size = sizeof(DupRecord);
  FaultSweep(*this).run(swept);
}

// A power cut at any point of a compile, a purge, a merge, a repair, an add
// or an import (crash_check.h): the next compile settles the database and
// its index as the old pair or the new one; an append leaves the old records and whole
// new ones, and every record of one that said it succeeded.
TEST_F(FaultSweepTest, EveryPowerCutIsSettledAsTheOldFilesOrTheNewOnes) {
  make_host_dir("c/FILES");
  for (const char* name : {"A.TXT", "B.TXT"}) write_host(std::string("c/FILES/") + name, name);
  const auto next_compile = [&] { return compile().ok(); };
  CrashCheck crash(*this);
  const std::pair<const char*, std::function<Status(FileSystem&)>> replacements[] = {
      {"compile", [&](FileSystem& fs) { return compile({}, &fs); }},
      {"purge", [&](FileSystem& fs) { return compile(CompileJob::purge(6), &fs); }},
      {"merge", [&](FileSystem& fs) { return compile(CompileJob::merge("C:\\PRE.DB"), &fs); }},
      {"repair", [&](FileSystem& fs) { return repair(&fs); }},
  };
  for (const auto& replacement : replacements) {
    const auto& run = replacement.second;
    crash.run({replacement.first,
               {kDatabase, kIndex},
               [&] {
                 lay_out_database();
                 write_host("c/PRE.DB", database_bytes(records(0x30, 7, 0)));
               },
               [&](FileSystem& fs) { return run(fs).ok(); },
               next_compile});
  }
  CrashedJob add{"add",
                 {kDatabase},
                 [&] { lay_out_database(); },
                 [&](FileSystem& fs) {
                   SessionEngineContext op(session_);
                   return add_to_database(with(op, &fs), ArchiverCommands{}, "C:\\FILES\\",
                                          WalkOptions())
                       .ok();
                 },
                 [] { return true; }};
  add.record_size = sizeof(DupRecord);
  crash.run(add);
  write_host("c/FWKCS.TXT", "00000001000000A1\r\n00000002000000A2\r\n");
  CrashedJob imported = add;
  imported.what = "import";
  imported.run = [&](FileSystem& fs) { return import("C:\\FWKCS.TXT", &fs).ok(); };
  crash.run(imported);
}

}  // namespace
}  // namespace qat

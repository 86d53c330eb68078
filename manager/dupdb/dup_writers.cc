#include "manager/dupdb/dup_writers.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "manager/dupdb/add_files.h"
#include "manager/dupdb/block_sums.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/dup_report.h"
#include "manager/dupdb/dup_test_fixture.h"
#include "manager/dupdb/fingerprint_cache.h"

namespace qat {
namespace {

enum class DupJob {
  kCompile,
  kPurge,
  kMerge,
  kRepair,
  kAdd,
  kImport,
  kCarriedTail,
  kCarriedOld,
  kBlockSums,
  kFingerprintCache,
  kFirstFingerprintCache,
  kRemovalScript,
  kFirstRemovalScript
};

constexpr char kBlockSums[] = "c/QAT/QATDB.SUM";
// The block sums a compile writes beside the pair it put in place, and
// those of the pair before it.
const BlockSums kNewSums{{100, 1, 2}, {7, 8, 9}};
const BlockSums kOldSums{{60, 3, 4}, {5}};
constexpr char kFingerprints[] = "c/QAT/QATDB.FPC";
// The removal script of a report of files that are each in one place: it
// names no file's stamp, which a power cut's laid-out folder would change.
constexpr char kScript[] = "c/QAT/RM.SH";

// A compiled database with records added since, and the files the jobs
// read: a database to merge, files to add, a list to import.
class DupBench : public FixtureBench<DupTest> {
 public:
  DupBench(std::string what, DupJob job) : what_(std::move(what)), job_(job) {
    write_database(records(0x10, 30, month_date(1999, 1)));
    compile_ok();
    laid_out_ = {database() + record_bytes(records(0x20, 5, month_date(2001, 5))), index()};
    // Three records an append: a last write torn in half ends in part of a
    // record, which the next run that appends drops.
    make_host_dir("c/FILES");
    make_host_dir("c/EMPTY");
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
      write_host(std::string("c/FILES/") + name, name);
    }
    write_host("c/FWKCS.TXT", "00000001000000A1\r\n00000002000000A2\r\n00000003000000A3\r\n");
    write_host("c/EMPTY.TXT", "");
  }

  SweptJob swept() override {
    SweptJob swept{what_,
                   {kDatabase, kIndex},
                   {"c/QAT"},
                   [this] { lay_out(); },
                   [this](FileSystem& fs) { return outcome([&] { return run(fs); }); },
                   {"database", "DATABASE", "C:\\QAT\\"}};
    switch (job_) {
      case DupJob::kAdd:
        swept.inputs = {"\\A.TXT'", "\\B.TXT'", "\\C.TXT'"};
        swept.record_size = sizeof(DupRecord);
        break;
      case DupJob::kImport:
        swept.record_size = sizeof(DupRecord);
        break;
      case DupJob::kBlockSums:
        swept.files = {kBlockSums};
        swept.names = {"QATDB.SUM"};
        break;
      case DupJob::kFingerprintCache:
      case DupJob::kFirstFingerprintCache:
        swept.files = {kFingerprints};
        swept.names = {"QATDB.FPC"};
        break;
      case DupJob::kRemovalScript:
      case DupJob::kFirstRemovalScript:
        swept.files = {kScript};
        swept.names = {"RM.SH"};
        swept.inputs = {"\\A.TXT'", "\\B.TXT'", "\\C.TXT'"};
        break;
      case DupJob::kCarriedTail:
        swept.files = {kDatabase, "c/QAT/QATTAIL.DB"};
        swept.names = {"QATTAIL.DB", "DATABASE.DB"};
        swept.record_size = sizeof(DupRecord);
        // A carry that failed after its mark leaves the mark with the file,
        // for the next carry.
        swept.may_remain = {"c/QAT/QATTAIL.SIZ"};
        break;
      case DupJob::kCarriedOld:
        swept.files = {kDatabase, "c/QAT/QATOLD.DB"};
        swept.names = {"QATOLD.DB", "DATABASE.DB"};
        swept.record_size = sizeof(DupRecord);
        break;
      default:
        // The database and its index may be left between the old pair and
        // the new one (a new database, no index): the next compile settles
        // them, and removes the work files that a failed delete left. A
        // merge goes on without its backup, saying so.
        swept.files.insert(swept.files.end(), backups().begin(), backups().end());
        if (job_ == DupJob::kMerge) swept.inputs = {"QATMERGE.BAK"};
        swept.settle = [this] { return compile().ok(); };
        // A disk that fails for good may keep the compile from deleting the
        // old index when the new one cannot take its place: the next compile
        // finds it does not fit the new database until it goes.
        swept.settle_after_failing_disk = [this] {
          if (compile().ok()) return true;
          std::filesystem::remove(host(kIndex));
          return compile().ok();
        };
    }
    return swept;
  }

  // The next compile settles a replacement's pair as the old one or the
  // new one; the next add or import, of nothing, an append's end.
  std::optional<CrashedJob> crashed(const SweptJob& swept) override {
    CrashedJob job = *WriterBench::crashed(swept);
    if (swept.settle) {
      job.files = {kDatabase, kIndex};
      job.next_start = [this] { return compile().ok(); };
    } else if (job_ == DupJob::kAdd) {
      job.next_start = [this] {
        SessionEngineContext op(session_);
        return add_to_database(with(op, nullptr), ArchiverCommands{}, "C:\\EMPTY\\", WalkOptions())
            .ok();
      };
    } else if (job_ == DupJob::kImport) {
      job.next_start = [this] { return import("C:\\EMPTY.TXT").ok(); };
    } else if (job_ == DupJob::kCarriedTail || job_ == DupJob::kCarriedOld) {
      // A carry cut short is done by the next one, each record once.
      job.next_start = [this] { return carry(fs()); };
    }
    return job;
  }

 private:
  static std::vector<DupRecord> records(uint32_t first, int count, uint16_t date) {
    std::vector<DupRecord> made;
    for (int i = 0; i < count; ++i) {
      made.push_back({first + 0x01010101u * static_cast<uint32_t>(i), 100 + i, date});
    }
    return made;
  }

  const std::vector<std::string>& backups() const {
    static const std::vector<std::string> none, purge = {"c/QAT/QATPURGE.BAK"},
                                                merge = {"c/QAT/QATMERGE.BAK"},
                                                repair = {"c/QAT/QATREP.DB", "c/QAT/QATREP.IDX"};
    if (job_ == DupJob::kPurge) return purge;
    if (job_ == DupJob::kMerge) return merge;
    if (job_ == DupJob::kRepair) return repair;
    return none;
  }

  void lay_out() {
    for (const std::string& backup : backups()) std::filesystem::remove(host(backup));
    write_host(kDatabase, laid_out_.db);
    write_host(kIndex, laid_out_.index);
    write_host("c/PRE.DB", database_bytes(records(0x30, 7, 0)));
    for (const char* mark : {"c/QAT/QATTAIL.SIZ", "c/QAT/QATOLD.SIZ"}) {
      std::filesystem::remove(host(mark));
    }
    if (job_ == DupJob::kCarriedTail) {
      write_host("c/QAT/QATTAIL.DB", database_bytes(records(0x40, 2, 0)));
    }
    if (job_ == DupJob::kCarriedOld) {
      // The old database, past the size its replacement read: what the
      // board wrote to it after the rename.
      write_host("c/QAT/QATOLD.DB", laid_out_.db + record_bytes(records(0x50, 2, 0)));
      write_host("c/QAT/QATOLD.SIZ", std::to_string(laid_out_.db.size()) + "\r\n");
    }
    if (job_ == DupJob::kBlockSums) {
      const std::vector<uint8_t> old = block_sums_bytes(kOldSums);
      write_host(kBlockSums, std::string(old.begin(), old.end()));
    }
    std::filesystem::remove(host(kFingerprints));
    if (job_ == DupJob::kFingerprintCache) {
      const std::vector<uint8_t> old = fingerprint_cache_bytes(cache_of(1));
      write_host(kFingerprints, std::string(old.begin(), old.end()));
    }
    std::filesystem::remove(host(kScript));
    if (job_ == DupJob::kRemovalScript) write_host(kScript, "#!/bin/sh\necho an older plan\n");
  }

  // Whether the job succeeded.
  bool run(FileSystem& fs) {
    SessionEngineContext op(session_);
    switch (job_) {
      case DupJob::kCompile:
        return compile({}, &fs).ok();
      case DupJob::kPurge:
        return compile(CompileJob::purge(6), &fs).ok();
      case DupJob::kMerge:
        return compile(CompileJob::merge("C:\\PRE.DB"), &fs).ok();
      case DupJob::kRepair:
        return repair(&fs).ok();
      case DupJob::kAdd:
        return add_to_database(with(op, &fs), ArchiverCommands{}, "C:\\FILES\\", WalkOptions())
            .ok();
      case DupJob::kImport:
        return import("C:\\FWKCS.TXT", &fs).ok();
      case DupJob::kBlockSums:
        // Its failure costs look-ups time only: the compile logs it, naming
        // the file, and goes on.
        if (write_block_sums(fs, "C:\\QAT\\QATDB.SUM", "C:\\QAT\\DATABASE.DB", kNewSums)) {
          return true;
        }
        op.context().reporter.report(kWarning, "Can't write C:\\QAT\\QATDB.SUM");
        return false;
      case DupJob::kFingerprintCache:
      case DupJob::kFirstFingerprintCache: {
        // Its failure costs the next look-up its reads only: logged, and
        // the run goes on.
        EngineContext context = with(op, &fs);
        context.settings.fingerprint_cache = true;
        const std::unique_ptr<FingerprintCache> cache = open_fingerprint_cache(context);
        for (const CacheRecord& record : cache_of(2).records) {
          cache->note(record.key, record.print);
        }
        if (save_fingerprint_cache(context, *cache)) return true;
        op.context().reporter.report(kWarning, "Can't write C:\\QAT\\QATDB.FPC");
        return false;
      }
      case DupJob::kCarriedTail:
      case DupJob::kCarriedOld:
        return carry(fs);
      case DupJob::kRemovalScript:
      case DupJob::kFirstRemovalScript: {
        DuplicateOptions options;
        options.script = host(kScript);
        DuplicateSummary summary;
        std::FILE* out = std::tmpfile();
        const bool reported =
            report_duplicates(with(op, &fs), ArchiverCommands{}, "C:\\FILES\\", options, out,
                              &summary)
                .ok();
        std::fclose(out);
        return reported;
      }
    }
    return true;
  }

  // The records of `files` files read long before the run.
  static CacheContents cache_of(int files) {
    CacheContents contents;
    for (int i = 1; i <= files; ++i) {
      contents.records.push_back({{1, static_cast<uint64_t>(i), i, i, i},
                                  {.known = CachedPrint::kCrc, .crc = static_cast<uint32_t>(i)}});
    }
    return contents;
  }

  bool carry(FileSystem& fs) {
    SessionEngineContext op(session_);
    return carry_kept_tail(with(op, &fs), "C:\\QAT\\DATABASE.DB");
  }

  // An error reported counts as a failure: a repair succeeds whatever the
  // compile that follows it returns, which reports its own problems.
  SweptJob::Outcome outcome(const std::function<bool()>& run) {
    const size_t before = problems().size();
    const bool succeeded = run();
    std::string said;
    const std::vector<std::string> all = problems();
    for (size_t i = before; i < all.size(); ++i) said += all[i] + "\n";
    return {succeeded && said.find("ERROR") == std::string::npos, said};
  }

  std::string what_;
  DupJob job_;
  TestDatabase laid_out_;
};

}  // namespace

std::vector<Writer> dup_writers() {
  const std::pair<const char*, DupJob> jobs[] = {
      {"compile", DupJob::kCompile},
      {"purge", DupJob::kPurge},
      {"merge", DupJob::kMerge},
      {"repair", DupJob::kRepair},
      {"add", DupJob::kAdd},
      {"import", DupJob::kImport},
      {"carried tail", DupJob::kCarriedTail},
      {"carried old database", DupJob::kCarriedOld},
      {"block sums", DupJob::kBlockSums},
      {"fingerprint cache", DupJob::kFingerprintCache},
      {"first fingerprint cache", DupJob::kFirstFingerprintCache},
      {"removal script", DupJob::kRemovalScript},
      {"first removal script", DupJob::kFirstRemovalScript},
  };
  std::vector<Writer> writers;
  for (const auto& [what, job] : jobs) {
    const std::string name = what;
    const DupJob kind = job;
    writers.push_back({"duplication database: " + name,
                       [name, kind] { return std::make_unique<DupBench>(name, kind); }});
  }
  return writers;
}

}  // namespace qat

#include "inspect/inspect_writers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/inspect.h"
#include "inspect/test_database.h"
#include "platform/board_share_writers.h"
#include "platform/clock.h"

namespace qat {
namespace {

constexpr char kLog[] = "c/QAT.LOG";

// Whether text is whole verdict blocks and nothing else: each a line
// "INSPECT: " (the figures, or the file that could not be read and why)
// and a line "   Validation passed", "failed" or "not carried out".
bool whole_verdict_blocks(std::string_view text) {
  constexpr std::array<std::string_view, 3> kVerdicts = {
      "   Validation passed\r\n", "   Validation failed\r\n", "   Validation not carried out\r\n"};
  while (!text.empty()) {
    const size_t first_end = text.find("\r\n");
    if (!text.starts_with("INSPECT: ") || first_end == std::string_view::npos) return false;
    text.remove_prefix(first_end + 2);
    bool verdict = false;
    for (const std::string_view line : kVerdicts) {
      if (text.starts_with(line)) {
        text.remove_prefix(line.size());
        verdict = true;
        break;
      }
    }
    if (!verdict) return false;
  }
  return true;
}

// Checks the pair C:\DATABASE.DB and C:\DATABASE.IDX into C:\QAT.LOG; the
// exit code, and what the run printed in said.
int inspect(FileSystem& on, std::string* said) {
  std::array<std::string, 5> args = {"qat-inspect", "-DC:\\DATABASE.DB", "-IC:\\DATABASE.IDX",
                                     "-TN", "-LC:\\QAT.LOG"};
  std::array<char*, 5> argv;
  for (size_t i = 0; i < args.size(); ++i) argv[i] = args[i].data();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int code = run_inspect(on, static_cast<int>(argv.size()), argv.data());
  *said = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  return code;
}

// How the disk log stands for the check.
enum class Log {
  kBoardBegan,  // the board's line in it
  kNotThere,    // no log yet
  kBoardHolds,  // the board's line, and the board holds it past the wait
};

// A check whose verdict (passed, or failed for a damaged pair) goes into
// the disk log. Faults that keep the check from reading the pair leave a
// block that says so, of the same shape; a board that holds the log past
// the wait leaves the block in the pending file beside it.
class VerdictBench : public ScratchDrives, public WriterBench {
 public:
  VerdictBench(Log log, bool damaged)
      : ScratchDrives(&clock_), log_(log), verdict_(damaged ? kInspectFailed : kInspectPassed) {
    setenv("QAT_RUN_WAIT", "0", 1);
    setenv("QAT_BOARD_WAIT", "0", 1);
    TestDatabase files = build_test_database({{0xCBF43926, 9, 0x1E60}}, false);
    if (damaged) files.db.back() ^= 1;
    write_host("c/DATABASE.DB", files.db);
    write_host("c/DATABASE.IDX", files.index);
  }
  ~VerdictBench() override {
    unsetenv("QAT_RUN_WAIT");
    unsetenv("QAT_BOARD_WAIT");
  }

  ScratchDrives& drives() override { return *this; }

  SweptJob swept() override {
    SweptJob job{"inspector verdict",
                 {kLog},
                 {"c"},
                 [this] {
                   std::filesystem::remove(host(kLog));
                   std::filesystem::remove(host("c/QAT.PND"));
                   std::filesystem::remove(host("c/QAT.PNM"));
                   if (log_ != Log::kNotThere) write_host(kLog, "board 1\r\n");
                 },
                 [verdict = verdict_](FileSystem& on) {
                   std::string said;
                   const int code = inspect(on, &said);
                   return SweptJob::Outcome{code == verdict, said};
                 },
                 {"QAT.LOG", "QAT.PND", "DATABASE.DB", "DATABASE.IDX"}};
    job.pending = "c/QAT.PND";
    job.may_remain = {"c/QAT.PNM"};
    job.whole_blocks = whole_verdict_blocks;
    return job;
  }
  // A power cut leaves the old log and, at most, part of the block: the
  // log is appended in place, where the board writes too.
  std::optional<CrashedJob> crashed(const SweptJob& swept) override {
    CrashedJob job = *WriterBench::crashed(swept);
    job.record_size = 1;
    if (log_ == Log::kBoardHolds) {
      // The verdict kept beside the log is the run's word that it is on
      // the disk (exit code 3).
      job.leases = LeaseResult::kBusy;
      job.files.push_back("c/QAT.PND");
      job.run = [](FileSystem& on) {
        std::string said;
        return inspect(on, &said) == kInspectLogPending;
      };
    }
    job.next_start = [this] { return next_log_block_begins_a_line(*this, kLog); };
    return job;
  }

 private:
  FakeClock clock_;
  Log log_;
  int verdict_;  // the exit code of a run without faults
};

Writer verdict_writer(std::string what, Log log, bool damaged = false) {
  return {std::move(what), [log, damaged] { return std::make_unique<VerdictBench>(log, damaged); }};
}

}  // namespace

std::vector<Writer> inspect_writers() {
  return {
      verdict_writer("inspector: verdict in the disk log", Log::kBoardBegan),
      verdict_writer("inspector: failed verdict in the disk log", Log::kBoardBegan, true),
      verdict_writer("inspector: first verdict of the disk log", Log::kNotThere),
      verdict_writer("inspector: verdict kept while the board holds the disk log",
                     Log::kBoardHolds),
  };
}

}  // namespace qat

#include "manager/app/session_log_writers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "manager/app/session_driver.h"
#include "manager/session/session_test_fixture.h"
#include "platform/board_share_writers.h"
#include "ui/headless_driver.h"

namespace qat {
namespace {

constexpr char kDiskLog[] = "c/QAT/QAT.LOG";

// Whether text is one block after another, each from a session header line
// to its exit line, and nothing else: no block cut short, none begun twice.
bool whole_blocks(std::string_view text) {
  const std::string header = std::string("QATSM ") + kVersion + kVersionSuffix + " Session: ";
  constexpr std::string_view kExit = "   QATSM exited with errorlevel ";
  while (!text.empty()) {
    const size_t exit = text.find(kExit);
    const size_t end = exit == std::string_view::npos ? exit : text.find("\r\n", exit);
    if (!text.starts_with(header) || end == std::string_view::npos) return false;
    const std::string_view block = text.substr(0, end + 2);
    if (block.find(header, 1) != std::string_view::npos) return false;
    text.remove_prefix(block.size());
  }
  return true;
}

// A batch run (a purge of a site without a database) on a site whose disk
// log the board began, or not yet. Each run is a fresh program: its own
// session, the environment of a board's batch file. Where the board holds
// the log past the wait, the block waits in the pending file beside it.
class SessionLogBench : public FixtureBench<SessionTest> {
 public:
  SessionLogBench(bool log_there, bool board_holds)
      : log_there_(log_there), board_holds_(board_holds) {
    setenv("QAT_HOME", "C:\\QAT", 1);
    write_config();
    make_host_dir("c/QAT/WORK");
  }
  ~SessionLogBench() override { unsetenv("QAT_HOME"); }

  SweptJob swept() override {
    SweptJob job{"session log block",
                 {kDiskLog},
                 {"c/QAT", "c/QAT/WORK"},
                 [this] {
                   std::filesystem::remove(host(kDiskLog));
                   std::filesystem::remove(host("c/QAT/QAT.PND"));
                   if (log_there_) write_host(kDiskLog, "board 1\r\n");
                 },
                 [](FileSystem& on) {
                   CommandLine line;
                   line.config_path = "C:\\QAT\\QAT.CFG";
                   line.run_kind = RunKind::kPurge;
                   line.purge_months = 12;
                   line.pause_seconds = 0;
                   Session session;
                   ::testing::internal::CaptureStderr();
                   const int errorlevel =
                       run_qatsm(session, on, line, std::make_unique<ui::HeadlessDriver>());
                   const std::string said = ::testing::internal::GetCapturedStderr();
                   return SweptJob::Outcome{errorlevel == 0, said};
                 },
                 {"QAT.LOG", "QAT.CFG", "QATSM.HLP", "$QATSM.LOG", "QAT.PND"}};
    job.may_remain = {"c/QAT/WORK/$QATSM.LOG"};
    job.pending = "c/QAT/QAT.PND";
    job.whole_blocks = whole_blocks;
    return job;
  }
  // A power cut leaves the old log and, at most, part of the block: the
  // log is appended in place, where the board writes too.
  std::optional<CrashedJob> crashed(const SweptJob& swept) override {
    CrashedJob job = *WriterBench::crashed(swept);
    job.record_size = 1;
    if (board_holds_) {
      job.leases = LeaseResult::kBusy;
      job.files.push_back("c/QAT/QAT.PND");
    }
    job.next_start = [this] { return next_log_block_begins_a_line(*this, kDiskLog); };
    return job;
  }

 private:
  bool log_there_;
  bool board_holds_;
};

Writer session_log_writer(std::string what, bool log_there, bool board_holds) {
  return {std::move(what), [log_there, board_holds] {
            return std::make_unique<SessionLogBench>(log_there, board_holds);
          }};
}

}  // namespace

std::vector<Writer> session_log_writers() {
  return {
      session_log_writer("session log: block in the disk log", true, false),
      session_log_writer("session log: first block of the disk log", false, false),
      session_log_writer("session log: block kept while the board holds the disk log", true, true),
  };
}

}  // namespace qat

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
// log the board began. Each run is a fresh program: its own session, the
// environment of a board's batch file.
class SessionLogBench : public FixtureBench<SessionTest> {
 public:
  SessionLogBench() {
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
                   write_host(kDiskLog, "board 1\r\n");
                   std::filesystem::remove(host("c/QAT/QAT.PND"));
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
    job.whole_blocks = whole_blocks;
    return job;
  }
  // A power cut leaves the old log and, at most, part of the block: the
  // log is appended in place, where the board writes too.
  std::optional<CrashedJob> crashed(const SweptJob& swept) override {
    CrashedJob job = *WriterBench::crashed(swept);
    job.record_size = 1;
    return job;
  }
};

}  // namespace

std::vector<Writer> session_log_writers() {
  return {
      {"session log: block in the disk log", [] { return std::make_unique<SessionLogBench>(); }}};
}

}  // namespace qat

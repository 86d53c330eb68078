#include "platform/board_share_writers.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/board_share.h"
#include "platform/clock.h"

namespace qat {
namespace {

constexpr char kLog[] = "C:\\QAT.LOG";

class QuietListener : public BoardListener {
 public:
  void waiting(const std::string&) override {}
  void cannot_watch(const std::string&, int) override {}
};

// Every fault leaves the old log or the new one whole; a power cut leaves
// the old log and part of the block at most, and once the append said so,
// the whole block and the waiting ones. (The waiting blocks' file may
// outlive a failed delete, or a cut before its delete is on the disk: their
// mark then tells the next run that they are in the log. After a failed
// sync the mark goes, and the next run appends them again, which loses
// nothing.)
class LogBlockBench : public ScratchDrives, public WriterBench {
 public:
  explicit LogBlockBench(bool pending) : ScratchDrives(&clock_), pending_(pending) {}

  ScratchDrives& drives() override { return *this; }

  SweptJob swept() override {
    SweptJob job{pending_ ? "log block after waiting ones" : "log block",
                 {"c/QAT.LOG"},
                 {"c"},
                 [this] {
                   write_host("c/QAT.LOG", "board 1\r\n");
                   std::filesystem::remove(host("c/QAT.PND"));
                   std::filesystem::remove(host("c/QAT.PNM"));
                   if (pending_) write_host("c/QAT.PND", "run 1\r\n");
                 },
                 [this](FileSystem& on) {
                   auto log = on.open(kLog, "a+b", Share::deny_write);
                   BoardShare share = on.share_with_board(kLog, kLogLayout, 10, listener_);
                   const bool done =
                       log && append_log_block(on, share, *log, "run 2\n") == BoardShare::kAppended;
                   return SweptJob::Outcome{done, done ? "" : "QAT.LOG"};
                 },
                 {"QAT.LOG"}};
    // An append of the waiting blocks that failed after their mark leaves
    // the mark with them, for the next run.
    job.may_remain = {"c/QAT.PNM"};
    return job;
  }
  std::optional<CrashedJob> crashed(const SweptJob& swept) override {
    CrashedJob job = *WriterBench::crashed(swept);
    job.record_size = 1;  // lines of text, whole at every byte
    return job;
  }

 private:
  FakeClock clock_;
  QuietListener listener_;
  bool pending_;
};

}  // namespace

std::vector<Writer> board_share_writers() {
  return {
      {"disk log: block", [] { return std::make_unique<LogBlockBench>(false); }},
      {"disk log: block after waiting ones", [] { return std::make_unique<LogBlockBench>(true); }},
  };
}

}  // namespace qat

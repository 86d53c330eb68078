#include "platform/board_share_writers.h"

#include <algorithm>
#include <cctype>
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

// How the log stands before the run.
enum class Before {
  kBoardLine,     // the board's line in it
  kWaitingBlock,  // and a block an earlier run kept waiting
  kNothing,       // no log yet, nor a waiting block
};

// Every fault leaves the old log or the new one whole; a power cut leaves
// the old log and part of the block at most, and once the append said so,
// the whole block and the waiting ones. (The waiting blocks' file may
// outlive a failed delete, or a cut before its delete is on the disk: their
// mark then tells the next run that they are in the log. After a failed
// sync the mark goes, and the next run appends them again, which loses
// nothing.) A board that holds the log past the wait: the block waits in
// the pending file instead, whole or not at all. After any cut the next
// run's block begins on a line of its own.
class LogBlockBench : public ScratchDrives, public WriterBench {
 public:
  LogBlockBench(Before before, bool board_holds)
      : ScratchDrives(&clock_), before_(before), board_holds_(board_holds) {}

  ScratchDrives& drives() override { return *this; }

  SweptJob swept() override {
    SweptJob job{"log block",
                 {"c/QAT.LOG"},
                 {"c"},
                 [this] { set_up(); },
                 [this](FileSystem& on) {
                   auto log = on.open(kLog, "a+b", Share::deny_write);
                   BoardShare share = on.share_with_board(kLog, kLogLayout, 10, listener_);
                   const BoardShare::AppendResult appended =
                       log ? append_log_block(on, share, *log, "run 2\n") : BoardShare::kFailed;
                   const bool done = appended == BoardShare::kAppended ||
                                     (appended == BoardShare::kBusy && log->close() &&
                                      keep_log_block(on, kLog, "run 2\n"));
                   return SweptJob::Outcome{done, done ? "" : "QAT.LOG"};
                 },
                 {"QAT.LOG", "QAT.PND"}};
    job.pending = "c/QAT.PND";
    // An append of the waiting blocks that failed after their mark leaves
    // the mark with them, for the next run.
    job.may_remain = {"c/QAT.PNM"};
    // A log that a failing run made is left empty: no line lost.
    if (before_ == Before::kNothing) job.record_size = 1;
    return job;
  }
  std::optional<CrashedJob> crashed(const SweptJob& swept) override {
    CrashedJob job = *WriterBench::crashed(swept);
    job.files.push_back("c/QAT.PND");
    job.record_size = 1;  // lines of text, whole at every byte
    if (board_holds_) job.leases = LeaseResult::kBusy;
    job.next_start = [this] { return next_log_block_begins_a_line(*this, "c/QAT.LOG"); };
    return job;
  }

 private:
  void set_up() {
    std::filesystem::remove(host("c/QAT.LOG"));
    std::filesystem::remove(host("c/QAT.PND"));
    std::filesystem::remove(host("c/QAT.PNM"));
    if (before_ != Before::kNothing) write_host("c/QAT.LOG", "board 1\r\n");
    if (before_ == Before::kWaitingBlock) write_host("c/QAT.PND", "run 1\r\n");
  }

  FakeClock clock_;
  QuietListener listener_;
  Before before_;
  bool board_holds_;
};

Writer log_writer(std::string what, Before before, bool board_holds) {
  return {std::move(what),
          [before, board_holds] { return std::make_unique<LogBlockBench>(before, board_holds); }};
}

}  // namespace

bool next_log_block_begins_a_line(ScratchDrives& drives, const std::string& log) {
  const std::string pending = log.substr(0, log.rfind('.')) + ".PND";
  const bool had_log = std::filesystem::exists(drives.host(log));
  const bool had_pending = std::filesystem::exists(drives.host(pending));
  // NULs a cut left at the end of either file are dropped by the next run:
  // the files are put back without them.
  std::string log_before = drives.read_host(log);
  std::string pending_before = drives.read_host(pending);
  for (std::string* text : {&log_before, &pending_before}) {
    text->erase(text->find_last_not_of('\0') + 1);
  }
  // "c/QAT.LOG" on drive C: is "C:\QAT.LOG".
  std::string dos_log = log;
  std::replace(dos_log.begin(), dos_log.end(), '/', '\\');
  dos_log.replace(0, 1, std::string(1, static_cast<char>(std::toupper(log[0]))) + ":");
  QuietListener listener;
  auto opened = drives.fs().open(dos_log, "a+b", Share::deny_write);
  BoardShare share = drives.fs().share_with_board(dos_log, kLogLayout, 0, listener);
  const bool appended =
      opened && append_log_block(drives.fs(), share, *opened, "run 3\n") == BoardShare::kAppended;
  opened.reset();
  const std::string after = drives.read_host(log);
  const size_t block = after.rfind("run 3\r\n");
  const bool clean = appended && block != std::string::npos &&
                     (block == 0 || after[block - 1] == '\n') &&
                     after.compare(0, log_before.size(), log_before) == 0 &&
                     after.find('\0', log_before.size()) == std::string::npos;
  std::filesystem::remove(drives.host(log));
  std::filesystem::remove(drives.host(pending));
  if (had_log) drives.write_host(log, log_before);
  if (had_pending) drives.write_host(pending, pending_before);
  return clean;
}

std::vector<Writer> board_share_writers() {
  return {
      log_writer("disk log: block", Before::kBoardLine, false),
      log_writer("disk log: block after waiting ones", Before::kWaitingBlock, false),
      log_writer("disk log: first block", Before::kNothing, false),
      log_writer("disk log: block kept while the board holds the log", Before::kBoardLine, true),
      log_writer("disk log: block kept beside waiting ones while the board holds the log",
                 Before::kWaitingBlock, true),
  };
}

}  // namespace qat

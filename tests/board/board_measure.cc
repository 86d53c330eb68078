// board_measure [TRIALS [ADD_TRIALS [ROWS]]]: what becomes of the records
// the board writes while qatsm works on the duplication database, measured
// with the board's stand-in in DOSBox (board_site.h). Rows A to D: one
// compile (qatsm -S -E) a trial, started while the board writes in the way
// of that variant; row E: one add of 1,000 files (qatsm -A -E) while the
// board appends a record every 10 ms. Defaults: 30 trials a compile row, 60
// for the add, rows ABCDE. Prints the tables in Markdown.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/board/board_site.h"

namespace qat {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStartBound(30000);
constexpr milliseconds kBoardBound(120000);

struct Variant {
  char letter;
  const char* board;  // what the board does, as the table says it
  int records;        // a trial
  int batch;          // records between two waits
  int wait_ms;        // the wait
};

constexpr Variant kVariants[] = {
    {'A', "opens, writes 5 records, closes, every 100 ms", 200, 5, 100},
    {'B', "keeps the file open, 5 records a second", 25, 5, 1000},
    {'C', "keeps it open, 5 records every 100 ms", 200, 5, 100},
    {'D', "writes 600 records 2 ms apart in one open", 600, 1, 2},
    {'E', "opens, writes 1 record, closes, every 10 ms", 200, 1, 10},
};

std::string thousands(long n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

// The runs that failed, by exit code: "23 failed: 113 x23".
std::string failures(const std::map<int, int>& codes) {
  int failed = 0;
  std::string text;
  for (const auto& [code, count] : codes) {
    failed += count;
    text += " " + std::to_string(code) + " x" + std::to_string(count);
  }
  return failed == 0 ? "" : " (" + std::to_string(failed) + " failed:" + text + ")";
}

// One trial's qatsm run starts this long after the board started its loop:
// spread over the first half of the board's writing.
milliseconds start_delay(const Variant& v, int trial) {
  const int writing_ms = v.records / v.batch * v.wait_ms;
  return milliseconds(writing_ms * (trial % 10) / 20);
}

// What the trials of a row came to.
struct Tally {
  int succeeded = 0;          // runs of qatsm that ended with 0
  int losing = 0;             // of those, the runs after which a record was missing
  long board_lost = 0;        // the board's records missing
  long own_lost = 0;          // QAT's records missing
  long own_added = 0;         // QAT's records that the successful adds added
  long unexpected = 0;        // records nobody wrote whole, or one copy too many
  std::map<int, int> failed;  // runs of qatsm by their exit code other than 0
};

// One trial in a fresh site. A compile: the database holds QAT's records,
// the board starts, qatsm -S runs after the delay. An add: 1,000 files to
// add and an empty database, whose records an add with no board beside it
// tells, then the board starts and qatsm -A runs after the delay. Then the
// census. False when the board could not run.
bool run_trial(const Variant& v, int trial, bool adding, Tally* tally) {
  constexpr int kFiles = 1000;  // 10,000 bytes of records: three writes of the add
  const std::vector<std::string> args = adding ? std::vector<std::string>{"-AC:\\FILES\\*.*", "-E"}
                                               : std::vector<std::string>{"-S", "-E"};
  BoardSite site;
  if (!site.assemble_board()) {
    std::fprintf(stderr, "%s\n", site.why_not().c_str());
    return false;
  }
  RecordCounts own_per_run;
  const std::string own = adding ? "" : seed_records(100);
  if (adding) {
    site.write_upload_files(kFiles);
    site.write_database("");
    if (site.qatsm(args).exit_code != 0) return false;
    own_per_run = count_records(site.database_records());
  }
  site.write_database(own);
  const int run = trial % 256;
  Board board(site, v.letter, v.records, run);
  if (!board.wait_started(kStartBound)) {
    std::fprintf(stderr, "the board did not start: %s\n", board.errors().c_str());
    return false;
  }
  std::this_thread::sleep_for(start_delay(v, trial));
  const int exit_code = site.qatsm(args).exit_code;
  if (board.finish(kBoardBound) != 0) {
    std::fprintf(stderr, "the board failed: %s\n", board.errors().c_str());
    return false;
  }
  const RecordCounts found = count_records(site.database_records());
  RecordCounts expected_own = count_records(own);
  if (exit_code == 0) {
    expected_own = combined(expected_own, own_per_run);
    ++tally->succeeded;
    tally->own_added += adding ? kFiles : 0;
  } else {
    ++tally->failed[exit_code];
  }
  const RecordCounts board_wrote = board_records(run, v.records);
  const long board_lost = lost(board_wrote, found);
  const long own_lost = lost(expected_own, found);
  if (exit_code == 0 && board_lost + own_lost > 0) ++tally->losing;
  tally->board_lost += board_lost;
  tally->own_lost += own_lost;
  tally->unexpected += unexpected(found, combined(board_wrote, expected_own));
  return true;
}

bool run_row(const Variant& v, int trials, bool adding, Tally* tally) {
  for (int t = 0; t < trials; ++t) {
    if (!run_trial(v, t, adding, tally)) return false;
  }
  return true;
}

bool compile_row(const Variant& v, int trials) {
  Tally t;
  if (!run_row(v, trials, false, &t)) return false;
  std::printf("| %s | %d of %d%s | %d | %s of %s | %s | %s |\n", v.board, t.succeeded, trials,
              failures(t.failed).c_str(), t.losing, thousands(t.board_lost).c_str(),
              thousands(static_cast<long>(v.records) * trials).c_str(),
              thousands(t.own_lost).c_str(), thousands(t.unexpected).c_str());
  std::fflush(stdout);
  return true;
}

bool add_row(const Variant& v, int trials) {
  Tally t;
  if (!run_row(v, trials, true, &t)) return false;
  std::printf("| %s | %d of %d%s | %d | %s of %s | %s of %s | %s |\n", v.board, t.succeeded, trials,
              failures(t.failed).c_str(), t.losing, thousands(t.own_lost).c_str(),
              thousands(t.own_added).c_str(), thousands(t.board_lost).c_str(),
              thousands(static_cast<long>(v.records) * trials).c_str(),
              thousands(t.unexpected).c_str());
  return true;
}

}  // namespace
}  // namespace qat

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 30;
  const int add_trials = argc > 2 ? std::atoi(argv[2]) : 60;
  const std::string rows = argc > 3 ? argv[3] : "ABCDE";
  if (trials < 1 || add_trials < 1 || argc > 4) {
    std::fprintf(stderr, "usage: board_measure [TRIALS [ADD_TRIALS [ROWS]]]\n");
    return 2;
  }
  bool header = false;
  for (const qat::Variant& v : qat::kVariants) {
    if (rows.find(v.letter) == std::string::npos || v.letter == 'E') continue;
    if (!header) {
      std::printf(
          "| The board | compiles that succeeded | of those, lost records | board records lost "
          "| QAT's records lost | records cut or doubled |\n|---|---|---|---|---|---|\n");
      header = true;
    }
    if (!qat::compile_row(v, trials)) return 1;
  }
  if (rows.find('E') != std::string::npos) {
    std::printf(
        "\n| -A while the board | adds that succeeded | of those, lost records | "
        "QAT's records lost | board records lost | records cut or doubled |\n"
        "|---|---|---|---|---|---|\n");
    if (!qat::add_row(qat::kVariants[4], add_trials)) return 1;
  }
  return 0;
}

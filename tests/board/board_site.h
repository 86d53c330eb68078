// A board beside QAT, for the tests and the measurement of what happens to
// the duplication database while the board's upload processor appends to
// it: a site on scratch drives (drive C: with QATSM's home C:\QAT\ and the
// database there), the processor's stand-in BOARD.COM (board.asm) run in
// DOSBox on it, qatsm runs on it, and a count of the records it ends with.
//
//   BoardSite site;
//   ASSERT_TRUE(site.assemble_board()) << site.why_not();
//   site.write_database(seed_records(100));
//   Board board(site, 'C', 50, 1);
//   if (board.wait_started(kBound)) site.qatsm({"-S", "-E"});
//   board.finish(kBound);
//   lost(board_records(1, 50), count_records(site.database_records()));
#ifndef QAT_TESTS_BOARD_BOARD_SITE_H_
#define QAT_TESTS_BOARD_BOARD_SITE_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/scratch_drives.h"

namespace qat {

// How many times each 10-byte record occurs, by its bytes.
using RecordCounts = std::map<std::string, long>;

// Record n of the board's run `run`, as BOARD.COM writes it.
std::string board_record(int run, int n);
// The board's records 0 to count - 1 of a run, once each.
RecordCounts board_records(int run, int count);
// count records of QAT's own, none of them the board's, one after another.
std::string seed_records(int count);
// The records of a database's bytes after its magic; a piece shorter than a
// record at the end counts as a record of its own (one that nobody wrote).
RecordCounts count_records(std::string_view records);
// The records of `expected` that `found` lacks, each missing copy counted.
long lost(const RecordCounts& expected, const RecordCounts& found);
// The records of `found` beyond those `expected` holds: pieces of cut or
// shifted records, and copies too many.
long unexpected(const RecordCounts& found, const RecordCounts& expected);
// The sum of two counts.
RecordCounts combined(RecordCounts a, const RecordCounts& b);

// A site on a fresh scratch folder: C:\QAT\ holds QATSM.HLP and a
// configuration C:\QAT\QAT.CFG whose duplication database is
// C:\QAT\DATABASE.DB (index C:\QAT\DATABASE.IDX), log C:\QAT\QAT.LOG,
// work directory C:\QAT\WORK\; a second node's configuration
// C:\QAT\QAT2.CFG shares the database, with log C:\QAT\QAT2.LOG and work
// directory C:\QAT\WORK2\.
class BoardSite : public ScratchDrives {
 public:
  BoardSite();

  // Assembles board.asm with nasm into a folder of the site's scratch folder
  // outside drive C:. False when nasm is missing or fails: why_not() says so.
  bool assemble_board();
  const std::string& board_program() const { return board_program_; }
  const std::string& why_not() const { return why_not_; }

  // Lays out C:\FILES\ with `count` small files, each of its own content.
  void write_upload_files(int count) const;
  // Writes the database: the magic, then records; removes the index, so
  // that a compile sorts the whole database.
  void write_database(const std::string& records) const;
  // The database's bytes after its magic (all of them when it has none).
  std::string database_records() const;
  bool database_has_magic() const;

  struct QatsmRun {
    int exit_code = -1;  // -1: ended by a signal, or by timeout(1) at 600 s (124)
    std::string err;
    std::string out;  // its progress lines, without a terminal
  };
  // Runs qatsm -CC:\QAT\QAT.CFG -T0 with more arguments, in C:\, standard
  // input from /dev/null; `settings` are more NAME=value of its environment.
  QatsmRun qatsm(const std::vector<std::string>& args,
                 const std::vector<std::string>& settings = {}) const;
  // Starts qatsm -T0 with the arguments (which name its configuration with
  // -C) as qatsm() runs it, but without timeout(1), so that a signal to the
  // process id returned reaches qatsm itself; its standard output and error
  // go to the site's files qatsm<slot>.out and qatsm<slot>.err.
  pid_t start_qatsm(const std::vector<std::string>& args, int slot,
                    const std::vector<std::string>& settings = {}) const;
  // Waits for a run start_qatsm() started in `slot`; kills it once the bound
  // passes (exit_code -1).
  QatsmRun finish_qatsm(pid_t pid, int slot, std::chrono::milliseconds bound) const;
  // Runs qatsm once for each argument list, all at once, as start_qatsm()
  // does, each bounded at 10 minutes; their runs in the same order.
  std::vector<QatsmRun> qatsm_at_once(const std::vector<std::vector<std::string>>& runs) const;
  // A line for sh that becomes qatsm -CC:\QAT\QAT.CFG on the site, in C:\,
  // for a terminal (TmuxSession): the full-screen program.
  std::string interactive_qatsm() const;
  // Runs qat-inspect with the arguments as qatsm() runs qatsm.
  QatsmRun inspect(const std::vector<std::string>& args,
                   const std::vector<std::string>& settings = {}) const;

 private:
  // The command line that runs `program` with args on the site, through env.
  std::vector<std::string> command(const char* program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& settings) const;

  std::string board_program_;
  std::string why_not_;
};

// The site's files in C:\QAT\ that the board appends to.
inline constexpr char kBoardDatabase[] = "DATABASE.DB";
inline constexpr char kBoardLog[] = "QAT.LOG";
inline constexpr char kBoardProcessData[] = "QAT.PDT";

// BOARD.COM running in DOSBox on a site (run_board.sh), from construction:
// `variant` A to G, `records` in all, each carrying `run`, appended to
// `file` (kBoardDatabase or kBoardLog); H to K make their changes to
// kBoardProcessData. The destructor kills DOSBox if it still runs.
class Board {
 public:
  Board(const BoardSite& site, char variant, int records, int run,
        const char* file = kBoardDatabase);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Waits until the board has started its loop: true then; false when it
  // ended first or the bound passed.
  bool wait_started(std::chrono::milliseconds bound);
  // True once BOARD.END exists: the board has ended.
  bool ended() const;
  // The size of the board's file in bytes; 0 when there is none.
  uintmax_t file_size() const;
  // Waits until the board's file is no longer `size` bytes long or the board
  // has ended; false when the bound passed first or DOSBox ended without it.
  bool wait_for_change(uintmax_t size, std::chrono::milliseconds bound);
  // Waits for DOSBox to end; kills it once the bound passes. run_board.sh's
  // exit status: 0 the board wrote every record, 2 it ended early, 3 DOSBox
  // did not run it; -1 the bound passed.
  int finish(std::chrono::milliseconds bound);
  // What run_board.sh said on standard error (why DOSBox did not run).
  std::string errors() const;
  // The process group of run_board.sh and its DOSBox; -1 once it ended.
  pid_t process_group() const { return pid_; }

 private:
  bool reap(bool wait);

  const BoardSite& site_;
  std::string host_file_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace qat

#endif  // QAT_TESTS_BOARD_BOARD_SITE_H_

// qat-inspect: checks a duplication database and its index against the
// validation data in the index, appends the figures and the verdict to a log
// and ends with an exit code for batch files.
//
//   qat-inspect -Dd:\path\database.db -Id:\path\database.idx -Ttype -Ld:\path\log.ext
//
// An option is known by its second character in either case; the first is
// not examined. Paths are DOS paths or host paths; one on no mapped drive is
// refused (exit 101). A file that another program holds is waited for a
// while; a database or index that cannot be read gives no verdict (exit 1),
// and the log says which file and why. The banner, the progress and the
// verdict go to standard output, every problem (the command line refused, a
// file that cannot be used) to standard error. --help and --version answer
// before the options are read (platform/gnu_options.h).
#ifndef QAT_INSPECT_INSPECT_H_
#define QAT_INSPECT_INSPECT_H_

namespace qat {

class FileSystem;

// Exit codes.
enum InspectExit {
  kInspectPassed = 0,
  kInspectNotCarriedOut = 1,
  kInspectFailed = 2,
  // The log (-L) could not take the verdict (the board held it past
  // QAT_BOARD_WAIT, it cannot be watched, opened or written): the lines are
  // kept in the pending file beside it, which the next run appends first.
  kInspectLogPending = 3,
  kInspectSyntax = 99,
  kInspectBadOption = 101,
};

// Runs the program on its command line over a file system; returns the exit
// code.
int run_inspect(FileSystem& fs, int argc, char** argv);

}  // namespace qat

#endif  // QAT_INSPECT_INSPECT_H_

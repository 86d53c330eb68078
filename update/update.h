// qat-update: converts a configuration file of the previous format ("C2B1")
// to the current one ("C220"). The old file is only read; the new file is
// written beside its target under a temporary name and renamed over it only
// when complete, so a failed run leaves no partial file; a read of the old
// file that fails, at any record, ends the run with no new file (exit 103).
//
//   qat-update -C<d:\path\>config.ext -N<d:\path\>config.ext
//
// An argument is known by its second character in either case; the first is
// not examined. Paths are DOS paths (taken in upper case) or host paths; one
// on no mapped drive is refused (exit 101) before anything is opened. The
// title and the progress go to standard output; every message of a run that
// ends without writing the new file, to standard error.
// --help and --version answer before the arguments are read
// (platform/gnu_options.h).
#ifndef QAT_UPDATE_UPDATE_H_
#define QAT_UPDATE_UPDATE_H_

namespace qat {

class FileSystem;

// Exit codes.
enum UpdateExit {
  kUpdateDone = 0,
  kUpdateSyntax = 99,
  kUpdateBadParameter = 101,
  kUpdateSameNames = 102,
  kUpdateCantOpenOld = 103,  // also when it cannot be read whole
  kUpdateAlreadyUpdated = 104,
  kUpdateBadFormat = 105,
  kUpdateCantWriteNew = 106,
};

// Runs the program on its command line over a file system; returns the exit
// code.
int run_update(FileSystem& fs, int argc, char** argv);

}  // namespace qat

#endif  // QAT_UPDATE_UPDATE_H_

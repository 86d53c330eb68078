// Runs a built program in a directory with the drive map pointing there, and
// collects what it wrote to standard output and standard error and its exit
// code.
#ifndef QAT_TESTS_PROGRAM_RUNNER_H_
#define QAT_TESTS_PROGRAM_RUNNER_H_

#include <string>
#include <vector>

namespace qat {

struct ProgramRun {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs program with args (no shell) in the host directory cwd, with
// QAT_DRIVES set to drives and QAT_HOME unset.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& drives);

// Runs it as run_program does with standard output on a pipe nobody reads
// any more, as after `| head -1`, and SIGPIPE at its default as a shell
// leaves it: every write to standard output fails. Standard error goes to
// err, or into the same pipe with errors_too (`2>&1 | head -1`).
ProgramRun run_program_into_closed_pipe(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& cwd, const std::string& drives,
                                        bool errors_too = false);

// The names in a host directory, sorted: what a run left there.
std::vector<std::string> file_names(const std::string& host_dir);

}  // namespace qat

#endif  // QAT_TESTS_PROGRAM_RUNNER_H_

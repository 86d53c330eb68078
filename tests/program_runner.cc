#include "tests/program_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace qat {
namespace {

// In the child: the program with its arguments in cwd, with QAT_DRIVES set
// to drives and QAT_HOME unset.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd, const std::string& drives) {
  if (chdir(cwd.c_str()) != 0) _exit(127);
  setenv("QAT_DRIVES", drives.c_str(), 1);
  unsetenv("QAT_HOME");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

int exit_code(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a file holds from its start; the file is closed.
std::string read_back(std::FILE* file) {
  std::string text;
  char chunk[4096];
  size_t got;
  std::rewind(file);
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& drives) {
  ProgramRun run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  // Standard error goes to a file, so that neither stream waits on the other.
  std::FILE* err = std::tmpfile();
  if (err == nullptr) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    exec_program(program, args, cwd, drives);
  }
  close(pipe_fds[1]);
  char chunk[4096];
  ssize_t got;
  while (pid > 0 && (got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) run.out.append(chunk, got);
  close(pipe_fds[0]);
  run.exit_code = exit_code(pid);
  run.err = read_back(err);
  return run;
}

ProgramRun run_program_into_closed_pipe(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& cwd, const std::string& drives,
                                        bool errors_too) {
  ProgramRun run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  // The reading end is gone before the program starts: every write fails.
  close(pipe_fds[0]);
  std::FILE* err = std::tmpfile();
  if (err == nullptr) {
    close(pipe_fds[1]);
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(errors_too ? pipe_fds[1] : fileno(err), STDERR_FILENO);
    close(pipe_fds[1]);
    std::signal(SIGPIPE, SIG_DFL);  // as a shell starts a program
    exec_program(program, args, cwd, drives);
  }
  close(pipe_fds[1]);
  run.exit_code = exit_code(pid);
  run.err = read_back(err);
  return run;
}

std::vector<std::string> file_names(const std::string& host_dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(host_dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qat

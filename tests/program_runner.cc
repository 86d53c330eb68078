#include "tests/program_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>

namespace qat {
namespace {

// Starts program with standard output on output_fd and standard error on
// error_fd (-1 leaves it), with close_fd, the parent's end of a pipe,
// closed; the child's id.
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& cwd, const std::string& drives, int output_fd, int error_fd,
                    int close_fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  dup2(output_fd, STDOUT_FILENO);
  if (error_fd >= 0) dup2(error_fd, STDERR_FILENO);
  for (int fd : {output_fd, error_fd, close_fd}) {
    if (fd > STDERR_FILENO) close(fd);
  }
  std::signal(SIGPIPE, SIG_DFL);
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

// Reads the pipe to its end and waits for the program.
ProgramRun collect(pid_t pid, int read_fd) {
  ProgramRun run;
  char chunk[4096];
  ssize_t got;
  while ((got = read(read_fd, chunk, sizeof chunk)) > 0) run.out.append(chunk, got);
  close(read_fd);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& drives) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = start_program(program, args, cwd, drives, pipe_fds[1], -1, pipe_fds[0]);
  close(pipe_fds[1]);
  return collect(pid, pipe_fds[0]);
}

ProgramRun run_program_into_closed_pipe(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& cwd, const std::string& drives) {
  int closed[2], errors[2];
  if (pipe(closed) != 0) return {};
  close(closed[0]);
  if (pipe(errors) != 0) {
    close(closed[1]);
    return {};
  }
  const pid_t pid = start_program(program, args, cwd, drives, closed[1], errors[1], errors[0]);
  close(closed[1]);
  close(errors[1]);
  return collect(pid, errors[0]);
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

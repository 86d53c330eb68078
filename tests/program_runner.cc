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
  std::rewind(err);
  while ((got = static_cast<ssize_t>(std::fread(chunk, 1, sizeof chunk, err))) > 0) {
    run.err.append(chunk, got);
  }
  std::fclose(err);
  return run;
}

int run_into_closed_pipe(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& drives) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::signal(SIGPIPE, SIG_DFL);  // as a shell starts a program
    exec_program(program, args, cwd, drives);
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  return exit_code(pid);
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

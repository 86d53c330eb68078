#include "platform/pty_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/confine.h"
#include "platform/process.h"

extern char** environ;

namespace qat {
namespace {

// How long the child may be silent before it reads end of input.
constexpr int kSilenceMs = 1000;

// Our environment with TERM=dumb: the window shows plain text, so the child
// should not send colour or cursor sequences.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TERM=", 5) != 0) env.emplace_back(*e);
  }
  env.emplace_back("TERM=dumb");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Cooked input without echo, so that the end-of-input character we send
// does not show.
void quiet_terminal(int slave) {
  termios t;
  if (tcgetattr(slave, &t) != 0) return;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  t.c_lflag |= ICANON;
  tcsetattr(slave, TCSANOW, &t);
}

// In the child after fork: only async-signal-safe calls. Reports a failed
// exec through `report` (close-on-exec, so it closes silently on success).
[[noreturn]] void run_child(int master, int slave, int report, const char* dir, char** argv,
                            char** envp, const ChildConfinement& confine) {
  close(master);
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  if (slave > 2) close(slave);
  if (chdir(dir) == 0 && confine.apply_in_child()) execve(argv[0], argv, envp);
  int error = errno;
  (void)!write(report, &error, sizeof error);
  _exit(127);
}

// Reads the child's output until every holder of the terminal has closed it,
// or the child has ended and nothing more comes, or its time is up (the child
// is killed with its session's process group).
void pump_output(int master, pid_t pid, const Deadline& deadline, int* status, bool* reaped,
                 const std::function<void(std::string_view)>& on_output) {
  const char end_of_input = 4;  // VEOF of a cooked terminal (Ctrl+D)
  char buffer[4096];
  for (;;) {
    if (deadline_passed(deadline)) {
      kill_child_group(pid);
      return;
    }
    pollfd p = {master, POLLIN, 0};
    int ready = poll(&p, 1, kSilenceMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      if (!*reaped && waitpid(pid, status, WNOHANG) == pid) *reaped = true;
      if (*reaped) return;  // ended; a descendant may hold the terminal, we don't wait for it
      (void)!write(master, &end_of_input, 1);
      continue;
    }
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      on_output(std::string_view(buffer, static_cast<size_t>(got)));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      return;  // EIO: the last holder of the child's side closed it
    }
  }
}

}  // namespace

int spawn_host_with_output(const HostCommand& command, int rows, int cols,
                           const std::function<void(std::string_view)>& on_output,
                           Confinement confinement) {
  std::vector<std::string> argv_text = command.argv;
  std::vector<std::string> env_text = child_environment();
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);
  const ChildConfinement confine(confinement, command.dir);
  if (!confine.ok()) return -1;

  winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return -1;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  quiet_terminal(slave);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(master);
    close(slave);
    return -1;
  }

  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    run_child(master, slave, report[1], command.dir.c_str(), argv.data(), envp.data(), confine);
  }
  close(slave);
  close(report[1]);
  if (pid < 0) {
    close(master);
    close(report[0]);
    return -1;
  }

  int exec_error = 0;
  ssize_t got;
  do {
    got = read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  bool started = got == 0;

  int status = 0;
  bool reaped = false;
  if (started) pump_output(master, pid, confine.deadline(), &status, &reaped, on_output);
  close(master);
  // The child may have closed its terminal and run on: its time limit holds here too.
  const int result = reaped ? errorlevel_of(status) : wait_for_child(pid, confine.deadline());
  return started ? result : -1;
}

}  // namespace qat

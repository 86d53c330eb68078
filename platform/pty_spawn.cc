#include "platform/pty_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/confine.h"
#include "platform/process.h"

namespace qat {
namespace {

// How long the child may be silent before it reads end of input.
constexpr int kSilenceMs = 1000;
// How often the keyboard is asked whether Ctrl+C was typed.
constexpr int kKeyboardMs = 100;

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

// What the child of spawn_host_with_output does between fork and exec.
struct ChildStart {
  int master;
  int slave;
  int report;  // a failed start writes its errno here (close-on-exec)
  const char* dir;
  char** argv;
  char** envp;
  const ChildConfinement* confine;
  // The terminal is only its output: it is not the child's controlling
  // terminal, and its input is /dev/null.
  bool output_only;
};

// In the child after fork: only async-signal-safe calls.
[[noreturn]] void run_child(const ChildStart& start) {
  close(start.master);
  setsid();
  if (!start.output_only) {
    ioctl(start.slave, TIOCSCTTY, 0);
    dup2(start.slave, 0);
  }
  dup2(start.slave, 1);
  dup2(start.slave, 2);
  if (start.slave > 2) close(start.slave);
  if (start.output_only) read_nothing_in_child();
  if (chdir(start.dir) == 0 && start.confine->apply_in_child()) {
    execve(start.argv[0], start.argv, start.envp);
  }
  int error = errno;
  (void)!write(start.report, &error, sizeof error);
  _exit(127);
}

// Reads the child's output until every holder of the terminal has closed it,
// or the child has ended and nothing more comes. A child that reads its
// terminal gets end of input after a second of silence. A child with a
// deadline is stopped as stop_reason says, and any child once interrupted()
// says so: the reason, else nothing.
std::optional<SpawnResult::Outcome> pump_output(
    int master, pid_t pid, const ChildWatch& deadline, bool feed_end_of_input, bool* ended,
    const std::function<void(std::string_view)>& on_output,
    const std::function<bool()>& interrupted) {
  const char end_of_input = 4;  // VEOF of a cooked terminal (Ctrl+D)
  char buffer[4096];
  int silent_ms = 0;
  for (;;) {
    if (const auto reason = stop_reason(deadline)) return reason;
    if (interrupted()) return SpawnResult::kInterrupted;
    pollfd p = {master, POLLIN, 0};
    int ready = poll(&p, 1, kKeyboardMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (ready == 0) {
      silent_ms += kKeyboardMs;
      if (silent_ms < kSilenceMs) continue;
      silent_ms = 0;
      if (!*ended && child_ended(pid)) *ended = true;
      if (*ended)
        return std::nullopt;  // ended; a descendant may hold the terminal, we don't wait for it
      if (feed_end_of_input) (void)!write(master, &end_of_input, 1);
      continue;
    }
    silent_ms = 0;
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      on_output(std::string_view(buffer, static_cast<size_t>(got)));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      return std::nullopt;  // EIO: the last holder of the child's side closed it
    }
  }
}

}  // namespace

SpawnResult spawn_host_with_output(const HostCommand& command, int rows, int cols,
                                   const std::function<void(std::string_view)>& on_output,
                                   const std::function<bool()>& interrupted,
                                   const ChildRules& rules) {
  std::vector<std::string> argv_text = command.argv;
  // TERM=dumb: the window shows plain text, so the child should not send
  // colour or cursor sequences.
  std::vector<std::string> settings = rules.environment;
  settings.emplace_back("TERM=dumb");
  std::vector<std::string> env_text = child_environment(settings);
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);
  const ChildConfinement confine(rules, command.dir);
  if (!confine.ok()) return SpawnResult();

  winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return SpawnResult();
  fcntl(master, F_SETFD, FD_CLOEXEC);
  quiet_terminal(slave);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(master);
    close(slave);
    return SpawnResult();
  }

  // A confined child works on outside input with nobody to answer it.
  const bool output_only = rules.confinement != Confinement::kNone;
  const ChildStart start = {master,      slave,       report[1], command.dir.c_str(),
                            argv.data(), envp.data(), &confine,  output_only};
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    run_child(start);
  }
  close(slave);
  close(report[1]);
  if (pid < 0) {
    close(master);
    close(report[0]);
    return SpawnResult();
  }

  int exec_error = 0;
  ssize_t got;
  do {
    got = read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  bool started = got == 0;

  bool ended = false;
  std::optional<SpawnResult::Outcome> stopped;
  if (started) {
    stopped =
        pump_output(master, pid, confine.watch(), !output_only, &ended, on_output, interrupted);
  }
  close(master);
  SpawnResult result;
  if (stopped) {
    result = stop_child(pid, *stopped);
  } else {
    // The child may have closed its terminal and run on: its time limit holds here too.
    result = ended ? reap_ended_child(pid, confine.watch().deadline.has_value())
                   : wait_for_child(pid, confine.watch());
  }
  return started ? result : SpawnResult();
}

}  // namespace qat

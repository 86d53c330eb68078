/*
 * Runs a command in a detached tmux session on a server with a random name, and lets tests read
 * its screen, send it keys and get its exit status. Each operation is one tmux call bounded by
 * timeout, and every wait polls through wait_until. The shell line built at construction writes
 * the program's pid to a file beside the rc file, and writes its status to the rc file once it
 * ends. The destructor and close() read that pid to make sure the process is gone.
 */
#include "tests/tmux_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/testing/wait.h"

namespace qat {
namespace {

// A missing file gives an empty string, which atoi turns into pid 0, so the pid checks return
// early.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A tmux server name no other test's session shares.
std::string server_name() {
  std::random_device random;
  return "qat_test_" + std::to_string(random() % 1000000000);
}

}  // namespace

// Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shell_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The state letter follows ") ", and rfind skips any ')' inside the process name; no stat file,
  // as for a reaped pid, counts as ended.
  const size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ||
         text[name_end + 2] == 'Z' || text[name_end + 2] == 'X';
}

bool tmux_installed() {
  return std::system("command -v tmux >/dev/null") == 0;
}

TmuxSession::TmuxSession(const std::string& command, const std::filesystem::path& rc_file)
    : server_(server_name()), rc_file_(rc_file), pid_file_(rc_file.string() + ".pid") {
  // The inner sh writes its own pid ($$), which is the program's pid when the command ends in
  // exec.
  const std::string run =
      "sh -c " + shell_quoted("echo $$ >" + shell_quoted(pid_file_.string()) + "; " + command);
  // The session stays a while after the program, so that its last screen
  // can still be read.
  tmux("new-session -d -x 80 -y 25 " +
       shell_quoted(run + "; echo $? >" + shell_quoted(rc_file.string()) + "; sleep 30"));
}

TmuxSession::~TmuxSession() {
  tmux("kill-server");
  const pid_t pid = std::atoi(read_file(pid_file_).c_str());
  if (pid <= 0) return;
  // After the server is killed the program must end within the wait; otherwise the test fails and
  // the process is SIGKILLed.
  if (!wait_until([pid] { return process_ended(pid); })) {
    ADD_FAILURE() << "the program " << pid << " still runs after its terminal was closed";
    kill(pid, SIGKILL);
  }
}

std::string TmuxSession::screen(bool attributes) const {
  const std::filesystem::path capture = rc_file_.string() + ".screen";
  tmux(std::string("capture-pane -p ") + (attributes ? "-e " : "") + ">" +
       shell_quoted(capture.string()));
  return read_file(capture);
}

bool TmuxSession::wait_for(const std::string& text) const {
  std::string seen;
  // seen keeps the last screen so that a failure can show it.
  if (wait_until([&] { return (seen = screen()).find(text) != std::string::npos; })) return true;
  ADD_FAILURE() << "not on the screen: " << text << "\n" << seen;
  return false;
}

bool TmuxSession::answer_boxes_until(const std::function<bool()>& done) const {
  std::string seen;
  std::string answered;
  if (wait_until([&] {
        if (done()) return true;
        seen = screen();
        // Comparing with the last answered screen keeps Enter from going twice to one box while
        // the screen is unchanged.
        if (seen.find("Press any key") != std::string::npos && seen != answered) {
          keys("Enter");
          answered = seen;
        }
        return false;
      })) {
    return true;
  }
  ADD_FAILURE() << "the boxes went on; the screen:\n" << seen;
  return false;
}

bool TmuxSession::answer_boxes_until(const std::string& text) const {
  return answer_boxes_until([&] { return screen().find(text) != std::string::npos; });
}

void TmuxSession::keys(const std::string& keys) const {
  tmux("send-keys " + keys);
}

void TmuxSession::close() const {
  tmux("kill-server");
  const pid_t pid = std::atoi(read_file(pid_file_).c_str());
  if (pid <= 0) return;
  wait_until([pid] {
    // The SIGCONT is repeated on every poll until the process has ended.
    kill(pid, SIGCONT);
    return process_ended(pid);
  });
}

void TmuxSession::resize(int rows) const {
  tmux("resize-window -x 80 -y " + std::to_string(rows));
}

void TmuxSession::terminate() const {
  // tmux expands #{pane_pid}, and pkill -P signals only that process's children, so the outer
  // shell still writes the status.
  tmux("run-shell 'pkill -TERM -P #{pane_pid}'");
}

int TmuxSession::errorlevel() const {
  std::string line;
  const bool ended = wait_until([&] {
    line = read_file(rc_file_);
    // Only a line ending in echo's newline counts, so a half-written number is never read.
    return !line.empty() && line.back() == '\n';
  });
  return ended ? std::atoi(line.c_str()) : -1;
}

bool TmuxSession::ended() const {
  return std::filesystem::exists(rc_file_);
}

void TmuxSession::tmux(const std::string& args) const {
  const std::string line = "timeout 10 tmux -L " + server_ + " " + args + " 2>/dev/null";
  if (std::system(line.c_str()) != 0) {
    // kill-server after the session ended, for one, fails harmlessly.
  }
}

}  // namespace qat

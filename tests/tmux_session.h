// A program in a real terminal for the tests: a detached tmux session of
// 80 x 25 on a tmux server of its own, driven by keys and read by its
// screen's text, each wait bounded (platform/testing/wait.h).
//
//   TmuxSession t("cd " + shell_quoted(dir) + " && exec qatsm", dir / "rc");
//   ASSERT_TRUE(t.wait_for("N - Process data file"));
//   t.keys("n");
//   EXPECT_EQ(t.errorlevel(), 0);
#ifndef QAT_TESTS_TMUX_SESSION_H_
#define QAT_TESTS_TMUX_SESSION_H_

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qat {

// One word for sh, whatever it holds.
std::string shell_quoted(std::string_view word);
// True once a process has ended: gone, or a zombie its new parent has not
// reaped yet.
bool process_ended(pid_t pid);
// Whether tmux can be run.
bool tmux_installed();

// The command (a line for sh, which becomes the program) runs in the session
// from construction; its exit status goes to rc_file. When the terminal goes
// (the destructor, close()), the program must end: one that is still there
// when the wait for its end gives up fails the test and is killed, so that
// no program outlives its test.
class TmuxSession {
 public:
  TmuxSession(const std::string& command, const std::filesystem::path& rc_file);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // The screen's text; with `attributes`, with the sequences of its
  // colours and character sets (tmux marks line-drawing cells with Shift Out).
  std::string screen(bool attributes = false) const;
  // Waits for a text on the screen; fails the test, showing the screen, when
  // it does not come.
  bool wait_for(const std::string& text) const;
  // Answers each problem box ("Press any key") with Enter until `done`
  // holds. A box is answered once: the next one differs from it (another
  // problem, another retry's number).
  bool answer_boxes_until(const std::function<bool()>& done) const;
  bool answer_boxes_until(const std::string& text) const;

  // Keys as tmux send-keys takes them ("Enter", "'c:\up' Tab", "F10").
  void keys(const std::string& keys) const;
  // Closes the terminal, as a user closes its window: the program gets a
  // hang-up and the SIGCONT that comes with it, here again and again until
  // it has ended (the exit of a sanitizer build must survive them).
  void close() const;
  // Makes the terminal rows x 80, as a user drags its window.
  void resize(int rows) const;
  // Sends SIGTERM to the program.
  void terminate() const;

  // The exit status, once the program has ended and the shell has written it
  // (a whole line); -1 when it does not end.
  int errorlevel() const;
  // Whether the program has ended, without waiting.
  bool ended() const;

 private:
  void tmux(const std::string& args) const;

  std::string server_;
  std::filesystem::path rc_file_;
  std::filesystem::path pid_file_;
};

}  // namespace qat

#endif  // QAT_TESTS_TMUX_SESSION_H_

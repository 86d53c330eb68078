// The session's versions of the operation interfaces (operation.h): problems
// in red boxes (one line on standard error without a terminal) logged in the
// session log, and progress in the operation windows of the screen.
//
//   SessionReporter reporter(Pause::kTimed);          // boxes close by themselves
//   WindowProgress progress(kAddWindow);
//   Status result = add_to_database(..., reporter, progress, ...);
#ifndef QAT_MANAGER_SESSION_OPERATION_WINDOWS_H_
#define QAT_MANAGER_SESSION_OPERATION_WINDOWS_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "manager/session/operation.h"
#include "ui/window.h"

namespace qat {

// How a problem box waits before it closes: for a key, or for the run's
// pause (pause_length ticks; kRetryPauseTicks for a retried attempt).
enum class Pause { kKey, kTimed };

// Reports through the session: the session log line "   ***%s: %s ***", the
// box at rows 11-14 with the kind's name in its top border, the beep unless
// quiet_mode, and the pause.
class SessionReporter : public ProblemReporter {
 public:
  // A key in interactive runs, the timed pause in batch runs.
  SessionReporter();
  explicit SessionReporter(Pause pause) : pause_(pause) {}

 protected:
  void problem(ProblemKind kind, const char* text, bool retry) override;
  void log_text(std::string_view text) override;

 private:
  Pause pause_;
};

// Where an operation window lies and how it looks.
struct WindowLayout {
  int top, left, bottom, right;
  uint8_t border_attr, text_attr, title_attr;
  std::string_view label;  // in the bottom border, right-aligned; may be empty
};
// The window of the database operations (compile, repair, import).
inline constexpr WindowLayout kOperationWindow{7, 2, 17, 77, 0x1E, 0x1F, 0x1E, ""};
// The window of the add, which Esc can stop.
inline constexpr WindowLayout kAddWindow{8, 4, 15, 75, 0x1B, 0x1F, 0x1E, " ESC-Abort "};

// Progress in windows of the session's Ui; nothing is shown when the session
// has none. Programs run through run_program (runner.h).
class WindowProgress : public ProgressSink {
 public:
  explicit WindowProgress(const WindowLayout& layout) : layout_(layout) {}
  ~WindowProgress() override;

  void open(std::string_view title) override;
  void close() override;
  void write(std::string_view text) override;
  void clear() override;
  void label(std::string_view text) override;
  void current_file(std::string_view name) override;
  void wait_for_user() override;
  void open_processing() override;
  void close_processing() override;
  bool stop_requested() override;
  int run_program(const ProgramRun& run, ProblemReporter& reporter) override;

 private:
  ui::Window* top() const { return windows_.empty() ? nullptr : windows_.back(); }

  const WindowLayout layout_;
  std::vector<ui::Window*> windows_;  // nullptr entries when there is no Ui
  ui::Window* processing_ = nullptr;
};

// An operation run from the session: its context is the session's file
// system and configuration, a SessionReporter and a WindowProgress.
//
//   SessionOperation op;                                      // compile, repair
//   SessionOperation add(kAddWindow, Pause::kTimed);          // the add
//   compile_database(op.context(), session().buffers, 0, "");
class SessionOperation {
 public:
  // The run's own pause (a key in interactive runs).
  explicit SessionOperation(const WindowLayout& layout = kOperationWindow);
  SessionOperation(const WindowLayout& layout, Pause pause);

  const OperationContext& context() const { return context_; }

 private:
  SessionReporter reporter_;
  WindowProgress progress_;
  OperationContext context_;
};

// Makes the user read a window: a key ("Press any key to continue...") or
// the pause ("(Pausing for %u seconds...)" and that many ticks).
void wait_on_window(ui::Window& window, Pause pause, int16_t ticks);

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_OPERATION_WINDOWS_H_

// The session's progress sink (operation.h): the operation windows of the
// screen, and the context of an operation run from the session, with its
// SessionReporter (session.h).
//
//   SessionOperation add(session, kAddWindow, Pause::kTimed, Pause::kKey);  // boxes go on
//   Status result = add_to_database(add.context(), commands, target, {.recurse = true});
#ifndef QAT_MANAGER_SESSION_OPERATION_WINDOWS_H_
#define QAT_MANAGER_SESSION_OPERATION_WINDOWS_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "manager/session/operation.h"
#include "manager/session/session.h"
#include "ui/window.h"

namespace qat {

// Where an operation window lies and how it looks.
struct WindowLayout {
  ui::Rect place;
  uint8_t border_attr, text_attr, title_attr;
  std::string_view label;  // in the bottom border, right-aligned; may be empty
};
// The window of the database operations (compile, repair, import).
inline constexpr WindowLayout kOperationWindow{{7, 2, 17, 77}, 0x1E, 0x1F, 0x1E, ""};
// The window of the add, which Esc can stop.
inline constexpr WindowLayout kAddWindow{{8, 4, 15, 75}, 0x1B, 0x1F, 0x1E, " ESC-Abort "};

// Progress in windows of the session's Ui; nothing is shown when the session
// has none. Programs run through run_program (runner.h).
class WindowProgress : public ProgressSink {
 public:
  // wait_for_user waits as pause says, or as the run does.
  WindowProgress(Session& session, const WindowLayout& layout, Pause pause)
      : session_(session), layout_(layout), pause_(pause) {}
  WindowProgress(Session& session, const WindowLayout& layout)
      : WindowProgress(session, layout, run_pause(session)) {}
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
  SpawnResult run_program(const ProgramRun& run, ProblemReporter& reporter) override;

 private:
  ui::Window* top() const { return windows_.empty() ? nullptr : windows_.back(); }

  Session& session_;
  const WindowLayout layout_;
  const Pause pause_;
  std::vector<ui::Window*> windows_;  // nullptr entries when there is no Ui
  ui::Window* processing_ = nullptr;
};

// An operation run from the session: its context is the session's file
// system and configuration, a SessionReporter and a WindowProgress.
//
//   SessionOperation op(session);                                  // compile, repair
//   SessionOperation add(session, kAddWindow, Pause::kTimed, Pause::kKey);  // the add
//   compile_database(op.context(), session.buffers, CompileJob());
class SessionOperation {
 public:
  // Everything waits as the run does.
  explicit SessionOperation(Session& session, const WindowLayout& layout = kOperationWindow)
      : SessionOperation(session, layout, run_pause(session), run_pause(session)) {}
  // Problem boxes wait as problems says, the results at the end as results
  // says.
  SessionOperation(Session& session, const WindowLayout& layout, Pause problems, Pause results);

  const OperationContext& context() const { return context_; }

 private:
  SessionReporter reporter_;
  WindowProgress progress_;
  OperationContext context_;
};

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_OPERATION_WINDOWS_H_

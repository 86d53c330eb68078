// The session's progress sinks (engine_context.h): the operation windows of the
// screen, a status line on a terminal, and the context of an operation run
// from the session, with its SessionReporter (session.h).
//
//   SessionEngineContext add(session, kAddWindow, Pause::kTimed, Pause::kKey);  // boxes go on
//   WalkResult result = add_to_database(add.context(), commands, target, {.recurse = true});
#ifndef QAT_MANAGER_SESSION_OPERATION_WINDOWS_H_
#define QAT_MANAGER_SESSION_OPERATION_WINDOWS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/session/engine_context.h"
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
inline constexpr WindowLayout kDatabaseWindowLayout{{7, 2, 17, 77}, 0x1E, 0x1F, 0x1E, ""};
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

// Another sink's progress, shown besides as one line on a terminal (`out`,
// standard error when the answer owns standard output): the last line
// written, or the current file at most every `file_interval` and before a
// program runs on it (an archiver may take long), each drawn
// over the one before and left with the cursor at its start, so that a
// problem line overwrites it. clear() and the close of the last window
// erase it.
class StatusLineProgress : public ProgressSink {
 public:
  StatusLineProgress(ProgressSink& inner, std::FILE* out,
                     std::chrono::milliseconds file_interval = std::chrono::milliseconds(100))
      : inner_(inner), out_(out), file_interval_(file_interval) {}
  ~StatusLineProgress() override { erase(); }

  void open(std::string_view title) override;
  void close() override;
  void write(std::string_view text) override;
  void clear() override;
  void label(std::string_view text) override { inner_.label(text); }
  void current_file(std::string_view name) override;
  void wait_for_user() override { inner_.wait_for_user(); }
  void open_processing() override { inner_.open_processing(); }
  void close_processing() override { inner_.close_processing(); }
  bool stop_requested() override { return inner_.stop_requested(); }
  SpawnResult run_program(const ProgramRun& run, ProblemReporter& reporter) override;

 private:
  void show(std::string_view line);
  void erase();

  ProgressSink& inner_;
  std::FILE* out_;
  const std::chrono::milliseconds file_interval_;
  std::optional<std::chrono::steady_clock::time_point> file_shown_;  // none drawn yet
  std::string pending_;      // the line being written, up to its "\n"
  std::string file_passed_;  // the current file while it is not drawn
  int windows_ = 0;
  bool shown_ = false;
};

// An operation run from the session: its context is the session's file
// system and configuration, a SessionReporter and a WindowProgress.
//
//   SessionEngineContext op(session);                                  // compile, repair
//   SessionEngineContext add(session, kAddWindow, Pause::kTimed, Pause::kKey);  // the add
//   compile_database(op.context(), session.buffers, CompileJob());
class SessionEngineContext {
 public:
  // Everything waits as the run does.
  explicit SessionEngineContext(Session& session,
                                const WindowLayout& layout = kDatabaseWindowLayout)
      : SessionEngineContext(session, layout, run_pause(session), run_pause(session)) {}
  // Problem boxes wait as problems says, the results at the end as results
  // says.
  SessionEngineContext(Session& session, const WindowLayout& layout, Pause problems, Pause results);

  const EngineContext& context() const { return context_; }

 private:
  SessionReporter reporter_;
  WindowProgress progress_;
  EngineContext context_;
};

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_OPERATION_WINDOWS_H_

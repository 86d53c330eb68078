#include "manager/session/operation_windows.h"

#include <cstdio>
#include <string>

#include "manager/session/runner.h"
#include "manager/session/session.h"
#include "platform/clock.h"
#include "ui/ui.h"
#include "ui/yes_no.h"

namespace qat {

namespace {

constexpr int kProblemTop = 11, kProblemLeft = 3, kProblemBottom = 14, kProblemRight = 76;
constexpr uint8_t kProblemBorderAttr = 0x40;
constexpr uint8_t kProblemTextAttr = 0x4F;
constexpr uint8_t kProblemTitleAttr = 0xCE;

constexpr int kProcessingTop = 17, kProcessingLeft = 23, kProcessingBottom = 19,
              kProcessingRight = 56;
constexpr int kQuestionTop = 12, kQuestionLeft = 4, kQuestionBottom = 14, kQuestionRight = 75;
constexpr uint8_t kQuestionBorderAttr = 0x40;
constexpr uint8_t kQuestionTextAttr = 0x4F;

// The pause text shows whole seconds; a negative pause (a negative -T) shows 0.
unsigned pause_seconds(int16_t ticks) {
  return ticks > 0 ? static_cast<unsigned>(ticks) / 18 : 0;
}

}  // namespace

void wait_on_window(ui::Window& window, Pause pause, int16_t ticks) {
  ui::Ui* ui = session().ui;
  if (pause == Pause::kKey) {
    window.center_line("Press any key to continue...");
    if (ui != nullptr) ui->read_key();
    return;
  }
  char text[48];
  std::snprintf(text, sizeof text, "(Pausing for %u seconds...)", pause_seconds(ticks));
  window.center_line(text);
  if (ui != nullptr) ui->refresh();
  pause_ticks(ticks);
}

SessionReporter::SessionReporter()
    : pause_(session().interactive_mode ? Pause::kKey : Pause::kTimed) {}

void SessionReporter::problem(ProblemKind kind, const char* text, bool retry) {
  Session& s = session();
  log("   ***%s: %s ***\n", problem_kind_name(kind), text);
  const int16_t ticks = retry ? kRetryPauseTicks : s.pause_length;

  // Without a screen (no kit yet, or no terminal) a problem is one line on
  // standard error; the timed pause is kept.
  if (s.ui == nullptr || !s.ui->interactive()) {
    const std::string_view name = problem_kind_name(kind);
    std::fprintf(stderr, "QATSM %.*s: %s\n", static_cast<int>(name.size() - 2), name.data() + 1,
                 text);
    std::fflush(stderr);
    if (pause_ == Pause::kTimed) pause_ticks(ticks);
    return;
  }

  ui::Window& w = s.ui->open(kProblemTop, kProblemLeft, kProblemBottom, kProblemRight,
                             ui::Border::kDouble, kProblemBorderAttr, kProblemTextAttr);
  w.top_text(problem_kind_name(kind), ui::Window::kCentred, kProblemTitleAttr);
  shadow_window();
  w.center_line(text);
  w.write("\n");
  if (!s.quiet_mode) s.ui->beep();
  wait_on_window(w, pause_, ticks);
  s.ui->close(w);
}

void SessionReporter::log_text(std::string_view text) {
  Session& s = session();
  if (s.session_log) s.session_log->print("%.*s", static_cast<int>(text.size()), text.data());
}

SessionOperation::SessionOperation(const WindowLayout& layout)
    : progress_(layout), context_{*session().fs, session().config, reporter_, progress_} {}

SessionOperation::SessionOperation(const WindowLayout& layout, Pause pause)
    : reporter_(pause),
      progress_(layout),
      context_{*session().fs, session().config, reporter_, progress_} {}

WindowProgress::~WindowProgress() {
  close_processing();
  while (!windows_.empty()) close();
}

void WindowProgress::open(std::string_view title) {
  ui::Ui* ui = session().ui;
  if (ui == nullptr) {
    windows_.push_back(nullptr);
    return;
  }
  ui::Window& w = ui->open(layout_.top, layout_.left, layout_.bottom, layout_.right,
                           ui::Border::kSingle, layout_.border_attr, layout_.text_attr);
  w.top_text(title, ui::Window::kCentred, layout_.title_attr);
  if (!layout_.label.empty()) {
    w.bottom_text(layout_.label, w.width() - 2 - static_cast<int>(layout_.label.size()),
                  layout_.title_attr);
  }
  shadow_window();
  windows_.push_back(&w);
}

void WindowProgress::close() {
  if (windows_.empty()) return;
  if (ui::Window* w = windows_.back()) session().ui->close(*w);
  windows_.pop_back();
}

void WindowProgress::write(std::string_view text) {
  if (ui::Window* w = top()) w->write(text);
}

void WindowProgress::clear() {
  if (ui::Window* w = top()) w->clear();
}

void WindowProgress::label(std::string_view text) {
  if (ui::Window* w = top()) w->bottom_text(text, ui::Window::kCentred, w->attr());
}

void WindowProgress::current_file(std::string_view name) {
  // Without a terminal the windows become lines of output: a line for every
  // file would bury the rest.
  ui::Ui* ui = session().ui;
  if (ui == nullptr || !ui->interactive()) return;
  print("\r File:         %-12.*s", static_cast<int>(name.size()), name.data());
}

void WindowProgress::wait_for_user() {
  const Session& s = session();
  if (ui::Window* w = top()) {
    wait_on_window(*w, s.interactive_mode ? Pause::kKey : Pause::kTimed, s.pause_length);
  }
}

void WindowProgress::open_processing() {
  ui::Ui* ui = session().ui;
  if (ui == nullptr) return;
  processing_ = &ui->open(kProcessingTop, kProcessingLeft, kProcessingBottom, kProcessingRight,
                          ui::Border::kSingle, layout_.border_attr, layout_.text_attr);
  shadow_window();
  processing_->center_line("Processing extracted files...");
  ui->refresh();
}

void WindowProgress::close_processing() {
  if (processing_ != nullptr) session().ui->close(*processing_);
  processing_ = nullptr;
}

bool WindowProgress::stop_requested() {
  ui::Ui* ui = session().ui;
  if (ui == nullptr || ui->poll_key() != ui::Key::kEsc) return false;
  ui::Window& w = ui->open(kQuestionTop, kQuestionLeft, kQuestionBottom, kQuestionRight,
                           ui::Border::kSingle, kQuestionBorderAttr, kQuestionTextAttr);
  shadow_window();
  w.center_line("Do you wish to discontinue processing of this directory (Y/N)? ");
  // Without a keyboard there is nobody to say yes: go on.
  const bool yes = ui::ask_yes_no(*ui, /*esc_allowed=*/false) == ui::Answer::kYes;
  ui->close(w);
  return yes;
}

int WindowProgress::run_program(const ProgramRun& run, ProblemReporter& reporter) {
  std::vector<std::string> words{run.program};
  words.insert(words.end(), run.args.begin(), run.args.end());
  return qat::run_program(*session().fs, run.program, words, run.expected, run.windowed, run.title,
                          run.confinement, run.working_directory, reporter);
}

}  // namespace qat

#include "manager/session/operation_windows.h"

#include <cstdio>
#include <string>

#include "manager/session/runner.h"
#include "manager/session/session.h"
#include "ui/cp437.h"
#include "ui/ui.h"
#include "ui/yes_no.h"

namespace qat {

namespace {

constexpr int kProcessingTop = 17, kProcessingLeft = 23, kProcessingBottom = 19,
              kProcessingRight = 56;
constexpr int kQuestionTop = 12, kQuestionLeft = 4, kQuestionBottom = 14, kQuestionRight = 75;
constexpr uint8_t kQuestionBorderAttr = 0x40;
constexpr uint8_t kQuestionTextAttr = 0x4F;

}  // namespace

SessionEngineContext::SessionEngineContext(Session& session, const WindowLayout& layout,
                                           Pause problems, Pause results)
    : reporter_(session, problems),
      progress_(session, layout, results),
      context_{
          *session.fs,  session.config,   reporter_,    progress_,
          session.help, session.settings, session.stop,
      } {}

WindowProgress::~WindowProgress() {
  close_processing();
  while (!windows_.empty()) close();
}

void WindowProgress::open(std::string_view title) {
  ui::Ui* ui = session_.ui;
  if (ui == nullptr) {
    windows_.push_back(nullptr);
    return;
  }
  ui::Window& w =
      ui->open(layout_.place, ui::Border::kSingle, layout_.border_attr, layout_.text_attr);
  w.top_text(title, ui::Window::kCentred, layout_.title_attr);
  if (!layout_.label.empty()) {
    w.bottom_text(layout_.label, w.width() - 2 - static_cast<int>(layout_.label.size()),
                  layout_.title_attr);
  }
  shadow_window(session_);
  windows_.push_back(&w);
  ui->refresh();
}

void WindowProgress::close() {
  if (windows_.empty()) return;
  if (ui::Window* w = windows_.back()) session_.ui->close(*w);
  windows_.pop_back();
}

// Each step shows at once: the long work that follows (a sort, a purge)
// writes nothing for a while.
void WindowProgress::write(std::string_view text) {
  if (ui::Window* w = top()) {
    w->write(text);
    session_.ui->refresh();
  }
}

void WindowProgress::clear() {
  if (ui::Window* w = top()) w->clear();
}

void WindowProgress::label(std::string_view text) {
  if (ui::Window* w = top()) {
    w->bottom_text(text, ui::Window::kCentred, w->attr());
    session_.ui->refresh();
  }
}

void WindowProgress::current_file(std::string_view name) {
  // Without a terminal the windows become lines of output: a line for every
  // file would bury the rest.
  ui::Ui* ui = session_.ui;
  ui::Window* w = top();
  if (w == nullptr || !ui->interactive()) return;
  // A file at a time goes by too fast to read: shown at the kit's pace.
  std::string line("\r File:         ");
  line.append(name);
  if (name.size() < 12) line.append(12 - name.size(), ' ');
  w->write(line);
}

void WindowProgress::wait_for_user() {
  if (ui::Window* w = top()) wait_on_window(session_, *w, pause_, reading_pause_ticks(session_));
}

void WindowProgress::open_processing() {
  ui::Ui* ui = session_.ui;
  if (ui == nullptr) return;
  processing_ = &ui->open({kProcessingTop, kProcessingLeft, kProcessingBottom, kProcessingRight},
                          ui::Border::kSingle, layout_.border_attr, layout_.text_attr);
  shadow_window(session_);
  processing_->center_line("Processing extracted files...");
  ui->refresh();
}

void WindowProgress::close_processing() {
  if (processing_ != nullptr) session_.ui->close(*processing_);
  processing_ = nullptr;
}

bool WindowProgress::stop_requested() {
  ui::Ui* ui = session_.ui;
  if (ui == nullptr || ui->poll_key() != ui::Key::kEsc) return false;
  ui::Window& w = ui->open({kQuestionTop, kQuestionLeft, kQuestionBottom, kQuestionRight},
                           ui::Border::kSingle, kQuestionBorderAttr, kQuestionTextAttr);
  shadow_window(session_);
  w.center_line("Do you wish to discontinue processing of this directory (Y/N)? ");
  // Without a keyboard there is nobody to say yes: go on.
  const bool yes = ui::ask_yes_no(*ui, /*esc_allowed=*/false) == ui::Answer::kYes;
  ui->close(w);
  return yes;
}

SpawnResult WindowProgress::run_program(const ProgramRun& run, ProblemReporter& reporter) {
  return qat::run_program(session_, *session_.fs, run, reporter);
}

void StatusLineProgress::open(std::string_view title) {
  inner_.open(title);
  ++windows_;
  show(title);
}

void StatusLineProgress::close() {
  inner_.close();
  if (--windows_ == 0) erase();
}

void StatusLineProgress::write(std::string_view text) {
  inner_.write(text);
  for (const char c : text) {
    if (c == '\n') {
      show(pending_);
      pending_.clear();
    } else if (c == '\r') {
      pending_.clear();
    } else {
      pending_ += c;
    }
  }
}

void StatusLineProgress::clear() {
  inner_.clear();
  erase();
}

void StatusLineProgress::current_file(std::string_view name) {
  inner_.current_file(name);
  // A line for every file would slow a large walk down to the terminal's pace.
  const auto now = std::chrono::steady_clock::now();
  file_passed_.assign(" File:         ").append(name);
  if (shown_ && file_shown_ && now - *file_shown_ < file_interval_) return;
  file_shown_ = now;
  show(file_passed_);
}

SpawnResult StatusLineProgress::run_program(const ProgramRun& run, ProblemReporter& reporter) {
  if (!file_passed_.empty()) show(file_passed_);
  return inner_.run_program(run, reporter);
}

void StatusLineProgress::show(std::string_view line) {
  // One row of an 80-column terminal: a line that wrapped could not be
  // drawn over. A long path keeps its end, the file's own name.
  constexpr size_t kWidth = 79;
  std::string fitted(line);
  if (fitted.size() > kWidth) fitted = "..." + fitted.substr(fitted.size() - (kWidth - 3));
  std::fprintf(out_, "\r%s\x1b[K\r", ui::cp437_to_utf8(fitted).c_str());
  std::fflush(out_);
  shown_ = true;
  file_passed_.clear();
}

void StatusLineProgress::erase() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace qat

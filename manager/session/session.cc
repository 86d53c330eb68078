#include "manager/session/session.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "manager/messages/message_numbers.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text_format.h"
#include "platform/wait_policy.h"

namespace qat {

namespace {

constexpr int kProblemTop = 11, kProblemLeft = 3, kProblemBottom = 14, kProblemRight = 76;
constexpr uint8_t kProblemBorderAttr = 0x40;
constexpr uint8_t kProblemTextAttr = 0x4F;
constexpr uint8_t kProblemTitleAttr = 0xCE;

// The pause text shows whole seconds; a negative pause (a negative -T) shows 0.
unsigned pause_seconds(int16_t ticks) {
  return ticks > 0 ? static_cast<unsigned>(ticks) / kTicksPerSecond : 0;
}

constexpr uint8_t kKeyHelpAttr = 0x02;
constexpr uint8_t kStatusAttr = 0x71;
constexpr int kMemoryMeterCol = 70;

// A screen to show boxes on: none before the kit starts, nor without a terminal.
bool has_screen(const Session& session) {
  return session.ui != nullptr && session.ui->interactive();
}

}  // namespace

void wait_on_window(Session& session, ui::Window& window, Pause pause, int16_t ticks) {
  ui::Ui* ui = session.ui;
  if (pause == Pause::kKey) {
    window.center_line("Press any key to continue...");
    if (ui != nullptr) ui->read_key();
    return;
  }
  char text[48];
  std::snprintf(text, sizeof text, "(Pausing for %u seconds...)", pause_seconds(ticks));
  window.center_line(text);
  if (ui != nullptr) ui->refresh();
  pause_until_stop(session.fs->clock(), ticks, session.stop);
}

int16_t reading_pause_ticks(const Session& session) {
  return session.stop.stop_requested() ? 0 : session.pause_length_ticks;
}

Pause run_pause(const Session& session) {
  return session.interactive_mode ? Pause::kKey : Pause::kTimed;
}

void SessionReporter::problem(ProblemKind kind, const char* text, bool retry) {
  show(kind, text, retry);
}

bool SessionReporter::first_unwatched() {
  return !std::exchange(session_.board_unwatched, true);
}

void SessionReporter::ordinary(std::string_view kind, const char* text) {
  Session& s = session_;
  if (s.interactive_mode || s.session_log == nullptr) {
    show(kWarning, text, false);
    return;
  }
  auto note = std::find_if(s.ordinary_notes.begin(), s.ordinary_notes.end(),
                           [kind](const auto& n) { return n.first == kind; });
  if (note == s.ordinary_notes.end()) {
    note = s.ordinary_notes.emplace(s.ordinary_notes.end(), std::string(kind), 0);
  }
  ++note->second;
  // Formatted only for the log: an add may warn of thousands of files.
  log("   ***%s: %s ***\n", problem_kind_name(kWarning), text);
}

void SessionReporter::show(ProblemKind kind, const char* text, bool retry) {
  Session& s = session_;
  if (s.session_log) log("   ***%s: %s ***\n", problem_kind_name(kind), text);
  const int16_t ticks = retry ? kRetryPauseTicks : reading_pause_ticks(s);

  // Without a screen (no kit yet, or no terminal) a problem is one line on
  // standard error; the timed pause is kept.
  if (!has_screen(s)) {
    const std::string line = problem_line(kind, text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Written out now only when a pause follows, during which it must show;
    // otherwise with the rest of standard error's buffer (main). A run
    // being ended sits out no pause, a retry's neither: a disk log block
    // its retries could not place waits in the pending file.
    if (pause_ == Pause::kTimed && ticks > 0) {
      std::fflush(stderr);
      pause_until_stop(s.fs->clock(), ticks, s.stop);
    }
    return;
  }

  // A batch run's box goes, so its line stays: on standard error at once
  // where that is a file or a pipe, after the screen where it is the terminal.
  if (!s.interactive_mode) {
    const std::string line = problem_line(kind, text);
    if (standard_error_is_terminal()) {
      s.problem_lines_after_screen += line;
    } else {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
  }

  // A text wider than the box is wrapped, the box growing down a row for
  // each line more: the reason at its end must show whole.
  const std::vector<std::string> lines = ui::wrap_text(text, kProblemRight - kProblemLeft - 1);
  const int more_rows = std::max(static_cast<int>(lines.size()), 1) - 1;
  ui::Window& w = s.ui->open({kProblemTop, kProblemLeft, kProblemBottom + more_rows, kProblemRight},
                             ui::Border::kDouble, kProblemBorderAttr, kProblemTextAttr);
  w.top_text(problem_kind_name(kind), ui::Window::kCentred, kProblemTitleAttr);
  shadow_window(s);
  for (const std::string& line : lines) {
    w.center_line(line);
    w.write("\n");
  }
  if (lines.empty()) w.write("\n");
  if (!s.quiet_mode) s.ui->beep();
  wait_on_window(s, w, pause_, ticks);
  s.ui->close(w);
}

void SessionReporter::log_text(std::string_view text) {
  Session& s = session_;
  session_log_append(s, text);
}

void report_problem(Session& session, ProblemKind kind, const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  SessionReporter(session).report(kind, "%s", text);
}

std::unique_ptr<File> open_with_retry(Session& session, FileSystem& fs, std::string_view path,
                                      const char* mode, Share share) {
  SessionReporter reporter(session);
  return open_with_retry(fs, reporter, path, mode, share);
}

void press_any_key(Session& session, ui::Window& window) {
  wait_on_window(session, window, run_pause(session), reading_pause_ticks(session));
}

void format_date(const Session& session, char* destination, int first, int second, int year) {
  const ConfigRecord& c = session.config;
  format_date(destination, first, second, year, c.date_format, c.date_separator);
}

void show_memory(Session& session) {
  if (session.status_line == nullptr) return;
  // The meter keeps its nine columns: K below 1000K, then M, then G.
  uint64_t amount = free_memory_bytes() / 1024;
  char unit = 'K';
  for (const char next : {'M', 'G'}) {
    if (amount < 1000) break;
    amount /= 1024;
    unit = next;
  }
  char text[16];
  std::snprintf(text, sizeof text, "Mem: %3d%c", static_cast<int>(std::min<uint64_t>(amount, 999)),
                unit);
  session.status_line->write_at(0, kMemoryMeterCol, text, kStatusAttr);
}

void shadow_window(Session& session) {
  if (session.ui != nullptr && session.ui->active() != nullptr)
    session.ui->active()->shadow(ui::Window::kShadowAttr);
  show_memory(session);
}

void field_entry_hook(Session& session, EntryHook variant, std::string_view field_text) {
  const char* help = "";
  switch (variant) {
    case EntryHook::kEdit:
      session.edit_target = field_text;
      session.preview_target.clear();
      help = " F1-Help  F2/F3-Edit  F10-Keep  ESC-Abort ";
      break;
    case EntryHook::kEditPreview:
      session.edit_target = field_text;
      session.preview_target = field_text;
      help = " F1-Help  F2/F3-Edit  F4-Preview  F10-Keep  ESC-Abort ";
      break;
    case EntryHook::kPlain:
      session.edit_target.clear();
      session.preview_target.clear();
      help = " F1-Help  F10-Keep  ESC-Abort ";
      break;
    case EntryHook::kAction:
      session.edit_target.clear();
      session.preview_target.clear();
      help = " F1-Help  F10-Go  ESC-Abort ";
      break;
  }
  if (session.ui == nullptr || session.ui->active() == nullptr) return;
  ui::Window& w = *session.ui->active();
  if (variant == EntryHook::kPlain || variant == EntryHook::kAction) w.redraw_bottom_border();
  // Right-aligned: the text ends two columns before the window's right edge.
  const int col = w.width() - 2 - static_cast<int>(std::strlen(help));
  w.bottom_text(help, std::max(col, 1), kKeyHelpAttr);
}

std::function<void(std::string_view)> entry_hook(Session& session, EntryHook variant) {
  return [&session, variant](std::string_view text) { field_entry_hook(session, variant, text); };
}

void show_editing_line(Session& session, bool changed) {
  if (session.status_line == nullptr) return;
  const std::string text = editing_text(session.config_path, changed);
  const int col = (session.status_line->cols() - static_cast<int>(text.size())) / 2;
  session.status_line->write_at(0, col, text, kStatusAttr);
}

std::string editing_text(std::string_view config_path, bool changed) {
  // Centred in the row, the text keeps a blank after the system name (which
  // ends at column 12) on its left and so ends well before the memory meter;
  // a longer path keeps its end, which names the file.
  constexpr size_t kWidest = ui::kScreenCols - 2 * 14;
  constexpr size_t kFrame = sizeof "Editing: " - 1 + 2;  // the words and the mark
  std::string path(config_path);
  if (path.size() + kFrame > kWidest) {
    path = "..." + path.substr(path.size() - (kWidest - kFrame - 3));
  }
  // The marked and unmarked texts have the same length, so one overwrites the other.
  return "Editing: " + path + (changed ? " *" : "  ");
}

void session_log_write(Session& session, const char* format, ...) {
  if (!session.session_log) return;
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  session_log_append(session, text);
}

void session_log_append(Session& session, std::string_view text) {
  if (!session.session_log) return;
  session.session_log->write(text.data(), text.size());
  session.session_log_text += text;
}

void show_not_available(Session& session, std::string_view what) {
  const std::string text(what);
  if (session.ui == nullptr || !session.ui->interactive()) {
    std::printf("%s: not available yet in this version\n", text.c_str());
    return;
  }
  ui::Window& w = session.ui->open({11, 3, 14, 76}, ui::Border::kDouble, 0x30, 0x3F);
  w.top_text(" NOT AVAILABLE YET ", ui::Window::kCentred, 0x3E);
  shadow_window(session);
  w.center_line(text + ": not available yet in this version");
  w.write("\n");
  press_any_key(session, w);
  session.ui->close(w);
}

}  // namespace qat

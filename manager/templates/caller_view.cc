/*
 * Builds the caller's view of a template in memory from each translated line the preview hands to
 * caller_output, while a TerminalCursor tracks where the terminal's cursor goes. Nothing is
 * written until the preview has succeeded.
 */
#include "manager/templates/caller_view.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace qat {

namespace {

constexpr int kTerminalRows = 25;
constexpr int kTerminalCols = 80;
constexpr char kClearAndHome[] = "\x1b[2J\x1b[H";
constexpr char kResetColours[] = "\x1b[0m";

// Text as a terminal receives it: each "\n" as CR LF.
void write_terminal_text(std::string_view text, std::FILE* out) {
  for (char c : text) {
    if (c == '\n') std::fputc('\r', out);
    std::fputc(c, out);
  }
}

}  // namespace

void TerminalCursor::write(std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      col_ = 0;
      // A newline at the last row keeps the cursor on that row.
      row_ = std::min(row_ + 1, rows_ - 1);
    } else if (c == '\r') {
      col_ = 0;
    } else if (c == '\b') {
      col_ = std::max(col_ - 1, 0);
    } else if (c == '\t') {
      // A tab moves to the next multiple of 8, capped at the last column; for example, from 13 to
      // 16.
      col_ = std::min((col_ / 8 + 1) * 8, cols_ - 1);
    } else {
      // col_ reaches cols_ once the last column has been written; only the next character wraps.
      if (col_ == cols_) {
        col_ = 0;
        row_ = std::min(row_ + 1, rows_ - 1);
      }
      ++col_;
    }
  }
}

void TerminalCursor::move_to(int row, int col) {
  row_ = std::clamp(row, 0, rows_ - 1);
  col_ = std::clamp(col, 0, cols_ - 1);
}

Status write_caller_view(FileSystem& fs, const ConfigRecord& config, ProblemReporter& reporter,
                         const HelpFile& help, TemplateState& state, std::string_view file,
                         std::FILE* out) {
  TerminalCursor cursor(kTerminalRows, kTerminalCols);
  std::string view = kClearAndHome;
  PreviewRun run{fs, reporter, cursor, state, help};
  run.online_test_mode = config.online_test_mode;
  run.work_area_size = config.disk_buffer_size;
  run.caller_output = [&view](std::string_view line) { view += line; };
  if (Status shown = preview_template(run, file); !shown.ok()) return shown;

  // The preview left the cursor at the after-form slot, 0-based; a form of 12 lines gives
  // "\x1b[13;1f".
  view += "\x1b[" + std::to_string(cursor.row() + 1) + ";1f";
  view += kResetColours;
  write_terminal_text(view, out);
  // fflush reports a failed write that buffering hid, and ferror catches one already made.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    reporter.report(kError, "Can't write the caller's view (%s)", std::strerror(errno));
    return Status(Status::kCannotWrite, "caller's view");
  }
  return Status();
}

}  // namespace qat

// The caller's view of a display template as real ANSI: the bytes the
// caller's terminal receives, for `qatsm -C<config> -V<template>`.
//
//   Status result = write_caller_view(fs, config, reporter, help, state, file, stdout);
//
// The view begins by clearing the screen and homing the cursor, so that the
// form starts at row 1 where the markers' positions count from; then come the
// translated form lines and the responses shown in the configured online test
// mode, with no wait between them; it ends with the cursor at the start of
// the row after the form and the colours reset. Lines end in CR LF, as a
// caller's terminal receives them.
#ifndef QAT_MANAGER_TEMPLATES_CALLER_VIEW_H_
#define QAT_MANAGER_TEMPLATES_CALLER_VIEW_H_

#include <cstdio>
#include <string_view>

#include "formats/config_record.h"
#include "manager/session/engine_context.h"
#include "manager/templates/at_variables.h"
#include "manager/templates/template_preview.h"

namespace qat {

class FileSystem;

// The cursor of an ANSI terminal of rows x cols: the markers and column
// codes read it. Text wraps at the last column; rows past the last scroll.
class TerminalCursor : public TextWindow {
 public:
  TerminalCursor(int rows, int cols) : rows_(rows), cols_(cols) {}

  void write(std::string_view text) override;
  void set_attr(uint8_t) override {}
  int row() const override { return row_; }
  int col() const override { return col_; }
  void move_to(int row, int col) override;

 private:
  const int rows_;
  const int cols_;
  int row_ = 0;
  int col_ = 0;  // may equal cols_: the next character wraps
};

// Writes the view of the template (a DOS path) to out, all of it or, after
// a problem, nothing; problems go to the reporter. The status as
// preview_template gives it, or kCannotWrite when out refused the view (a
// full disk, a closed pipe).
Status write_caller_view(FileSystem& fs, const ConfigRecord& config, ProblemReporter& reporter,
                         const HelpFile& help, TemplateState& state, std::string_view file,
                         std::FILE* out);

}  // namespace qat

#endif  // QAT_MANAGER_TEMPLATES_CALLER_VIEW_H_

// What a caller sees of a display template: the form rendered with sample
// values, then each test's response at its marker, one after another.
//
//   PreviewRun run{fs, reporter, window, state, help};
//   run.online_test_mode = config.online_test_mode;
//   run.work_area_size = config.disk_buffer_size;
//   run.between_responses = [&fs] { pause_ticks(fs.clock(), kTicksPerSecond); };  // a second
//   if (preview_template(run, "C:\\QAT\\HISPEED").ok()) ...;  // shown
//
// A display template file:
//
//   anything                 skipped, up to the first line that begins
//   BEGIN_FORM               with BEGIN_FORM
//   form lines               at most 18; text, @-variables and test markers
//   END_FORM
//   anything                 skipped
//   BEGIN_RESPONSES
//   14 response lines        two per test in marker order; the first is shown
//   END_RESPONSES
//
// Lines are read 254 characters at a time and response lines 49, the
// newline included (so a response holds at most 48 characters); the rest of
// a longer line counts as the next line. Section lines are recognised by
// their beginning.
#ifndef QAT_MANAGER_TEMPLATES_TEMPLATE_PREVIEW_H_
#define QAT_MANAGER_TEMPLATES_TEMPLATE_PREVIEW_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "formats/config_record.h"
#include "manager/session/engine_context.h"
#include "manager/session/status.h"
#include "manager/templates/at_variables.h"

namespace qat {

class FileSystem;

// The most form lines a template may have: the preview window's rows less
// the row after the form.
inline constexpr int kMaxFormLines = 18;

struct PreviewRun {
  FileSystem& fs;
  ProblemReporter& reporter;
  TextWindow& window;
  TemplateState& state;
  const HelpFile& help;                        // the texts of the problems reported
  uint8_t online_test_mode = kTestModeNormal;  // fast, normal, any other slow
  size_t work_area_size = 0;  // the configured disk buffer; kTemplateWorkAreaSize at least
  // The wait after each response shown. Optional.
  std::function<void()> between_responses;
  // Receives every translated line as the caller's terminal would: the form
  // lines, then the responses shown. Optional.
  std::function<void(std::string_view)> caller_output;
};

// Sets the sample caller in run.state, shows the template into run.window
// and, when shown, leaves the window cursor at the start of the row after the
// form. Every problem is reported through run.reporter, and the status says
// which one stopped the preview: kNoMemory (60420), kCannotOpen (57793
// "display" and the file; or "Can't read '<file>' (<why>)" for a read that
// failed, detail() its errno, after the form lines read so far were shown),
// kBadFormat (57794; what() names the section: "form" when it is too long,
// which was shown, or "responses").
Status preview_template(PreviewRun& run, std::string_view file);

// The file under test that the preview shows: UPLOAD.ZIP, its dates today's.
UploadFileInfo sample_upload_file(const DateTime& today);

}  // namespace qat

#endif  // QAT_MANAGER_TEMPLATES_TEMPLATE_PREVIEW_H_

// Display templates on arbitrary bytes: the input as one template line (its
// first byte choosing colour and mode) and as a whole template file, shown
// in a preview window and written as a caller's view. No translated line
// reaches 256 characters, and no marker lies outside the window.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "manager/templates/caller_view.h"
#include "manager/templates/template_preview.h"
#include "manager/templates/template_test_support.h"
#include "platform/clock.h"
#include "platform/testing/scratch_drives.h"

namespace {

void translate_one_line(const uint8_t* data, size_t size) {
  qat::TemplateState state;
  state.caller.colour = size > 0 && (data[0] & 1) != 0;
  state.caller.mode = size > 0 ? data[0] : 0;
  qat::ResponseSlots slots{};
  std::vector<char> work(qat::kTemplateWorkAreaSize);
  qat::GridWindow window(19, 78);
  window.move_to(size > 1 ? data[1] % 19 : 0, size > 2 ? data[2] % 78 : 0);
  qat::RecordingReporter reporter;
  qat::FakeClock clock;
  qat::UploadFileInfo info = qat::sample_upload_file(clock.now());
  info.bits_per_pixel = size > 0 ? data[size - 1] : 0;

  char line[qat::kTemplateLineSize] = {};
  std::memcpy(line, data, std::min(size, sizeof line - 1));
  qat::Translation t{state, slots, work, window, reporter, clock};
  const qat::TranslationResult result = qat::translate_at_variables(t, info, line, true);
  if (strnlen(line, sizeof line) >= sizeof line) std::abort();
  if (result == qat::TranslationResult::kEmptied && line[0] != '\0') std::abort();
  for (const qat::ResponseSlot& slot : slots) {
    if (slot.row > 19 || slot.col > 79) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qat::FakeClock clock;
  static qat::ScratchDrives drives(&clock);
  static std::FILE* nowhere = std::fopen("/dev/null", "w");

  translate_one_line(data, size);

  drives.write_host("c/T", std::string_view(reinterpret_cast<const char*>(data), size));
  qat::TemplateState state;
  qat::GridWindow window(19, 78);
  qat::RecordingReporter reporter;
  const qat::HelpFile help;
  qat::PreviewRun run{drives.fs(), reporter, window, state, help};
  run.online_test_mode = size > 0 ? data[0] % 4 : 0;
  run.work_area_size = 4096;
  // Any outcome will do: crashes are sought.
  (void)qat::preview_template(run, "C:\\T");

  qat::ConfigRecord config{};
  config.online_test_mode = run.online_test_mode;
  (void)qat::write_caller_view(drives.fs(), config, reporter, help, state, "C:\\T", nowhere);
  return 0;
}

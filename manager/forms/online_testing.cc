#include "manager/forms/online_testing.h"

#include <string>
#include <utility>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr FormWindow kWindow = {9, 8, 17, 70, " Online Testing "};

constexpr CodeLetter kTestModes[] = {{'F', 1}, {'N', 2}, {'S', 3}};
constexpr int kTestModeSlow = 3;

uint16_t help(int field) {
  return help_topic(kFormOnlineTesting, field);
}

// A display template must exist under its name as typed; no name counts as
// a missing file.
void check_template_exists(Session& session, std::span<const char> field) {
  const std::string name(field_text(field));
  if (name.empty() || named_file_missing(session, name)) {
    report_problem(session, kError, message(session.help, kMsgTemplateMissing), "display",
                   name.c_str());
  }
}

void check_templates(Session& session, const ConfigRecord& c) {
  if (has_extension(field_text(c.high_speed_template)) ||
      has_extension(field_text(c.low_speed_template))) {
    report_problem(session, kError, message(session.help, kMsgTemplateExtension), "display");
  }
  check_template_exists(session, c.high_speed_template);
  check_template_exists(session, c.low_speed_template);
}

}  // namespace

void online_testing_form(Session& session) {
  ConfigRecord& c = session.config;
  char mode[2], slow_k[5], normal_k[5], remote[2], speed[6];
  put_letter(mode, code_to_letter(kTestModes, c.online_test_mode, 'S'));
  put_number(slow_k, c.slow_mode_max_size >> 10);
  put_number(normal_k, c.normal_mode_max_size >> 10);
  put_yes_no(remote, c.remote_display);
  put_number(speed, c.speed_limit_bps);

  const std::string path(30, 'F');
  const EntryHook plain = EntryHook::kPlain;
  ui::Form form;
  form.fields = {
      form_field(session, {"Default online test mode  (Fast/Normal/Slow)", 0, 1}, {0, 47}, "<FNS>",
                 mode, help(1), true, plain),
      form_field(session, {"Maximum file size for slow mode  (K)", 1, 1}, {1, 47}, "####", slow_k,
                 help(2), false, plain),
      form_field(session, {"Maximum file size for normal mode  (K)", 2, 1}, {2, 47}, "####",
                 normal_k, help(3), false, plain),
      form_field(session, {"Generate remote user display  (Yes/No)", 3, 1}, {3, 47}, "Y", remote,
                 help(4), true, plain),
      form_field(session, {"High speed display template", 4, 1}, {4, 30}, path,
                 c.high_speed_template, help(5), true, EntryHook::kEditPreview),
      form_field(session, {"Low speed display template", 5, 1}, {5, 30}, path, c.low_speed_template,
                 help(6), true, EntryHook::kEditPreview),
      form_field(session, {"High speed display template limit  (bps)", 6, 1}, {6, 47}, "#####",
                 speed, help(7), false, plain),
  };

  run_settings_form(session, kWindow, std::move(form), [&] {
    c.online_test_mode = static_cast<uint8_t>(letter_to_code(kTestModes, mode[0], kTestModeSlow));
    c.slow_mode_max_size = number_to_store(slow_k, c.slow_mode_max_size >> 10) << 10;
    c.normal_mode_max_size = number_to_store(normal_k, c.normal_mode_max_size >> 10) << 10;
    c.remote_display = yes_no_value(remote);
    c.speed_limit_bps = number_to_store(speed, c.speed_limit_bps);
    check_templates(session, c);
  });
}

}  // namespace qat

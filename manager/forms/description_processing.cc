#include "manager/forms/description_processing.h"

#include <string>
#include <utility>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr FormWindow kWindow = {7, 0, 20, 79, " Description Processing "};

constexpr uint16_t kMaxDescriptionLines = 40;

uint16_t help(int field) {
  return help_topic(kFormDescriptions, field);
}

}  // namespace

void description_processing_form(Session& session) {
  ConfigRecord& c = session.config;
  char strip_lost[2], smart_wrap[2], strip_high[2], insert_internal[2], priority[2], lines[3],
      error_line[2], lack_line[2];
  put_yes_no(strip_lost, c.strip_lost_desc);
  put_yes_no(smart_wrap, c.smart_wrap);
  put_yes_no(strip_high, c.strip_high_ascii);
  put_yes_no(insert_internal, c.insert_internal_desc);
  put_letter(priority, c.desc_priority != 0 ? 'I' : 'O');
  put_number(lines, c.max_desc_lines);
  put_yes_no(error_line, c.insert_error_line);
  put_yes_no(lack_line, c.insert_lack_line);

  const std::string any(76, '?');
  const EntryHook plain = EntryHook::kPlain;
  ui::Form form;
  form.fields = {
      form_field(session, {"Strip lost descriptions  (Yes/No)", 0, 1}, {0, 47}, "Y", strip_lost,
                 help(1), true, plain),
      form_field(session, {"Smart word wrap descriptions  (Yes/No)", 1, 1}, {1, 47}, "Y",
                 smart_wrap, help(2), true, plain),
      form_field(session, {"Strip high ASCII from descriptions  (Yes/No)", 2, 1}, {2, 47}, "Y",
                 strip_high, help(3), true, plain),
      form_field(session, {"Insert internal description files  (Yes/No)", 3, 1}, {3, 47}, "Y",
                 insert_internal, help(4), true, plain),
      form_field(session, {"Description priority  (Internal/Original)", 4, 1}, {4, 47}, "<IO>",
                 priority, help(5), true, plain),
      form_field(session, {"Maximum number of description lines", 5, 1}, {5, 47}, "##", lines,
                 help(6), false, plain),
      form_field(session, {"Insert error description line  (Yes/No)", 6, 1}, {6, 47}, "Y",
                 error_line, help(7), true, plain),
      form_field(session, {"Insert lack of description line  (Yes/No)", 7, 1}, {7, 47}, "Y",
                 lack_line, help(8), true, plain),
      form_field(session, {"Archive information line format", 8, 1}, {9, 1}, any,
                 c.archive_info_format, help(9), false, plain),
      form_field(session, {"GIF/JPEG information line format", 10, 1}, {11, 1}, any,
                 c.image_info_format, help(10), false, plain),
  };

  run_settings_form(session, kWindow, std::move(form), [&] {
    c.strip_lost_desc = yes_no_value(strip_lost);
    c.smart_wrap = yes_no_value(smart_wrap);
    c.strip_high_ascii = yes_no_value(strip_high);
    c.insert_internal_desc = yes_no_value(insert_internal);
    c.desc_priority = priority[0] == 'I' ? 1 : 0;
    c.max_desc_lines = static_cast<uint16_t>(number_to_store(lines, c.max_desc_lines));
    c.insert_error_line = yes_no_value(error_line);
    c.insert_lack_line = yes_no_value(lack_line);
    if (c.max_desc_lines == 0 || c.max_desc_lines > kMaxDescriptionLines) {
      report_problem(session, kError, "%s", message(session.help, kMsgDescriptionLines));
    }
  });
}

}  // namespace qat

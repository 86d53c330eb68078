#include "manager/forms/age_checking.h"

#include <utility>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr FormWindow kWindow = {11, 12, 14, 66, " Age Checking "};

constexpr CodeLetter kAgeChecking[] = {{'N', 0}, {'A', 1}, {'W', 2}, {'S', 3}};
constexpr int kNewest = 2;

uint16_t help(int field) {
  return help_topic(kFormAgeChecking, field);
}

}  // namespace

void age_checking_form(Session& session) {
  ConfigRecord& c = session.config;
  char checking[2], limit[3];
  put_letter(checking, code_to_letter(kAgeChecking, c.age_checking, 'W'));
  put_number(limit, c.default_age_limit);

  ui::Form form;
  form.fields = {
      form_field(session, {"Age checking  (None/Average/Statistical/neWest)", 0, 1}, {0, 50},
                 "<NASW>", checking, help(1), true, EntryHook::kPlain),
      form_field(session, {"Default age limit  (months)", 1, 1}, {1, 50}, "##", limit, help(2),
                 false, EntryHook::kPlain),
  };

  run_settings_form(session, kWindow, std::move(form), [&] {
    c.age_checking = static_cast<uint8_t>(letter_to_code(kAgeChecking, checking[0], kNewest));
    c.default_age_limit = static_cast<int16_t>(leading_signed_number(limit));
    if (c.age_checking != 0 && c.default_age_limit < 0) {
      report_problem(session, kError, "%s", message(session.help, kMsgNegativeAgeLimit));
    }
  });
}

}  // namespace qat

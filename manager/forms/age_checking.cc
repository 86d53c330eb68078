/*
 * Defines the two-row Age checking form and runs it with run_settings_form, which edits the
 * session's ConfigRecord and calls check_age_checking when the form is kept.
 */
#include "manager/forms/age_checking.h"

#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr Codes kAgeChecking = {kAgeCheckingCodes, 'W', 2};  // newest

// The limit row converts as signed, so a stored -5 shows as "-5" and is kept as it is.
constexpr FormRow kRows[] = {
    code_row({"Age checking  (None/Average/Statistical/neWest)", 0, 1}, {0, 50}, "<NASW>",
             kAgeChecking, config_field("age_checking")),
    number_row({"Default age limit  (months)", 1, 1}, {1, 50}, 2, config_field("default_age_limit"),
               Conversion::kSigned),
};

constexpr SettingsForm kForm = {
    {{11, 12, 14, 66}, " Age Checking "}, kFormAgeChecking, kRows, nullptr, check_age_checking};

}  // namespace

void age_checking_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat

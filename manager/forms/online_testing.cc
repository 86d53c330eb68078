/*
 * Declares the Online testing form as constant rows on ConfigRecord fields and runs it with
 * check_online_testing. Two size rows convert kilobytes, and the two template rows carry a preview
 * hook.
 */
#include "manager/forms/online_testing.h"

#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

// The last two members set what happens to a stored code outside the table: the test shows a
// stored 0 displayed as S and kept as 3.
constexpr Codes kTestModes = {kTestModeCodes, 'S', kTestModeSlow};

constexpr Picture kPath = {"F", 30};

// kKilobytes stores the typed number times 1024, so typing 2048 keeps 2097152, and a stored 524288
// shows as 512.
constexpr FormRow kRows[] = {
    code_row({"Default online test mode  (Fast/Normal/Slow)", 0, 1}, {0, 47}, "<FNS>", kTestModes,
             config_field("online_test_mode")),
    number_row({"Maximum file size for slow mode  (K)", 1, 1}, {1, 47}, 4,
               config_field("slow_mode_max_size"), Conversion::kKilobytes),
    number_row({"Maximum file size for normal mode  (K)", 2, 1}, {2, 47}, 4,
               config_field("normal_mode_max_size"), Conversion::kKilobytes),
    yes_no_row({"Generate remote user display  (Yes/No)", 3, 1}, {3, 47},
               config_field("remote_display")),
    text_row({"High speed display template", 4, 1}, {4, 30}, kPath, true, EntryHook::kEditPreview,
             config_field("high_speed_template")),
    text_row({"Low speed display template", 5, 1}, {5, 30}, kPath, true, EntryHook::kEditPreview,
             config_field("low_speed_template")),
    number_row({"High speed display template limit  (bps)", 6, 1}, {6, 47}, 5,
               config_field("speed_limit_bps")),
};

constexpr SettingsForm kForm = {
    {{9, 8, 17, 70}, " Online Testing "}, kFormOnlineTesting, kRows, nullptr, check_online_testing};

}  // namespace

void online_testing_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat

/*
 * Describes the duplicate checking form as a constant table of rows, each binding a prompt, an
 * input place and a picture to a named ConfigRecord field. It passes this table to
 * run_settings_form, which does the editing, together with the window, the menu, the kept hook and
 * check_dup_parameters. kept compares the new record with the copy taken before the form.
 */
#include "manager/forms/dup_parameters.h"

#include "manager/config/config_derivations.h"
#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr ui::Rect kIndexWarning = {9, 13, 14, 66};

// A stored value with no letter shows as N; this is how the test's stored 7 is kept as 0.
constexpr Codes kCheckings = {kDupCheckingCodes, 'N', kDupCheckingNone};

constexpr Picture kPath = {"F", 30};
constexpr EntryHook kPlain = EntryHook::kPlain;

constexpr FormRow kRows[] = {
    code_row({"Duplication checking  (None/Internal/Zdcs)", 0, 1}, {0, 45}, "<NIZ>", kCheckings,
             config_field("dup_checking")),
    number_row({"Default total duplication limit  (%)", 1, 1}, {1, 45}, 3,
               config_field("default_total_dup_limit")),
    number_row({"Default executable duplication limit  (%)", 2, 1}, {2, 45}, 3,
               config_field("default_exe_dup_limit")),
    text_row({"Duplication database", 3, 1}, {3, 29}, kPath, true, kPlain,
             config_field("dup_database")),
    text_row({"Duplication database index", 4, 1}, {4, 29}, kPath, true, kPlain,
             config_field("dup_index")),
    yes_no_row({"High performance database index  (Yes/No)", 5, 1}, {5, 45},
               config_field("dup_high_perf_index")),
    text_row({"ZDCS subdirectory", 6, 1}, {6, 29}, kPath, true, kPlain, config_field("zdcs_dir")),
};

// The warning of a changed index kind (as typed, before ZDCS clears it),
// then what the checking chosen derives.
void kept(Session& session, int, const ConfigRecord& before) {
  ConfigRecord& c = session.config;
  // The index warning needs checking switched on and a real change against the record from before
  // the form. It comes before derive_dup_parameters so that it sees the index switch as typed,
  // before ZDCS checking can reset it.
  if (c.dup_checking != kDupCheckingNone && c.dup_high_perf_index != before.dup_high_perf_index) {
    show_warning_window(session, kIndexWarning, {kMsgIndexKindChanged});
  }
  derive_dup_parameters(c);
}

constexpr SettingsForm kForm = {{{9, 9, 17, 69}, " Duplicate Checking "},
                                kMenuDuplicateChecking,
                                kRows,
                                kept,
                                check_dup_parameters};

}  // namespace

void dup_parameters_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat

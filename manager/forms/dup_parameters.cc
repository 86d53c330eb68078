#include "manager/forms/dup_parameters.h"

#include <string_view>

#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"
#include "platform/file_system.h"

namespace qat {
namespace {

constexpr ListPlace kIndexWarning = {9, 13, 14, 66};

constexpr CodeLetter kCheckingLetters[] = {
    {'N', kDupCheckingNone}, {'I', kDupCheckingInternal}, {'Z', kDupCheckingZdcs}};
constexpr Codes kCheckings = {kCheckingLetters, 'N', kDupCheckingNone};
constexpr uint16_t kMaxLimit = 99;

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

bool limit_out_of_range(uint16_t percent) {
  return percent == 0 || percent > kMaxLimit;
}

void check_internal(Session& session) {
  ConfigRecord& c = session.config;
  if (!session.fs->file_exists(field_text(c.dup_database))) {
    report_problem(session, kWarning, message(session.help, kMsgDupFileOpen), "db/cfg");
  }
  if (!session.fs->file_exists(field_text(c.dup_index))) {
    report_problem(session, kWarning, message(session.help, kMsgDupFileOpen), "idx/cfg");
  }
  c.zdcs_dir[0] = '\0';
}

void check_zdcs(Session& session) {
  ConfigRecord& c = session.config;
  add_trailing_backslash(c.zdcs_dir);
  const std::string_view dir = field_text(c.zdcs_dir);
  if (dir.size() < 2 || dir[1] != ':')
    report_problem(session, kError, "%s", message(session.help, kMsgZdcsNoDrive));
  if (dir.empty() || change_directory(*session.fs, dir) != 0) {
    report_problem(session, kError, "%s", message(session.help, kMsgZdcsDirMissing));
  }
  change_directory(*session.fs, session.start_dir);
  c.dup_database[0] = '\0';
  c.dup_index[0] = '\0';
  c.dup_high_perf_index = 0;
}

void check_values(Session& session, int, const ConfigRecord& before) {
  const ConfigRecord& c = session.config;
  if (c.dup_checking == kDupCheckingNone) return;
  if (c.dup_high_perf_index != before.dup_high_perf_index) {
    show_warning_window(session, kIndexWarning, {kMsgIndexKindChanged});
  }
  if (limit_out_of_range(c.default_total_dup_limit)) {
    report_problem(session, kError, "%s", message(session.help, kMsgDefaultTotalDupLimit));
  }
  if (limit_out_of_range(c.default_exe_dup_limit)) {
    report_problem(session, kError, "%s", message(session.help, kMsgDefaultExeDupLimit));
  }
  if (c.dup_checking == kDupCheckingInternal) check_internal(session);
  if (c.dup_checking == kDupCheckingZdcs) check_zdcs(session);
}

constexpr SettingsForm kForm = {
    {9, 9, 17, 69, " Duplicate Checking "}, kMenuDuplicateChecking, kRows, check_values};

}  // namespace

void dup_parameters_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat

#include "manager/forms/dup_parameters.h"

#include <string>
#include <string_view>
#include <utility>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"
#include "platform/file_system.h"

namespace qat {
namespace {

constexpr FormWindow kWindow = {9, 9, 17, 69, " Duplicate Checking "};
constexpr ListPlace kIndexWarning = {9, 13, 14, 66};

constexpr int kNone = 0, kInternal = 1, kZdcs = 2;
constexpr CodeLetter kCheckings[] = {{'N', kNone}, {'I', kInternal}, {'Z', kZdcs}};
constexpr uint16_t kMaxLimit = 99;

uint16_t help(int field) {
  return help_topic(kMenuDuplicateChecking, field);
}

bool limit_out_of_range(uint16_t percent) {
  return percent == 0 || percent > kMaxLimit;
}

void check_internal(Session& session, ConfigRecord& c) {
  FileSystem& fs = *session.fs;
  if (!fs.file_exists(field_text(c.dup_database))) {
    report_problem(session, kWarning, message(session.help, kMsgDupFileOpen), "db/cfg");
  }
  if (!fs.file_exists(field_text(c.dup_index))) {
    report_problem(session, kWarning, message(session.help, kMsgDupFileOpen), "idx/cfg");
  }
  c.zdcs_dir[0] = '\0';
}

void check_zdcs(Session& session, ConfigRecord& c) {
  Session& s = session;
  add_trailing_backslash(c.zdcs_dir);
  const std::string_view dir = field_text(c.zdcs_dir);
  if (dir.size() < 2 || dir[1] != ':')
    report_problem(session, kError, "%s", message(session.help, kMsgZdcsNoDrive));
  if (dir.empty() || change_directory(*s.fs, dir) != 0) {
    report_problem(session, kError, "%s", message(session.help, kMsgZdcsDirMissing));
  }
  change_directory(*s.fs, s.start_dir);
  c.dup_database[0] = '\0';
  c.dup_index[0] = '\0';
  c.dup_high_perf_index = 0;
}

void check_values(Session& session, ConfigRecord& c, uint8_t high_perf_before) {
  if (c.dup_checking == kNone) return;
  if (c.dup_high_perf_index != high_perf_before) {
    show_warning_window(session, kIndexWarning, {kMsgIndexKindChanged});
  }
  if (limit_out_of_range(c.default_total_dup_limit)) {
    report_problem(session, kError, "%s", message(session.help, kMsgDefaultTotalDupLimit));
  }
  if (limit_out_of_range(c.default_exe_dup_limit)) {
    report_problem(session, kError, "%s", message(session.help, kMsgDefaultExeDupLimit));
  }
  if (c.dup_checking == kInternal) check_internal(session, c);
  if (c.dup_checking == kZdcs) check_zdcs(session, c);
}

}  // namespace

void dup_parameters_form(Session& session) {
  ConfigRecord& c = session.config;
  char checking[2], total[4], exe[4], high_perf[2];
  put_letter(checking, code_to_letter(kCheckings, c.dup_checking, 'N'));
  put_number(total, c.default_total_dup_limit);
  put_number(exe, c.default_exe_dup_limit);
  put_yes_no(high_perf, c.dup_high_perf_index);
  const uint8_t high_perf_before = c.dup_high_perf_index;

  const std::string path(30, 'F');
  const EntryHook plain = EntryHook::kPlain;
  ui::Form form;
  form.fields = {
      form_field(session, {"Duplication checking  (None/Internal/Zdcs)", 0, 1}, {0, 45}, "<NIZ>",
                 checking, help(1), true, plain),
      form_field(session, {"Default total duplication limit  (%)", 1, 1}, {1, 45}, "###", total,
                 help(2), false, plain),
      form_field(session, {"Default executable duplication limit  (%)", 2, 1}, {2, 45}, "###", exe,
                 help(3), false, plain),
      form_field(session, {"Duplication database", 3, 1}, {3, 29}, path, c.dup_database, help(4),
                 true, plain),
      form_field(session, {"Duplication database index", 4, 1}, {4, 29}, path, c.dup_index, help(5),
                 true, plain),
      form_field(session, {"High performance database index  (Yes/No)", 5, 1}, {5, 45}, "Y",
                 high_perf, help(6), true, plain),
      form_field(session, {"ZDCS subdirectory", 6, 1}, {6, 29}, path, c.zdcs_dir, help(7), true,
                 plain),
  };

  run_settings_form(session, kWindow, std::move(form), [&] {
    c.dup_checking = static_cast<uint8_t>(letter_to_code(kCheckings, checking[0], kNone));
    c.default_total_dup_limit =
        static_cast<uint16_t>(number_to_store(total, c.default_total_dup_limit));
    c.default_exe_dup_limit = static_cast<uint16_t>(number_to_store(exe, c.default_exe_dup_limit));
    c.dup_high_perf_index = yes_no_value(high_perf);
    check_values(session, c, high_perf_before);
  });
}

}  // namespace qat

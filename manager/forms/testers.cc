#include "manager/forms/testers.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"
#include "platform/dos_path.h"

namespace qat {
namespace {

constexpr ListPlace kPickList = {8, 33, 19, 46};
constexpr FormWindow kWindow = {11, 4, 15, 76, nullptr};

constexpr CodeLetter kRunTimes[] = {{'N', 0}, {'O', 1}, {'E', 2}, {'B', 3}};
constexpr int kRunNever = 0, kRunOnline = 1, kRunEvent = 2;
constexpr int kTestModeFast = 1, kTestModeSlow = 3;

uint16_t help(int field) {
  return help_topic(kFormTesters, field);
}

bool is_used(const ConfigRecord& c, int i) {
  return c.tester_command[i][0] != '\0';
}

std::vector<std::string> pick_rows(const ConfigRecord& c) {
  std::vector<std::string> rows;
  for (int i = 0; i < kMaxTesters; ++i) {
    if (!is_used(c, i)) {
      rows.push_back("  Unused    ");
      continue;
    }
    char row[80];
    std::snprintf(row, sizeof row, "  %-8s  ", tester_name(c.tester_command[i]).c_str());
    rows.push_back(row);
  }
  return rows;
}

void move_entry(ConfigRecord& c, int from, int to) {
  std::memcpy(c.tester_command[to], c.tester_command[from], sizeof c.tester_command[to]);
  c.tester_run_time[to] = c.tester_run_time[from];
  c.tester_window[to] = c.tester_window[from];
  c.tester_errorlevel[to] = c.tester_errorlevel[from];
}

void clear_entry(ConfigRecord& c, int i) {
  std::memset(c.tester_command[i], 0, sizeof c.tester_command[i]);
  c.tester_run_time[i] = 0;
  c.tester_window[i] = 0;
  c.tester_errorlevel[i] = 0;
}

// tester_count, and the checks of each used entry.
void count_and_check(Session& session, ConfigRecord& c) {
  c.tester_count = 0;
  for (int i = 0; i < kMaxTesters && is_used(c, i); ++i) {
    ++c.tester_count;
    check_redirection(session, c.tester_command[i], "file tester");
    check_word_count(session, c.tester_command[i], "file tester");
    if (c.online_test_mode == kTestModeSlow && c.tester_run_time[i] == kRunEvent) {
      report_problem(session, kWarning, "%s", message(session.help, kMsgEventTesterSlowMode));
    }
    if (c.online_test_mode == kTestModeFast && c.tester_run_time[i] == kRunOnline) {
      report_problem(session, kWarning, "%s", message(session.help, kMsgOnlineTesterFastMode));
    }
  }
}

void edit_entry(Session& session, ConfigRecord& c, int k) {
  char run_time[2], window[2], errorlevel[4];
  put_letter(run_time, code_to_letter(kRunTimes, c.tester_run_time[k], 'N'));
  put_yes_no(window, c.tester_window[k]);
  put_number(errorlevel, c.tester_errorlevel[k]);

  const EntryHook plain = EntryHook::kPlain;
  ui::Form form;
  form.fields = {
      form_field(session, {"Command", 0, 1}, {0, 10}, std::string(60, '*'), c.tester_command[k],
                 help(1), false, plain),
      form_field(session, {"Run time  (Online/Event/Both/Never)", 1, 1}, {1, 38}, "<BOEN>",
                 run_time, help(2), true, plain),
      form_field(session, {"Run in a window  (Yes/No)", 2, 1}, {2, 38}, "Y", window, help(3), true,
                 plain),
      form_field(session, {"Successful errorlevel", 1, 44}, {1, 67}, "###", errorlevel, help(4),
                 false, plain),
  };

  run_settings_form(session, kWindow, std::move(form), [&] {
    c.tester_run_time[k] = static_cast<uint16_t>(letter_to_code(kRunTimes, run_time[0], kRunNever));
    c.tester_window[k] = yes_no_value(window);
    c.tester_errorlevel[k] = static_cast<uint16_t>(leading_number(errorlevel));
    compact_entries(
        kMaxTesters, [&](int i) { return !is_used(c, i); }, [&](int q) { move_entry(c, q, q - 1); },
        [&] { clear_entry(c, kMaxTesters - 1); });
    count_and_check(session, c);
  });
}

}  // namespace

std::string tester_name(std::string_view command) {
  const size_t start = command.find_first_not_of(' ');
  if (start == std::string_view::npos) return "";
  std::string_view program = command.substr(start, command.find(' ', start) - start);
  if (!program.empty() && program.front() == ';') program.remove_prefix(1);
  return to_upper(split_path(program).name);
}

void testers_editor(Session& session) {
  ConfigRecord& c = session.config;
  const int k = pick_table_entry(session, kPickList, help(0), pick_rows(c));
  if (k >= 0) edit_entry(session, c, k);
}

}  // namespace qat

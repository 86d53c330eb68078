/*
 * Defines the Virus/file testers editor and hands it to the shared table-editor runner, with
 * check_testers run on keep. The pick list names each used entry by tester_name of its command.
 * The form edits one entry's command, run time code, window flag and errorlevel through config
 * fields indexed by the chosen entry.
 */
#include "manager/forms/testers.h"

#include <cstdio>

#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"
#include "platform/dos_path.h"

namespace qat {
namespace {

constexpr FormRow kRows[] = {
    text_row({"Command", 0, 1}, {0, 10}, {"*", 60}, false, EntryHook::kPlain,
             config_field("tester_command")),
    code_row({"Run time  (Online/Event/Both/Never)", 1, 1}, {1, 38}, "<BOEN>", kRunTimes,
             config_field("tester_run_time")),
    yes_no_row({"Run in a window  (Yes/No)", 2, 1}, {2, 38}, config_field("tester_window")),
    number_row({"Successful errorlevel", 1, 44}, {1, 67}, 3, config_field("tester_errorlevel")),
};

// Left-justifies the name in 8 columns between two-column margins. That makes 12 columns, as wide
// as the "  Unused    " row. A longer name widens the row rather than being cut.
std::string used_row(const ConfigRecord& c, int entry) {
  char row[80];
  std::snprintf(row, sizeof row, "  %-8s  ", tester_name(c.tester_command[entry]).c_str());
  return row;
}

constexpr TableEditor kEditor = {
    {8, 33, 19, 46},
    "  Unused    ",
    used_row,
    {{{11, 4, 15, 76}, nullptr}, kFormTesters, kRows, nullptr, check_testers, &kTesterTable},
};

}  // namespace

// Skips leading blanks and takes the first word; substr clamps when no blank follows. For "
// tbscan @FILE@", start is 2 and the program is "tbscan", giving TBSCAN. An empty or all-blank
// command gives "".
std::string tester_name(std::string_view command) {
  const size_t start = command.find_first_not_of(' ');
  if (start == std::string_view::npos) return "";
  std::string_view program = command.substr(start, command.find(' ', start) - start);
  if (!program.empty() && program.front() == ';') program.remove_prefix(1);
  return to_upper(split_path(program).name);
}

void testers_editor(Session& session) {
  run_table_editor(session, kEditor);
}

}  // namespace qat

/*
 * Sets up the Archivers editor: a pick list of ten archiver entries and a form for a single entry,
 * run by run_table_editor against the session's ConfigRecord. Each row reads and writes the chosen
 * entry's slot in the archiver arrays. On keep, kept calls derive_archivers to recount and reorder
 * the table, and check_archivers reports what it finds. used_row draws a used entry in the list,
 * and "  Unused  " is the label for the other rows.
 */
#include "manager/forms/archivers.h"

#include <cstdio>
#include <string>

#include "manager/config/config_derivations.h"
#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

// Values the code table does not name, such as 9, show D and are kept as 0.
constexpr Codes kConvertModes = {kConversionCodes, 'D', 0};  // default

// "Primary format" is Yes for the entry primary_archiver names; Yes makes
// the entry the primary one, No leaves primary_archiver as it is.
constexpr SpecialField kPrimary = {
    [](const ConfigRecord& c, int entry, std::span<char> buffer) {
      // Only the entry whose index equals primary_archiver shows Yes.
      put_yes_no(buffer, c.primary_archiver == entry);
    },
    [](ConfigRecord& c, int entry, const char* text) {
      if (yes_no_value(text)) c.primary_archiver = static_cast<uint16_t>(entry);
    },
};

constexpr Picture kCommand = {"*", 60};
constexpr EntryHook kPlain = EntryHook::kPlain;

constexpr FormRow kRows[] = {
    text_row({"Extension", 0, 1}, {0, 28}, {"F", 3}, true, kPlain, config_field("archiver_ext")),
    special_row({"Primary format  (Yes/No)", 1, 1}, {1, 28}, {"Y"}, true, kPrimary),
    code_row({"Convert  (Default/Never/Always)", 1, 34}, {1, 67}, "<DNA>", kConvertModes,
             config_field("archiver_convert")),
    yes_no_row({"Run in a window  (Yes/No)", 2, 1}, {2, 28}, config_field("archiver_window")),
    number_row({"Successful errorlevel", 2, 34}, {2, 67}, 3, config_field("archiver_errorlevel")),
    text_row({"Pack", 3, 1}, {3, 10}, kCommand, false, kPlain, config_field("archiver_pack")),
    text_row({"Unpack", 4, 1}, {4, 10}, kCommand, false, kPlain, config_field("archiver_unpack")),
    text_row({"Test", 5, 1}, {5, 10}, kCommand, false, kPlain, config_field("archiver_test")),
    text_row({"Comment", 6, 1}, {6, 10}, kCommand, false, kPlain, config_field("archiver_comment")),
};

// The entry index and the record argument are not used; the derivation runs over the whole table
// in session.config.
void kept(Session& session, int, const ConfigRecord&) {
  derive_archivers(session.config);
}

std::string used_row(const ConfigRecord& c, int entry) {
  char row[16];
  // %3.3s pads or cuts the extension to three characters, so each row is 10 wide like "  Unused
  // "; "ARJ" gives "   ARJ    ".
  std::snprintf(row, sizeof row, "   %3.3s    ", c.archiver_ext[entry]);
  return row;
}

constexpr TableEditor kEditor = {
    {8, 34, 19, 45},
    "  Unused  ",
    used_row,
    {{{9, 3, 17, 75}, nullptr}, kFormArchivers, kRows, kept, check_archivers, &kArchiverTable},
};

}  // namespace

void archivers_editor(Session& session) {
  run_table_editor(session, kEditor);
}

}  // namespace qat

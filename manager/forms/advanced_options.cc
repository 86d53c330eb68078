/*
 * Builds the Advanced options form as constant tables and hands it to run_settings_form, which
 * draws the window, edits each row against the session's ConfigRecord and runs
 * check_advanced_options when the form is kept. Most rows bind one named ConfigRecord field
 * through config_field. The date and time rows go through SpecialField pairs instead: the first
 * function writes the shown text into a buffer and the second parses the edited text back. Tab
 * order follows the order of kRows, which the tests rely on: two Tabs reach the drop file row and
 * six reach the date row.
 */
#include "manager/forms/advanced_options.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

// A drop file value the code table does not name shows as D and is stored as 2, as the test with a
// stored 0 shows.
constexpr Codes kDropFiles = {kDropFileCodes, 'D', 2};

// Date orders by date_format; any other value is month-day-year.
constexpr const char* kDatePatterns[] = {"MM%cDD%cYY", "DD%cMM%cYY", "YY%cMM%cDD"};
constexpr char kDefaultDateSeparator = '-';
constexpr char kDefaultTimeSeparator = ':';

// The separator of a pattern is its third character.
char pattern_separator(const char* pattern, char missing) {
  // Shorter text keeps the default, so "Y" gives '-'; the length check keeps an empty or short
  // string from being read past its terminator.
  return std::strlen(pattern) >= 3 ? pattern[2] : missing;
}

// The date pattern shows date_format and date_separator together.
constexpr SpecialField kDatePattern = {
    [](const ConfigRecord& c, int, std::span<char> buffer) {
      // A date_format past the end of the table, such as 7, shows the month-day-year pattern; both
      // %c take the same separator, so format 2 with '/' gives "YY/MM/DD".
      const char* pattern = c.date_format < std::size(kDatePatterns) ? kDatePatterns[c.date_format]
                                                                     : kDatePatterns[0];
      std::snprintf(buffer.data(), buffer.size(), pattern, c.date_separator, c.date_separator);
    },
    [](ConfigRecord& c, int, const char* text) {
      // Only the first letter picks the order, and the tests show case does not matter ("yy/mm/dd"
      // gives 2); a letter the codes do not name, such as X, gives 0.
      c.date_format = static_cast<uint8_t>(letter_to_code(kDateOrderCodes, text[0], 0));
      c.date_separator = pattern_separator(text, kDefaultDateSeparator);
    },
};
constexpr SpecialField kTimePattern = {
    [](const ConfigRecord& c, int, std::span<char> buffer) {
      std::snprintf(buffer.data(), buffer.size(), "HH%cMM%cSS", c.time_separator, c.time_separator);
    },
    [](ConfigRecord& c, int, const char* text) {
      // The hour and minute letters are not read, so "12345" stores '3' as the separator.
      c.time_separator = pattern_separator(text, kDefaultTimeSeparator);
    },
};

constexpr Picture kPath = {"F", 30};
constexpr Picture kPattern = {"*", 8};

constexpr FormRow kRows[] = {
    text_row({"Passed upload semaphore file", 0, 1}, {0, 31}, kPath, true, EntryHook::kPlain,
             config_field("passed_semaphore")),
    text_row({"Failed upload semaphore file", 1, 1}, {1, 31}, kPath, true, EntryHook::kPlain,
             config_field("failed_semaphore")),
    code_row({"Drop file format  (Pcboard.sys/Door.sys)", 2, 1}, {2, 46}, "<PD>", kDropFiles,
             config_field("drop_file_format")),
    number_row({"Maximum length of description lines", 3, 1}, {3, 46}, 3,
               config_field("max_desc_line_len")),
    number_row({"Number of columns to indent secondary lines", 4, 1}, {4, 46}, 2,
               config_field("secondary_indent")),
    number_row({"Secondary line marker character  (ASCII)", 5, 1}, {5, 46}, 3,
               config_field("secondary_marker")),
    special_row({"Date format", 6, 1}, {6, 14}, kPattern, true, kDatePattern),
    special_row({"Time format", 7, 1}, {7, 14}, kPattern, true, kTimePattern),
};

// The window's corners are rows 9 to 18 and columns 8 to 71; the null member leaves out the hook
// that the Archivers editor fills with its kept function.
constexpr SettingsForm kForm = {{{9, 8, 18, 71}, " Advanced Options "},
                                kFormAdvancedOptions,
                                kRows,
                                nullptr,
                                check_advanced_options};

}  // namespace

void advanced_options_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat

/*
 * Builds the Description processing form and runs it with run_settings_form against the session's
 * ConfigRecord, with check_description_processing called when the form is kept. Seven Yes/No rows,
 * the priority code and the line count each bind one ConfigRecord field. The two information line
 * formats put the prompt on one row and a 76-column input on the next, which is why the window
 * spans the full 80 screen columns.
 */
#include "manager/forms/description_processing.h"

#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr Codes kPriorities = {kDescPriorityCodes, 'I', 0};  // any other value shows internal

// An input starting at inside column 1 with 76 columns ends at inside column 76, within the window
// from column 0 to 79.
constexpr Picture kFormat = {"?", 76};

// The first eight rows share input column 47; the two format rows follow them in Tab order.
constexpr FormRow kRows[] = {
    yes_no_row({"Strip lost descriptions  (Yes/No)", 0, 1}, {0, 47},
               config_field("strip_lost_desc")),
    yes_no_row({"Smart word wrap descriptions  (Yes/No)", 1, 1}, {1, 47},
               config_field("smart_wrap")),
    yes_no_row({"Strip high ASCII from descriptions  (Yes/No)", 2, 1}, {2, 47},
               config_field("strip_high_ascii")),
    yes_no_row({"Insert internal description files  (Yes/No)", 3, 1}, {3, 47},
               config_field("insert_internal_desc")),
    code_row({"Description priority  (Internal/Original)", 4, 1}, {4, 47}, "<IO>", kPriorities,
             config_field("desc_priority")),
    number_row({"Maximum number of description lines", 5, 1}, {5, 47}, 2,
               config_field("max_desc_lines")),
    yes_no_row({"Insert error description line  (Yes/No)", 6, 1}, {6, 47},
               config_field("insert_error_line")),
    yes_no_row({"Insert lack of description line  (Yes/No)", 7, 1}, {7, 47},
               config_field("insert_lack_line")),
    text_row({"Archive information line format", 8, 1}, {9, 1}, kFormat, false, EntryHook::kPlain,
             config_field("archive_info_format")),
    text_row({"GIF/JPEG information line format", 10, 1}, {11, 1}, kFormat, false,
             EntryHook::kPlain, config_field("image_info_format")),
};

constexpr SettingsForm kForm = {{{7, 0, 20, 79}, " Description Processing "},
                                kFormDescriptions,
                                kRows,
                                nullptr,
                                check_description_processing};

}  // namespace

void description_processing_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat

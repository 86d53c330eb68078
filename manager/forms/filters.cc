/*
 * Describes the Filters and TCANs form as data for the shared form engine: three headings, nine
 * rows bound by name to ConfigRecord fields, and check_filters as the check run when the form is
 * kept. filters_form only hands this table to run_settings_form, which draws, edits and stores the
 * form.
 */
#include "manager/forms/filters.h"

#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

// The number is the inside row of each heading. Rows 0, 3 and 12 appear at screen rows 7, 10 and
// 19 in a window whose top border is on row 6.
constexpr Heading kHeadings[] = {
    {"User Filters and TCANs", 0, ui::Window::kCentred},
    {"Archive Filters and TCANs", 3, ui::Window::kCentred},
    {"Internal File Filters and TCANs", 12, ui::Window::kCentred},
};

// Paths are 30 characters wide, the width the tests find for every list field.
constexpr Picture kPath = {"F", 30};
constexpr EntryHook kEdit = EntryHook::kEdit;

// Rows are in Tab order. The list rows take kEdit, so on those rows the session's edit target is
// the named file. The two size rows are plain numbers 3 and 4 digits wide.
constexpr FormRow kRows[] = {
    text_row({"Privileged user list", 1, 1}, {1, 36}, kPath, true, kEdit,
             config_field("privileged_user_list")),
    text_row({"Privileged filenames list", 4, 1}, {4, 36}, kPath, true, kEdit,
             config_field("privileged_file_list")),
    text_row({"Special filenames to process list", 5, 1}, {5, 36}, kPath, true, kEdit,
             config_field("special_process_list")),
    text_row({"Filenames to never process list", 6, 1}, {6, 36}, kPath, true, kEdit,
             config_field("never_process_list")),
    text_row({"Filename TCAN list", 7, 1}, {7, 36}, kPath, true, kEdit,
             config_field("filename_tcan_list")),
    text_row({"Description TCAN list", 8, 1}, {8, 36}, kPath, true, kEdit,
             config_field("description_tcan_list")),
    number_row({"Minimum upload file size  (K)", 9, 1}, {9, 36}, 3,
               config_field("min_upload_size_k")),
    number_row({"Maximum upload file size  (K)", 10, 1}, {10, 36}, 4,
               config_field("max_upload_size_k")),
    text_row({"Internal file exclusion list", 13, 1}, {13, 36}, kPath, true, kEdit,
             config_field("internal_exclusion_list")),
};

constexpr SettingsForm kForm = {{{6, 5, 21, 73}, " Filters and TCANs ", kHeadings},
                                kFormFilters,
                                kRows,
                                nullptr,
                                check_filters};

}  // namespace

void filters_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat

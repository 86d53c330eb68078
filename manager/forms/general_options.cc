/*
 * Describes the General options form as one table of twelve rows for run_settings_form:
 * dispositions, log mode and swapping as letter codes, the work directories, files and editor
 * commands as text edited in place, and the disk read buffer in kilobytes. When it is kept,
 * derive_general_options recomputes derived values and check_general_options supplies the problems
 * to report.
 */
#include "manager/forms/general_options.h"

#include "manager/config/config_derivations.h"
#include "manager/forms/form_engine.h"

namespace qat {
namespace {

// Codes of the choice fields, by the letters of their prompts.
constexpr Codes kDispositions = {kDispositionCodes, 'K', 2};  // keep
// A log_verbose value outside the table shows V, and an emptied field stores 0.
constexpr Codes kLogModes = {kLogModeCodes, 'V', 0};          // any other value shows verbose
// A swap_mode outside the table shows A, and an emptied field stores 255, the code the tests read
// for A.
constexpr Codes kSwapModes = {kSwapModeCodes, 'A', 255};      // automatic

// Pictures 30 positions wide; paths are upper-cased and command lines keep their case.
constexpr Picture kPath = {"F", 30};
constexpr Picture kCommand = {"*", 30};
constexpr EntryHook kPlain = EntryHook::kPlain;

// Prompts sit at column 1 of the window. The disk log file and DOWNLOAD.TXT rows take the kEdit
// hook, and the tests show F2 editing the log file there.
constexpr FormRow kRows[] = {
    code_row({"Error disposition  (Keep/Delete/Rename)", 0, 1}, {0, 52}, "<KDR>", kDispositions,
             config_field("error_disposition")),
    code_row({"Virus disposition  (Keep/Delete/Rename)", 1, 1}, {1, 52}, "<KDR>", kDispositions,
             config_field("virus_disposition")),
    code_row({"Total duplicate disposition  (Keep/Delete/Rename)", 2, 1}, {2, 52}, "<KDR>",
             kDispositions, config_field("duplicate_disposition")),
    text_row({"Data work subdirectory", 3, 1}, {3, 28}, kPath, true, kPlain,
             config_field("data_work_dir")),
    text_row({"Archive work subdirectory", 4, 1}, {4, 28}, kPath, true, kPlain,
             config_field("archive_work_dir")),
    text_row({"Disk log file", 5, 1}, {5, 28}, kPath, true, EntryHook::kEdit,
             config_field("log_file")),
    code_row({"Disk logging mode  (Terse/Verbose)", 6, 1}, {6, 37}, "<TV>", kLogModes,
             config_field("log_verbose")),
    number_row({"Disk read buffer size  (K)", 7, 1}, {7, 37}, 2, config_field("disk_buffer_size"),
               Conversion::kKilobytes),
    code_row({"Swapping  (None/Ems/Xms/Disk/Auto)", 8, 1}, {8, 37}, "<NEXDA>", kSwapModes,
             config_field("swap_mode")),
    text_row({"DOWNLOAD.TXT file", 9, 1}, {9, 23}, kPath, true, EntryHook::kEdit,
             config_field("download_txt_file")),
    text_row({"Text file editor", 10, 1}, {10, 23}, kCommand, false, kPlain,
             config_field("text_editor")),
    text_row({"Graphics file editor", 11, 1}, {11, 23}, kCommand, false, kPlain,
             config_field("graphics_editor")),
};

// The entry and the earlier record are not needed, as this form edits no table.
void kept(Session& session, int, const ConfigRecord&) {
  derive_general_options(session.config);
}

// The form has no table, so run_settings_form edits entry 0 and nothing is compacted.
constexpr SettingsForm kForm = {
    {{7, 9, 20, 69}, " General Options "}, kFormGeneralOptions, kRows, kept, check_general_options};

}  // namespace

void general_options_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat

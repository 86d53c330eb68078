/*
 * Builds the Archive processing form from eleven Yes/No rows and the comment template row and
 * hands it to run_settings_form, which edits the session's ConfigRecord and calls
 * check_archive_processing when the form is kept. Each switch binds its own ConfigRecord field by
 * name, so the order on the form can differ from the order in the record without changing what is
 * stored.
 */
#include "manager/forms/archive_processing.h"

#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

// One switch a row, prompt at column 1, input at column 54. The form lists
// the self-extracting switch after the nested and imbedded path ones; the
// record keeps it before them.
constexpr FormRow switch_row(int row, const char* prompt, const ConfigField& field) {
  // Every switch shares input column 54, so only the row, the prompt and the field differ from one
  // switch to the next.
  return yes_no_row({prompt, row, 1}, {row, 54}, field);
}

// The template row uses EntryHook::kEdit; the tests show that reaching this row puts its current
// text into session.edit_target.
constexpr FormRow kRows[] = {
    switch_row(0, "Process nested archives  (Yes/No)", config_field("process_nested_archives")),
    switch_row(1, "Process nested subdirectories  (Yes/No)", config_field("process_nested_dirs")),
    switch_row(2, "Process nested GIF/JPEG files  (Yes/No)", config_field("process_nested_images")),
    switch_row(3, "Repack archives already in primary format  (Yes/No)",
               config_field("repack_primary")),
    switch_row(4, "Repack nested archives  (Yes/No)", config_field("repack_nested")),
    switch_row(5, "Convert archives  (Yes/No)", config_field("convert_archives")),
    switch_row(6, "Convert nested archives  (Yes/No)", config_field("convert_nested")),
    switch_row(7, "Convert archives with imbedded paths  (Yes/No)",
               config_field("convert_with_paths")),
    switch_row(8, "Convert self-extracting archives  (Yes/No)", config_field("convert_sfx")),
    switch_row(9, "Convert -AV stamped ZIP archives  (Yes/No)", config_field("convert_av_zip")),
    switch_row(10, "Convert secured ARJ archives  (Yes/No)", config_field("convert_secured_arj")),
    text_row({"Archive comment template", 11, 1}, {11, 27}, {"F", 30}, true, EntryHook::kEdit,
             config_field("comment_template")),
};

constexpr SettingsForm kForm = {{{7, 10, 20, 69}, " Archive Processing "},
                                kFormArchiveProcessing,
                                kRows,
                                nullptr,
                                check_archive_processing};

}  // namespace

void archive_processing_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat

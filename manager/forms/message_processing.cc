/*
 * Declares the Message processing form as constant rows tied to ConfigRecord fields, and runs it
 * through run_settings_form with check_message_processing as its check.
 */
#include "manager/forms/message_processing.h"

#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

// A 30-wide path picture is used by both template rows. Their kEdit hook makes the field's text
// the session's edit target, as the test shows after one Tab.
constexpr Picture kPath = {"F", 30};

constexpr FormRow kRows[] = {
    yes_no_row({"Insert message for local upload", 0, 1}, {0, 34},
               config_field("insert_local_upload")),
    text_row({"User message template", 1, 1}, {1, 34}, kPath, true, EntryHook::kEdit,
             config_field("user_msg_template")),
    text_row({"Sysop message template", 2, 1}, {2, 34}, kPath, true, EntryHook::kEdit,
             config_field("sysop_msg_template")),
    text_row({"Ins cmd", 4, 1}, {4, 10}, {"*", 60}, false, EntryHook::kPlain,
             config_field("insert_command")),
    yes_no_row({"Run in a window  (Yes/No)", 5, 1}, {5, 28}, config_field("insert_window")),
    number_row({"Successful errorlevel", 5, 44}, {5, 67}, 3, config_field("insert_errorlevel")),
};

// The window spans screen rows 9 to 16 and columns 3 to 75, so the insert command's 60-wide entry
// at inside column 10 runs from screen column 14 to 73.
constexpr SettingsForm kForm = {{{9, 3, 16, 75}, " Message Processing "},
                                kFormMessageProcessing,
                                kRows,
                                nullptr,
                                check_message_processing};

}  // namespace

void message_processing_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat

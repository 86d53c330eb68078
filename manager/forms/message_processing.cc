#include "manager/forms/message_processing.h"

#include <string>

#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

// The upload processor adds its own characters to a template's base name.
constexpr size_t kMaxTemplateBaseName = 5;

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

void check_template_exists(Session& session, std::string_view name) {
  if (named_file_missing(session, name)) {
    report_problem(session, kError, message(session.help, kMsgTemplateMissing), "message",
                   std::string(name).c_str());
  }
}

bool base_name_too_long(std::string_view name) {
  const std::string_view file = file_name_part(name);
  return file.substr(0, file.find('.')).size() > kMaxTemplateBaseName;
}

void check_values(Session& session, int, const ConfigRecord&) {
  const ConfigRecord& c = session.config;
  const std::string_view user = field_text(c.user_msg_template);
  const std::string_view sysop = field_text(c.sysop_msg_template);
  check_template_exists(session, user);
  check_template_exists(session, sysop);
  if (has_extension(user) || has_extension(sysop)) {
    report_problem(session, kError, message(session.help, kMsgTemplateExtension), "message");
  }
  if (base_name_too_long(user) || base_name_too_long(sysop)) {
    report_problem(session, kError, "%s", message(session.help, kMsgMessageTemplateName));
  }
  if (user.empty() && sysop.empty()) return;
  const std::string_view command = field_text(c.insert_command);
  if (command.empty())
    report_problem(session, kError, "%s", message(session.help, kMsgNoInsertCommand));
  check_redirection(session, command, "msg insert");
  check_word_count(session, command, "msg insert");
}

constexpr SettingsForm kForm = {
    {9, 3, 16, 75, " Message Processing "}, kFormMessageProcessing, kRows, check_values};

}  // namespace

void message_processing_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat

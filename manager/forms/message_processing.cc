#include "manager/forms/message_processing.h"

#include <string>
#include <string_view>
#include <utility>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr FormWindow kWindow = {9, 3, 16, 75, " Message Processing "};

// The upload processor adds its own characters to a template's base name.
constexpr size_t kMaxTemplateBaseName = 5;

uint16_t help(int field) {
  return help_topic(kFormMessageProcessing, field);
}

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

void check_values(Session& session, const ConfigRecord& c) {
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

}  // namespace

void message_processing_form(Session& session) {
  ConfigRecord& c = session.config;
  char local[2], window[2], errorlevel[4];
  put_yes_no(local, c.insert_local_upload);
  put_yes_no(window, c.insert_window);
  put_number(errorlevel, c.insert_errorlevel);

  const std::string path(30, 'F');
  const EntryHook plain = EntryHook::kPlain;
  ui::Form form;
  form.fields = {
      form_field(session, {"Insert message for local upload", 0, 1}, {0, 34}, "Y", local, help(1),
                 true, plain),
      form_field(session, {"User message template", 1, 1}, {1, 34}, path, c.user_msg_template,
                 help(2), true, EntryHook::kEdit),
      form_field(session, {"Sysop message template", 2, 1}, {2, 34}, path, c.sysop_msg_template,
                 help(3), true, EntryHook::kEdit),
      form_field(session, {"Ins cmd", 4, 1}, {4, 10}, std::string(60, '*'), c.insert_command,
                 help(4), false, plain),
      form_field(session, {"Run in a window  (Yes/No)", 5, 1}, {5, 28}, "Y", window, help(5), true,
                 plain),
      form_field(session, {"Successful errorlevel", 5, 44}, {5, 67}, "###", errorlevel, help(6),
                 false, plain),
  };

  run_settings_form(session, kWindow, std::move(form), [&] {
    c.insert_local_upload = yes_no_value(local);
    c.insert_window = yes_no_value(window);
    c.insert_errorlevel = static_cast<uint16_t>(number_to_store(errorlevel, c.insert_errorlevel));
    check_values(session, c);
  });
}

}  // namespace qat

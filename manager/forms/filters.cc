#include "manager/forms/filters.h"

#include <string>
#include <utility>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr Heading kHeadings[] = {
    {"User Filters and TCANs", 0, ui::Window::kCentred},
    {"Archive Filters and TCANs", 3, ui::Window::kCentred},
    {"Internal File Filters and TCANs", 12, ui::Window::kCentred},
};
constexpr FormWindow kWindow = {6, 5, 21, 73, " Filters and TCANs ", kHeadings};

uint16_t help(int field) {
  return help_topic(kFormFilters, field);
}

void check_list(Session& session, std::span<const char> field, uint16_t missing_message) {
  const std::string_view name = field_text(field);
  if (named_file_missing(session, name)) {
    report_problem(session, kError, message(session.help, missing_message),
                   std::string(name).c_str());
  }
}

void check_lists(Session& session, const ConfigRecord& c) {
  check_list(session, c.privileged_user_list, kMsgListFileMissing);
  check_list(session, c.privileged_file_list, kMsgListFileMissing);
  check_list(session, c.special_process_list, kMsgListFileMissing);
  check_list(session, c.never_process_list, kMsgListFileMissing);
  check_list(session, c.filename_tcan_list, kMsgTcanFileMissing);
  check_list(session, c.description_tcan_list, kMsgTcanFileMissing);
  check_list(session, c.internal_exclusion_list, kMsgListFileMissing);
}

}  // namespace

void filters_form(Session& session) {
  ConfigRecord& c = session.config;
  char min_k[4], max_k[5];
  put_number(min_k, c.min_upload_size_k);
  put_number(max_k, c.max_upload_size_k);

  const std::string path(30, 'F');
  const EntryHook edit = EntryHook::kEdit;
  ui::Form form;
  form.fields = {
      form_field(session, {"Privileged user list", 1, 1}, {1, 36}, path, c.privileged_user_list,
                 help(1), true, edit),
      form_field(session, {"Privileged filenames list", 4, 1}, {4, 36}, path,
                 c.privileged_file_list, help(2), true, edit),
      form_field(session, {"Special filenames to process list", 5, 1}, {5, 36}, path,
                 c.special_process_list, help(3), true, edit),
      form_field(session, {"Filenames to never process list", 6, 1}, {6, 36}, path,
                 c.never_process_list, help(4), true, edit),
      form_field(session, {"Filename TCAN list", 7, 1}, {7, 36}, path, c.filename_tcan_list,
                 help(5), true, edit),
      form_field(session, {"Description TCAN list", 8, 1}, {8, 36}, path, c.description_tcan_list,
                 help(6), true, edit),
      form_field(session, {"Minimum upload file size  (K)", 9, 1}, {9, 36}, "###", min_k, help(7),
                 false, EntryHook::kPlain),
      form_field(session, {"Maximum upload file size  (K)", 10, 1}, {10, 36}, "####", max_k,
                 help(8), false, EntryHook::kPlain),
      form_field(session, {"Internal file exclusion list", 13, 1}, {13, 36}, path,
                 c.internal_exclusion_list, help(9), true, edit),
  };

  run_settings_form(session, kWindow, std::move(form), [&] {
    c.min_upload_size_k = static_cast<uint16_t>(number_to_store(min_k, c.min_upload_size_k));
    c.max_upload_size_k = static_cast<uint16_t>(number_to_store(max_k, c.max_upload_size_k));
    check_lists(session, c);
  });
}

}  // namespace qat

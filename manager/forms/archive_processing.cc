#include "manager/forms/archive_processing.h"

#include <array>
#include <string>
#include <utility>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr FormWindow kWindow = {7, 10, 20, 69, " Archive Processing "};

// The Yes/No switches in form order, one a row, prompt at column 1, input
// at column 54. The form lists the self-extracting switch after the nested
// and imbedded path ones; the record keeps it before them.
struct Switch {
  const char* prompt;
  uint8_t ConfigRecord::*field;
};
constexpr Switch kSwitches[] = {
    {"Process nested archives  (Yes/No)", &ConfigRecord::process_nested_archives},
    {"Process nested subdirectories  (Yes/No)", &ConfigRecord::process_nested_dirs},
    {"Process nested GIF/JPEG files  (Yes/No)", &ConfigRecord::process_nested_images},
    {"Repack archives already in primary format  (Yes/No)", &ConfigRecord::repack_primary},
    {"Repack nested archives  (Yes/No)", &ConfigRecord::repack_nested},
    {"Convert archives  (Yes/No)", &ConfigRecord::convert_archives},
    {"Convert nested archives  (Yes/No)", &ConfigRecord::convert_nested},
    {"Convert archives with imbedded paths  (Yes/No)", &ConfigRecord::convert_with_paths},
    {"Convert self-extracting archives  (Yes/No)", &ConfigRecord::convert_sfx},
    {"Convert -AV stamped ZIP archives  (Yes/No)", &ConfigRecord::convert_av_zip},
    {"Convert secured ARJ archives  (Yes/No)", &ConfigRecord::convert_secured_arj},
};
constexpr int kSwitchCount = std::size(kSwitches);
constexpr int kSwitchInputCol = 54;

uint16_t help(int field) {
  return help_topic(kFormArchiveProcessing, field);
}

}  // namespace

void archive_processing_form(Session& session) {
  ConfigRecord& c = session.config;
  std::array<std::array<char, 2>, kSwitchCount> answers;
  ui::Form form;
  for (int i = 0; i < kSwitchCount; ++i) {
    put_yes_no(answers[i], c.*kSwitches[i].field);
    form.fields.push_back(form_field(session, {kSwitches[i].prompt, i, 1}, {i, kSwitchInputCol},
                                     "Y", answers[i], help(i + 1), true, EntryHook::kPlain));
  }
  form.fields.push_back(form_field(session, {"Archive comment template", 11, 1}, {11, 27},
                                   std::string(30, 'F'), c.comment_template, help(kSwitchCount + 1),
                                   true, EntryHook::kEdit));

  run_settings_form(session, kWindow, std::move(form), [&] {
    for (int i = 0; i < kSwitchCount; ++i) c.*kSwitches[i].field = yes_no_value(answers[i].data());
    const std::string name(field_text(c.comment_template));
    if (named_file_missing(session, name)) {
      report_problem(session, kError, message(session.help, kMsgTemplateMissing), "comment",
                     name.c_str());
    }
  });
}

}  // namespace qat

/*
 * Provides the three entry points of the BBS ad submenu. The parameters form passes a constant
 * table of rows to the generic settings runner. Each row is bound to a config field, and
 * check_ad_parameters checks the values after they are kept. The add and merge forms share
 * run_update_form. It shows a one-field form and, when a name is kept, hands the session's disk
 * buffer to update_ad_database inside a separate update window.
 */
#include "manager/forms/ad_forms.h"

#include <span>
#include <string>
#include <utility>

#include "manager/ads/ad_update.h"
#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"
#include "manager/session/operation_windows.h"
#include "manager/session/working_buffers.h"

namespace qat {
namespace {

constexpr FormWindow kAddFormWindow = {{12, 7, 14, 72}, " Add New BBS Ad "};
constexpr FormWindow kMergeFormWindow = {{12, 5, 14, 74}, " Merge Pre-built BBS Ad Database "};
constexpr WindowLayout kUpdateWindow{{17, 3, 22, 76}, 0x1E, 0x1F, 0x1E, ""};

// Every path field here is this wide: the single name field of the update forms and both path rows
// of the parameters form.
constexpr int kPathWidth = 30;

// Maps a field's position to a help topic of the BBS ads menu; add uses 2, merge uses 3.
uint16_t help(int position) {
  return help_topic(kMenuBbsAds, position);
}

// The form of one name that starts an update; `picture` is the name's
// picture character (W: wildcards allowed).
void run_update_form(Session& session, const FormWindow& where, const char* prompt, char picture,
                     int help_position, bool adding) {
  // Starts empty, so F10 without typing leaves name[0] at '\0'; 30 characters plus the terminator
  // fit.
  char name[kPathWidth + 1] = "";
  // The prompt starts at column 1 and input starts two columns past its end: the 30-character add
  // prompt puts input at column 33.
  const int input_col = 1 + static_cast<int>(std::string_view(prompt).size()) + 2;
  ui::Form form;
  form.fields = {form_field(session, {prompt, 0, 1}, {0, input_col},
                            std::string(kPathWidth, picture), name, help(help_position), true,
                            EntryHook::kAction)};
  FormScreen screen(session, where);
  // Esc, or a kept but empty name, returns before the buffer or the update window is touched.
  if (!screen.run(std::move(form)) || name[0] == '\0') return;
  WorkingBuffers& buffers = session.buffers;
  // With no disk buffer allocated the span has size zero rather than the stored size over a null
  // pointer.
  const std::span<char> buffer(reinterpret_cast<char*>(buffers.disk_buffer.get()),
                               buffers.disk_buffer ? buffers.disk_buffer_size : 0);
  SessionEngineContext update(session, kUpdateWindow);
  (void)update_ad_database(update.context(), buffer, name, adding);  // reported by the update
}

// Labels sit at column 1 and entries at column 28 on rows 0 to 2; only the insert-file row uses
// the kEdit hook.
constexpr FormRow kParameterRows[] = {
    yes_no_row({"Remove BBS ads  (Yes/No)", 0, 1}, {0, 28}, config_field("remove_bbs_ads")),
    text_row({"BBS ad detection database", 1, 1}, {1, 28}, {"F", kPathWidth}, true,
             EntryHook::kPlain, config_field("bbs_ad_database")),
    text_row({"BBS ad file to insert", 2, 1}, {2, 28}, {"F", kPathWidth}, true, EntryHook::kEdit,
             config_field("bbs_ad_insert_file")),
};

constexpr SettingsForm kParametersForm = {{{12, 9, 16, 69}, " BBS Ad Processing "},
                                          kMenuBbsAds,
                                          kParameterRows,
                                          nullptr,
                                          check_ad_parameters};

}  // namespace

void ad_parameters_form(Session& session) {
  run_settings_form(session, kParametersForm);
}

void ad_add_form(Session& session) {
  run_update_form(session, kAddFormWindow, "File to add to BBS ad database", 'W', 2, true);
}

void ad_merge_form(Session& session) {
  run_update_form(session, kMergeFormWindow, "Pre-built BBS ad database to merge", 'F', 3, false);
}

}  // namespace qat

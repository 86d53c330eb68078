/*
 * Connects the process data operations to the screen. Each entry opens an engine context in its
 * own window. The edit loads the records, lists one line per record for tagging, and removes the
 * tagged ones.
 */
#include "manager/forms/process_data_screens.h"

#include <optional>
#include <string>
#include <vector>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"
#include "manager/procdata/process_data.h"
#include "manager/session/operation_windows.h"
#include "ui/lists.h"
#include "ui/screen.h"

namespace qat {
namespace {

constexpr WindowLayout kInitializeWindow{{11, 10, 14, 69}, 0x1E, 0x1F, 0x1E, ""};
constexpr WindowLayout kRewriteWindow{{11, 20, 14, 58}, 0x1E, 0x1F, 0x1E, ""};

// The bottom edge is kScreenRows - 3, which the test finds at row 22.
constexpr ui::Rect kListPlace{11, 22, ui::kScreenRows - 3, 57};
constexpr char kListTitle[] = " Filename    Dir OExt F P S ";
constexpr char kListKeys[] = " SPACE-Tag  ENTER-Go  ESC-Abort ";
constexpr uint8_t kListTitleAttr = 0x70;
constexpr uint8_t kListKeysAttr = 0x02;

}  // namespace

Status initialize_process_data_entry(Session& session) {
  SessionEngineContext initialize(session, kInitializeWindow);
  return initialize_process_data(initialize.context(), session.config_path);
}

void edit_process_data(Session& session) {
  SessionEngineContext edit(session, kRewriteWindow);
  std::vector<ProcessDataRecord> records;
  if (!load_process_data_for_edit(edit.context(), &records).ok()) return;  // reported
  std::vector<std::string> lines;
  for (const ProcessDataRecord& record : records) lines.push_back(process_data_line(record));

  const ui::ListWindow look =
      list_look(session, kListPlace, help_topic(kMenuProcessData, 2), [](ui::Window& w) {
        // Offset 2 puts the title at column 24, over the lines that start there.
        w.top_text(kListTitle, 2, kListTitleAttr);  // over the columns of the lines
        w.bottom_text(kListKeys, ui::Window::kCentred, kListKeysAttr);
      });
  // tag_list gives the tagged line indexes, or nothing on Esc, in which case the file is left
  // alone. The indexes match record indexes because the lines were built in record order.
  const std::optional<std::vector<int>> tagged = ui::tag_list(*session.ui, look, lines);
  if (tagged) (void)remove_process_data_records(edit.context(), *tagged);  // reported
}

}  // namespace qat

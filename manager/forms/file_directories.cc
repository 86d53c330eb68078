#include "manager/forms/file_directories.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/config/config_derivations.h"
#include "manager/config/configuration.h"
#include "manager/config/upload_directories.h"
#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {
namespace {

constexpr ui::Rect kPickList = {8, 19, 19, 60};
constexpr ui::Rect kFormPlace = {8, 4, 18, 73};
constexpr ui::Rect kWarningPlace = {9, 8, 16, 71};
constexpr ui::Rect kLostPlace = {8, 8, 17, 71};  // the window of the directories beyond 250
constexpr int kLostShown = 3;                    // rows naming lost directories

// The slots of the editor: 250 records, those beyond the file's records
// unused (conference -1), and the source subdirectories of the records that
// the file holds after the 250th.
struct SlotTable {
  std::vector<UploadDirRecord> slots;
  int on_disk = 0;
  std::vector<std::string> beyond_limit;
};

bool is_used(const UploadDirRecord& r) {
  return r.source_dir[0] != '\0';
}

void report_file_error(Session& session, const char* what) {
  report_problem(session, kError, message(session.help, kMsgConfigFile), what);
}

// The directory records of the configuration file.
std::optional<SlotTable> read_slots(Session& session, const std::string& path) {
  std::unique_ptr<File> file = session.fs->open(path, "rb", Share::deny_write);
  std::vector<UploadDirRecord> records;
  if (!file || !read_upload_directories(*file, &records)) {
    report_file_error(session, "read");
    return std::nullopt;
  }
  SlotTable table;
  table.slots.assign(kMaxUploadDirs, new_upload_directory());
  for (const UploadDirRecord& r : records) {
    if (table.on_disk < kMaxUploadDirs) {
      table.slots[table.on_disk++] = r;
    } else {
      table.beyond_limit.emplace_back(field_text(r.source_dir));
    }
  }
  return table;
}

std::string slot_row(int number, std::string_view source_dir) {
  char row[48];
  std::snprintf(row, sizeof row, "  %3d - %-30.*s  ", number, static_cast<int>(source_dir.size()),
                source_dir.data());
  return row;
}

std::vector<std::string> pick_rows(const SlotTable& table) {
  std::vector<std::string> rows;
  for (int i = 0; i < kMaxUploadDirs; ++i) {
    rows.push_back(
        slot_row(i + 1, i < table.on_disk ? field_text(table.slots[i].source_dir) : "Unused"));
  }
  return rows;
}

// The ConfigRecord on disk, whole, and whether the used directories still
// have the order of the file's records (a record written without its
// backslash still counts as the same directory).
bool read_disk_state(Session& session, const std::string& path,
                     const std::vector<UploadDirRecord>& used, ConfigRecord& on_disk,
                     bool& order_changed) {
  std::unique_ptr<File> file = session.fs->open(path, "rb", Share::deny_write);
  std::vector<UploadDirRecord> records;
  if (!file || !read_config_record(*file, &on_disk).whole() ||
      !read_upload_directories(*file, &records)) {
    return false;
  }
  order_changed = false;
  for (size_t i = 0; i < std::min(used.size(), records.size()) && !order_changed; ++i) {
    derive_upload_directory(records[i]);
    order_changed = field_text(used[i].source_dir) != field_text(records[i].source_dir);
  }
  return true;
}

void show_order_warning(Session& session) {
  show_warning_window(session, kWarningPlace, {kMsgDirOrderChanged, kMsgDirOrderConsequence});
}

// Names the directories after the 250th that a rewrite drops; true when the
// sysop goes on with Enter, false for Esc (the file stays as it is).
bool agree_to_drop(Session& session, const std::vector<std::string>& beyond_limit) {
  Session& s = session;
  ui::Window& w = s.ui->open(kLostPlace, ui::Border::kDouble, 0x40, 0x4F);
  w.top_text(problem_kind_name(kWarning), ui::Window::kCentred, 0xCE);
  w.bottom_text(" ENTER-Save  ESC-Keep the file ", ui::Window::kCentred, 0x4E);
  shadow_window(session);
  w.write(message(session.help, kMsgDirsBeyondLimit));
  const int count = static_cast<int>(beyond_limit.size());
  for (int i = 0; i < std::min(count, kLostShown); ++i) {
    w.write(slot_row(kMaxUploadDirs + 1 + i, beyond_limit[i]) + "\n");
  }
  if (count > kLostShown) w.print("  ... to %d\n", kMaxUploadDirs + count);
  if (!s.quiet_mode) s.ui->beep();
  ui::Key key;
  do {
    key = s.ui->read_key();
  } while (key != ui::Key::kEnter && key != ui::Key::kEsc && key != ui::Key::kNoInput);
  s.ui->close(w);
  return key == ui::Key::kEnter;
}

// The form's values into the slot.
// A limit as typed; one that no key edited keeps its value, whatever part of
// it the field could show.
struct LimitField {
  const char* text;
  bool edited;
};
void store_limit(int16_t& limit, LimitField field) {
  if (field.edited) limit = static_cast<int16_t>(leading_signed_number(field.text));
}

void store(UploadDirRecord& slot, LimitField total, LimitField exe, LimitField age,
           const char* assign, const char* conference) {
  store_limit(slot.total_dup_limit, total);
  store_limit(slot.exe_dup_limit, exe);
  store_limit(slot.age_limit, age);
  slot.conference =
      yes_no_value(assign) ? static_cast<int16_t>(leading_number(conference)) : kNoConference;
}

// The used slots without gaps, in order, with the backslashes the file
// stores.
std::vector<UploadDirRecord> used_slots(const std::vector<UploadDirRecord>& slots) {
  std::vector<UploadDirRecord> used;
  std::copy_if(slots.begin(), slots.end(), std::back_inserter(used), is_used);
  for (UploadDirRecord& r : used) derive_upload_directory(r);
  return used;
}

// Once slot k holds its new values: the warnings, the checks and the
// rewrite.
void save_directories(Session& session, const SlotTable& table, int k) {
  const std::string& path = session.config_path;
  const std::vector<UploadDirRecord> used = used_slots(table.slots);
  ConfigRecord on_disk;
  bool order_changed = false;
  if (!read_disk_state(session, path, used, on_disk, order_changed)) {
    report_file_error(session, "read");
    return;
  }
  if (!table.beyond_limit.empty() && !agree_to_drop(session, table.beyond_limit)) {
    report_problem(session, kWarning, message(session.help, kMsgDirEditNotSaved), k + 1);
    return;
  }
  if (order_changed) show_order_warning(session);
  for (const UploadDirRecord& r : used) {
    report_problems(session, check_upload_directory(*session.fs, r));
  }
  // The board never finds a half-written configuration, and while it has the
  // file open nothing is written. A failure is reported there and leaves the
  // file as it was.
  SessionReporter reporter(session);
  const ConfigurationFile file{*session.fs, reporter, session.help, session.config_path};
  (void)rewrite_configuration(file, "write", true, [&](File*, File& out) {
    return write_configuration_file(out, on_disk, used);
  });
}

uint16_t help(int field) {
  return help_topic(kFormFileDirectories, field);
}

// The places of the limits in the form.
enum { kTotalField = 6, kExeField = 7, kAgeField = 8 };

// Edits slot k and, when it is kept, saves the directories.
void edit_slot(Session& session, SlotTable& table, int k) {
  UploadDirRecord& slot = table.slots[k];
  char total[4], exe[4], age[3], assign[2], conference[6];
  put_number(total, slot.total_dup_limit);
  put_number(exe, slot.exe_dup_limit);
  put_number(age, slot.age_limit);
  const bool assigned = slot.conference != kNoConference;
  put_yes_no(assign, assigned);
  put_number(conference, slot.conference);
  if (!assigned) conference[0] = '\0';

  const std::string path(30, 'F');
  const EntryHook plain = EntryHook::kPlain;
  const EntryHook edit = EntryHook::kEdit;
  ui::Form form;
  form.fields = {
      form_field(session, {"Source subdirectory", 0, 1}, {0, 37}, path, slot.source_dir, help(1),
                 true, plain),
      form_field(session, {"Source description list file", 1, 1}, {1, 37}, path, slot.source_list,
                 help(2), true, edit),
      form_field(session, {"Destination subdirectory", 2, 1}, {2, 37}, path, slot.dest_dir, help(3),
                 true, plain),
      form_field(session, {"Destination description list file", 3, 1}, {3, 37}, path,
                 slot.dest_list, help(4), true, edit),
      form_field(session, {"Failure subdirectory", 4, 1}, {4, 37}, path, slot.fail_dir, help(5),
                 true, plain),
      form_field(session, {"Failure description list file", 5, 1}, {5, 37}, path, slot.fail_list,
                 help(6), true, edit),
      form_field(session, {"Duplication limits:  Total  (%)", 6, 1}, {6, 37}, "###", total, help(7),
                 false, plain),
      form_field(session, {"Executable  (%)", 6, 43}, {6, 62}, "###", exe, help(8), false, plain),
      form_field(session, {"Age limit  (months)", 7, 1}, {7, 37}, "##", age, help(9), false, plain),
      form_field(session, {"Assign conference number  (Yes/No)", 8, 1}, {8, 37}, "Y", assign,
                 help(10), true, plain),
      form_field(session, {"Conference number", 8, 43}, {8, 62}, "#####", conference, help(11),
                 false, plain),
  };

  char title[24];
  std::snprintf(title, sizeof title, " Directory %d ", k + 1);
  FormScreen screen(session, {kFormPlace, title});
  const std::optional<std::vector<bool>> edited = screen.run(std::move(form));
  if (!edited) return;
  mark_config_changed(session);
  store(slot, {total, (*edited)[kTotalField]}, {exe, (*edited)[kExeField]},
        {age, (*edited)[kAgeField]}, assign, conference);
  save_directories(session, table, k);
}

}  // namespace

void file_directories_editor(Session& session) {
  std::optional<SlotTable> table = read_slots(session, session.config_path);
  if (!table) return;
  const int k = pick_table_entry(session, kPickList, help(0), pick_rows(*table));
  if (k >= 0) edit_slot(session, *table, k);
}

}  // namespace qat

/*
 * Drives settings forms described as tables of FormRow. Each row gets a buffer, either the record
 * field itself or a scratch buffer filled by load from the ConfigRecord, then the form runs in a
 * FormScreen. When it is kept, the engine marks the change, stores every row back, compacts the
 * table, calls kept and reports the checks, in that order. run_table_editor lists the entries of a
 * table and runs the same engine on the one picked.
 */
#include "manager/forms/form_engine.h"

#include <algorithm>
#include <string>
#include <vector>

#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

std::string picture_text(Picture picture) {
  std::string text;
  // The position string repeats width times: {"#", 3} gives "###", and {"<KDR>"} with width 1
  // gives "<KDR>" once.
  for (int i = 0; i < picture.width; ++i) text += picture.position;
  return text;
}

void load(const FormRow& row, const ConfigRecord& c, int entry, std::span<char> buffer) {
  switch (row.conversion) {
    // A text row's buffer is the record field, so there is nothing to load.
    case Conversion::kText:
      break;
    case Conversion::kYesNo:
      put_yes_no(buffer, read_number(c, *row.field, entry) != 0);
      break;
    case Conversion::kCode:
      put_letter(buffer, code_to_letter(row.codes.table, read_number(c, *row.field, entry),
                                        row.codes.other_letter));
      break;
    case Conversion::kNumber:
    case Conversion::kSigned:
      put_number(buffer, static_cast<long>(read_number(c, *row.field, entry)));
      break;
    case Conversion::kKilobytes:
      // Shown in whole kilobytes, rounded down: 8192 shows 8, and 1500 would show 1.
      put_number(buffer, static_cast<long>(read_number(c, *row.field, entry) >> 10));
      break;
    case Conversion::kSpecial:
      row.special->load(c, entry, buffer);
      break;
  }
}

// Number rows store only when a key edited them, so a value the field cannot show (too wide, or
// not a whole kilobyte) survives an F10 untouched. Yes/No, code and special rows always store what
// they show.
void store(const FormRow& row, ConfigRecord& c, int entry, const char* text, bool edited) {
  switch (row.conversion) {
    case Conversion::kText:
      break;
    case Conversion::kYesNo:
      write_number(c, *row.field, yes_no_value(text), entry);
      break;
    case Conversion::kCode:
      // An emptied field has '\0' in text[0], a letter outside the table, so other_code is stored.
      write_number(c, *row.field, letter_to_code(row.codes.table, text[0], row.codes.other_code),
                   entry);
      break;
    case Conversion::kNumber:
      if (edited) write_number(c, *row.field, leading_number(text), entry);
      break;
    case Conversion::kKilobytes:
      // Typed "9" stores 9216. "64" gives 65536, which the 16-bit buffer size field of the general
      // options tests holds as 0.
      if (edited) write_number(c, *row.field, leading_number(text) << 10, entry);
      break;
    case Conversion::kSigned:
      if (edited) write_number(c, *row.field, leading_signed_number(text), entry);
      break;
    case Conversion::kSpecial:
      row.special->store(c, entry, text);
      break;
  }
}

}  // namespace

void run_table_editor(Session& session, const TableEditor& editor) {
  const ConfigRecord& c = session.config;
  // The number of entries comes from the table's first column, so a table needs at least one
  // column.
  const int size = static_cast<int>(editor.form.table->columns.front()->count);
  std::vector<std::string> rows;
  for (int i = 0; i < size; ++i) {
    rows.push_back(entry_used(c, *editor.form.table, i) ? editor.used_row(c, i)
                                                        : editor.unused_row);
  }
  const int entry =
      pick_table_entry(session, editor.pick_list, help_topic(editor.form.help_position, 0), rows);
  // -1 (Esc in the pick list) skips the form.
  if (entry >= 0) run_settings_form(session, editor.form, entry);
}

bool run_settings_form(Session& session, const SettingsForm& form, int entry) {
  ConfigRecord& c = session.config;
  // The record as it was, taken before any field is touched, so that kept can compare against it.
  const ConfigRecord before = c;
  std::vector<std::vector<char>> buffers;
  // The reserve keeps the outer vector from reallocating while spans into its elements are held.
  buffers.reserve(form.rows.size());
  std::vector<std::span<char>> texts;
  ui::Form ui_form;
  for (size_t i = 0; i < form.rows.size(); ++i) {
    const FormRow& row = form.rows[i];
    std::span<char> buffer;
    if (row.conversion == Conversion::kText) {
      buffer = field_chars(c, *row.field, entry);
    } else {
      // The width plus one for the terminator, zeroed before load writes into it.
      buffer = buffers.emplace_back(row.picture.width + 1, '\0');
      load(row, c, entry, buffer);
    }
    // texts is indexed like form.rows and the edited flags, which lets store find each row's text.
    texts.push_back(buffer);
    // Row i defaults to topic i + 1, leaving topic 0 for the pick list of a table editor.
    const int topic = row.topic != 0 ? row.topic : static_cast<int>(i) + 1;
    ui_form.fields.push_back(form_field(session, row.prompt, row.input, picture_text(row.picture),
                                        buffer, help_topic(form.help_position, topic),
                                        row.upper_case, row.hook));
  }
  // The screen lives until this function returns, so storing, kept and the checks run while the
  // form still shows.
  FormScreen screen(session, form.window);
  const std::optional<std::vector<bool>> edited = screen.run(std::move(ui_form));
  if (!edited) return false;
  // Any F10 marks the change, even when no field was edited.
  mark_config_changed(session);
  for (size_t i = 0; i < form.rows.size(); ++i) {
    store(form.rows[i], c, entry, texts[i].data(), (*edited)[i]);
  }
  // Compacting comes before kept and the checks, so both see the table in its final order.
  if (form.table != nullptr) compact_table(c, *form.table);
  if (form.kept != nullptr) form.kept(session, entry, before);
  if (form.checks != nullptr) report_problems(session, form.checks(*session.fs, c));
  return true;
}

}  // namespace qat

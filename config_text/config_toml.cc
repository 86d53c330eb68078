#include "config_text/config_toml.h"

#include <toml++/toml.h>

#include <algorithm>
#include <vector>

#include "config_text/field_notes.h"
#include "formats/config_fields.h"
#include "manager/config/entry_tables.h"
#include "manager/config/upload_directories.h"
#include "platform/dos_path.h"
#include "ui/cp437.h"

namespace qat {
namespace {

// The tables of like entries in ConfigRecord as the text lists them: their
// array fields, named by a prefix, and the table as the forms keep it.
struct TextTable {
  std::string_view key;     // the TOML array of tables
  std::string_view prefix;  // of the names of its fields in the record
  const EntryTable& table;
  int entries;
};
const TextTable kEntryTables[] = {
    {"archiver", "archiver_", kArchiverTable, kMaxArchivers},
    {"tester", "tester_", kTesterTable, kMaxTesters},
};
constexpr std::string_view kConfigurationKey = "configuration";
constexpr std::string_view kDirectoryKey = "directory";
constexpr const ConfigField& kMagic = config_field("magic");

const TextTable* entry_table_of(const ConfigField& field) {
  for (const TextTable& table : kEntryTables) {
    if (field.count > 1 && field.name.starts_with(table.prefix)) return &table;
  }
  return nullptr;
}

// Fields of the [configuration] table: all but the tag, the counts and the
// columns of the entry tables.
bool in_configuration_table(const ConfigField& field) {
  if (&field == &kMagic || entry_table_of(field) != nullptr) return false;
  return std::none_of(std::begin(kEntryTables), std::end(kEntryTables),
                      [&](const TextTable& t) { return &field == &t.table.count; });
}

int used_entries(const ConfigRecord& config, const TextTable& table) {
  return static_cast<int>(std::min<int64_t>(read_number(config, table.table.count), table.entries));
}

// --- Export.

// A TOML string: a literal one where it can be, else a basic one.
std::string toml_string(std::string_view cp437) {
  const std::string text = ui::cp437_to_utf8(cp437);
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

template <typename Record>
std::string byte_list(const Record& record, const ConfigField& field) {
  std::string bytes = "[";
  for (char c : field_chars(record, field)) {
    if (bytes.size() > 1) bytes += ", ";
    bytes += std::to_string(static_cast<uint8_t>(c));
  }
  return bytes + "]";
}

// A value as the text shows it; a Yes/No or code value that the screens
// cannot show stays a number.
template <typename Record>
std::string value_text(const Record& record, const ConfigField& field, size_t entry) {
  if (field.kind == FieldKind::kText || field.kind == FieldKind::kCharacter) {
    return toml_string(field_text(field_chars(record, field, entry)));
  }
  if (field.kind == FieldKind::kReserved) return byte_list(record, field);
  const int64_t number = read_number(record, field, entry);
  if (field.kind == FieldKind::kYesNo && (number == 0 || number == 1)) {
    return number ? "true" : "false";
  }
  if (field.kind == FieldKind::kCode) {
    if (const SettingCode* code = code_entry(find_field_note(field.name)->codes, number)) {
      return "'" + std::string(code->word) + "'";
    }
  }
  return std::to_string(number);
}

template <typename Record>
bool all_zero(const Record& record, const ConfigField& field) {
  const std::span<const char> bytes = field_chars(record, field);
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// One field: the comment naming its form entry (when wanted), then its value.
template <typename Record>
void write_field(std::string& out, const Record& record, const ConfigField& field,
                 std::string_view name, size_t entry, bool comment) {
  if (comment) out += "# " + std::string(find_field_note(field.name)->entry) + "\n";
  out += std::string(name) + " = " + value_text(record, field, entry) + "\n";
}

template <typename Record>
bool written(const Record& record, const ConfigField& field) {
  return field.kind != FieldKind::kReserved || !all_zero(record, field);
}

// The fields by form, in the order of the main menu, those of no form last;
// in record order within a form.
void write_configuration_table(std::string& out, const ConfigRecord& config) {
  std::vector<const ConfigField*> fields;
  for (const ConfigField& field : kConfigFields) {
    if (in_configuration_table(field) && written(config, field)) fields.push_back(&field);
  }
  const auto menu_order = [](const ConfigField* field) {
    const std::string_view form = form_of(field->name);
    return form.empty() ? '~' : form[0];
  };
  std::stable_sort(fields.begin(), fields.end(), [&](const ConfigField* a, const ConfigField* b) {
    return menu_order(a) < menu_order(b);
  });
  out += "[" + std::string(kConfigurationKey) + "]\n";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i == 0 || form_of(fields[i]->name) != form_of(fields[i - 1]->name)) out += "\n";
    write_field(out, config, *fields[i], fields[i]->name, 0, true);
  }
}

// The entries of a table; the fields' comments come with the first. A table
// without entries says so, so that the sysop sees where one would go.
void write_entry_table(std::string& out, const ConfigRecord& config, const TextTable& table) {
  const std::string header = "[[" + std::string(table.key) + "]]";
  if (used_entries(config, table) == 0) {
    out += "\n# No " + header + " in use.\n";
  }
  for (int entry = 0; entry < used_entries(config, table); ++entry) {
    out += "\n" + header + "\n";
    for (const ConfigField& field : kConfigFields) {
      if (entry_table_of(field) != &table) continue;
      write_field(out, config, field, field.name.substr(table.prefix.size()), entry, entry == 0);
    }
  }
}

void write_directories(std::string& out, std::span<const UploadDirRecord> directories) {
  for (size_t i = 0; i < directories.size(); ++i) {
    out += "\n[[" + std::string(kDirectoryKey) + "]]\n";
    for (const ConfigField& field : kUploadDirFields) {
      if (!written(directories[i], field)) continue;
      write_field(out, directories[i], field, field.name, 0, i == 0);
    }
  }
}

// --- Import.

std::string range_text(int64_t low, int64_t high) {
  return "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")";
}

std::string words_text(std::span<const SettingCode> codes) {
  std::string text;
  for (const SettingCode& c : codes) text += (text.empty() ? "" : ", ") + std::string(c.word);
  return text;
}

// The number a node holds, within the range of a field of `width` bytes;
// the reason when it holds none.
std::optional<int64_t> number_in_range(const toml::node& node, const ConfigField& field,
                                       std::string& why) {
  const toml::value<int64_t>* number = node.as_integer();
  if (number == nullptr) {
    why = "wants a number";
    return std::nullopt;
  }
  const int bits = 8 * static_cast<int>(field.kind == FieldKind::kReserved ? 1 : field.width);
  const bool is_signed = field.kind == FieldKind::kSigned;
  const int64_t low = is_signed ? -(int64_t{1} << (bits - 1)) : 0;
  const int64_t high = is_signed ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
  if (number->get() < low || number->get() > high) {
    why = range_text(low, high);
    return std::nullopt;
  }
  return number->get();
}

// Why the form of a field could not store a number (nullopt: it could):
// Yes/No is 0 or 1, a code one of its words, a number within its row.
std::optional<std::string> refused_by_form(const ConfigField& field, int64_t number) {
  switch (field.kind) {
    case FieldKind::kYesNo:
      if (number == 0 || number == 1) return std::nullopt;
      return "wants true or false";
    case FieldKind::kCode: {
      const std::span<const SettingCode> codes = find_field_note(field.name)->codes;
      if (code_entry(codes, number) != nullptr) return std::nullopt;
      return std::to_string(number) + " is not one of " + words_text(codes);
    }
    default:
      break;
  }
  const std::optional<FormRange> range = form_range(field.name);
  if (!range) return std::nullopt;
  if (number < range->low || number > range->high) return range_text(range->low, range->high);
  if (number % range->step != 0) {
    return "not a multiple of " + std::to_string(range->step) + " (the form stores whole K)";
  }
  return std::nullopt;
}

// The code page 437 form of a text node, at most `longest` characters.
std::optional<std::string> text_of(const toml::node& node, size_t longest, std::string& why) {
  const toml::value<std::string>* text = node.as_string();
  if (text == nullptr) {
    why = "wants text in quotes";
    return std::nullopt;
  }
  std::string cp437 = ui::utf8_to_cp437(text->get());
  if (ui::cp437_to_utf8(cp437) != text->get()) {
    why = "holds a character that code page 437 lacks";
    return std::nullopt;
  }
  if (cp437.size() > longest) {
    why = "longer than " + std::to_string(longest) + (longest == 1 ? " character" : " characters");
    return std::nullopt;
  }
  return cp437;
}

// Stores a node into one entry of a field; the reason when it cannot.
template <typename Record>
std::optional<std::string> store_value(Record& record, const ConfigField& field, size_t entry,
                                       const toml::node& node) {
  std::string why;
  switch (field.kind) {
    case FieldKind::kText:
    case FieldKind::kCharacter: {
      const size_t longest = field.kind == FieldKind::kText ? field.width - 1 : 1;
      std::optional<std::string> text = text_of(node, longest, why);
      if (!text) return why;
      if (stored_upper_case(field.name)) text = to_upper(*text);
      // An unchanged text keeps its bytes after the NUL too.
      const std::span<char> chars = field_chars(record, field, entry);
      if (field_text(chars) != *text) {
        std::fill(chars.begin(), chars.end(), '\0');
        std::copy(text->begin(), text->end(), chars.begin());
      }
      return std::nullopt;
    }
    case FieldKind::kYesNo:
      if (const toml::value<bool>* yes = node.as_boolean()) {
        write_number(record, field, yes->get() ? 1 : 0, entry);
        return std::nullopt;
      }
      if (!node.is_integer()) return "wants true or false";
      break;
    case FieldKind::kCode:
      if (const toml::value<std::string>* word = node.as_string()) {
        const std::span<const SettingCode> codes = find_field_note(field.name)->codes;
        const std::optional<int> code = code_of_word(codes, word->get());
        if (!code) return "'" + word->get() + "' is not one of " + words_text(codes);
        write_number(record, field, *code, entry);
        return std::nullopt;
      }
      break;
    case FieldKind::kReserved: {
      const toml::array* bytes = node.as_array();
      const std::span<char> chars = field_chars(record, field, entry);
      const std::string wanted = "wants " + std::to_string(chars.size()) + " numbers, 0 to 255";
      if (bytes == nullptr || bytes->size() != chars.size()) return wanted;
      for (size_t i = 0; i < chars.size(); ++i) {
        const std::optional<int64_t> byte = number_in_range(*bytes->get(i), field, why);
        if (!byte) return wanted;
        chars[i] = static_cast<char>(*byte);
      }
      return std::nullopt;
    }
    case FieldKind::kNumber:
    case FieldKind::kSigned:
      break;
  }
  const std::optional<int64_t> number = number_in_range(node, field, why);
  if (!number) return why;
  // A value the form could not store is refused, unless the field holds it
  // already: exporting and importing again changes no byte.
  if (*number != read_number(record, field, entry)) {
    if (std::optional<std::string> refused = refused_by_form(field, *number)) return refused;
  }
  write_number(record, field, *number, entry);
  return std::nullopt;
}

int line_of(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

ImportProblem problem_at(const toml::node& node, std::string_view field, std::string why) {
  return {line_of(node), std::string(field), std::move(why)};
}

// The fields of one TOML table into a record: `field_named` finds the field
// of a key (nullptr for none).
template <typename Record, typename FieldNamed>
std::optional<ImportProblem> store_table(Record& record, size_t entry, const toml::table& table,
                                         FieldNamed field_named) {
  for (auto&& [key, node] : table) {
    const ConfigField* field = field_named(key.str());
    if (field == nullptr) {
      return ImportProblem{static_cast<int>(key.source().begin.line), std::string(key.str()),
                           "no such field here"};
    }
    if (auto why = store_value(record, *field, entry, node)) {
      return problem_at(node, key.str(), std::move(*why));
    }
  }
  return std::nullopt;
}

// An array of tables; `archiver = []` is one without entries.
const toml::array* array_of_tables(const toml::node& node) {
  const toml::array* array = node.as_array();
  return array != nullptr && (array->empty() || array->is_array_of_tables()) ? array : nullptr;
}

std::optional<ImportProblem> too_many(const toml::array& array, std::string_view key, size_t most) {
  if (array.size() <= most) return std::nullopt;
  return problem_at(*array.get(most), key, "more than " + std::to_string(most) + " entries");
}

std::optional<ImportProblem> store_configuration(ConfigRecord& config, const toml::node& node) {
  const toml::table* table = node.as_table();
  if (table == nullptr) return problem_at(node, kConfigurationKey, "wants a [configuration] table");
  return store_table(config, 0, *table, [](std::string_view name) {
    const ConfigField* field = find_config_field(name);
    return field != nullptr && in_configuration_table(*field) ? field : nullptr;
  });
}

// The entries listed, each from the entry it replaces; the entries after
// them empty.
std::optional<ImportProblem> store_entry_table(ConfigRecord& config, const TextTable& table,
                                               const toml::node& node) {
  const toml::array* array = array_of_tables(node);
  if (array == nullptr)
    return problem_at(node, table.key, "wants [[" + std::string(table.key) + "]] tables");
  if (auto problem = too_many(*array, table.key, table.entries)) return problem;
  const auto listed = static_cast<int>(array->size());
  const int kept = std::min(used_entries(config, table), listed);
  for (const ConfigField& field : kConfigFields) {
    if (entry_table_of(field) != &table) continue;
    for (int entry = kept; entry < table.entries; ++entry) {
      std::ranges::fill(field_chars(config, field, entry), '\0');
    }
  }
  const auto field_named = [&](std::string_view name) {
    const ConfigField* field = find_config_field(std::string(table.prefix) + std::string(name));
    return field != nullptr && entry_table_of(*field) == &table ? field : nullptr;
  };
  for (int entry = 0; entry < listed; ++entry) {
    if (auto problem = store_table(config, entry, *array->get(entry)->as_table(), field_named)) {
      return problem;
    }
  }
  write_number(config, table.table.count, listed);
  return std::nullopt;
}

const ConfigField* directory_field(std::string_view name) {
  for (const ConfigField& field : kUploadDirFields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// The directories listed: each from the directory of the same source_dir
// (each used once), a new one from the defaults of a new directory.
std::optional<ImportProblem> store_directories(std::vector<UploadDirRecord>& directories,
                                               const toml::node& node) {
  const toml::array* array = array_of_tables(node);
  if (array == nullptr) return problem_at(node, kDirectoryKey, "wants [[directory]] tables");
  if (auto problem = too_many(*array, kDirectoryKey, kMaxUploadDirs)) return problem;
  std::vector<bool> taken(directories.size());
  std::vector<UploadDirRecord> listed;
  for (const toml::node& element : *array) {
    const toml::table& table = *element.as_table();
    const toml::node* source = table.get("source_dir");
    std::string why;
    if (source == nullptr) return problem_at(element, "source_dir", "every directory names one");
    const std::optional<std::string> source_dir =
        text_of(*source, sizeof listed[0].source_dir - 1, why);
    if (!source_dir) return problem_at(*source, "source_dir", why);
    if (source_dir->empty()) return problem_at(*source, "source_dir", "must not be empty");
    UploadDirRecord record = new_upload_directory();
    // 'c:\up' names the directory stored as 'C:\UP\', as the form stores it.
    std::string wanted = to_upper(*source_dir);
    add_trailing_backslash(wanted);
    for (size_t i = 0; i < directories.size(); ++i) {
      std::string stored(field_text(directories[i].source_dir));
      add_trailing_backslash(stored);
      if (!taken[i] && stored == wanted) {
        taken[i] = true;
        record = directories[i];
        break;
      }
    }
    if (auto problem = store_table(record, 0, table, directory_field)) return problem;
    listed.push_back(record);
  }
  directories = std::move(listed);
  return std::nullopt;
}

bool any_archiver_used(const ConfigRecord& c) {
  for (int entry = 0; entry < kMaxArchivers; ++entry) {
    if (entry_used(c, kArchiverTable, entry)) return true;
  }
  return false;
}

// Whether primary_archiver names a used archiver, as the archivers' form
// sets it; without archivers the form shows no entry to make primary, and
// 0 stays.
bool primary_names_an_archiver(const ConfigRecord& c) {
  if (!any_archiver_used(c)) return c.primary_archiver == 0;
  return c.primary_archiver < kMaxArchivers && entry_used(c, kArchiverTable, c.primary_archiver);
}

// Refuses a primary_archiver that the text sets, or leaves, on no archiver
// in use, counted as the text lists them; one the file holds on none
// already stays as it is. A text that empties the archivers without naming
// a primary one leaves 0, as the form's compaction would.
std::optional<ImportProblem> settle_primary_archiver(const toml::table& root,
                                                     const ConfigRecord& before,
                                                     ConfigRecord& after) {
  const toml::node* given = root["configuration"]["primary_archiver"].node();
  if (given == nullptr && !any_archiver_used(after)) after.primary_archiver = 0;
  if (primary_names_an_archiver(after)) return std::nullopt;
  if (after.primary_archiver == before.primary_archiver && !primary_names_an_archiver(before)) {
    return std::nullopt;
  }
  const toml::node* where = given != nullptr ? given : root["archiver"].node();
  return ImportProblem{where != nullptr ? line_of(*where) : 0, "primary_archiver",
                       std::to_string(after.primary_archiver) + " names no archiver in use"};
}

// The key of the line a parse error stands on, when it is "key = value".
std::string key_on_line(std::string_view text, int line) {
  for (int i = 1; i < line; ++i) {
    const size_t next = text.find('\n');
    if (next == std::string_view::npos) return "";
    text.remove_prefix(next + 1);
  }
  const std::string_view line_text = text.substr(0, text.find('\n'));
  const size_t equals = line_text.find('=');
  if (equals == std::string_view::npos) return "";
  const std::string_view key = line_text.substr(0, equals);
  const size_t first = key.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  return std::string(key.substr(first, key.find_last_not_of(" \t") - first + 1));
}

}  // namespace

std::string ImportProblem::text() const {
  std::string text;
  if (line > 0) text += "line " + std::to_string(line) + ": ";
  if (!field.empty()) text += field + ": ";
  return text + why;
}

std::string export_configuration(const ConfigRecord& config,
                                 std::span<const UploadDirRecord> directories) {
  std::string out =
      "# QAT configuration, as qat-config export writes it and qat-config import reads it.\n"
      "# Each comment names the QATSM form entry that edits the field below it; a field\n"
      "# left out of an import keeps its value. [[archiver]], [[tester]] and\n"
      "# [[directory]] are the entries in use, in their order. A form that an\n"
      "# import changes is stored as QATSM stores it when the form is kept.\n\n";
  write_configuration_table(out, config);
  for (const TextTable& table : kEntryTables) write_entry_table(out, config, table);
  write_directories(out, directories);
  return out;
}

std::optional<ImportProblem> import_configuration(std::string_view text, ConfigRecord& config,
                                                  std::vector<UploadDirRecord>& directories) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    const int line = static_cast<int>(error.source().begin.line);
    return ImportProblem{line, key_on_line(text, line), std::string(error.description())};
  }
  ConfigRecord next_config = config;
  std::vector<UploadDirRecord> next_directories = directories;
  // The settings before the tables, so that primary_archiver names an
  // archiver as the text lists them, before they are compacted.
  if (const toml::node* settings = root.get(kConfigurationKey)) {
    if (auto problem = store_configuration(next_config, *settings)) return problem;
  }
  for (auto&& [key, node] : root) {
    const std::string_view name = key.str();
    std::optional<ImportProblem> problem;
    const auto table = std::find_if(std::begin(kEntryTables), std::end(kEntryTables),
                                    [&](const TextTable& t) { return t.key == name; });
    if (name == kConfigurationKey) {
      continue;
    } else if (table != std::end(kEntryTables)) {
      problem = store_entry_table(next_config, *table, node);
    } else if (name == kDirectoryKey) {
      problem = store_directories(next_directories, node);
    } else {
      problem = ImportProblem{static_cast<int>(key.source().begin.line), std::string(name),
                              "no such table"};
    }
    if (problem) return problem;
  }
  if (auto problem = settle_primary_archiver(root, config, next_config)) return problem;
  // A listed table is kept as its form keeps it: an entry listed empty
  // leaves no gap, the primary archiver following its entry.
  for (const TextTable& table : kEntryTables) {
    if (root.contains(table.key)) compact_table(next_config, table.table);
  }
  config = next_config;
  directories = std::move(next_directories);
  return std::nullopt;
}

}  // namespace qat

/*
 * Keeps the archiver and tester tables of a ConfigRecord compact. compact_table shifts every entry
 * after an unused one down a place, column by column, through move_entry and clear_entry. It calls
 * the table's moved_down hook for each shift, then rewrites the count field from the entries whose
 * first column is non-empty.
 */
#include "manager/config/entry_tables.h"

#include <algorithm>

namespace qat {
namespace {

constexpr const ConfigField* kArchiverColumns[] = {
    &config_field("archiver_ext"),     &config_field("archiver_errorlevel"),
    &config_field("archiver_convert"), &config_field("archiver_window"),
    &config_field("archiver_known"),   &config_field("archiver_pack"),
    &config_field("archiver_comment"), &config_field("archiver_unpack"),
    &config_field("archiver_test"),
};

constexpr const ConfigField* kTesterColumns[] = {
    &config_field("tester_command"), &config_field("tester_run_time"),
    &config_field("tester_errorlevel"), &config_field("tester_window")};

// Copies each column's bytes of entry `from` over entry `to`; the source entry keeps its bytes
// until a later move or clear overwrites it.
void move_entry(ConfigRecord& c, const EntryTable& table, int from, int to) {
  for (const ConfigField* column : table.columns) {
    const std::span<char> source = field_chars(c, *column, from);
    std::copy(source.begin(), source.end(), field_chars(c, *column, to).begin());
  }
}

void clear_entry(ConfigRecord& c, const EntryTable& table, int entry) {
  for (const ConfigField* column : table.columns) {
    const std::span<char> bytes = field_chars(c, *column, entry);
    std::fill(bytes.begin(), bytes.end(), '\0');
  }
}

}  // namespace

const EntryTable kArchiverTable = {kArchiverColumns, config_field("archiver_count"),
                                   [](ConfigRecord& c, int entry) {
                                     if (c.primary_archiver == entry) {
                                       c.primary_archiver = static_cast<uint16_t>(entry - 1);
                                     }
                                   }};

const EntryTable kTesterTable = {kTesterColumns, config_field("tester_count")};

bool entry_used(const ConfigRecord& config, const EntryTable& table, int entry) {
  return field_chars(config, *table.columns.front(), entry)[0] != '\0';
}

void compact_table(ConfigRecord& config, const EntryTable& table) {
  const int size = static_cast<int>(table.columns.front()->count);
  // One sweep can leave a gap where two unused entries sat together, so the sweep repeats size - 1
  // times: [empty, empty, A] becomes [empty, A, empty] after the first pass and [A, empty, empty]
  // after the second.
  for (int pass = 1; pass < size; ++pass) {
    for (int j = 0; j < size - 1; ++j) {
      if (entry_used(config, table, j)) continue;
      // Ascending q reads each entry before anything overwrites it, and moved_down sees each index
      // once per shift, so a primary_archiver at q steps down by exactly one.
      for (int q = j + 1; q < size; ++q) {
        move_entry(config, table, q, q - 1);
        if (table.moved_down != nullptr) table.moved_down(config, q);
      }
      clear_entry(config, table, size - 1);
    }
  }
  // The count is taken afresh from the entries, so it is right whatever count the record held
  // before.
  int used = 0;
  for (int i = 0; i < size; ++i) used += entry_used(config, table, i) ? 1 : 0;
  write_number(config, table.count, used);
}

}  // namespace qat

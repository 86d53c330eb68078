// The tables of like entries in ConfigRecord, the archivers and the testers,
// and how they are kept: compacted, the used entries first in their order,
// with a count of them. The archivers' and testers' forms compact their
// table when one is kept, and qat-config when a text lists it.
//
//   compact_table(config, kArchiverTable);   // count and primary_archiver follow
#ifndef QAT_MANAGER_CONFIG_ENTRY_TABLES_H_
#define QAT_MANAGER_CONFIG_ENTRY_TABLES_H_

#include <span>

#include "formats/config_fields.h"

namespace qat {

// The array fields of one entry, the first of them a text that is empty in
// an unused entry, and the field that counts the used ones.
struct EntryTable {
  std::span<const ConfigField* const> columns;
  const ConfigField& count;
  // Runs when entry `entry` moves down to entry - 1 (a value that points at
  // an entry follows it); may be nullptr.
  void (*moved_down)(ConfigRecord& config, int entry) = nullptr;
};

// "E - Archivers": primary_archiver follows its entry.
extern const EntryTable kArchiverTable;
// "F - Virus/file testers".
extern const EntryTable kTesterTable;

bool entry_used(const ConfigRecord& config, const EntryTable& table, int entry);

// Moves the used entries to the front, in their order (unused ones end up
// cleared), and sets the count: nine times over (size - 1), each empty entry
// below the last has every entry after it moved down one place.
void compact_table(ConfigRecord& config, const EntryTable& table);

}  // namespace qat

#endif  // QAT_MANAGER_CONFIG_ENTRY_TABLES_H_

// Importing a foreign duplicate-checking database: the entries of an FWKCS
// text database are appended to the duplication database, unsorted, dated
// this month; the next compile sorts them in. Runs from the duplication
// database menu.
//
// FWKCS text database: one entry per line; columns 1 to 8 hold the file's
// CRC-32 and columns 9 to 16 its size, both in hexadecimal; a line whose
// columns 36 and 37 read "cs" is not an entry. Only the first 254 characters
// of a line are looked at; the rest of a longer line is skipped.
#ifndef QAT_MANAGER_DUPDB_IMPORT_H_
#define QAT_MANAGER_DUPDB_IMPORT_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "formats/dup_database.h"
#include "manager/session/engine_context.h"
#include "manager/session/status.h"
#include "manager/session/working_buffers.h"
#include "platform/file.h"

namespace qat {

// The characters of a line that count.
inline constexpr int kFwkcsLineLimit = 254;

// The record of one FWKCS line (without its line end), or false when the line
// is not an entry. Each field is converted on its own eight characters:
// leading blanks skipped, an optional sign and "0x" accepted, up to the first
// character that is not a hexadecimal digit; no digits give 0. The size is
// held to the signed 32-bit range.
bool fwkcs_record(std::string_view line, uint16_t date, DupRecord* record);

// Reads an FWKCS text database line by line, whatever the length of its
// lines, and hands each entry's record to `add`; stops early when add returns
// false, and at a read that fails (*read_error its errno, else 0). The
// number of entries read.
long read_fwkcs_database(File& text, uint16_t date,
                         const std::function<bool(const DupRecord&)>& add, int* read_error);

// Appends the entries of a foreign database to dup_database (created with its
// magic when missing), through the working memory. format is the letter of
// the foreign format; "F" (FWKCS) is the one known. Status::kCannotOpen when
// the database cannot be opened, kNotFound when the foreign file cannot be
// opened or read (the entries read before stay), kBadSize when the database
// breaks the size rule and kNotDatabase when it is a file of another kind
// (nothing is imported, the file is left as it is), kCannotWrite when a write
// failed (the database is cut back to its last whole record).
Status import_foreign_database(const EngineContext& op, const WorkingBuffers& buffers,
                               std::string_view path, char format);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_IMPORT_H_

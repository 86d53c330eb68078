/*
 * Turns the entries of an FWKCS text database into duplication-database records and appends them.
 * import_foreign_database opens and checks the database before it opens the foreign file. It then
 * streams the foreign file through read_fwkcs_database, which splits it into lines and drops the
 * tail of overlong lines, and through fwkcs_record, which turns each line into a record. Each
 * accepted record goes to a RecordAppender, and all of them carry this month's DOS date.
 */
#include "manager/dupdb/import.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "manager/dupdb/dup_files.h"
#include "manager/messages/message_numbers.h"
#include "manager/messages/messages.h"
#include "platform/clock.h"

namespace qat {
namespace {

constexpr size_t kFieldWidth = 8;
constexpr size_t kSizeColumn = 8;     // columns 9 to 16, counted from 0
constexpr size_t kMarkerColumn = 35;  // columns 36 and 37, counted from 0

// The NUL-terminated text of one eight-character field.
struct Field {
  // Takes at most eight characters from column and stops at an embedded NUL, so strtoul and
  // strtoll cannot run into the next field. A column past the line's end gives an empty text,
  // which converts to 0.
  explicit Field(std::string_view line, size_t column) {
    const std::string_view field = line.substr(std::min(column, line.size()), kFieldWidth);
    const size_t end = std::min(field.find('\0'), field.size());
    field.copy(text, end);
    text[end] = '\0';
  }
  char text[kFieldWidth + 1];
};

// DOS date of this month, day 0.
uint16_t this_month(Clock& clock) {
  const DateTime now = clock.now();
  const int year = std::clamp(now.year, 1980, 2107);
  // Year offset in bits 9 to 15, month in bits 5 to 8, day bits left 0; the clamp keeps the offset
  // within seven bits. June 2001: 21 * 512 + 6 * 32 = 10944.
  return static_cast<uint16_t>((year - 1980) * 512 + now.month * 32);
}

}  // namespace

bool fwkcs_record(std::string_view line, uint16_t date, DupRecord* record) {
  // Only a line of at least 37 characters has both marker columns, so any shorter line is an
  // entry.
  if (line.size() > kMarkerColumn + 1 && line.substr(kMarkerColumn, 2) == "cs") return false;
  record->crc = static_cast<uint32_t>(std::strtoul(Field(line, 0).text, nullptr, 16));
  const long long size = std::strtoll(Field(line, kSizeColumn).text, nullptr, 16);
  // Parsed as 64-bit, then clamped: "80000000" (2147483648) becomes INT32_MAX, and "-10" gives
  // -16.
  record->size = static_cast<int32_t>(std::clamp<long long>(size, INT32_MIN, INT32_MAX));
  record->date = date;
  return true;
}

long read_fwkcs_database(File& text, uint16_t date,
                         const std::function<bool(const DupRecord&)>& add, int* read_error) {
  *read_error = 0;
  char line[kFwkcsLineLimit + 2];  // the characters that count, a line feed, the NUL
  long count = 0;
  for (;;) {
    const ReadResult got = text.get_line(line, kFwkcsLineLimit + 1);
    *read_error = got.error();
    // Stops at the end of the file or at a failed read; read_error already holds the failed read's
    // error.
    if (!got.whole()) break;
    size_t length = std::strlen(line);
    bool ended = length > 0 && line[length - 1] == '\n';
    if (ended) line[--length] = '\0';
    // The rest of a longer line is not an entry of its own.
    char rest[256];
    // A line that did not fit in line is read on in 256-byte pieces up to its line feed and
    // dropped, so the next pass starts on a fresh line.
    while (!ended) {
      const ReadResult piece = text.get_line(rest, sizeof rest);
      *read_error = piece.error();
      if (!piece.whole()) break;
      const size_t rest_length = std::strlen(rest);
      ended = rest_length > 0 && rest[rest_length - 1] == '\n';
    }
    // A last line with no line feed leaves this loop without an error and still gives its entry.
    if (*read_error != 0) break;
    DupRecord record;
    if (!fwkcs_record(std::string_view(line, length), date, &record)) continue;
    // Counted before add, so an entry whose add fails is in the count.
    ++count;
    if (!add(record)) break;
  }
  return count;
}

Status import_foreign_database(const EngineContext& op, const WorkingBuffers& buffers,
                               std::string_view path, char format) {
  ProgressScope window(op.progress, " Importing Foreign Duplication Database ");
  const std::string database_path(field_text(op.config.dup_database));
  const WorkMemory memory(buffers, op.config);
  const std::optional<DupPaths> paths = dup_paths(op.fs, op.config);
  std::optional<DupDatabaseLock> lock;  // another run that writes the database goes first
  std::unique_ptr<File> database;
  // Opening and checking the database first means a database problem is reported even when the
  // foreign file is missing.
  if (Status opened = open_for_appending(op, paths, lock, &database); !opened.ok()) {
    return cannot_open_for_appending(op, "import", opened, database_path);
  }
  database->set_buffer(memory.record_block().size());
  BoardWait board(op, database_path, kDupLayout);
  if (Status ready = ready_for_records(op, *database, board); !ready.ok()) return ready;
  // The appender's batch is as many whole records as the record block holds.
  RecordAppender records(*database, board, memory.record_block().size() / kDupRecordSize);
  records.start();
  const uint16_t date = this_month(op.fs.clock());
  const std::string foreign_path(path);
  op.progress.print(" Importing '%s' into '%s'...", foreign_path.c_str(), database_path.c_str());

  long count = 0;
  int read_error = 0;  // of the foreign file: what it gave before is kept
  // Any other format letter reads nothing and ends as a successful import of 0 records.
  if (format == 'F' || format == 'f') {
    std::unique_ptr<File> foreign = op.fs.open(foreign_path, "rt", Share::deny_all);
    if (!foreign) {
      op.reporter.report(kError, "Foreign database file '%s' not found", foreign_path.c_str());
      return Status(Status::kNotFound, foreign_path);
    }
    count = read_fwkcs_database(
        *foreign, date,
        [&](const DupRecord& record) {
          records.add(record);
          // False after a failed write stops reading the foreign file.
          return !records.failed();
        },
        &read_error);
  }
  // On the disk before the run says the records were imported.
  const bool written = records.flush() && database->sync() && database->close();
  // After a failed write, what the file took: a disk that is full takes none.
  op.progress.print("%ld records imported\n", records.written());
  // A write failure is reported ahead of a read failure. Records written before either one stay in
  // the database.
  if (!written) return cannot_write(op, database_path, database->write_error());
  if (read_error != 0) {
    op.reporter.report(kError, "Can't read the foreign database file '%s' (%s)",
                       foreign_path.c_str(), std::strerror(read_error));
    return Status(Status::kNotFound, foreign_path);
  }
  op.reporter.log("   Foreign database import successful...%ld records imported\n", count);
  op.progress.wait_for_user();
  return Status();
}

}  // namespace qat

#include "manager/dupdb/add_files.h"

#include <memory>
#include <optional>
#include <string>

#include "formats/dup_database.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/fingerprints.h"
#include "manager/messages/messages.h"
#include "platform/file_system.h"

namespace qat {

namespace {

constexpr uint16_t kDayBits = 0x001F;
constexpr uint16_t kMonthBits = 0x01E0;
constexpr uint16_t kJanuary = 1 << 5;

// A record keeps the year and month of a file's DOS date. A header's date
// without a month is kept as January of its year, as a time before 1980
// is: a record is never zeros, which only a power cut leaves
// (drop_torn_end).
uint16_t record_date(uint16_t date) {
  const auto kept = static_cast<uint16_t>(date & ~kDayBits);
  return (kept & kMonthBits) == 0 ? static_cast<uint16_t>(kept | kJanuary) : kept;
}

// Appends a record for every fingerprint, and names the files of no known
// format.
class RecordingSink : public FingerprintSink {
 public:
  RecordingSink(const EngineContext& op, RecordAppender& records) : op_(op), records_(records) {}

  void take(const Fingerprint& print) override {
    if (print.description) return;
    records_.add({print.crc, dup_record_size(static_cast<uint64_t>(print.size)),
                  record_date(print.date)});
  }
  void unknown_format(std::string_view name) override {
    op_.reporter.report_ordinary("Unknown archive format", name);
  }
  bool failed() const override { return records_.failed(); }

 private:
  const EngineContext& op_;
  RecordAppender& records_;
};

}  // namespace

WalkResult add_to_database(const EngineContext& op, const ArchiverCommands& commands,
                           std::string_view target, const WalkOptions& options) {
  ProgressScope window(op.progress, " Adding to Duplication Database ");
  const std::string text(target);
  log_walk_start(op, "Adding '" + text + "' to duplication database", options);

  const std::string database_path(field_text(op.config.dup_database));
  const std::optional<DupPaths> paths = dup_paths(op.fs, op.config);
  std::optional<DupDatabaseLock> lock;  // another run that writes the database goes first
  std::unique_ptr<File> database;
  if (Status opened = open_for_appending(op, paths, lock, &database); !opened.ok()) {
    return cannot_open_for_appending(op, "add", opened, database_path);
  }
  BoardWait board(op, database_path, kDupLayout);
  if (Status ready = ready_for_records(op, *database, board); !ready.ok()) return ready;

  // Whole records reach the file a batch at a time, so that a run that is
  // killed leaves a database of whole records.
  RecordAppender records(*database, board, op.config.disk_buffer_size / kDupRecordSize);
  if (!records.start()) return cannot_write(op, database_path, database->write_error());
  RecordingSink sink(op, records);
  long files = 0;
  const WalkResult walked = walk_fingerprints(op, commands, text, options, sink, &files);
  if (walked.status.code() == Status::kCannotOpen) return walked;  // the list file
  // On the disk before the run says the files were added.
  if (!records.flush() || !database->sync() || !database->close()) {
    return cannot_write(op, database_path, database->write_error());
  }

  if (files == 0) op.reporter.report(kWarning, message(op.help, kMsgAddNoFiles), text.c_str());
  op.progress.print("\r File:         COMPLETE    \n Total files:  %ld\n", files);
  op.reporter.log("      Total number of files added:  %ld\n", files);
  op.progress.wait_for_user();
  return walked;
}

}  // namespace qat

/*
 * Adds ad files, or merges a pre-built database, into the board's ad database. The update reads
 * the old database while holding it open against other programs, then opens a replacement work
 * file. It gathers the new records into the same table, sorts them, checks the record limit and
 * writes and commits the replacement before releasing the old file. Each failure is reported
 * through op.reporter and returns a status. When nothing was added, the replacement is written and
 * committed only if the database did not exist, giving a file with just a tag and trailer.
 */
#include "manager/ads/ad_update.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "manager/ads/ad_database.h"
#include "manager/messages/messages.h"
#include "manager/session/work_files.h"
#include "platform/file_system.h"
#include "platform/find.h"

namespace qat {
namespace {

constexpr char kAddTitle[] = " Adding Files to BBS Ads Database ";
constexpr char kMergeTitle[] = " Merging Pre-built BBS Ads Database ";
constexpr uint16_t kSmallestAd = 20;  // smaller files are too common to be ads

// The full DOS form of a path, or the path as given when it has none.
std::string full_path(FileSystem& fs, std::string_view path) {
  return fs.full_dos_path(path).value_or(std::string(path));
}

// Adds a record for every ordinary file matching the target; the
// number added.
size_t add_ad_files(const EngineContext& op, std::span<char> buffer, std::string_view target,
                    std::vector<AdRecord>& table) {
  const std::string pattern = full_path(op.fs, target);
  // The directory keeps its trailing backslash so each found name can be appended to it. A pattern
  // with no backslash gives npos + 1 = 0, an empty directory.
  const std::string directory = pattern.substr(0, pattern.rfind('\\') + 1);
  DirSearch search(op.fs);
  if (!search.first(pattern, 0)) {
    op.reporter.report(kError, message(op.help, kMsgAdFilesNone), std::string(target).c_str());
    return 0;
  }
  size_t added = 0;
  do {
    const FindData& found = search.data();
    op.progress.print("\r Processing:  %-12s", found.name.c_str());
    const std::optional<uint32_t> crc = buffer.empty()
                                            ? file_crc32(op.fs, directory + found.name, 0)
                                            : file_crc32(op.fs, directory + found.name, 0, buffer);
    // The size is cut to 16 bits as the record stores it. So a 65556-byte file has size 20 and
    // passes the kSmallestAd test, while a 65546-byte file (size 10) is refused.
    const auto size = static_cast<uint16_t>(found.size);
    if (!crc) {
      op.reporter.report(kWarning, message(op.help, kMsgAdFileRead), found.name.c_str());
    } else if (size < kSmallestAd) {
      op.reporter.report(kWarning, message(op.help, kMsgAdFileTooSmall), found.name.c_str(),
                         int{size});
    } else {
      add_ad_record(table, {*crc, size});
      ++added;
    }
  } while (search.next());
  op.progress.print("\r Processing:  %-12s\n", "COMPLETE!");
  op.reporter.log("   Added '%s' to BBS ads database\n", std::string(target).c_str());
  return added;
}

// Adds the records of a pre-built database and counts them; why not
// (reported) when the source cannot be read, or not as one.
Status merge_ad_source(const EngineContext& op, const std::string& source,
                       const std::string& database, std::vector<AdRecord>& table, size_t* count) {
  op.progress.print(" Merging '%s' into '%s'...\n", source.c_str(), database.c_str());
  // The database itself is held by this update: waiting for it is pointless.
  std::unique_ptr<File> file =
      source == database ? nullptr
                         : open_with_retry(op.fs, op.reporter, source, "rb", Share::deny_all);
  // A source naming the board's database itself reaches this branch through the null file above,
  // and is reported as unopened.
  if (!file) {
    op.reporter.report(kError, message(op.help, kMsgAdSourceOpen), source.c_str());
    return Status(Status::kCannotOpen, source);
  }
  int read_error = 0;
  const bool read = read_ad_source(*file, table, count, &read_error);
  // A read that failed is no end of the records: the source is not merged.
  if (read_error != 0) {
    op.reporter.report(kError, "Can't read the pre-built database '%s' (%s)", source.c_str(),
                       std::strerror(read_error));
    return Status(Status::kCannotOpen, source);
  }
  // With no read error, this is reached only when the tag was neither "AD03" nor "AD02", or the
  // file was shorter than a tag.
  if (!read) {
    op.reporter.report(kError, "%s", message(op.help, kMsgAdDatabaseFormat));
    return Status(Status::kBadFormat, source);
  }
  op.reporter.log("   Merged '%s' with BBS ads database\n", source.c_str());
  return Status();
}

// Opens the board's database, holding it against other programs, and
// reads its records into the table; why not (reported).
AdUpdateResult read_old_database(const EngineContext& op, const std::string& path,
                                 std::vector<AdRecord>& table, std::unique_ptr<File>* held,
                                 int64_t* count) {
  *held = open_with_retry(op.fs, op.reporter, path, "rb", Share::deny_all);
  if (!*held) {
    op.reporter.report(kError, message(op.help, kMsgAdDatabaseOpen), path.c_str());
    return Status(Status::kCannotOpen, path);
  }
  int read_error = 0;
  // The old records go into the table first, so the new ones are later sorted and deduplicated
  // against them.
  switch (read_ad_database(**held, table, &read_error)) {
    case AdCheck::kUnreadable:
      op.reporter.report(kError, "Can't read '%s' (%s)", path.c_str(), std::strerror(read_error));
      return Status(Status::kCannotOpen, path);
    case AdCheck::kBadTag:
      op.reporter.report(kError, "%s", message(op.help, kMsgAdDatabaseFormat));
      return Status(Status::kBadFormat, path);
    case AdCheck::kDamaged:
      op.reporter.report(kError, "%s", message(op.help, kMsgAdDatabaseTrailer));
      return AdUpdateOutcome::kValidationFailed;
    case AdCheck::kOk:
      break;
  }
  *count = ((*held)->size() - static_cast<int64_t>(kAdTagSize + kAdTrailerSize)) /
           static_cast<int64_t>(sizeof(AdRecord));
  // The count comes from the file size, which read_ad_database has just shown to frame whole
  // records. It is the baseline for the gained figure at the end.
  return Status();
}

}  // namespace

AdUpdateResult update_ad_database(const EngineContext& op, std::span<char> buffer,
                                  std::string_view source, bool adding) {
  ProgressScope window(op.progress, adding ? kAddTitle : kMergeTitle);
  const std::string path = full_path(op.fs, field_text(op.config.bbs_ad_database));

  // The old database, held until the new one has replaced it.
  std::vector<AdRecord> table;
  std::unique_ptr<File> held;
  int64_t old_count = 0;
  // A missing database is not an error: the update starts from an empty table and held stays null,
  // which later selects the create messages.
  if (op.fs.file_exists(path)) {
    if (AdUpdateResult read = read_old_database(op, path, table, &held, &old_count); !read.ok()) {
      return read;
    }
  } else {
    op.reporter.report(kWarning, message(op.help, kMsgAdDatabaseNew), path.c_str());
  }

  // The replacement is opened before any source is read, so a failure here leaves every source
  // untouched.
  std::unique_ptr<FileReplacement> next = op.fs.replace_file(path, kAdDatabaseWorkName);
  if (next->file() == nullptr) {
    report_not_replaced(op.reporter, *next);
    op.reporter.report(kError, message(op.help, held ? kMsgAdDatabaseWrite : kMsgAdDatabaseCreate),
                       path.c_str());
    return Status(Status::kCannotWrite, path);
  }

  size_t added = 0;
  if (adding) {
    added = add_ad_files(op, buffer, source, table);
  } else if (Status merged = merge_ad_source(op, full_path(op.fs, source), path, table, &added);
             !merged.ok()) {
    return merged;
  }

  // With nothing added, an existing database is not rewritten.
  if (added == 0) {
    op.reporter.report(kWarning, "%s", message(op.help, kMsgAdNoneAdded));
    // A database created by this call is left whole: tag and trailer.
    if (!held && !(write_ad_database(*next->file(), table) && next->commit())) {
      report_not_replaced(op.reporter, *next);
      op.reporter.report(kError, message(op.help, kMsgAdDatabaseCreate), path.c_str());
      return Status(Status::kCannotWrite, path);
    }
    return AdUpdateOutcome::kNothingAdded;
  }

  op.progress.print(" Compiling updated BBS ads database...\n");
  sort_ad_records(table);
  // The limit is checked after deduplication, so a table gathered past kMaxAdRecords still fits
  // when enough of its records were repeats.
  if (table.size() > kMaxAdRecords) {
    op.reporter.report(kError, "%s", message(op.help, kMsgAdDatabaseFull));
    return AdUpdateOutcome::kTooLarge;
  }
  const bool written = write_ad_database(*next->file(), table);
  if (!next->commit() || !written) {
    report_not_replaced(op.reporter, *next);
    op.reporter.report(kError, message(op.help, kMsgAdDatabaseWrite), path.c_str());
    return Status(Status::kCannotWrite, path);
  }
  // The old database is released only after the commit, so other programs stay locked out from
  // before the read until the new file is in place.
  held.reset();

  // The gain is net of duplicates. An old database of 10 records plus 3 added files, one already
  // listed, gives 12 - 10 = 2.
  const int gained = static_cast<int>(static_cast<int64_t>(table.size()) - old_count);
  op.progress.print(" %d new entries added to BBS ads database...\n", gained);
  op.reporter.log("   %d new entries added to BBS ads database...\n", gained);
  op.progress.wait_for_user();
  return Status();
}

}  // namespace qat

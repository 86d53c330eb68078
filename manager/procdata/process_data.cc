#include "manager/procdata/process_data.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/config_record.h"
#include "manager/config/upload_directories.h"
#include "manager/messages/messages.h"
#include "manager/session/board_wait.h"
#include "manager/session/work_files.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/file_utilities.h"
#include "platform/find.h"

namespace qat {
namespace {

std::string process_data_path(const EngineContext& op) {
  const std::string_view field = field_text(op.config.process_data_file);
  return op.fs.full_dos_path(field).value_or(std::string(field));
}

char flag_letter(uint8_t flags, int bit) {
  return (flags >> bit & 1) != 0 ? 'Y' : 'n';
}

// Why the files of a source directory (its host folder) cannot be listed
// (it lies on no drive, its folder is gone or unreadable: an unmounted files
// area); nullopt when they can.
std::optional<std::string> unreachable_because(FileSystem& fs,
                                               const std::optional<std::string>& host_dir) {
  if (!host_dir) return "it lies on no drive of QAT_DRIVES";
  if (!fs.list_directory(*host_dir)) return std::strerror(errno);
  return std::nullopt;
}

// The names of a folder's files that the board cannot reach, each with the
// name it reaches instead: of names that differ only by case, a DOS name
// opens one (the exact match, else the first in byte order, as every DOS
// path is resolved), never the others.
std::map<std::string, std::string> names_out_of_reach(FileSystem& fs, const std::string& host_dir,
                                                      const std::vector<std::string>& names) {
  std::unordered_map<std::string, int> by_dos_name;
  for (const std::string& name : names) ++by_dos_name[to_upper(name)];
  std::map<std::string, std::string> out_of_reach;
  for (const std::string& name : names) {
    const std::string dos_name = to_upper(name);
    if (by_dos_name[dos_name] < 2) continue;
    const std::optional<std::string> reached = fs.host_entry_name(host_dir, dos_name);
    if (reached && *reached != name) out_of_reach.emplace(name, *reached);
  }
  return out_of_reach;
}

bool write_records(const std::vector<ProcessDataRecord>& records, File& out) {
  for (const ProcessDataRecord& record : records) {
    if (out.write(&record, sizeof record) != sizeof record) return false;
  }
  return true;
}

// Writes the records of one upload directory; false once a write fell short.
// A file whose name no record can hold, or that the board cannot reach (a
// name that differs only by case from the one it opens), is named in a
// warning instead. A directory that cannot be listed is named in an error
// and keeps the records it had in the old file (*kept tells), so that a
// files area that is not mounted does not empty the processor's list of
// its files.
bool write_directory_records(const EngineContext& op, std::string source, uint16_t number,
                             const std::vector<ProcessDataRecord>& old_records, File& out,
                             bool* kept) {
  bool written = true;
  if (!source.empty()) {
    if (source.back() != '\\') source += '\\';
    const std::optional<std::string> host_dir = op.fs.host_path(source);
    if (const std::optional<std::string> why = unreachable_because(op.fs, host_dir)) {
      op.reporter.report(kError, message(op.help, kMsgProcessDataDirectoryKept), source.c_str(),
                         why->c_str());
      std::vector<ProcessDataRecord> own;
      std::copy_if(old_records.begin(), old_records.end(), std::back_inserter(own),
                   [number](const ProcessDataRecord& r) { return r.directory == number; });
      *kept = true;
      return write_records(own, out);
    }
    std::vector<std::string> names;
    DirSearch search(op.fs);
    for (bool found = search.first(source + "*.*", 0); found; found = search.next()) {
      names.push_back(search.data().name);
    }
    const std::map<std::string, std::string> out_of_reach =
        names_out_of_reach(op.fs, *host_dir, names);
    for (const std::string& host_name : names) {
      const std::optional<ProcessDataRecord> record = process_data_record(host_name, number);
      if (!record) {
        op.reporter.report_ordinary(message(op.help, kMsgProcessDataLongName), source + host_name);
        continue;
      }
      if (const auto twin = out_of_reach.find(host_name); twin != out_of_reach.end()) {
        op.reporter.report(kWarning, message(op.help, kMsgProcessDataCaseTwin),
                           (source + to_upper(host_name)).c_str(), twin->second.c_str(),
                           host_child(*host_dir, host_name).c_str());
        continue;
      }
      op.progress.clear();
      op.progress.print("Processing:  %s%s", source.c_str(), to_upper(host_name).c_str());
      written = written && write_records({*record}, out);
    }
  }
  op.progress.clear();
  op.progress.print("Processing:  COMPLETE!\n");
  return written;
}

// The process data file as the board protocol sees it: records, no header.
constexpr SharedLayout kProcessDataLayout{0, static_cast<int64_t>(sizeof(ProcessDataRecord))};

// Whether two records name the same file in the same upload directory.
bool same_upload(const ProcessDataRecord& a, const ProcessDataRecord& b) {
  return std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.directory == b.directory;
}

std::string beside(const std::string& path, std::string_view name) {
  const PathParts parts = split_path(path);
  return parts.drive + parts.dir + std::string(name);
}

// The old file's second name and the flags its replacement read, the link
// first: the flags alone mean nothing.
bool remove_old_name(FileSystem& fs, const std::string& path) {
  const std::string link = beside(path, kProcessDataOldName);
  const std::string flags = beside(path, kProcessDataReadName);
  return (!fs.file_exists(link) || fs.delete_file(link)) &&
         (!fs.file_exists(flags) || fs.delete_file(flags));
}

// The flags of the records read, on the disk before the link is made, so
// that a link never stands without them.
bool write_read_flags(FileSystem& fs, const std::string& path,
                      const std::vector<ProcessDataRecord>& records) {
  std::string flags;
  for (const ProcessDataRecord& record : records) flags += static_cast<char>(record.flags);
  std::unique_ptr<File> file = fs.open(beside(path, kProcessDataReadName), "wb", Share::deny_all);
  return file && file->write(flags.data(), flags.size()) == flags.size() && file->sync() &&
         file->close();
}

std::optional<std::string> read_read_flags(FileSystem& fs, const std::string& path) {
  std::unique_ptr<File> file = fs.open(beside(path, kProcessDataReadName), "rb", Share::deny_write);
  if (!file) return std::nullopt;
  std::string flags;
  char block[4096];
  for (bool end = false; !end;) {
    const ReadResult got = file->read(block, sizeof block);
    if (got.failed()) return std::nullopt;
    flags.append(block, got.bytes());
    end = got.at_end();
  }
  return flags;
}

// What a carry changed in the file.
struct Carried {
  size_t records = 0;  // added
  size_t flags = 0;    // records whose flags it set
};

// Adds to `records` what the board wrote to the old file past what a
// replacement read from it (read_flags: the flags of the records read):
// the flags it set, on the record of the same file and directory, and the
// records it appended that `records` does not hold yet, put in at
// `insert_at` (where the replacement's own records ended), so that the
// records keep the order the board wrote them in.
Carried add_board_writes(const std::vector<ProcessDataRecord>& old_records,
                         std::string_view read_flags, size_t insert_at,
                         std::vector<ProcessDataRecord>* records) {
  Carried carried;
  std::vector<ProcessDataRecord> appended;
  for (size_t i = 0; i < old_records.size(); ++i) {
    const ProcessDataRecord& old = old_records[i];
    const bool past_read = i >= read_flags.size();
    const auto set = static_cast<uint8_t>(
        past_read ? old.flags : old.flags & ~static_cast<uint8_t>(read_flags[i]));
    if (!past_read && set == 0) continue;
    const auto same = std::find_if(records->begin(), records->end(),
                                   [&](const ProcessDataRecord& r) { return same_upload(r, old); });
    if (same != records->end()) {
      if ((same->flags | set) != same->flags) ++carried.flags;
      same->flags |= set;
    } else if (past_read) {
      appended.push_back(old);
    }
  }
  carried.records = appended.size();
  records->insert(records->begin() + static_cast<ptrdiff_t>(std::min(insert_at, records->size())),
                  appended.begin(), appended.end());
  return carried;
}

// Drops the records of zeros that end a file's records: blocks that a power
// cut left unwritten where a carry grew the file. No record is zeros: each
// names a file, in a directory counted from 1.
void drop_unwritten_records(std::vector<ProcessDataRecord>& records) {
  static constexpr ProcessDataRecord kZeros{};
  while (!records.empty() && std::memcmp(&records.back(), &kZeros, sizeof kZeros) == 0) {
    records.pop_back();
  }
}

// Writes into the file what `now` changed of `before` (the file's records):
// flags in place before `rewrite_from`, every record from there on, which
// the added ones may have moved, and cuts what lies past them (records of
// zeros dropped from `before`); on the disk when true.
bool write_changes(File& file, const std::vector<ProcessDataRecord>& before,
                   const std::vector<ProcessDataRecord>& now, size_t rewrite_from) {
  constexpr auto kSize = static_cast<int64_t>(sizeof(ProcessDataRecord));
  rewrite_from = std::min(rewrite_from, before.size());
  for (size_t i = 0; i < rewrite_from; ++i) {
    if (now[i].flags == before[i].flags) continue;
    const int64_t at = static_cast<int64_t>(i) * kSize + offsetof(ProcessDataRecord, flags);
    if (!file.seek(at, SEEK_SET) || file.write(&now[i].flags, 1) != 1) return false;
  }
  const std::vector<ProcessDataRecord> tail(now.begin() + static_cast<ptrdiff_t>(rewrite_from),
                                            now.end());
  const int64_t end = static_cast<int64_t>(now.size()) * kSize;
  return file.seek(static_cast<int64_t>(rewrite_from) * kSize, SEEK_SET) &&
         write_records(tail, file) && file.flush() && (file.size() <= end || file.truncate(end)) &&
         file.sync();
}

// Carries into the file at `path` what the board wrote to the old file
// under kProcessDataOldName: in place, under a write lease, as the board
// writes it itself; records it appended go in at record `insert_at` (at
// the end when the file is shorter). `leased`, when given, is the file
// already open with its write lease held. nullopt when it cannot (the
// reason said, when there is one to say); zero changes when the link is the
// file itself (the run ended before its rename).
std::optional<Carried> carry_into(const EngineContext& op, const std::string& path,
                                  const std::string& old_name, size_t insert_at, File* leased) {
  // Without a sharing mode: the link may be the file itself.
  std::unique_ptr<File> old =
      open_with_retry(op.fs, op.reporter, old_name, "rb", Share::watch_only);
  std::unique_ptr<File> opened;
  if (old && leased == nullptr) {
    opened = open_with_retry(op.fs, op.reporter, path, "r+b", Share::deny_all);
  }
  File* file = leased != nullptr ? leased : opened.get();
  if (!old || file == nullptr) return std::nullopt;
  if (old->id() && old->id() == file->id()) return Carried{};
  // A board that still holds the old file writes on.
  BoardWait old_board(op, old_name, kProcessDataLayout);
  if (old_board.share().watch(*old) == LeaseResult::kBusy) {
    old_board.report_busy();
    return std::nullopt;
  }
  const std::optional<std::string> read_flags = read_read_flags(op.fs, path);
  const std::optional<std::vector<ProcessDataRecord>> old_records = read_process_data(*old);
  if (!read_flags || !old_records) return std::nullopt;
  BoardWait board(op, path, kProcessDataLayout);
  const LeaseResult lease =
      leased != nullptr ? LeaseResult::kHeld : board.wait(*file, LeaseKind::kWrite);
  if (lease == LeaseResult::kBusy) {
    board.report_busy();
    return std::nullopt;
  }
  std::optional<std::vector<ProcessDataRecord>> before =
      file->seek(0, SEEK_SET) ? read_process_data(*file) : std::nullopt;
  if (before) drop_unwritten_records(*before);
  std::vector<ProcessDataRecord> now = before.value_or(std::vector<ProcessDataRecord>{});
  const Carried carried = add_board_writes(*old_records, *read_flags, insert_at, &now);
  const bool written = before && write_changes(*file, *before, now, insert_at);
  if (lease == LeaseResult::kHeld) file->release_lease();
  if (!written) return std::nullopt;
  return carried;
}

// A run that ended between its link and its removal left the old file
// under kProcessDataOldName, and the board may have written to it after
// the run read it: before the file is read for a rewrite, those writes are
// carried into it and the old name goes. Carrying again what a killed
// carry wrote changes nothing. False (said) when they cannot be carried:
// the run stops before it writes, and the old file stays for a later run.
// The records the board appended there go in at record `insert_at`: where
// the run's new file ended, when the run knows it; `leased`, the file open
// with its write lease held, when the run has it so.
bool carry_left_old_file(const EngineContext& op, const std::string& path,
                         size_t insert_at = SIZE_MAX, File* leased = nullptr) {
  const std::string old_name = beside(path, kProcessDataOldName);
  if (!op.fs.file_exists(old_name)) return remove_old_name(op.fs, path);
  const std::optional<Carried> carried = carry_into(op, path, old_name, insert_at, leased);
  if (!carried || !remove_old_name(op.fs, path)) {
    op.reporter.report(kError,
                       "Can't carry what was written to the old process data file %s into '%s'",
                       old_name.c_str(), path.c_str());
    return false;
  }
  if (carried->records + carried->flags > 0) {
    op.reporter.log(
        "   %zu records and the flags of %zu written to the old process data file (%s) carried "
        "into it\n",
        carried->records, carried->flags, old_name.c_str());
  }
  return true;
}
// The new file, open again once written, with a write lease that holds
// through its rename: a board's open of it then waits until what the board
// wrote to the old file meanwhile is carried, so that every record it finds
// stays in its place. False when the work file could not be closed;
// *leased stays empty where no lease can be had.
bool lease_new_file(FileSystem& fs, FileReplacement& next, std::unique_ptr<File>* leased) {
  if (!next.release_file()) return false;
  std::unique_ptr<File> file = fs.open(next.work_path(), "r+b", Share::deny_all);
  if (file && file->take_lease(LeaseKind::kWrite) == LeaseResult::kHeld) *leased = std::move(file);
  return true;
}

// How often a rewrite that the board's writes overtook is made again.
constexpr int kRewriteAttempts = 3;

enum class Rewrite {
  kDone,
  kBusy,        // the board kept the file open (said)
  kNotMade,     // the new file could not be started (said)
  kNotWritten,  // it could not be written or put in place (said)
};
using RecordWriter =
    std::function<bool(const std::vector<ProcessDataRecord>& old_records, File& out)>;

// Replaces the process data file with what `write` makes of its records,
// beside the board, which sets flags in it and appends to it: the records
// are read while no program has the file open for writing (a read lease),
// and when the board opened it for writing before the rename they are read
// again and the file made again, so that nothing it wrote is lost. The old
// file keeps a second name (kProcessDataOldName) through the rename: a
// board that opened it just before the rename writes there, and after the
// rename its records are read again too, or, when it keeps the old file
// open past the wait, the old file is put back in place. kBusy (said) when
// the board keeps the file open past the wait: the file is as the board
// left it. held is the old file, open against QAT's other runs (nullptr:
// none); next, when given, the new file already started.
Rewrite rewrite_beside_board(const EngineContext& op, const std::string& path, File* held,
                             std::unique_ptr<FileReplacement> next, const RecordWriter& write) {
  BoardWait board(op, path, kProcessDataLayout);
  if (held != nullptr && board.share().watch(*held) == LeaseResult::kBusy) {
    board.report_busy();
    return Rewrite::kBusy;
  }
  const std::string old_name = beside(path, kProcessDataOldName);
  bool linked = false;
  bool new_file_opened = false;
  std::vector<ProcessDataRecord> first_read;  // what the link's flags file holds
  for (int attempt = 1; attempt <= kRewriteAttempts; ++attempt) {
    std::vector<ProcessDataRecord> records;
    bool read = true;
    if (held != nullptr) {
      std::optional<std::vector<ProcessDataRecord>> on_disk;
      if (held->seek(0, SEEK_SET)) on_disk = read_process_data(*held);
      read = on_disk.has_value();
      if (read) records = std::move(*on_disk);
      if (attempt == 1) first_read = records;
    }
    if (!next) next = op.fs.replace_file(path, kProcessDataWorkName);
    if (next->file() == nullptr) {
      report_not_replaced(op.reporter, *next);
      if (linked) remove_old_name(op.fs, path);
      return Rewrite::kNotMade;
    }
    // On the disk before the last look, so that the rename follows it at once.
    bool written = read && write(records, *next->file()) && next->file()->sync();
    if (written && held != nullptr && !board.share().undisturbed()) {
      next.reset();  // made from records the board has changed since
      if (!board.share().before_rename()) break;
      continue;
    }
    // The first read: whatever the board wrote past it since that the new
    // file lacks is carried by the next run when this one ends after the
    // rename without removing the link; carrying what it has changes
    // nothing.
    if (written && held != nullptr && !linked && !op.fs.file_exists(old_name)) {
      linked = write_read_flags(op.fs, path, first_read) && op.fs.link_file(path, old_name);
      if (!linked) remove_old_name(op.fs, path);
    }
    const size_t made =
        written ? static_cast<size_t>(next->file()->size()) / sizeof(ProcessDataRecord) : 0;
    std::unique_ptr<File> leased;  // the new file, while the board may still write the old
    if (written && held != nullptr) written = lease_new_file(op.fs, *next, &leased);
    // A write that fell short is committed to name its reason, and refused.
    if (!commit_written(*next, written)) {
      report_not_replaced(op.reporter, *next);
      if (linked) remove_old_name(op.fs, path);
      return Rewrite::kNotWritten;
    }
    next.reset();
    if (held == nullptr || board.share().undisturbed()) {
      leased.reset();
      if (linked) remove_old_name(op.fs, path);
      return Rewrite::kDone;
    }
    // The board opened the old file just before the rename: what it writes
    // goes there. Once it lets go, its next open finds the new file, which
    // is therefore never made again: the old file's changes are carried
    // into it in place, its records where the new file ended, before the
    // lease lets the board's open through.
    if (!board.share().before_rename()) {
      // A program that opened the new file meanwhile may write to it: it
      // stays, and the next run carries the old one.
      new_file_opened = leased == nullptr || !leased->lease_held();
      break;
    }
    if (linked) {
      return carry_left_old_file(op, path, made, leased.get()) ? Rewrite::kDone
                                                               : Rewrite::kNotWritten;
    }
  }
  // The old file back in place while nobody has opened the new one; where it
  // cannot go back, the next run carries what the board wrote to it.
  if (linked && !new_file_opened && op.fs.rename_file(old_name, path)) {
    remove_old_name(op.fs, path);
  }
  board.report_busy();
  return Rewrite::kBusy;
}

}  // namespace

std::optional<ProcessDataRecord> process_data_record(std::string_view name, uint16_t directory) {
  ProcessDataRecord record{};
  const size_t dot = name.find('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (name.size() >= sizeof record.name || extension.size() >= sizeof record.old_extension) {
    return std::nullopt;
  }
  const std::string upper = to_upper(name);
  std::memcpy(record.name, upper.data(), upper.size());
  std::memcpy(record.old_extension, upper.data() + upper.size() - extension.size(),
              extension.size());
  record.directory = directory;
  return record;
}

std::string process_data_line(const ProcessDataRecord& record) {
  const std::string name(field_text(record.name));
  const std::string extension(field_text(record.old_extension));
  char line[64];
  std::snprintf(line, sizeof line, " %-12s %3d %3s %c %c %c ", name.c_str(), record.directory,
                extension.c_str(), flag_letter(record.flags, 0), flag_letter(record.flags, 1),
                flag_letter(record.flags, 2));
  return line;
}

std::optional<std::vector<ProcessDataRecord>> read_process_data(File& file) {
  std::vector<ProcessDataRecord> records;
  ProcessDataRecord record;
  for (;;) {
    const ReadResult got = file.read(&record, sizeof record);
    if (got.failed()) {
      errno = got.error();
      return std::nullopt;
    }
    if (got.at_end()) return records;
    records.push_back(record);
  }
}

Status initialize_process_data(const EngineContext& op, std::string_view config_path) {
  ProgressScope window(op.progress, " Initializing Process Data File ");
  const std::string path = process_data_path(op);
  if (!carry_left_old_file(op, path)) {
    op.reporter.report(kError, message(op.help, kMsgProcessDataWrite), "init");
    return Status(Status::kCannotWrite, path);
  }
  // Held until the new file replaces it, as a file being created would be.
  std::unique_ptr<File> held;
  if (op.fs.file_exists(path)) {
    held = open_with_retry(op.fs, op.reporter, path, "rb", Share::deny_all);
    if (!held) {
      op.reporter.report(kError, message(op.help, kMsgProcessDataOpen), "init");
      return Status(Status::kCannotOpen, path);
    }
  }
  // Started before the configuration is read, as a file being created would be.
  std::unique_ptr<FileReplacement> next = op.fs.replace_file(path, kProcessDataWorkName);
  // A folder or a device in the file's place is a file that cannot be opened.
  const bool not_a_file = next->problem().step == ReplacementProblem::kNotFile;
  std::unique_ptr<File> config =
      open_with_retry(op.fs, op.reporter, config_path, "rb", Share::deny_write);
  std::vector<UploadDirRecord> directories;
  if (!config || !read_upload_directories(*config, &directories)) {
    op.reporter.report(kError, message(op.help, kMsgConfigFile), "read");
    return Status(Status::kCannotOpen, std::string(config_path));
  }

  std::string unreachable;  // the first directory whose records were kept
  const Rewrite rewrite = rewrite_beside_board(
      op, path, held.get(), std::move(next),
      [&](const std::vector<ProcessDataRecord>& old_records, File& out) {
        bool written = true;
        unreachable.clear();
        for (size_t i = 0; i < directories.size(); ++i) {
          const std::string source(field_text(directories[i].source_dir));
          const auto number = static_cast<uint16_t>(i + 1);
          bool kept = false;
          written = write_directory_records(op, source, number, old_records, out, &kept) && written;
          if (kept && unreachable.empty()) unreachable = source;
        }
        return written;
      });
  if (rewrite == Rewrite::kBusy || (rewrite == Rewrite::kNotMade && not_a_file)) {
    op.reporter.report(kError, message(op.help, kMsgProcessDataOpen), "init");
    return Status(Status::kCannotOpen, path);
  }
  // Not replaced: the folder takes no new file, the owner cannot be kept
  // (a user who does not own it), or the disk is full.
  if (rewrite == Rewrite::kNotMade || rewrite == Rewrite::kNotWritten) {
    op.reporter.report(kError, message(op.help, kMsgProcessDataWrite), "init");
    return Status(Status::kCannotWrite, path);
  }
  held.reset();
  if (!unreachable.empty()) {
    op.progress.wait_for_user();
    return Status(Status::kCannotOpen, unreachable);
  }
  op.reporter.log("   Process data file initialization successful\n");
  op.progress.wait_for_user();
  return Status();
}

EditListingResult load_process_data_for_edit(const EngineContext& op,
                                             std::vector<ProcessDataRecord>* records) {
  const std::string path = process_data_path(op);
  std::unique_ptr<File> file;
  if (carry_left_old_file(op, path)) {
    file = open_with_retry(op.fs, op.reporter, path, "rb", Share::deny_all);
  }
  if (!file) {
    op.reporter.report(kError, message(op.help, kMsgProcessDataOpen), "edit");
    return Status(Status::kCannotOpen, path);
  }
  const int64_t count = file->size() / static_cast<int64_t>(sizeof(ProcessDataRecord));
  if (count <= 0) {
    op.reporter.report(kWarning, "%s", message(op.help, kMsgProcessDataEmpty));
    return EditListing::kEmpty;
  }
  if (count > static_cast<int64_t>(kMaxEditedRecords)) {
    op.reporter.report(kWarning, "%s", message(op.help, kMsgProcessDataTooLarge));
    return EditListing::kTooLarge;
  }
  std::optional<std::vector<ProcessDataRecord>> read = read_process_data(*file);
  if (!read) {
    op.reporter.report(kError, "Can't read '%s' (%s)", path.c_str(), std::strerror(errno));
    return Status(Status::kCannotOpen, path);
  }
  *records = std::move(*read);
  return Status();
}

Status remove_process_data_records(const EngineContext& op, const std::vector<int>& tagged) {
  op.reporter.log("   Edited process data file\n");
  ProgressScope window(op.progress, " Writing New Process Data File ");
  const std::string path = process_data_path(op);
  std::unique_ptr<File> held;
  if (carry_left_old_file(op, path)) {
    held = open_with_retry(op.fs, op.reporter, path, "rb", Share::deny_all);
  }
  if (!held) {
    op.reporter.report(kError, message(op.help, kMsgProcessDataOpen), "edit rebuild");
    return Status(Status::kCannotOpen, path);
  }
  // The tagged records by name and directory, as the first read finds them
  // at the positions listed (the board only appends and sets flags), so that
  // a read made again deletes the same records.
  std::optional<std::vector<ProcessDataRecord>> to_delete;
  std::vector<std::string> deleted;
  const Rewrite rewrite = rewrite_beside_board(
      op, path, held.get(), nullptr, [&](const std::vector<ProcessDataRecord>& records, File& out) {
        if (!to_delete) {
          to_delete.emplace();
          for (const int i : tagged) {
            if (i >= 0 && static_cast<size_t>(i) < records.size()) to_delete->push_back(records[i]);
          }
        }
        deleted.clear();
        for (const ProcessDataRecord& record : records) {
          const bool tagged_record =
              std::any_of(to_delete->begin(), to_delete->end(),
                          [&](const ProcessDataRecord& d) { return same_upload(d, record); });
          if (tagged_record) {
            deleted.push_back(process_data_line(record));
          } else if (out.write(&record, sizeof record) != sizeof record) {
            return false;
          }
        }
        return true;
      });
  if (rewrite == Rewrite::kBusy || rewrite == Rewrite::kNotMade) {
    op.reporter.report(kError, message(op.help, kMsgProcessDataOpen), "edit rebuild");
    return Status(Status::kCannotOpen, path);
  }
  if (rewrite == Rewrite::kNotWritten) {
    op.reporter.report(kError, message(op.help, kMsgProcessDataWrite), "edit rebuild");
    return Status(Status::kCannotWrite, path);
  }
  held.reset();
  for (const std::string& line : deleted) op.reporter.log("      '%s' deleted\n", line.c_str());
  op.progress.print("Processing:  COMPLETE!\n");
  op.progress.wait_for_user();
  return Status();
}

}  // namespace qat

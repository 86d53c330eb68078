#include "manager/procdata/process_data.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/config_record.h"
#include "manager/config/upload_directories.h"
#include "manager/messages/messages.h"
#include "manager/session/board_wait.h"
#include "manager/session/work_files.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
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

// Why the files of a source directory cannot be listed (it lies on no
// drive, its folder is gone or unreadable: an unmounted files area); nullopt
// when they can.
std::optional<std::string> unreachable_because(FileSystem& fs, const std::string& source) {
  const std::optional<std::string> host_dir = fs.host_path(source);
  if (!host_dir) return "it lies on no drive of QAT_DRIVES";
  if (!fs.list_directory(*host_dir)) return std::strerror(errno);
  return std::nullopt;
}

bool write_records(const std::vector<ProcessDataRecord>& records, File& out) {
  for (const ProcessDataRecord& record : records) {
    if (out.write(&record, sizeof record) != sizeof record) return false;
  }
  return true;
}

// Writes the records of one upload directory; false once a write fell short.
// A file whose name no record can hold is named in a warning instead. A
// directory that cannot be listed is named in an error and keeps the records
// it had in the old file (*kept tells), so that a files area that is not
// mounted does not empty the processor's list of its files.
bool write_directory_records(const EngineContext& op, std::string source, uint16_t number,
                             const std::vector<ProcessDataRecord>& old_records, File& out,
                             bool* kept) {
  bool written = true;
  if (!source.empty()) {
    if (source.back() != '\\') source += '\\';
    if (const std::optional<std::string> why = unreachable_because(op.fs, source)) {
      op.reporter.report(kError, message(op.help, kMsgProcessDataDirectoryKept), source.c_str(),
                         why->c_str());
      std::vector<ProcessDataRecord> own;
      std::copy_if(old_records.begin(), old_records.end(), std::back_inserter(own),
                   [number](const ProcessDataRecord& r) { return r.directory == number; });
      *kept = true;
      return write_records(own, out);
    }
    DirSearch search(op.fs);
    for (bool found = search.first(source + "*.*", 0); found; found = search.next()) {
      const std::string& host_name = search.data().name;
      const std::optional<ProcessDataRecord> record = process_data_record(host_name, number);
      if (!record) {
        op.reporter.report_ordinary(message(op.help, kMsgProcessDataLongName), source + host_name);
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
  const PathParts parts = split_path(path);
  const std::string old_name = parts.drive + parts.dir + kProcessDataOldName;
  // Left by a run that ended between the link and its removal.
  if (held != nullptr && op.fs.file_exists(old_name)) op.fs.delete_file(old_name);
  bool linked = false;
  for (int attempt = 1; attempt <= kRewriteAttempts; ++attempt) {
    std::vector<ProcessDataRecord> records;
    bool read = true;
    if (held != nullptr) {
      std::optional<std::vector<ProcessDataRecord>> on_disk;
      if (held->seek(0, SEEK_SET)) on_disk = read_process_data(*held);
      read = on_disk.has_value();
      if (read) records = std::move(*on_disk);
    }
    if (!next) next = op.fs.replace_file(path, kProcessDataWorkName);
    if (next->file() == nullptr) {
      report_not_replaced(op.reporter, *next);
      if (linked) op.fs.delete_file(old_name);
      return Rewrite::kNotMade;
    }
    // On the disk before the last look, so that the rename follows it at once.
    const bool written = read && write(records, *next->file()) && next->file()->sync();
    if (written && held != nullptr && !board.share().undisturbed()) {
      next.reset();  // made from records the board has changed since
      if (!board.share().before_rename()) break;
      continue;
    }
    if (written && held != nullptr && !linked) linked = op.fs.link_file(path, old_name);
    if (!written || !next->commit()) {
      report_not_replaced(op.reporter, *next);
      if (linked) op.fs.delete_file(old_name);
      return Rewrite::kNotWritten;
    }
    next.reset();
    if (held == nullptr || board.share().undisturbed()) {
      if (linked) op.fs.delete_file(old_name);
      return Rewrite::kDone;
    }
    // The board opened the old file just before the rename: what it writes
    // goes there, and is read again once it lets go.
    if (!board.share().before_rename()) break;
  }
  if (linked && !op.fs.rename_file(old_name, path)) op.fs.delete_file(old_name);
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
  if (rewrite == Rewrite::kBusy || rewrite == Rewrite::kNotMade) {
    op.reporter.report(kError, message(op.help, kMsgProcessDataOpen), "init");
    return Status(Status::kCannotOpen, path);
  }
  if (rewrite == Rewrite::kNotWritten) {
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

Status load_process_data_for_edit(const EngineContext& op,
                                  std::vector<ProcessDataRecord>* records) {
  const std::string path = process_data_path(op);
  std::unique_ptr<File> file = open_with_retry(op.fs, op.reporter, path, "rb", Share::deny_all);
  if (!file) {
    op.reporter.report(kError, message(op.help, kMsgProcessDataOpen), "edit");
    return Status(Status::kCannotOpen, path);
  }
  const int64_t count = file->size() / static_cast<int64_t>(sizeof(ProcessDataRecord));
  if (count <= 0) {
    op.reporter.report(kWarning, "%s", message(op.help, kMsgProcessDataEmpty));
    return Status(Status::kEmpty, path);
  }
  if (count > static_cast<int64_t>(kMaxEditedRecords)) {
    op.reporter.report(kWarning, "%s", message(op.help, kMsgProcessDataTooLarge));
    return Status(Status::kTooLarge, path);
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
  std::unique_ptr<File> held = open_with_retry(op.fs, op.reporter, path, "rb", Share::deny_all);
  if (!held) {
    op.reporter.report(kError, message(op.help, kMsgProcessDataOpen), "edit rebuild");
    return Status(Status::kCannotOpen, path);
  }
  // The tagged records by name and directory, as the first read finds them
  // at the positions listed (the board only appends and sets flags), so that
  // a read made again deletes the same records.
  std::optional<std::vector<ProcessDataRecord>> to_delete;
  const auto same_file = [](const ProcessDataRecord& a, const ProcessDataRecord& b) {
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.directory == b.directory;
  };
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
                          [&](const ProcessDataRecord& d) { return same_file(d, record); });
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

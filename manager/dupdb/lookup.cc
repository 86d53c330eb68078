#include "manager/dupdb/lookup.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "manager/dupdb/compile.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/fingerprints.h"
#include "manager/messages/messages.h"
#include "platform/file_system.h"
#include "platform/file_utilities.h"

namespace qat {

namespace {

constexpr uint16_t kDeletedDay = 0x0001;  // an odd day marks a deleted record

uint64_t key_of(uint32_t crc, int32_t size) {
  const DupRecord record{crc, size, 0};
  return dup_record_key(&record);
}

// The entries in the order of their keys, so that a record finds the entries
// it holds by a binary search.
class EntriesByKey {
 public:
  explicit EntriesByKey(std::span<LookupEntry> entries) : entries_(entries) {
    keyed_.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      keyed_.push_back({key_of(entries[i].crc, entries[i].size), i});
    }
    std::sort(keyed_.begin(), keyed_.end());
  }

  // Gives the record's date to the entries it holds that have none yet.
  void match(const DupRecord& record) {
    if ((record.date & kDeletedDay) != 0) return;
    const uint64_t wanted = key_of(record.crc, record.size);
    auto it = std::lower_bound(keyed_.begin(), keyed_.end(), Keyed{wanted, 0});
    for (; it != keyed_.end() && it->key == wanted; ++it) {
      if (!entries_[it->entry].date) entries_[it->entry].date = record.date;
    }
  }

  // Each entry's key and place, in key order (to walk bucket by bucket).
  struct Keyed {
    uint64_t key;
    size_t entry;
    auto operator<=>(const Keyed&) const = default;
  };
  const std::vector<Keyed>& in_order() const { return keyed_; }

 private:
  std::span<LookupEntry> entries_;
  std::vector<Keyed> keyed_;
};

// Reads the records from byte offset `from` up to `to` (or the file's last
// whole record) through the buffer, handing each to on_record until it
// answers false.
template <typename OnRecord>
void read_records(File& database, int64_t from, int64_t to, std::span<uint8_t> buffer,
                  OnRecord on_record) {
  const size_t block = buffer.size() / kDupRecordSize * kDupRecordSize;
  if (block == 0 || from >= to || !database.seek(from, SEEK_SET)) return;
  for (int64_t left = to - from; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block)));
    const size_t got = database.read(buffer.data(), want) / kDupRecordSize * kDupRecordSize;
    for (size_t at = 0; at < got; at += kDupRecordSize) {
      DupRecord record;
      std::memcpy(&record, buffer.data() + at, kDupRecordSize);
      if (!on_record(record)) return;
    }
    if (got < want) return;
    left -= static_cast<int64_t>(got);
  }
}

// The compiled length of an index that passes validation against the
// database, with its bucket table in `table`; nullopt otherwise. Besides the
// CRCs, the size rule and the compiled length must hold, and every table entry
// must be the offset of a record of the compiled part, in ascending order, so
// that the lookup reads only where records lie.
std::optional<uint32_t> validated_index(File& database, File& index, bool high_perf,
                                        std::span<uint32_t> table, std::span<uint8_t> buffer) {
  const IndexLayout& layout = index_layout(high_perf);
  const IndexContents found = read_index(index, high_perf, table, buffer);
  const ValidationWords& stored = found.laid_out;
  const int64_t database_size = database.size();
  if (found.result != IndexContents::kRead || !found.has_magic ||
      found.length != layout.index_size || found.laid_out_crc != stored.index_crc ||
      stored.compiled_length < kDupMagicSize ||
      (stored.compiled_length - kDupMagicSize) % kDupRecordSize != 0 ||
      stored.compiled_length > database_size) {
    return std::nullopt;
  }
  uint32_t previous = kDupMagicSize;
  for (const uint32_t offset : table) {
    if (offset < previous || offset > stored.compiled_length ||
        (offset - kDupMagicSize) % kDupRecordSize != 0) {
      return std::nullopt;
    }
    previous = offset;
  }
  if (table[0] != kDupMagicSize ||
      open_file_crc32(database, stored.compiled_length, buffer) != stored.database_crc) {
    return std::nullopt;
  }
  return stored.compiled_length;
}

// Looks the entries up in the compiled part through the bucket table: the
// records of a bucket lie from its entry up to the next entry that differs
// (or the compiled length); an empty bucket's entry points at the bucket
// before it, whose records end the search at once.
void find_through_index(File& database, bool high_perf, std::span<const uint32_t> table,
                        uint32_t compiled_length, std::span<LookupEntry> entries,
                        EntriesByKey& by_key, std::span<uint8_t> buffer) {
  std::vector<uint32_t> bucket_end(table.size(), compiled_length);
  for (size_t b = table.size() - 1; b-- > 0;) {
    bucket_end[b] = table[b + 1] != table[b] ? table[b + 1] : bucket_end[b + 1];
  }
  uint32_t done = UINT32_MAX;  // the bucket read last
  for (const EntriesByKey::Keyed& keyed : by_key.in_order()) {
    const uint32_t bucket = bucket_of(entries[keyed.entry].crc, high_perf);
    if (bucket == done) continue;
    done = bucket;
    read_records(database, table[bucket], bucket_end[bucket], buffer, [&](const DupRecord& record) {
      if (bucket_of(record.crc, high_perf) != bucket) return false;
      by_key.match(record);
      return true;
    });
  }
}

// Collects the fingerprints of the walk with the names their lines end with.
class CollectingSink : public FingerprintSink {
 public:
  void take(const Fingerprint& print) override {
    entries.push_back({print.crc, dup_record_size(static_cast<uint64_t>(print.size)), {}});
    std::string name(print.file);
    if (!print.member.empty()) name.append(":").append(print.member);
    names.push_back(std::move(name));
  }
  bool failed() const override { return false; }

  std::vector<LookupEntry> entries;
  std::vector<std::string> names;
};

void write_line(std::FILE* out, const LookupEntry& entry, const std::string& name) {
  const auto size = static_cast<unsigned long>(static_cast<uint32_t>(entry.size));
  const auto crc = static_cast<unsigned long>(entry.crc);
  if (entry.date) {
    std::fprintf(out, "known %08lX %lu %04d-%02d %s\n", crc, size, 1980 + (*entry.date >> 9),
                 (*entry.date >> 5) & 0x0F, name.c_str());
  } else {
    std::fprintf(out, "new %08lX %lu %s\n", crc, size, name.c_str());
  }
}

// How often a look-up that met a replacement of the files reads them again.
constexpr int kLookupAttempts = 5;

bool replaced(FileSystem& fs, const std::string& path, File& read) {
  return file_id_of(fs, path) != read.id();
}

// Whether the database's size lets it be looked up. The size rule looks at
// the remainder alone; a size that breaks it only while another program
// writes a record (the board) is waited for, and then its whole records
// count.
bool takes_look_up(const OperationContext& op, File& database, const std::string& path,
                   bool high_perf) {
  const auto remainder_check = [&] {
    const int64_t size = database.size();
    return check_database_sizes(static_cast<int32_t>(size == 0 ? 0 : 10 + size % 10), 0,
                                high_perf);
  };
  if (remainder_check().result == 0) return true;
  const LeaseResult lease = BoardWait(op, path).wait(database, LeaseKind::kRead);
  if (lease == LeaseResult::kBusy) return true;
  if (lease == LeaseResult::kHeld) database.release_lease();
  const SizeCheck check = remainder_check();
  if (check.result == 0) return true;
  op.reporter.report(kError, check.problem, check.argument);
  return false;
}

Status cannot_open(const OperationContext& op, Status::Code code, const std::string& path) {
  op.reporter.report(kError, message(op.help, kMsgDupFileOpen), "lookup");
  return Status(code, path);
}

}  // namespace

IndexUse find_in_database(File& database, File* index, bool high_perf,
                          std::span<LookupEntry> entries, std::span<uint8_t> buffer) {
  EntriesByKey by_key(entries);
  std::vector<uint32_t> table(bucket_count(high_perf));
  std::optional<uint32_t> compiled_length;
  if (index) compiled_length = validated_index(database, *index, high_perf, table, buffer);
  if (compiled_length) {
    find_through_index(database, high_perf, table, *compiled_length, entries, by_key, buffer);
  }
  read_records(database, compiled_length.value_or(kDupMagicSize), database.size(), buffer,
               [&by_key](const DupRecord& record) {
                 by_key.match(record);
                 return true;
               });
  if (compiled_length) return IndexUse::kIndexed;
  return index ? IndexUse::kInvalid : IndexUse::kNoIndex;
}

std::optional<DupPaths> existing_database(const OperationContext& op) {
  const std::optional<DupPaths> paths = dup_paths(op.fs, op.config);
  FindData found;
  if (!paths || !op.fs.stat_entry(paths->database, &found) || (found.attrib & kAttrDirectory)) {
    op.reporter.report(kError, message(op.help, kMsgDupFileOpen), "lookup");
    return std::nullopt;
  }
  return paths;
}

Status date_from_database(const OperationContext& op, const DupPaths& paths,
                          std::span<LookupEntry> entries, IndexUse* index_use) {
  const std::string database_path(field_text(op.config.dup_database));
  const bool high_perf = op.config.dup_high_perf_index != 0;
  std::vector<uint8_t> buffer(std::max<size_t>(op.config.disk_buffer_size, kCrcReadSize));
  // An index that fails validation because a compile put a new pair in place
  // while it was read is read again with its database.
  for (int attempt = 1;; ++attempt) {
    std::unique_ptr<File> database =
        open_with_retry(op.fs, op.reporter, paths.database, "rb", Share::deny_write);
    if (!database) return cannot_open(op, Status::kCannotOpen, database_path);
    if (!takes_look_up(op, *database, paths.database, high_perf)) {
      return Status(Status::kBadSize, database_path);
    }
    std::unique_ptr<File> index;
    if (op.fs.file_exists(paths.index)) {
      index = open_with_retry(op.fs, op.reporter, paths.index, "rb", Share::deny_write);
    }
    for (LookupEntry& entry : entries) entry.date.reset();
    *index_use = find_in_database(*database, index.get(), high_perf, entries, buffer);
    if (*index_use != IndexUse::kInvalid || attempt == kLookupAttempts ||
        (!replaced(op.fs, paths.database, *database) && !replaced(op.fs, paths.index, *index))) {
      break;
    }
  }
  if (*index_use == IndexUse::kNoIndex) {
    const std::string index_path(field_text(op.config.dup_index));
    op.reporter.report(kError, "No duplication database index '%s': the whole database was read",
                       index_path.c_str());
  } else if (*index_use == IndexUse::kInvalid) {
    op.reporter.report(kError,
                       "Duplication database validation failed: the whole database was read");
  }
  return Status();
}

Status look_up_files(const OperationContext& op, const ArchiverCommands& commands,
                     std::string_view target, const WalkOptions& options, std::FILE* out,
                     LookupSummary* summary) {
  OperationWindow window(op.progress, " Looking Up Files in Duplication Database ");
  const std::string text(target);
  log_walk_start(op, "Looking up '" + text + "' in duplication database", options);
  const std::optional<DupPaths> paths = existing_database(op);
  if (!paths) return Status(Status::kNotFound, std::string(field_text(op.config.dup_database)));
  // The walk comes first, so that the database is held only while it is read.
  CollectingSink sink;
  long files = 0;
  const Status walked = walk_fingerprints(op, commands, text, options, sink, &files);
  if (walked.code() == Status::kCannotOpen) return walked;  // the list file
  if (files == 0) op.reporter.report(kWarning, "No file matches '%s'", text.c_str());

  if (Status dated = date_from_database(op, *paths, sink.entries, &summary->index); !dated.ok()) {
    return dated;
  }
  for (size_t i = 0; i < sink.entries.size(); ++i) {
    write_line(out, sink.entries[i], sink.names[i]);
    if (sink.entries[i].date) ++summary->known;
  }
  op.reporter.log("      Files looked up:  %ld, fingerprints known:  %ld of %zu\n", files,
                  summary->known, sink.entries.size());
  if (walked.ok() && files == 0) return Status(Status::kNoMatch, text);
  return walked;
}

}  // namespace qat

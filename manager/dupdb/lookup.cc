#include "manager/dupdb/lookup.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "manager/dupdb/block_sums.h"
#include "manager/dupdb/compile.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/fingerprint_cache.h"
#include "manager/dupdb/fingerprints.h"
#include "manager/messages/messages.h"
#include "platform/file_system.h"
#include "platform/file_utilities.h"
#include "platform/mapped_file.h"
#include "platform/process.h"

namespace qat {

namespace {

constexpr uint16_t kDeletedDay = 0x0001;  // an odd day marks a deleted record

uint64_t key_of(uint32_t crc, int32_t size) {
  const DupRecord record{crc, size, 0};
  return dup_record_key(&record);
}

// The entries in the order of their keys, so that a record finds the entries
// it holds by a binary search, or by a cursor when the records come in order.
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
    const uint64_t key = key_of(record.crc, record.size);
    const auto it = std::lower_bound(keyed_.begin(), keyed_.end(), Keyed{key, 0});
    give(record, key, static_cast<size_t>(it - keyed_.begin()));
  }

  // The same for records that come in ascending key order (a bucket of the
  // compiled part), the entries from *cursor on: the cursor only moves
  // forward, which spares the binary search. A record whose key is below
  // *previous_key is out of order and searched for as above.
  void match_ascending(const DupRecord& record, size_t* cursor, uint64_t* previous_key) {
    const uint64_t key = key_of(record.crc, record.size);
    if (key < *previous_key) return match(record);
    *previous_key = key;
    while (*cursor < keyed_.size() && keyed_[*cursor].key < key) ++*cursor;
    give(record, key, *cursor);
  }

  // Each entry's key and place, in key order (to walk bucket by bucket).
  struct Keyed {
    uint64_t key;
    size_t entry;
    auto operator<=>(const Keyed&) const = default;
  };
  const std::vector<Keyed>& in_order() const { return keyed_; }

 private:
  // Gives the record's date to the entries of its key from `from` on.
  void give(const DupRecord& record, uint64_t key, size_t from) {
    if ((record.date & kDeletedDay) != 0) return;
    for (size_t at = from; at < keyed_.size() && keyed_[at].key == key; ++at) {
      if (!entries_[keyed_[at].entry].date) entries_[keyed_[at].entry].date = record.date;
    }
  }

  std::span<LookupEntry> entries_;
  std::vector<Keyed> keyed_;
};

// Reads the records from byte offset `from` up to `to` (or the file's last
// whole record) through the buffer, handing each to on_record until it
// answers false. 0, or the errno of a read that failed.
template <typename OnRecord>
int read_records(File& database, int64_t from, int64_t to, std::span<uint8_t> buffer,
                 OnRecord on_record) {
  const size_t block = buffer.size() / kDupRecordSize * kDupRecordSize;
  if (block == 0 || from >= to || !database.seek(from, SEEK_SET)) return 0;
  for (int64_t left = to - from; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block)));
    const ReadResult read = database.read(buffer.data(), want);
    if (read.failed()) return read.error();
    const size_t got = read.bytes() / kDupRecordSize * kDupRecordSize;
    for (size_t at = 0; at < got; at += kDupRecordSize) {
      DupRecord record;
      std::memcpy(&record, buffer.data() + at, kDupRecordSize);
      if (!on_record(record)) return 0;
    }
    if (got < want) return 0;
    left -= static_cast<int64_t>(got);
  }
  return 0;
}

// The validation words of an index that passes the checks that need no
// read of the database, with its bucket table in `table`; nullopt otherwise.
// Besides the index CRC, the size rule and the compiled length must hold, and
// every table entry must be the offset of a record of the compiled part, in
// ascending order, so that the lookup reads only where records lie.
std::optional<ValidationWords> checked_index(File& database, File& index, bool high_perf,
                                             std::span<uint32_t> table, std::span<uint8_t> buffer) {
  const IndexLayout& layout = index_layout(high_perf);
  const IndexContents found = read_index(index, high_perf, table, buffer);
  const ValidationWords& stored = found.laid_out;
  if (found.result != IndexContents::kRead || !found.has_magic ||
      found.length != layout.index_size || found.laid_out_crc != stored.index_crc ||
      stored.compiled_length < kDupMagicSize ||
      (stored.compiled_length - kDupMagicSize) % kDupRecordSize != 0 ||
      stored.compiled_length > database.size()) {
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
  if (table[0] != kDupMagicSize) return std::nullopt;
  return stored;
}

bool same_words(const ValidationWords& a, const ValidationWords& b) {
  return a.compiled_length == b.compiled_length && a.index_crc == b.index_crc &&
         a.database_crc == b.database_crc;
}

// The compiled part read a block of the block sums (block_sums.h) at a time,
// the last block read kept for the next bucket. With sums, a block whose CRC
// differs from its sum is not used.
class CompiledBlocks {
 public:
  CompiledBlocks(File& database, uint32_t compiled_length, const BlockSums* sums)
      : database_(database), compiled_length_(compiled_length), sums_(sums) {}

  // Hands the records that lie from byte offset `from` up to `to` (both
  // offsets of records of the compiled part) to on_record until it answers
  // false. False when a block could not be read or differs from its sum.
  template <typename OnRecord>
  bool read(uint32_t from, uint32_t to, OnRecord on_record) {
    for (uint32_t at = from; at < to;) {
      const uint32_t block = (at - kDupMagicSize) / kSumBlockBytes;
      if (!load(block)) return false;
      const uint32_t begin = kDupMagicSize + block * kSumBlockBytes;
      const uint32_t end = std::min<uint32_t>(to, begin + static_cast<uint32_t>(bytes_.size()));
      for (; at < end; at += kDupRecordSize) {
        DupRecord record;
        std::memcpy(&record, bytes_.data() + (at - begin), kDupRecordSize);
        if (!on_record(record)) return true;
      }
    }
    return true;
  }

 private:
  bool load(uint32_t block) {
    if (block == loaded_) return true;
    loaded_ = UINT32_MAX;
    const uint32_t begin = kDupMagicSize + block * kSumBlockBytes;
    bytes_.resize(std::min<uint32_t>(kSumBlockBytes, compiled_length_ - begin));
    if (!database_.seek(begin, SEEK_SET) || !database_.read(bytes_.data(), bytes_.size()).whole() ||
        (sums_ && crc32_update(0, bytes_.data(), bytes_.size()) != sums_->crcs[block])) {
      return false;
    }
    loaded_ = block;
    return true;
  }

  File& database_;
  const uint32_t compiled_length_;
  const BlockSums* sums_;
  std::vector<uint8_t> bytes_;
  uint32_t loaded_ = UINT32_MAX;
};

// Where each bucket's records lie in the compiled part: from its table entry
// up to the next entry that differs (or the compiled length); an empty
// bucket's entry points at the bucket before it, whose records end the search
// at once.
std::vector<uint32_t> bucket_ends(std::span<const uint32_t> table, uint32_t compiled_length) {
  std::vector<uint32_t> end(table.size(), compiled_length);
  for (size_t b = table.size() - 1; b-- > 0;) {
    end[b] = table[b + 1] != table[b] ? table[b + 1] : end[b + 1];
  }
  return end;
}

// The bytes of the compiled part that a search through the index reads.
uint64_t bytes_to_search(const EntriesByKey& by_key, std::span<const LookupEntry> entries,
                         bool high_perf, std::span<const uint32_t> table,
                         std::span<const uint32_t> bucket_end) {
  uint64_t bytes = 0;
  uint32_t done = UINT32_MAX;
  for (const EntriesByKey::Keyed& keyed : by_key.in_order()) {
    const uint32_t bucket = bucket_of(entries[keyed.entry].crc, high_perf);
    if (bucket != done) bytes += bucket_end[bucket] - table[bucket];
    done = bucket;
  }
  return bytes;
}

// Looks the entries up in the compiled part through the bucket table, bucket
// by bucket. False when a block could not be read or differs from its sum.
bool find_through_index(CompiledBlocks& blocks, bool high_perf, std::span<const uint32_t> table,
                        std::span<const uint32_t> bucket_end, std::span<LookupEntry> entries,
                        EntriesByKey& by_key) {
  const std::vector<EntriesByKey::Keyed>& keyed = by_key.in_order();
  uint32_t done = UINT32_MAX;  // the bucket read last
  for (size_t first = 0; first < keyed.size(); ++first) {
    const uint32_t bucket = bucket_of(entries[keyed[first].entry].crc, high_perf);
    if (bucket == done) continue;
    done = bucket;
    size_t cursor = first;
    uint64_t previous_key = 0;
    const bool read = blocks.read(table[bucket], bucket_end[bucket], [&](const DupRecord& record) {
      if (bucket_of(record.crc, high_perf) != bucket) return false;
      by_key.match_ascending(record, &cursor, &previous_key);
      return true;
    });
    if (!read) return false;
  }
  return true;
}

// One pass over the whole compiled part, for a look-up that needs most of
// it: its CRC, for the validation, and the records matched on the way, as
// the bytes go by in pieces of any size. The pieces may come from a mapping
// (MappedFile::read), so taking one is plain computation on memory.
struct WholePass {
  EntriesByKey* by_key;
  uint32_t crc = 0;
  uint64_t at = 0;  // file offset of the next byte
  uint8_t partial[kDupRecordSize];
  size_t partial_size = 0;
  size_t cursor = 0;
  uint64_t previous_key = 0;

  // Bytes taken at a time: the records are matched while the CRC has
  // just brought them into the processor's cache.
  static constexpr size_t kCachedBytes = 64 * 1024;

  static void take(void* context, const uint8_t* data, size_t size) {
    auto& pass = *static_cast<WholePass*>(context);
    for (size_t done = 0; done < size; done += kCachedBytes) {
      pass.take_cached(data + done, std::min(kCachedBytes, size - done));
    }
  }

  void take_cached(const uint8_t* data, size_t size) {
    crc = crc32_update(crc, data, size);
    const size_t magic = static_cast<size_t>(
        std::min<uint64_t>(size, kDupMagicSize - std::min<uint64_t>(at, kDupMagicSize)));
    at += size;
    data += magic;
    size -= magic;
    if (partial_size > 0) {
      const size_t more = std::min(size, kDupRecordSize - partial_size);
      std::memcpy(partial + partial_size, data, more);
      partial_size += more;
      data += more;
      size -= more;
      if (partial_size < kDupRecordSize) return;
      match(partial);
      partial_size = 0;
    }
    const size_t whole = size / kDupRecordSize;
    match_run(data, whole);
    data += whole * kDupRecordSize;
    size -= whole * kDupRecordSize;
    std::memcpy(partial, data, size);
    partial_size = size;
  }

  void match(const uint8_t* bytes) {
    DupRecord record;
    std::memcpy(&record, bytes, kDupRecordSize);
    by_key->match_ascending(record, &cursor, &previous_key);
  }

  // Matches a run of whole records. They are in key order, as in every
  // compiled part, so the first that may hold the next entry's key is found
  // by a search that gallops on from the last one found, then halves, and
  // the records before it are passed over. The entries' keys lie spread
  // over the run: each search stays near the last, in memory just read.
  void match_run(const uint8_t* records, size_t count) {
    const std::vector<EntriesByKey::Keyed>& keyed = by_key->in_order();
    const auto key_at = [records](size_t i) {
      return dup_record_key(records + i * kDupRecordSize);
    };
    for (size_t next = 0; next < count && cursor < keyed.size();) {
      const uint64_t wanted = keyed[cursor].key;
      // Every record before `low` is below the key; `high` is the run's end
      // or a record not below it.
      size_t low = next, high = next;
      for (size_t step = 1; high < count && key_at(high) < wanted; step *= 2) {
        low = high + 1;
        high = std::min(count, high + step);
      }
      while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (key_at(middle) < wanted) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      if (low == count) return;
      match(records + low * kDupRecordSize);
      next = low + 1;
    }
  }
};

// Whether the compiled part has the database CRC of the index, its records
// matched meanwhile: mapped where it lies in the page cache, else read
// through the buffer.
bool find_in_whole_compiled_part(File& database, const ValidationWords& words, EntriesByKey& by_key,
                                 std::span<uint8_t> buffer) {
  WholePass pass{&by_key};
  if (const std::unique_ptr<MappedFile> mapped = database.map(words.compiled_length)) {
    return mapped->read(WholePass::take, &pass) && pass.crc == words.database_crc;
  }
  if (!database.seek(0, SEEK_SET)) return false;
  for (uint64_t left = words.compiled_length; left > 0;) {
    const ReadResult read = database.read(buffer.data(), std::min<uint64_t>(left, buffer.size()));
    const size_t got = read.bytes();
    if (read.failed() || got == 0) return false;
    WholePass::take(&pass, buffer.data(), got);
    left -= got;
  }
  return pass.crc == words.database_crc;
}

// Looks the entries up in the compiled part of a database whose index passed
// checked_index. A look-up that needs at most a quarter of the compiled part
// reads only its buckets: checked block by block against the block sums
// where they are the index's, else after the CRC of the whole part; one that
// needs more goes through the whole part once, validating it on the way.
IndexUse find_in_compiled_part(File& database, const ValidationWords& words, const BlockSums* sums,
                               bool high_perf, std::span<const uint32_t> table,
                               std::span<LookupEntry> entries, EntriesByKey& by_key,
                               std::span<uint8_t> buffer) {
  const std::vector<uint32_t> bucket_end = bucket_ends(table, words.compiled_length);
  if (bytes_to_search(by_key, entries, high_perf, table, bucket_end) > words.compiled_length / 4) {
    return find_in_whole_compiled_part(database, words, by_key, buffer) ? IndexUse::kIndexed
                                                                        : IndexUse::kInvalid;
  }
  if (sums && same_words(sums->index, words)) {
    CompiledBlocks blocks(database, words.compiled_length, sums);
    if (find_through_index(blocks, high_perf, table, bucket_end, entries, by_key)) {
      return IndexUse::kSummed;
    }
    for (LookupEntry& entry : entries) entry.date.reset();
  }
  const std::span<char> chars(reinterpret_cast<char*>(buffer.data()), buffer.size());
  if (mapped_file_crc32(database, words.compiled_length, chars) != words.database_crc) {
    return IndexUse::kInvalid;
  }
  CompiledBlocks blocks(database, words.compiled_length, nullptr);
  return find_through_index(blocks, high_perf, table, bucket_end, entries, by_key)
             ? IndexUse::kIndexed
             : IndexUse::kInvalid;
}

// Collects the fingerprints of the walk with the names their lines end with:
// a file's DOS path, or its host path where files that differ only by case
// share the DOS path. The names are kept in one text, without an
// allocation for each: a look-up of a whole area meets every file.
class CollectingSink : public FingerprintSink {
 public:
  void file_met(std::string_view file, std::string_view host_path, std::optional<FileId> /*id*/,
                std::optional<ContentKey> /*key*/, std::optional<ContentKey> /*looked*/) override {
    files_.push_back({add(file), add(host_path), std::hash<std::string_view>()(file)});
  }
  void take(const Fingerprint& print) override {
    entries.push_back({print.crc, dup_record_size(static_cast<uint64_t>(print.size)), {}});
    names_.push_back({file_index(print.file), add(print.member)});
    for (const MemberClaim& claim : print.claims) {
      if (claim.crc == print.crc && claim.size == static_cast<uint64_t>(print.size)) continue;
      claims.push_back({{claim.crc, dup_record_size(claim.size), {}}, entries.size() - 1});
    }
  }
  // A member whose headers' claim is known is known, its bytes' line
  // dated as the claim's record.
  void date_by_claims() {
    for (const auto& [claim, member] : claims) {
      if (claim.date && !entries[member].date) entries[member].date = claim.date;
    }
  }
  void not_checked(std::string_view file, std::string_view member, std::string_view why) override {
    unchecked_.push_back({entries.size(), std::string(why), {file_index(file), add(member)}});
  }
  bool failed() const override { return false; }

  // Once the walk is done: marks the files met whose DOS path names
  // another host file too, which are shown by their host paths. The files
  // in the order of their DOS paths' hashes, so that those of one DOS path
  // lie side by side.
  void mark_twins() {
    std::vector<std::pair<size_t, size_t>> by_hash;  // hash, file
    for (size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].host.size > 0) by_hash.emplace_back(files_[i].dos_hash, i);
    }
    std::sort(by_hash.begin(), by_hash.end());
    for (size_t first = 0, end; first < by_hash.size(); first = end) {
      for (end = first + 1; end < by_hash.size() && by_hash[end].first == by_hash[first].first;) {
        ++end;
      }
      for (size_t a = first; a < end; ++a) {
        for (size_t b = a + 1; b < end; ++b) {
          Met& one = files_[by_hash[a].second];
          Met& other = files_[by_hash[b].second];
          if (text(one.dos) == text(other.dos) && text(one.host) != text(other.host)) {
            one.twin = other.twin = true;
          }
        }
      }
    }
  }
  // Forgets what was taken, once its lines are written, but for the file
  // met last, whose members may follow.
  void clear() {
    entries.clear();
    claims.clear();
    names_.clear();
    unchecked_.clear();
    if (files_.empty()) return;
    const std::string dos(text(files_.back().dos)), host(text(files_.back().host));
    text_.clear();
    files_.clear();
    if (host.empty()) {
      file_index(dos);
    } else {
      CollectingSink::file_met(dos, host, std::nullopt, std::nullopt, std::nullopt);
    }
  }
  // Whether `file` lies in another DOS folder than the file met last.
  bool in_another_folder(std::string_view file) const {
    if (files_.empty()) return true;
    const std::string_view last = text(files_.back().dos);
    return file.substr(0, file.rfind('\\')) != last.substr(0, last.rfind('\\'));
  }
  // Puts the name a fingerprint's line ends with into *name.
  void name(size_t entry, std::string* name) const { shown(names_[entry], name); }
  // The lines of what was not checked whole before fingerprint `entry`
  // ("unchecked WHY NAME"), from *next on; *next moves past them.
  std::string unchecked_before(size_t entry, size_t* next) const {
    std::string lines, name;
    for (; *next < unchecked_.size() && unchecked_[*next].before == entry; ++*next) {
      const Unchecked& u = unchecked_[*next];
      shown(u.name, &name);
      lines.append("unchecked ").append(u.why).append(" ").append(name).append("\n");
    }
    return lines;
  }

  std::vector<LookupEntry> entries;
  // What members' headers claim, each with the number of its member's entry;
  // looked up after `entries`, in the same pass.
  std::vector<std::pair<LookupEntry, size_t>> claims;

 private:
  struct Piece {  // of text_
    size_t at = 0;
    size_t size = 0;
  };
  struct Met {
    Piece dos;   // as fingerprints name it
    Piece host;  // empty for a name the walk met without its host path
    size_t dos_hash = 0;
    bool twin = false;
  };
  struct Name {
    size_t file;  // in files_
    Piece member;
  };
  struct Unchecked {
    size_t before;  // the number of fingerprints taken before it
    std::string why;
    Name name;
  };

  Piece add(std::string_view piece) {
    const Piece added{text_.size(), piece.size()};
    text_.append(piece);
    return added;
  }
  std::string_view text(Piece piece) const {
    return std::string_view(text_).substr(piece.at, piece.size);
  }
  // The file met last, when `file` names it; else a file met without its host path.
  size_t file_index(std::string_view file) {
    if (files_.empty() || text(files_.back().dos) != file) files_.push_back({add(file), {}});
    return files_.size() - 1;
  }
  void shown(const Name& name, std::string* out) const {
    const Met& met = files_[name.file];
    if (met.twin) {
      *out = line_safe(text(met.host));
    } else {
      out->assign(text(met.dos));
    }
    if (name.member.size > 0) out->append(":").append(text(name.member));
  }

  std::string text_;  // every name met, one after another
  std::vector<Met> files_;
  std::vector<Name> names_;
  std::vector<Unchecked> unchecked_;
};

// Puts `digits` decimal digits of a number, zeros in front.
char* put_digits(char* at, unsigned value, int digits) {
  for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  return at + digits;
}

// "known %08X %u %04d-%02d NAME" or "new %08X %u NAME", put together by hand
// into `line` and written at once: a look-up of a whole area writes one for
// every fingerprint.
void write_line(std::FILE* out, const LookupEntry& entry, const std::string& name,
                std::string& line) {
  char head[48];
  char* at = head;
  const std::string_view word = entry.date ? "known " : "new ";
  at = std::copy(word.begin(), word.end(), at);
  for (int shift = 28; shift >= 0; shift -= 4) {
    *at++ = "0123456789ABCDEF"[(entry.crc >> shift) & 0xF];
  }
  *at++ = ' ';
  at = std::to_chars(at, head + sizeof head, static_cast<uint32_t>(entry.size)).ptr;
  *at++ = ' ';
  if (entry.date) {
    at = put_digits(at, 1980 + (*entry.date >> 9), 4);
    *at++ = '-';
    at = put_digits(at, (*entry.date >> 5) & 0x0F, 2);
    *at++ = ' ';
  }
  line.assign(head, at).append(name).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
}

// How often a look-up that met a replacement of the files reads them again.
constexpr int kLookupAttempts = 5;

bool replaced(FileSystem& fs, const std::string& path, File& read) {
  return file_id_of(fs, path) != read.id();
}

// Whether the database lets itself be looked up: a database (a file of
// another kind is refused, kNotDatabase) whose size keeps the rule
// (kBadSize). A size that breaks the rule only while another program writes
// a record (the board) is waited for, and then its whole records count.
Status takes_look_up(const EngineContext& op, File& database, const std::string& path) {
  if (Status kind = check_database_kind(op, database, path); !kind.ok()) return kind;
  // Past the limit the index cannot describe it: refused as the compile refuses it.
  if (const SizeCheck limit = check_database_limit(database.size()); limit.result != 0) {
    op.reporter.report(kError, limit.problem, limit.argument);
    return Status(Status::kBadSize, path);
  }
  if (check_database_size(database.size()).result == 0) return Status();
  if (!BoardWait(op, path, kDupLayout).share().settle(database, LeaseKind::kRead)) return Status();
  const SizeCheck check = check_database_size(database.size());
  if (check.result == 0) return Status();
  op.reporter.report(kError, check.problem, check.argument);
  return Status(Status::kBadSize, path);
}

Status cannot_open(const EngineContext& op, Status::Code code, const std::string& path,
                   int error = 0, const char* verb = nullptr) {
  op.reporter.report(kError, message(op.help, kMsgDupFileOpen), "lookup");
  return report_failure(op.reporter, Status(code, path, error), verb);
}

}  // namespace

IndexUse find_in_database(File& database, File* index, const BlockSums* sums, bool high_perf,
                          std::span<LookupEntry> entries, std::span<uint8_t> buffer) {
  EntriesByKey by_key(entries);
  std::vector<uint32_t> table(bucket_count(high_perf));
  std::optional<ValidationWords> words;
  if (index) words = checked_index(database, *index, high_perf, table, buffer);
  IndexUse use = index ? IndexUse::kInvalid : IndexUse::kNoIndex;
  if (words) {
    use = find_in_compiled_part(database, *words, sums, high_perf, table, entries, by_key, buffer);
  }
  const bool indexed = use == IndexUse::kSummed || use == IndexUse::kIndexed;
  if (!indexed) {
    for (LookupEntry& entry : entries) entry.date.reset();
  }
  const int read_error = read_records(database, indexed ? words->compiled_length : kDupMagicSize,
                                      database.size(), buffer, [&by_key](const DupRecord& record) {
                                        by_key.match(record);
                                        return true;
                                      });
  if (read_error != 0) {
    errno = read_error;
    return IndexUse::kUnreadable;
  }
  return use;
}

std::optional<DupPaths> existing_database(const EngineContext& op, Status* missing) {
  FindData found;
  return find_database(op, "lookup", &found, missing);
}

namespace {

// date_from_database without saying that the whole database was read.
Status read_dates(const EngineContext& op, const DupPaths& paths, std::span<LookupEntry> entries,
                  IndexUse* index_use) {
  const std::string database_path(field_text(op.config.dup_database));
  const bool high_perf = op.config.dup_high_perf_index != 0;
  std::vector<uint8_t> buffer(std::max<size_t>(op.config.disk_buffer_size, kCrcReadSize));
  // An index that fails validation because a compile put a new pair in place
  // while it was read is read again with its database.
  for (int attempt = 1;; ++attempt) {
    int error = 0;
    std::unique_ptr<File> database =
        open_with_retry(op.fs, op.reporter, paths.database, "rb", Share::deny_write, &error);
    if (!database) return cannot_open(op, Status::kCannotOpen, database_path, error);
    if (Status takes = takes_look_up(op, *database, paths.database); !takes.ok()) {
      return Status(takes.code(), database_path);
    }
    std::unique_ptr<File> index;
    if (op.fs.file_exists(paths.index)) {
      index = open_with_retry(op.fs, op.reporter, paths.index, "rb", Share::deny_write);
    }
    const std::optional<BlockSums> sums =
        read_block_sums(op.fs, paths.in_directory(kBlockSumsName));
    for (LookupEntry& entry : entries) entry.date.reset();
    *index_use = find_in_database(*database, index.get(), sums ? &*sums : nullptr, high_perf,
                                  entries, buffer);
    if (*index_use == IndexUse::kUnreadable) {
      return cannot_open(op, Status::kCannotOpen, database_path, errno, "read");
    }
    if (*index_use != IndexUse::kInvalid || attempt == kLookupAttempts ||
        (!replaced(op.fs, paths.database, *database) && !replaced(op.fs, paths.index, *index))) {
      break;
    }
  }
  return Status();
}

void say_whole_read(const EngineContext& op, IndexUse index_use) {
  if (index_use == IndexUse::kNoIndex) {
    const std::string index_path(field_text(op.config.dup_index));
    op.reporter.report(kError, "No duplication database index '%s': the whole database was read",
                       index_path.c_str());
  } else if (index_use == IndexUse::kInvalid) {
    op.reporter.report(kError,
                       "Duplication database validation failed: the whole database was read");
  }
}

// Fingerprints are looked up and their lines written in batches of this
// many, as the walk goes: a look-up's memory does not grow with its uploads.
constexpr size_t kLookupBatch = size_t{1} << 17;

// Looks each batch of the walk's fingerprints up once it is full, and the
// last at the end, and writes their lines in the walk's order. A batch
// that could not be looked up ends the walk.
class AnsweringSink : public CollectingSink {
 public:
  AnsweringSink(const EngineContext& op, const DupPaths& paths, std::FILE* out,
                LookupSummary* summary)
      : op_(op), paths_(paths), out_(out), summary_(summary) {}

  // A full batch is answered before the files of another folder, so that
  // names that differ only by case, which lie in one folder, are in one
  // batch; one folder's files past twice a batch, at once. A failure ends
  // the walk (failed).
  void file_met(std::string_view file, std::string_view host_path, std::optional<FileId> id,
                std::optional<ContentKey> key, std::optional<ContentKey> looked) override {
    if (status_.ok() && entries.size() >= kLookupBatch && in_another_folder(file)) (void)answer();
    CollectingSink::file_met(file, host_path, id, key, looked);
  }
  void take(const Fingerprint& print) override {
    if (!status_.ok()) return;
    CollectingSink::take(print);
    if (entries.size() >= 2 * kLookupBatch) (void)answer();
  }
  bool failed() const override { return !status_.ok(); }

  // Looks up what was taken since the last batch and writes its lines.
  Status answer() {
    if (!status_.ok()) return status_;
    IndexUse use = IndexUse::kIndexed;
    const size_t members = entries.size();
    for (const auto& claim : claims) entries.push_back(claim.first);
    status_ = read_dates(op_, paths_, entries, &use);
    if (!status_.ok()) return status_;
    for (size_t i = 0; i < claims.size(); ++i) claims[i].first = entries[members + i];
    entries.resize(members);
    date_by_claims();
    // Said once for the run, unless a later batch found otherwise.
    if (use != said_) say_whole_read(op_, use);
    said_ = use;
    summary_->index = use;
    mark_twins();
    std::string line, name;
    size_t unchecked = 0;
    for (size_t i = 0; i <= entries.size(); ++i) {
      const std::string before = unchecked_before(i, &unchecked);
      std::fwrite(before.data(), 1, before.size(), out_);
      if (i == entries.size()) break;
      this->name(i, &name);
      write_line(out_, entries[i], name, line);
      if (entries[i].date) ++summary_->known;
    }
    std::fflush(out_);
    looked_up_ += entries.size();
    clear();
    return status_;
  }
  size_t looked_up() const { return looked_up_; }

 private:
  const EngineContext& op_;
  const DupPaths& paths_;
  std::FILE* out_;
  LookupSummary* summary_;
  Status status_;
  std::optional<IndexUse> said_;
  size_t looked_up_ = 0;
};

}  // namespace

Status date_from_database(const EngineContext& op, const DupPaths& paths,
                          std::span<LookupEntry> entries, IndexUse* index_use) {
  Status read = read_dates(op, paths, entries, index_use);
  if (read.ok()) say_whole_read(op, *index_use);
  return read;
}

namespace {

// The look-up proper: its lines, as far as it gets.
WalkResult answer_target(const EngineContext& op, const ArchiverCommands& commands,
                         std::string_view target, const WalkOptions& options, std::FILE* out,
                         LookupSummary* summary) {
  ProgressScope window(op.progress, " Looking Up Files in Duplication Database ");
  const std::string text(target);
  log_walk_start(op, "Looking up '" + text + "' in duplication database", options);
  Status missing;
  const std::optional<DupPaths> paths = existing_database(op, &missing);
  if (!paths) return missing;
  // The database is held only while a batch is read.
  AnsweringSink sink(op, *paths, out, summary);
  long files = 0;
  WalkOptions reading = options;
  // A look-up writes nothing in the area, and its one-snapshot reads name a
  // file that changed while it was read: like the report, it records no
  // sharing mode and meets none, so that look-ups of one upload at once
  // both answer.
  reading.record_sharing = false;
  reading.read_members = true;
  const std::unique_ptr<FingerprintCache> cache = open_fingerprint_cache(op);
  reading.cache = cache.get();
  const WalkResult walked = walk_fingerprints(op, commands, text, reading, sink, &files);
  if (cache) save_fingerprint_cache(op, *cache);
  if (walked.status.code() == Status::kCannotOpen) return walked;  // the list file
  if (files == 0) op.reporter.report(kWarning, "No file matches '%s'", text.c_str());
  if (Status dated = sink.answer(); !dated.ok()) return dated;
  op.reporter.log("      Files looked up:  %ld, fingerprints known:  %ld of %zu\n", files,
                  summary->known, sink.looked_up());
  if (walked.ok() && files == 0) return WalkOutcome::kNoMatch;
  return walked;
}

}  // namespace

WalkResult look_up_files(const EngineContext& op, const ArchiverCommands& commands,
                         std::string_view target, const WalkOptions& options, std::FILE* out,
                         LookupSummary* summary) {
  const WalkResult result = answer_target(op, commands, target, options, out, summary);
  // A stop that came by now, in the walk or in a wait for the database, is
  // said last; one that comes later leaves the lines whole.
  if (stop_requested(op)) {
    std::fputs(kStoppedLine, out);
    std::fflush(out);
    return result;
  }
  summary->whole = sync_output_stream(out);
  // A reader that went away (`| head`) took what it wanted; any other failed
  // write (a full disk) lost lines the caller would take for the answer.
  if (!summary->whole && !output_is_pipe(out)) {
    const int error = errno != 0 ? errno : EIO;
    const std::string text(target);
    op.reporter.report(kError, "Can't write the answer on '%s' (%s)", text.c_str(),
                       std::strerror(error));
    return Status(Status::kCannotWrite, text, error);
  }
  return result;
}

}  // namespace qat

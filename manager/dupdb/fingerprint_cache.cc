/*
 * Writes the fingerprint cache to its little-endian file, reads it back, and holds one run's view
 * of it. Loaded records sit sorted by device and inode, and find() searches them by binary search.
 * It first checks the run's own noted records, which live in a hash map under a mutex. During the
 * walk, met() and folder_walked() collect where files were seen; contents() then merges noted
 * records over loaded ones, moving or dropping loaded ones by what the walk met, and its result
 * stays sorted by inode. open_fingerprint_cache() parses the file once at the start of a run, and
 * save_fingerprint_cache() writes contents() back through a file replacement only when changed()
 * reports a difference.
 */
#include "manager/dupdb/fingerprint_cache.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "formats/crc32.h"
#include "manager/dupdb/archive_type.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/little_endian.h"
#include "platform/clock.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"

namespace qat {
namespace {

constexpr char kMagic[] = "QFPC";
// Every bit a record may carry; get_record refuses a record with any other bit, so a cache holding
// a fact this code does not know is refused whole.
constexpr uint8_t kAllKnown =
    CachedPrint::kCrc | CachedPrint::kHeadCrc | CachedPrint::kDigest | CachedPrint::kKind;
// A cache this large is no cache of ours (12 million files).
constexpr size_t kLargestFile = size_t{1} << 30;

// Least significant byte first: 0x11223344 is written as 44 33 22 11, the order le32 reads back.
void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
// Low word at `at`, high word at `at + 4`, so the 64 bits are little-endian as a whole.
void put64(uint8_t* at, uint64_t value) {
  put32(at, static_cast<uint32_t>(value));
  put32(at + 4, static_cast<uint32_t>(value >> 32));
}

// Fills one record at the offsets of the header's table, kCacheRecordSize (92) bytes; bytes 42 and
// 43 are written zero because get_record refuses a record where they are not.
void put_record(uint8_t* at, const CacheRecord& record) {
  const ContentKey& key = record.key;
  const CachedPrint& print = record.print;
  put64(at, key.device);
  put64(at + 8, key.inode);
  put64(at + 16, static_cast<uint64_t>(key.size));
  put64(at + 24, static_cast<uint64_t>(key.modified_ns));
  put64(at + 32, static_cast<uint64_t>(key.changed_ns));
  at[40] = print.known;
  at[41] = print.kind;
  at[42] = at[43] = 0;
  put32(at + 44, print.crc);
  put32(at + 48, print.head_crc);
  std::memcpy(at + 52, print.digest.data(), print.digest.size());
  put64(at + 84, record.folder);
}

// A kind a cache may hold: what a file that is no archive can be.
bool cached_kind(uint8_t kind) {
  // get_record refuses a record with any other kind, so an archive's kind never comes out of a
  // cache file.
  return kind == FileKind::kNone || kind == FileKind::kGif87 || kind == FileKind::kGif89 ||
         kind == FileKind::kJpeg;
}

// A version 1 record is 84 bytes and has no folder field, so its folder stays 0 (not known). The
// checks come after the reads: a negative size, an unknown bit in `known`, nonzero padding or a
// kind cached_kind refuses gives nullopt, and the whole parse then fails.
std::optional<CacheRecord> get_record(const uint8_t* at, size_t record_size) {
  CacheRecord record;
  record.key = {le64(at), le64(at + 8), static_cast<int64_t>(le64(at + 16)),
                static_cast<int64_t>(le64(at + 24)), static_cast<int64_t>(le64(at + 32))};
  record.print.known = at[40];
  record.print.kind = at[41];
  record.print.crc = le32(at + 44);
  record.print.head_crc = le32(at + 48);
  std::memcpy(record.print.digest.data(), at + 52, record.print.digest.size());
  if (record_size >= kCacheRecordSize) record.folder = le64(at + 84);
  if (record.key.size < 0 || (record.print.known & ~kAllKnown) != 0 || at[42] != 0 || at[43] != 0 ||
      !cached_kind(record.print.kind)) {
    return std::nullopt;
  }
  return record;
}

// Compares device, then inode, and ignores size and times, so two keys of one inode are
// equivalent; this is what makes "each inode once" checkable and searchable.
bool by_inode(const CacheRecord& a, const CacheRecord& b) {
  return std::tie(a.key.device, a.key.inode) < std::tie(b.key.device, b.key.inode);
}

// The same order for any type with a `key` member; contents() and met_at use it to sort and search
// Met entries.
template <typename Keyed>
bool key_by_inode(const Keyed& a, const Keyed& b) {
  return std::tie(a.key.device, a.key.inode) < std::tie(b.key.device, b.key.inode);
}

// What two reads of one key found, together.
CachedPrint merged(CachedPrint known, const CachedPrint& more) {
  // Each fact `more` carries replaces the one in `known`, and facts it lacks keep their old value:
  // `known` with kCrc merged with `more` with kHeadCrc has both bits and both CRCs.
  if (more.has(CachedPrint::kCrc)) known.crc = more.crc;
  if (more.has(CachedPrint::kHeadCrc)) known.head_crc = more.head_crc;
  if (more.has(CachedPrint::kDigest)) known.digest = more.digest;
  if (more.has(CachedPrint::kKind)) known.kind = more.kind;
  known.known |= more.known;
  return known;
}

// Now on the file system's clock, to the second.
int64_t now_ns(FileSystem& fs) {
  // Whole seconds times 10^9, so the racy window is measured from the start of the current second.
  return unix_seconds(fs.clock().now()) * 1'000'000'000;
}

uint32_t config_crc(const ConfigRecord& config) {
  // CRC of the ConfigRecord's raw bytes; it is stored in the header and compared on load to decide
  // whether cached kinds still count.
  return crc32_update(0, reinterpret_cast<const uint8_t*>(&config), sizeof config);
}

}  // namespace

// Header, then the records in the order given, then a CRC-32 of every byte before it. The caller
// must pass records sorted by inode, each once, or parse_fingerprint_cache refuses the bytes. Two
// records take 24 + 2 * 92 + 4 = 212 bytes.
std::vector<uint8_t> fingerprint_cache_bytes(const CacheContents& contents) {
  const size_t count = contents.records.size();
  std::vector<uint8_t> bytes(kCacheHeaderSize + count * kCacheRecordSize + 4);
  std::memcpy(bytes.data(), kMagic, 4);
  put32(bytes.data() + 4, kCacheVersion);
  put32(bytes.data() + 8, kCacheRecordSize);
  put32(bytes.data() + 12, contents.config_crc);
  put64(bytes.data() + 16, count);
  for (size_t i = 0; i < count; ++i) {
    put_record(bytes.data() + kCacheHeaderSize + i * kCacheRecordSize, contents.records[i]);
  }
  put32(bytes.data() + bytes.size() - 4, crc32_update(0, bytes.data(), bytes.size() - 4));
  return bytes;
}

std::optional<CacheContents> parse_fingerprint_cache(std::span<const uint8_t> bytes) {
  // 28 bytes, the header plus the trailing CRC, is the smallest cache: zero records.
  if (bytes.size() < kCacheHeaderSize + 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) {
    return std::nullopt;
  }
  const uint32_t version = le32(bytes.data() + 4);
  // Version 2 has 92-byte records and version 1 has 84-byte ones. Any other version maps to 0 and
  // is refused below, as is a record-size field that disagrees with the version.
  const size_t record_size = version == kCacheVersion ? kCacheRecordSize
                             : version == 1           ? kCacheRecordSizeV1
                                                      : 0;
  if (record_size == 0 || le32(bytes.data() + 8) != record_size) return std::nullopt;
  const uint64_t count = le64(bytes.data() + 16);
  // The division bounds count before the multiplication on the next line could overflow. The size
  // must then match exactly (2 records need exactly 212 bytes), and the trailing CRC must match.
  if (count > (bytes.size() - kCacheHeaderSize - 4) / record_size ||
      kCacheHeaderSize + count * record_size + 4 != bytes.size() ||
      le32(bytes.data() + bytes.size() - 4) != crc32_update(0, bytes.data(), bytes.size() - 4)) {
    return std::nullopt;
  }
  CacheContents contents;
  contents.config_crc = le32(bytes.data() + 12);
  // count is bounded by the file's size here, so the reservation cannot be huge.
  contents.records.reserve(static_cast<size_t>(count));
  for (size_t i = 0; i < count; ++i) {
    std::optional<CacheRecord> record =
        get_record(bytes.data() + kCacheHeaderSize + i * record_size, record_size);
    // Each inode once and in order, which the look-ups rely on.
    if (!record || (i > 0 && !by_inode(contents.records.back(), *record))) return std::nullopt;
    contents.records.push_back(*record);
  }
  return contents;
}

// recorded_before_ns_ is now minus 2 s, the cut-off note() uses. make_unique value-initializes
// met_loaded_, so there is one false flag per loaded record.
FingerprintCache::FingerprintCache(CacheContents loaded, uint32_t config_crc, int64_t now_ns)
    : config_crc_(config_crc),
      recorded_before_ns_(now_ns - kRacyWindowNs),
      loaded_(std::move(loaded.records)),
      met_loaded_(std::make_unique<std::atomic<bool>[]>(loaded_.size())) {
  if (loaded.config_crc == config_crc) return;
  // Under another configuration only kinds lose their standing; CRCs and digests are kept.
  for (CacheRecord& record : loaded_) record.print.known &= ~CachedPrint::kKind;
}

// Binary search for the loaded record of this inode whatever its size and times; callers compare
// the whole key themselves. It relies on loaded_ being sorted with each inode once, which
// parse_fingerprint_cache checks.
const CacheRecord* FingerprintCache::loaded(const Inode& at) const {
  const CacheRecord probe{{at.device, at.inode}, {}};
  const auto found = std::lower_bound(loaded_.begin(), loaded_.end(), probe, by_inode);
  if (found == loaded_.end() || found->key.device != at.device || found->key.inode != at.inode) {
    return nullptr;
  }
  return &*found;
}

std::optional<CachedPrint> FingerprintCache::find(const ContentKey& key) const {
  const Inode at{key.device, key.inode};
  {
    std::lock_guard lock(mutex_);
    // A noted record shadows the loaded one of its inode: when its key differs, find() answers
    // nullopt even if the loaded record would have matched.
    if (const auto noted = noted_.find(at); noted != noted_.end()) {
      if (noted->second.key == key) return noted->second.print;
      return std::nullopt;
    }
  }
  // loaded_ is never modified after construction, so it is searched outside the lock.
  const CacheRecord* record = loaded(at);
  if (record == nullptr || record->key != key) return std::nullopt;
  return record->print;
}

void FingerprintCache::note(const ContentKey& key, const CachedPrint& print) {
  // Racy files and empty prints are not noted. With a run start of T, the cut-off is T - 2 s: a
  // file changed at T - 2 s is refused, and one changed at T - 3 s is noted.
  if (std::max(key.modified_ns, key.changed_ns) >= recorded_before_ns_ || print.known == 0) return;
  const Inode at{key.device, key.inode};
  std::lock_guard lock(mutex_);
  // The first note of an inode starts from the loaded print when its key matches, so new facts add
  // to loaded ones. A note under a new key starts from nothing.
  auto [noted, made] = noted_.try_emplace(at, CacheRecord{key, {}});
  if (made) {
    const CacheRecord* record = loaded(at);
    if (record != nullptr && record->key == key) noted->second.print = record->print;
  } else if (noted->second.key != key) {
    noted->second = {key, {}};
  }
  noted->second.print = merged(noted->second.print, print);
}

// A loaded record met under its own key and folder only sets its flag, without the lock. Every
// other meeting goes to met_elsewhere_ for contents() to resolve.
void FingerprintCache::met(const ContentKey& key, uint64_t folder) {
  const CacheRecord* record = loaded({key.device, key.inode});
  if (record != nullptr && record->key == key && record->folder == folder) {
    met_loaded_[static_cast<size_t>(record - loaded_.data())].store(true,
                                                                   std::memory_order_relaxed);
    return;
  }
  std::lock_guard lock(mutex_);
  met_elsewhere_.push_back({key, folder});
}

void FingerprintCache::folder_walked(uint64_t device, uint64_t folder) {
  // Folder 0 means not known, so it is never recorded as walked, and records with folder 0 are
  // never dropped for not being met.
  if (folder == 0) return;
  std::lock_guard lock(mutex_);
  walked_.push_back({device, folder});
}

bool FingerprintCache::changed() const {
  // Builds the whole contents to compare them, so each call costs a full merge.
  return contents().records != loaded_;
}

// Of the files met elsewhere (by inode), the one met under `key`, else any
// one met at its inode; nullptr when none was.
const FingerprintCache::Met* FingerprintCache::met_at(const std::vector<Met>& met,
                                                      const ContentKey& key) const {
  const Met probe{key, 0};
  // equal_range over meetings sorted by inode gives every meeting of this inode; one under the
  // exact key is preferred over the first.
  const auto [first, end] = std::equal_range(met.begin(), met.end(), probe, key_by_inode<Met>);
  const auto same = std::find_if(first, end, [&key](const Met& m) { return m.key == key; });
  return same != end ? &*same : first != end ? &*first : nullptr;
}

// A loaded record as it is written: with the folder the walk met its file
// in; none when the walk met its file under another key, or did not meet it
// in its folder walked whole.
std::optional<CacheRecord> FingerprintCache::kept(size_t index, const std::vector<Met>& met,
                                                  const std::vector<Inode>& walked) const {
  CacheRecord record = loaded_[index];
  // Met under its own key and folder: written exactly as loaded.
  if (met_loaded_[index].load(std::memory_order_relaxed)) return record;
  if (const Met* seen = met_at(met, record.key)) {
    // Met under another key: the record no longer describes the file at its inode, so it is
    // dropped; met under the same key in another folder, it moves there.
    if (seen->key != record.key) return std::nullopt;
    record.folder = seen->folder;
    return record;
  }
  const Inode folder{record.key.device, record.folder};
  // Not met at all: dropped only when its known folder was walked whole; otherwise kept as it was.
  if (record.folder != 0 && std::binary_search(walked.begin(), walked.end(), folder)) {
    return std::nullopt;
  }
  return record;
}

CacheContents FingerprintCache::contents() const {
  CacheContents contents{config_crc_, {}};
  std::vector<CacheRecord> noted;
  std::vector<Met> met;
  std::vector<Inode> walked;
  {
    // Copies the shared state under the lock; the sorting and merging below run without it.
    std::lock_guard lock(mutex_);
    noted.reserve(noted_.size());
    for (const auto& [at, record] : noted_) noted.push_back(record);
    met = met_elsewhere_;
    walked = walked_;
  }
  // Noted records come from a hash map, so they are sorted here to be merged with loaded_ in a
  // single pass.
  std::sort(noted.begin(), noted.end(), by_inode);
  std::sort(met.begin(), met.end(), key_by_inode<Met>);
  // Sorted by device, then inode (Inode's defaulted <=>), for the binary_search in kept().
  std::sort(walked.begin(), walked.end());
  // A noted record takes the folder its file was met in, or its loaded
  // record's for the same key.
  for (CacheRecord& record : noted) {
    const CacheRecord* before = loaded({record.key.device, record.key.inode});
    const Met* seen = met_at(met, record.key);
    // A noted record starts with folder 0. It takes the folder of a meeting under its exact key,
    // else the loaded record's folder for the same key, else it stays 0.
    if (seen != nullptr && seen->key == record.key) {
      record.folder = seen->folder;
    } else if (before != nullptr && before->key == record.key) {
      record.folder = before->folder;
    }
  }
  contents.records.reserve(loaded_.size() + noted.size());
  // The noted record of an inode wins over the loaded one.
  auto next = noted.begin();
  // A two-way merge: noted records of lower inodes go out first; on an equal inode the noted one
  // has already gone out and the loaded one is skipped; otherwise kept() decides the loaded one.
  for (size_t i = 0; i < loaded_.size(); ++i) {
    const CacheRecord& record = loaded_[i];
    for (; next != noted.end() && by_inode(*next, record); ++next) {
      contents.records.push_back(*next);
    }
    if (next != noted.end() && !by_inode(record, *next)) continue;
    if (std::optional<CacheRecord> written = kept(i, met, walked)) {
      contents.records.push_back(*written);
    }
  }
  // Noted records of inodes above every loaded one.
  contents.records.insert(contents.records.end(), next, noted.end());
  return contents;
}

std::unique_ptr<FingerprintCache> open_fingerprint_cache(const EngineContext& op) {
  // With the cache off there is no cache object, and the run reads every file.
  if (!op.settings.fingerprint_cache) return nullptr;
  const std::optional<DupPaths> paths = dup_paths(op.fs, op.config);
  if (!paths || !op.fs.directory_exists(paths->directory)) return nullptr;
  const std::string path = paths->in_directory(kFingerprintCacheName);
  CacheContents loaded;
  // No file to open gives an empty cache with no warning. Share::deny_write keeps writers out
  // while it is read.
  if (const std::unique_ptr<File> file = op.fs.open(path, "rb", Share::deny_write)) {
    const int64_t size = file->size();
    std::optional<CacheContents> parsed;
    ReadResult read(0, 0);
    // A file larger than kLargestFile, a short read or bytes that fail to parse leave `parsed`
    // empty, and the run starts with an empty cache.
    if (size >= 0 && static_cast<uint64_t>(size) <= kLargestFile) {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      read = file->read(bytes.data(), bytes.size());
      if (read.whole()) parsed = parse_fingerprint_cache(bytes);
    }
    if (parsed) {
      loaded = std::move(*parsed);
    } else if (read.failed()) {
      op.reporter.report(kWarning, "Can't read '%s' (%s): the fingerprint cache is made anew",
                         path.c_str(), std::strerror(read.error()));
    } else {
      op.reporter.report(kWarning,
                         "'%s' is no fingerprint cache this QAT can read: it is made anew",
                         path.c_str());
    }
  }
  // Built even when loading failed, with no records, the current configuration's CRC and the file
  // system's clock as the run start.
  return std::make_unique<FingerprintCache>(std::move(loaded), config_crc(op.config),
                                            now_ns(op.fs));
}

bool save_fingerprint_cache(const EngineContext& op, const FingerprintCache& cache) {
  // Nothing learned and nothing dropped: no write, and the save counts as a success.
  if (!cache.changed()) return true;
  const std::optional<DupPaths> paths = dup_paths(op.fs, op.config);
  if (!paths) return false;
  const std::string path = paths->in_directory(kFingerprintCacheName);
  // The new cache is written to the work file "$QATFPC.WRK" and committed over the cache by
  // commit_written, so the cache file holds either the old bytes or the new.
  const std::unique_ptr<FileReplacement> next =
      op.fs.replace_file(path, "$QATFPC.WRK", paths->database);
  const std::vector<uint8_t> bytes = fingerprint_cache_bytes(cache.contents());
  // True only if the work file opened and every byte was written; commit_written gets this flag,
  // and its result decides between true and the logged failure.
  const bool written =
      next->file() != nullptr && next->file()->write(bytes.data(), bytes.size()) == bytes.size();
  if (commit_written(*next, written)) return true;
  op.reporter.log("      Can't write the fingerprint cache: %s\n", next->problem().text().c_str());
  return false;
}

}  // namespace qat

// The fingerprint cache: what earlier runs learned of the bytes of the
// board's files, so that a look-up (-K) or a report (-D) of an area that has
// not changed since reads no file's content, only the folders and each
// file's status.
//
//   std::unique_ptr<FingerprintCache> cache = open_fingerprint_cache(op);
//   if (cache) if (std::optional<CachedPrint> known = cache->find(key)) ...
//   cache->note(key, print);  // after a read
//   save_fingerprint_cache(op, *cache);
//
// A file's record is keyed as a version control index keys its entries
// (ContentKey): device, inode, size, and the modification and change times
// to the nanosecond. Any write to a file, a new file at the inode, a file
// renamed over it or a time set by hand changes its change time, so a
// record is taken only for the very key it was made under. A file changed
// within kRacyWindow of the run that read it is never recorded (it is
// "racily clean": a write just after the read may leave times the clock's
// granularity cannot tell apart), so it is read again next time.
//
// The cache does not grow with files long gone: a record of a file in a
// folder the run walked whole (every name in it, no stop) that the walk did
// not meet there is dropped when the cache is written, and so is one whose
// file the walk met under another key. Records of folders the run did not
// walk are kept as they are.
//
// Only the walk's own files of the board's area are ever looked up here:
// never a member, a file unpacked from an upload, or a file behind a link
// that leads off the mapped drives. A kind (what the file's first bytes made
// of it) counts only under the configuration it was found with.
//
// The file is QAT's own, beside the database (kFingerprintCacheName), and
// optional: QAT_CACHE=0, or no such file, gives the same results, read from
// the files. It is written whole through the replacement protocol, so a
// crash leaves the old cache or the new one. A file that is not a whole,
// consistent cache (damaged, foreign, another version) is said in a warning
// and made anew.
//
// The file, all little-endian:
//
//   | Offset | Size | Field                                                 |
//   |--------|------|-------------------------------------------------------|
//   | 0      | 4    | magic "QFPC"                                          |
//   | 4      | 4    | version, 2 (1: records without their folder)          |
//   | 8      | 4    | bytes a record, kCacheRecordSize                      |
//   | 12     | 4    | CRC-32 of the ConfigRecord the kinds were found under |
//   | 16     | 8    | number of records                                     |
//   | 24     | ...  | the records, by device, then inode, each once         |
//   | end-4  | 4    | CRC-32 of every byte before it                        |
//
// A record:
//
//   | Offset | Size | Field                                                |
//   |--------|------|------------------------------------------------------|
//   | 0      | 8    | device                                               |
//   | 8      | 8    | inode                                                |
//   | 16     | 8    | size in bytes                                        |
//   | 24     | 8    | modification time, nanoseconds since 1970            |
//   | 32     | 8    | change time, nanoseconds since 1970                  |
//   | 40     | 1    | what is known: CachedPrint::Known bits               |
//   | 41     | 1    | kind (FileKind::Kind), with kKind                    |
//   | 42     | 2    | zero                                                 |
//   | 44     | 4    | CRC-32 of all its bytes, with kCrc                   |
//   | 48     | 4    | CRC-32 of its first kCachedHeadLength, with kHeadCrc |
//   | 52     | 32   | SHA-256 of all its bytes, with kDigest               |
//   | 84     | 8    | inode of the folder the walk met it in (0: not known) |
#ifndef QAT_MANAGER_DUPDB_FINGERPRINT_CACHE_H_
#define QAT_MANAGER_DUPDB_FINGERPRINT_CACHE_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "manager/session/engine_context.h"
#include "platform/file.h"

namespace qat {

// In the database's directory.
inline constexpr char kFingerprintCacheName[] = "QATDB.FPC";

inline constexpr uint32_t kCacheVersion = 2;
inline constexpr size_t kCacheHeaderSize = 24;
inline constexpr size_t kCacheRecordSize = 92;
// Version 1 records, read as records whose folder is not known.
inline constexpr size_t kCacheRecordSizeV1 = 84;
// The head whose CRC is kept: what the report reads of a file first.
inline constexpr uint64_t kCachedHeadLength = 4096;
// Files changed this close before a run are not recorded by it.
inline constexpr int64_t kRacyWindowNs = 2'000'000'000;

using Sha256 = std::array<uint8_t, 32>;

// What is known of one file's bytes.
struct CachedPrint {
  enum Known : uint8_t { kCrc = 1, kHeadCrc = 2, kDigest = 4, kKind = 8 };
  uint8_t known = 0;
  uint8_t kind = 0;       // FileKind::Kind of a file that is no archive
  uint32_t crc = 0;       // of all its bytes
  uint32_t head_crc = 0;  // of its first kCachedHeadLength bytes (a longer file)
  Sha256 digest{};        // of all its bytes
  bool has(uint8_t bits) const { return (known & bits) == bits; }
  bool operator==(const CachedPrint&) const = default;
};

struct CacheRecord {
  ContentKey key;
  CachedPrint print;
  uint64_t folder = 0;  // inode of the folder it was met in, on its device; 0: not known
  bool operator==(const CacheRecord&) const = default;
};

// The records and the configuration's CRC of a cache file.
struct CacheContents {
  uint32_t config_crc = 0;
  std::vector<CacheRecord> records;  // by device, then inode
};

std::vector<uint8_t> fingerprint_cache_bytes(const CacheContents& contents);
// nullopt for bytes that are not a whole, consistent cache of this version.
std::optional<CacheContents> parse_fingerprint_cache(std::span<const uint8_t> bytes);

// The records of a run: those loaded, and what the run learned. Safe to
// use from several threads at once.
class FingerprintCache {
 public:
  // `now_ns`: when the run began (files changed since kRacyWindowNs before
  // are not noted). Kinds found under another configuration are dropped.
  FingerprintCache(CacheContents loaded, uint32_t config_crc, int64_t now_ns);

  // What is known of the file of this key; nullopt when nothing is.
  std::optional<CachedPrint> find(const ContentKey& key) const;
  // Adds what a read of the file of this key found to what is known of it.
  void note(const ContentKey& key, const CachedPrint& print);
  // Whether no file is known: a look-up would find nothing.
  bool empty() const { return loaded_.empty(); }
  // The walk met the file of this key in the folder of this inode (on the
  // file's device; 0 when not known).
  void met(const ContentKey& key, uint64_t folder);
  // The walk met every file of this folder.
  void folder_walked(uint64_t device, uint64_t folder);
  // Whether the records to write differ from those loaded.
  bool changed() const;
  // Every record to write: the noted ones over the loaded ones, with the
  // folders they were met in, less those the walk no longer meets.
  CacheContents contents() const;

 private:
  struct Inode {
    uint64_t device;
    uint64_t inode;
    bool operator==(const Inode&) const = default;
    auto operator<=>(const Inode&) const = default;
  };
  struct InodeHash {
    size_t operator()(const Inode& at) const { return at.inode * 31 + at.device; }
  };
  struct Met {
    ContentKey key;
    uint64_t folder;
  };
  const CacheRecord* loaded(const Inode& at) const;
  const Met* met_at(const std::vector<Met>& met, const ContentKey& key) const;
  std::optional<CacheRecord> kept(size_t index, const std::vector<Met>& met,
                                  const std::vector<Inode>& walked) const;

  const uint32_t config_crc_;
  const int64_t recorded_before_ns_;
  std::vector<CacheRecord> loaded_;  // by device, then inode
  // Set where the walk met a loaded record's file under its key and folder.
  std::unique_ptr<std::atomic<bool>[]> met_loaded_;
  mutable std::mutex mutex_;
  std::unordered_map<Inode, CacheRecord, InodeHash> noted_;  // under mutex_, as are the two below
  std::vector<Met> met_elsewhere_;  // files met under no loaded record's key and folder
  std::vector<Inode> walked_;       // folders met whole
};

// The run's cache: nullptr when the run has none (QAT_CACHE=0, no database
// configured, or its folder missing). A file that cannot be read as a
// cache is said in a warning, and the run starts an empty one.
std::unique_ptr<FingerprintCache> open_fingerprint_cache(const EngineContext& op);
// Writes the cache back when the run learned something. A failure costs
// the next run its reads only: it is logged with the file and the reason,
// and the result is false.
bool save_fingerprint_cache(const EngineContext& op, const FingerprintCache& cache);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_FINGERPRINT_CACHE_H_

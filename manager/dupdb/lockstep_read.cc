/*
 * read_in_lockstep hands a batch to one of two readers, both of which check a file's size with
 * open_at_size before reading and read one byte past it with ends_here afterwards, so a file that
 * changed fails alone. read_side_by_side keeps one Reader per file and a list of index sets that
 * it reads a block at a time, splitting each set with part_by_block and closing lone files.
 * read_one_by_one takes each file's CRC and SHA-256 from the cache through known_digest, or reads
 * them with read_with_digest, and numbers contents by digest. file_digest reuses those two helpers
 * for one file.
 */
#include "manager/dupdb/lockstep_read.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "manager/dupdb/fingerprint_cache.h"

namespace qat {
namespace {

// An open file of the lockstep and its last block.
struct Reader {
  // Reset once the file fails or leaves the lockstep; the final loop then meets only open files.
  std::unique_ptr<File> file;
  std::vector<uint8_t> block;
  // Running CRC of every block read so far, copied to the LockstepFile only if the file survives
  // to its end.
  uint32_t crc = 0;
};

// Opens a file to read it whole: nullptr when it cannot be opened or its
// size is not `size`.
std::unique_ptr<File> open_at_size(FileSystem& fs, const char* host, uint64_t size) {
  std::unique_ptr<File> file = fs.open_host(host, "rb", Share::watch_only);
  if (!file) return nullptr;
  const std::optional<FileStamp> stamp = file->stamp_at_open();
  // A negative size never matches, so a file of unknown size is refused.
  const int64_t found = stamp ? stamp->size : file->size();
  return found >= 0 && static_cast<uint64_t>(found) == size ? std::move(file) : nullptr;
}

// Whether a file read to `size` bytes ends there: one grown since changed.
bool ends_here(File& file) {
  uint8_t byte;
  // A file still at `size` has no byte left; any byte read means it grew since it was opened.
  return file.read(&byte, 1).at_end();
}

// Parts a set of readers by the bytes of their last blocks (`length` each),
// in the order of their first members.
std::vector<std::vector<size_t>> part_by_block(const std::vector<size_t>& set,
                                               const std::vector<Reader>& readers, size_t length) {
  std::vector<std::vector<size_t>> parts;
  for (const size_t i : set) {
    // Compared with each part's first member only; blocks A, B, A give parts {0, 2} and {1}.
    const auto alike = std::find_if(parts.begin(), parts.end(), [&](const auto& part) {
      return std::memcmp(readers[part.front()].block.data(), readers[i].block.data(), length) == 0;
    });
    if (alike == parts.end()) {
      parts.push_back({i});
    } else {
      alike->push_back(i);
    }
  }
  return parts;
}

void read_side_by_side(FileSystem& fs, uint64_t size, std::span<LockstepFile> files,
                       const LockstepOptions& options, const std::function<bool()>& going) {
  std::vector<Reader> readers(files.size());
  std::vector<size_t> opened;
  for (size_t i = 0; i < files.size(); ++i) {
    readers[i].file = open_at_size(fs, files[i].host, size);
    files[i].failed = !readers[i].file;
    if (!readers[i].file) continue;
    files[i].key = readers[i].file->key_at_open();
    opened.push_back(i);
  }
  std::vector<std::vector<size_t>> sets;
  // With nothing opened there is no set, and the loop below never runs.
  if (!opened.empty()) sets.push_back(std::move(opened));
  for (uint64_t done = 0; done < size && !sets.empty();) {
    // A stop leaves the files still in a set without a CRC, and not failed.
    if (!going()) return;
    // Only the last round may be short: size 13 with block 4 reads 4, 4, 4, then 1.
    const auto length = static_cast<size_t>(std::min<uint64_t>(options.block, size - done));
    std::vector<std::vector<size_t>> next;
    for (const std::vector<size_t>& set : sets) {
      std::vector<size_t> read;
      for (const size_t i : set) {
        Reader& reader = readers[i];
        reader.block.resize(length);
        // A short read means the file shrank or failed; it is dropped and the others go on.
        if (!reader.file->read(reader.block.data(), length).whole()) {
          files[i].failed = true;
          reader.file.reset();
          continue;
        }
        reader.crc = crc32_update(reader.crc, reader.block.data(), length);
        read.push_back(i);
      }
      for (std::vector<size_t>& part : part_by_block(read, readers, length)) {
        // A lone file is closed here, so its CRC stays unset unless every_file keeps it.
        if (part.size() >= 2 || options.every_file) {
          next.push_back(std::move(part));
        } else {
          readers[part.front()].file.reset();
        }
      }
    }
    sets = std::move(next);
    done += length;
  }
  // One number per surviving set; sets never merge, because each split came from differing bytes.
  uint32_t content = 0;
  for (const std::vector<size_t>& set : sets) {
    for (const size_t i : set) {
      // Catches a file that grew after its last block; size 0 reaches here with every opened file
      // in one set.
      if (ends_here(*readers[i].file)) {
        files[i].crc = readers[i].crc;
        files[i].content = content;
      } else {
        files[i].failed = true;
      }
      readers[i].file.reset();
    }
    ++content;
  }
}

using Digest = Sha256;

// Reads a file alone for its CRC and the SHA-256 of its bytes, and notes
// them in the cache (none: nullptr).
bool read_with_digest(FileSystem& fs, uint64_t size, LockstepFile& file,
                      std::vector<uint8_t>& block, EVP_MD_CTX* sha, Digest& digest,
                      FingerprintCache* cache, const std::function<bool()>& going) {
  const std::unique_ptr<File> open = open_at_size(fs, file.host, size);
  file.failed = !open;
  // The context is reinitialised for each file, so one context serves a whole batch.
  if (!open || EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) != 1) return false;
  uint32_t crc = 0;
  for (uint64_t done = 0; done < size;) {
    // A stop returns with failed still false and no CRC set.
    if (!going()) return false;
    const auto length = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
    if (!open->read(block.data(), length).whole()) {
      file.failed = true;
      return false;
    }
    crc = crc32_update(crc, block.data(), length);
    EVP_DigestUpdate(sha, block.data(), length);
    done += length;
  }
  // Both a grown file and a failed digest finish mark it failed.
  file.failed = !ends_here(*open) || EVP_DigestFinal_ex(sha, digest.data(), nullptr) != 1;
  if (file.failed) return false;
  file.crc = crc;
  file.key = open->key_at_open();
  // A file whose open gave no key is answered but not noted.
  if (cache != nullptr && file.key) {
    cache->note(*file.key,
                {.known = CachedPrint::kCrc | CachedPrint::kDigest, .crc = crc, .digest = digest});
  }
  return true;
}

// The CRC and SHA-256 of a file of `size` bytes as the cache knows them.
bool known_digest(FileSystem& fs, const FingerprintCache& cache, uint64_t size, LockstepFile& file,
                  Digest& digest) {
  // With met_as the file system is not asked, so a file gone since the walk can still be known.
  const std::optional<ContentKey> key = cache_key(fs, file.host, file.met_as);
  if (!key || static_cast<uint64_t>(key->size) != size) return false;
  const std::optional<CachedPrint> known = cache.find(*key);
  // An entry lacking either CRC or digest cannot answer; the file is read instead.
  if (!known || !known->has(CachedPrint::kCrc | CachedPrint::kDigest)) return false;
  file.crc = known->crc;
  file.key = *key;
  digest = known->digest;
  return true;
}

void read_one_by_one(FileSystem& fs, uint64_t size, std::span<LockstepFile> files,
                     const LockstepOptions& options, const std::function<bool()>& going) {
  // Without a context, every file the cache does not know is skipped, left without a CRC.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
  // No larger than a file: most batches are of small files, or known to the cache.
  std::vector<uint8_t> block(static_cast<size_t>(std::clamp<uint64_t>(size, 1, options.block)));
  // Digest to content number in order of first appearance: digests X, Y, X give 0, 1, 0.
  std::map<Digest, uint32_t> contents;
  for (LockstepFile& file : files) {
    if (!going()) return;
    Digest digest;
    const bool known =
        options.cache != nullptr && known_digest(fs, *options.cache, size, file, digest);
    if (!known && (!sha || !read_with_digest(fs, size, file, block, sha.get(), digest,
                                             options.cache, going))) {
      // A skipped file keeps content 0, so content counts only where crc is set.
      continue;
    }
    // The size is taken before the insertion; an existing digest keeps its earlier number.
    file.content = contents.emplace(digest, static_cast<uint32_t>(contents.size())).first->second;
  }
}

}  // namespace

void read_in_lockstep(FileSystem& fs, uint64_t size, std::span<LockstepFile> files,
                      const LockstepOptions& options, const std::function<bool()>& going) {
  // Any cache forces this path, since only it computes the digests that the cache keeps.
  if (files.size() > options.open_files || options.cache != nullptr) {
    read_one_by_one(fs, size, files, options, going);
  } else {
    read_side_by_side(fs, size, files, options, going);
  }
}

std::optional<ContentKey> cache_key(FileSystem& fs, const char* host, const ContentKey* met_as) {
  if (met_as != nullptr) return *met_as;
  const std::optional<FileSystem::LookedFile> looked = fs.look_host(host);
  if (!looked) return std::nullopt;
  return looked->key;
}

std::optional<Digest> file_digest(FileSystem& fs, const char* host, FingerprintCache* cache) {
  const std::optional<FileSystem::LookedFile> looked = fs.look_host(host);
  // A negative size is unknown; nothing can be checked against it.
  if (!looked || looked->key.size < 0) return std::nullopt;
  const auto size = static_cast<uint64_t>(looked->key.size);
  LockstepFile file{host};
  Digest digest;
  if (cache != nullptr && known_digest(fs, *cache, size, file, digest)) return digest;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
  std::vector<uint8_t> block(static_cast<size_t>(std::clamp<uint64_t>(size, 1, kCrcReadSize)));
  if (!sha ||
      !read_with_digest(fs, size, file, block, sha.get(), digest, cache, [] { return true; })) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace qat

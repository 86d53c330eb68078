// Reading files of one size once each to tell which hold the same bytes.
//
// The files are opened together and read side by side, a block of each at
// a time; files whose blocks so far are alike form a set, and a set parts
// where a block differs, so that every byte is read once and the verdict is
// byte for byte. A file left alone in its set holds no copy of another: it
// is read no further unless its CRC is wanted all the same (every_file).
// More files than may be open at once are each read alone instead, and
// told apart by the SHA-256 of their bytes; so are files read with a
// fingerprint cache, which keeps each one's SHA-256 (a file it knows is not
// read at all), so that a later run need read none of them.
//
//   std::vector<LockstepFile> files = {{"/srv/a.dat"}, {"/srv/b.dat"}};
//   read_in_lockstep(fs, 65536, files, {}, [] { return true; });
//   if (files[0].crc && files[1].crc && files[0].content == files[1].content) ...alike...
#ifndef QAT_MANAGER_DUPDB_LOCKSTEP_READ_H_
#define QAT_MANAGER_DUPDB_LOCKSTEP_READ_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "formats/crc32.h"
#include "platform/file_system.h"

namespace qat {

class FingerprintCache;

// One file to read (its host path) and what the read found.
struct LockstepFile {
  const char* host;
  // The file as the walk found it, to find it in the fingerprint cache
  // without looking at it again; nullptr: looked at by its host path.
  const ContentKey* met_as = nullptr;
  // The CRC-32 of its bytes when it was read whole; nullopt when it was
  // not: it failed, or it was left as a copy of no other, or a stop came.
  std::optional<uint32_t> crc = std::nullopt;
  // Files read whole of one content number hold the same bytes.
  uint32_t content = 0;
  // It could not be opened or read, or its size is not the one given (it
  // changed since it was looked at).
  bool failed = false;
  // With a CRC: the file as the read found it (its open's key, or the key
  // the fingerprint cache knew it by), for a later look to tell that it is
  // still the file read.
  std::optional<ContentKey> key = std::nullopt;
};

struct LockstepOptions {
  // Reads a file that holds no copy of another to its end too, for its CRC.
  bool every_file = false;
  // At most this many files open at once; more are read one by one and
  // told apart by SHA-256.
  size_t open_files = 64;
  // Bytes of each file read at a time.
  size_t block = kCrcReadSize;
  // What earlier runs read (fingerprint_cache.h); none: every file is read.
  FingerprintCache* cache = nullptr;
};

// Reads files of `size` bytes each, as above, without recording sharing (the
// report writes nothing in the area). `going` is asked before each block: once
// it says no, the files not yet read whole stay so, neither failed nor with a
// CRC. Safe to call from several threads at once on other files.
void read_in_lockstep(FileSystem& fs, uint64_t size, std::span<LockstepFile> files,
                      const LockstepOptions& options, const std::function<bool()>& going);

// The key to find a file in the fingerprint cache by: the one the walk met
// it with (met_as), else its own as a look at `host` finds it now.
std::optional<ContentKey> cache_key(FileSystem& fs, const char* host, const ContentKey* met_as);

// The SHA-256 of the bytes of the file at `host`, of the size it has now:
// from the cache where it knows the file, else read whole and noted in it
// (none: nullptr, as for files a run unpacked); nullopt when it cannot be
// read, or its size changed while it was read.
std::optional<std::array<uint8_t, 32>> file_digest(FileSystem& fs, const char* host,
                                                   FingerprintCache* cache);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_LOCKSTEP_READ_H_

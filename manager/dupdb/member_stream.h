// Reading the members of an archive as the bytes they hold: each entry is
// decompressed in this process, one at a time, and its CRC-32 and size are
// taken from what it decompresses to. Nothing is written anywhere, so no
// name, case, device name, path alias or overwrite decides what is seen:
// every entry counts, recurring or not. What a header claims (a ZIP's CRC
// and size) is given beside the bytes' fingerprint, never for it.
//
//   FileSource source(file);
//   StreamEnd end = read_member_stream(source, budget, [](const StreamEntry& e) { ... });
//
// ZIP archives are read by the reader of zip_stream.cc (a member is decoded
// to the end of its deflate, bzip2, LZMA or XZ stream, whatever its headers
// say; other methods are unchecked); every other
// format libarchive reads (7z, RAR, LZH, CAB, tar and its compressions, ISO,
// a lone gzip, bzip2 or xz stream) by libarchive. A member that is itself an
// archive is held in memory (within StreamBudget::nested_bytes) and read the
// same way, up to the budget's nesting. This is the code that meets outside
// bytes: member_reader.h runs it in a confined child.
#ifndef QAT_MANAGER_DUPDB_MEMBER_STREAM_H_
#define QAT_MANAGER_DUPDB_MEMBER_STREAM_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace qat {

// The bytes of an archive, read at any offset.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int64_t size() const = 0;
  // Up to size bytes from `at`; fewer only at the end. false when a read failed.
  virtual bool read_at(int64_t at, uint8_t* buffer, size_t size, size_t* got) = 0;
};

// An open file, read from its start to the size it had when it was opened.
class FileSource : public ByteSource {
 public:
  FileSource(File& file, int64_t size) : file_(file), size_(size) {}
  int64_t size() const override { return size_; }
  bool read_at(int64_t at, uint8_t* buffer, size_t size, size_t* got) override;

 private:
  File& file_;
  int64_t size_;
  int64_t position_ = -1;  // where the file stands, or -1 when not known
};

// Bytes held in memory (a nested archive, a test's fixture).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  bool read_at(int64_t at, uint8_t* buffer, size_t size, size_t* got) override;

 private:
  std::span<const uint8_t> bytes_;
};

// What one upload may spend, with every archive nested in it.
struct StreamBudget {
  int64_t bytes = 0;         // decompressed, counted over every member
  int64_t nested_bytes = 0;  // nested archives held in memory at once
  int members = 0;
  int depth = 0;  // archives nested in one another, the upload being 1
  std::chrono::steady_clock::time_point deadline;
  bool digest = false;  // each member's SHA-256 is wanted too (StreamEntry::digest)
};

// The SHA-256 of a member's bytes.
using MemberDigest = std::array<uint8_t, 32>;

// A header's claim of a member's CRC-32 and size.
struct MemberClaim {
  uint32_t crc = 0;
  uint64_t size = 0;
  bool operator==(const MemberClaim&) const = default;
};

// One entry as read.
struct StreamEntry {
  enum Kind {
    kMember,     // crc and size are of its bytes
    kUnchecked,  // its bytes could not be read; `why` says why
  };
  Kind kind = kMember;
  // Its path inside the upload, folders and case kept; a member of a nested
  // archive has that archive's path and a colon before its own.
  std::string_view path;
  uint32_t crc = 0;
  uint64_t size = 0;
  uint16_t date = 0;  // DOS date
  // kMember, when the budget asked for it: the SHA-256 of its bytes.
  const MemberDigest* digest = nullptr;
  // The header's claims (a ZIP's local header, its directory entry).
  std::span<const MemberClaim> claims;
  // kUnchecked: "encrypted", "method" (one nothing here decodes),
  // "defective" (its data cut short or broken), and for a nested archive
  // (the member itself is a kMember before it) "too-deep" (past the
  // budget's nesting), "too-large" (larger than may be held) or "format"
  // (its first bytes name an archive no reader here takes: ARJ, ARC, PAK,
  // HYP, ZOO, SQZ). An ARJ member split across volumes is "volume".
  std::string_view why;
};

// How a read of an archive ended.
enum class StreamEnd {
  kEnd,         // every entry was read to the archive's end
  kStopped,     // the read stopped before the end (a stray header, a stream cut short, an error)
  kNotArchive,  // no reader here takes it for an archive
  kUnreadable,  // a read of the source failed
  kBytes,       // the budget of bytes was spent
  kMembers,     // the budget of members was spent
  kTime,        // the budget's time was spent
};

using EntryCallback = std::function<void(const StreamEntry&)>;

// Reads an archive's entries, handing each to on_entry in the archive's
// order; a nested archive's entries follow its own. Ends at the first end
// that is not kEnd, a nested archive's included.
StreamEnd read_member_stream(ByteSource& source, const StreamBudget& budget,
                             const EntryCallback& on_entry);

// Whether an archive's first bytes (16, and 512 for a tar) name a format
// read here.
bool stream_reads(std::span<const uint8_t> head);

// Whether an upload's first bytes (as many as the walk's first read holds)
// name a format read here, or hold, in their first 64 KiB, an LZH header of
// a method read here behind bytes in front of it (junk, a self-extractor's
// program), where lhasa finds one. An archive no reader takes from its
// first byte is looked for there, and an ARJ behind any bytes in front of
// it as far as arj looks (16 MiB).
bool stream_reads_upload(std::span<const uint8_t> head);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_MEMBER_STREAM_H_

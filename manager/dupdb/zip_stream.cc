// ZIP members read as the bytes they hold (member_stream.h). Every local
// header an extractor can reach is read once: those the central directory
// points to (offsets short by bytes in front of the archive allowed for) and
// those that follow one another from the first, so that neither a directory
// that leaves a member out nor a stray header hides one. A deflated member
// is decoded to the end of its stream (deflate, bzip2, LZMA, XZ), whatever
// size its headers claim; a stored one is its compressed size. A chain of
// local headers that breaks off before the directory says so: the read
// stopped early.
#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "manager/dupdb/little_endian.h"
#include "manager/dupdb/member_bytes.h"

namespace qat {

namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kMaxComment = 65535;
constexpr uint16_t kEncrypted = 0x01;
constexpr uint16_t kDataDescriptor = 0x08;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kBzip2 = 12;
constexpr uint16_t kLzma = 14;
constexpr uint16_t kXz = 95;
constexpr uint16_t kLzmaEndMark = 0x02;  // an LZMA member's stream ends with its end mark
constexpr uint32_t kAllOnes = 0xFFFFFFFF;
// The most memory an LZMA or XZ member's decoder may take, its dictionary
// above all (7-Zip's largest at -mx9 is 64 MiB): what the reader's child
// may hold beside the nested archives it keeps.
constexpr uint64_t kLzmaMemory = uint64_t{768} << 20;

// Reads exactly size bytes at `at`; false when they are not all there.
bool read_exact(ByteSource& source, int64_t at, uint8_t* buffer, size_t size, bool* failed) {
  size_t got = 0;
  if (at < 0 || !source.read_at(at, buffer, size, &got)) {
    *failed = at >= 0;
    return false;
  }
  return got == size;
}

bool signature_at(ByteSource& source, int64_t at, uint32_t signature, bool* failed) {
  uint8_t bytes[4];
  return read_exact(source, at, bytes, 4, failed) && le32(bytes) == signature;
}

// A directory entry: what it claims, and where its local header lies.
struct DirectoryEntry {
  std::string name;
  MemberClaim claim;
  uint64_t compressed = 0;
  int64_t local = 0;
};

// ZIP64 extra field (id 1): the 64-bit values of the fields that are all
// ones, in the order given.
void widen(std::span<const uint8_t> extra, std::initializer_list<uint64_t*> values) {
  for (size_t at = 0; at + 4 <= extra.size();) {
    const uint16_t id = le16(&extra[at]);
    const size_t length = le16(&extra[at + 2]);
    const size_t end = std::min(extra.size(), at + 4 + length);
    if (id == 1) {
      size_t next = at + 4;
      for (uint64_t* value : values) {
        if (*value != kAllOnes) continue;
        if (next + 8 > end) return;
        *value = le64(&extra[next]);
        next += 8;
      }
      return;
    }
    at = end;
  }
}

// The central directory, as the end records tell it.
struct Directory {
  std::vector<DirectoryEntry> entries;
  int64_t begins = -1;  // where the local headers end: the directory, or the end record
  bool whole = true;    // every entry it counts was read
};

// Finds the end record in the archive's last 64 KiB and reads the directory
// it points to (the ZIP64 one where a locator precedes it). Offsets short by
// bytes in front of the archive are moved by them.
Directory read_directory(ByteSource& source, bool* failed) {
  Directory directory;
  const int64_t size = source.size();
  const int64_t from = std::max<int64_t>(0, size - static_cast<int64_t>(kEndSize + kMaxComment));
  std::vector<uint8_t> tail(static_cast<size_t>(size - from));
  if (tail.size() < kEndSize || !read_exact(source, from, tail.data(), tail.size(), failed)) {
    return directory;
  }
  for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (le32(&tail[at]) != kEndSignature) continue;
    uint64_t count = le16(&tail[at + 10]);
    uint64_t length = le32(&tail[at + 12]);
    uint64_t offset = le32(&tail[at + 16]);
    int64_t end_at = from + static_cast<int64_t>(at);
    uint8_t locator[20];
    if (end_at >= 20 && read_exact(source, end_at - 20, locator, 20, failed) &&
        le32(locator) == kZip64LocatorSignature) {
      uint8_t record[56];
      const auto record_at = static_cast<int64_t>(le64(locator + 8));
      if (read_exact(source, record_at, record, 56, failed) &&
          le32(record) == kZip64EndSignature) {
        count = le64(record + 32);
        length = le64(record + 40);
        offset = le64(record + 48);
        end_at = record_at;
      }
    }
    directory.begins = end_at - static_cast<int64_t>(std::min<uint64_t>(length, end_at));
    const int64_t shift = directory.begins - static_cast<int64_t>(offset);
    std::vector<uint8_t> bytes(static_cast<size_t>(end_at - directory.begins));
    if (!read_exact(source, directory.begins, bytes.data(), bytes.size(), failed)) {
      directory.whole = false;
      return directory;
    }
    size_t next = 0;
    for (uint64_t i = 0; i < count; ++i) {
      if (next + kCentralSize > bytes.size() || le32(&bytes[next]) != kCentralSignature) {
        directory.whole = false;
        break;
      }
      const uint8_t* e = &bytes[next];
      const size_t name_length = le16(e + 28), extra_length = le16(e + 30);
      const size_t total = kCentralSize + name_length + extra_length + le16(e + 32);
      if (next + total > bytes.size()) {
        directory.whole = false;
        break;
      }
      DirectoryEntry entry;
      entry.name.assign(reinterpret_cast<const char*>(e + kCentralSize), name_length);
      entry.claim.crc = le32(e + 16);
      entry.claim.size = le32(e + 24);
      entry.compressed = le32(e + 20);
      uint64_t local = le32(e + 42);
      widen(std::span(e + kCentralSize + name_length, extra_length),
            {&entry.claim.size, &entry.compressed, &local});
      entry.local = static_cast<int64_t>(local);
      // A header not at its offset lies where the bytes in front moved it.
      if (!signature_at(source, entry.local, kLocalSignature, failed) && shift > 0) {
        entry.local += shift;
      }
      directory.entries.push_back(std::move(entry));
      next += total;
    }
    return directory;
  }
  return directory;
}

// A local header read: its name, claim, method and where its data lie.
struct LocalHeader {
  std::string name;
  MemberClaim claim;
  uint64_t compressed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t date = 0;
  int64_t data = 0;
};

bool read_local(ByteSource& source, int64_t at, LocalHeader* header, bool* failed) {
  uint8_t fixed[kLocalSize];
  if (!read_exact(source, at, fixed, kLocalSize, failed) || le32(fixed) != kLocalSignature) {
    return false;
  }
  header->flags = le16(fixed + 6);
  header->method = le16(fixed + 8);
  header->date = le16(fixed + 12);
  header->claim.crc = le32(fixed + 14);
  header->compressed = le32(fixed + 18);
  header->claim.size = le32(fixed + 22);
  const size_t name_length = le16(fixed + 26), extra_length = le16(fixed + 28);
  std::vector<uint8_t> variable(name_length + extra_length);
  if (!read_exact(source, at + static_cast<int64_t>(kLocalSize), variable.data(), variable.size(),
                  failed)) {
    return false;
  }
  header->name.assign(variable.begin(), variable.begin() + static_cast<ptrdiff_t>(name_length));
  widen(std::span(variable).subspan(name_length), {&header->claim.size, &header->compressed});
  header->data = at + static_cast<int64_t>(kLocalSize + variable.size());
  return true;
}

// What one call of a stream decoder did with the input and output it was given.
struct DecodeStep {
  enum State { kMore, kEnd, kBroken, kMemory };
  size_t used = 0;  // input taken
  size_t made = 0;  // output made
  State state = kMore;
};
using Decode = std::function<DecodeStep(const uint8_t* in, size_t in_size, uint8_t* out,
                                        size_t out_size)>;

// Reads a member's data into `bytes`: nullptr once read to their end (*end
// is where they end) or a budget spent (bytes.spent()), else why not.
class DataReader {
 public:
  explicit DataReader(ByteSource& source) : source_(source), in_(kStreamChunk), out_(kStreamChunk) {}

  // `compressed` and `size` are what the headers claim of its data and its
  // bytes, the directory's where the local header leaves them to it.
  const char* read(const LocalHeader& header, uint64_t compressed, uint64_t size,
                   MemberBytes& bytes, int64_t* end, bool* failed) {
    switch (header.method) {
      case kStored:
        return stored(header.data, compressed, bytes, end, failed);
      case kDeflated:
        return inflated(header.data, bytes, end, failed);
      case kBzip2:
        return bzip2(header.data, bytes, end, failed);
      case kLzma:
        return lzma(header, size, bytes, end, failed);
      case kXz:
        return xz(header.data, bytes, end, failed);
      default:
        return "method";
    }
  }

 private:
  const char* stored(int64_t at, uint64_t compressed, MemberBytes& bytes, int64_t* end,
                     bool* failed) {
    if (compressed > static_cast<uint64_t>(source_.size() - at)) return "defective";
    for (uint64_t left = compressed; left > 0;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, in_.size()));
      if (!read_exact(source_, at, in_.data(), want, failed)) return "defective";
      if (!bytes.take(in_.data(), want)) return nullptr;
      at += static_cast<int64_t>(want);
      left -= want;
    }
    *end = at;
    return nullptr;
  }

  // Inflates to the end of the deflate stream, wherever the headers say it
  // ends; input runs to the archive's end at most.
  const char* inflated(int64_t at, MemberBytes& bytes, int64_t* end, bool* failed) {
    if (!inflate_) inflate_ = std::make_unique<inflate_state>();
    isal_inflate_init(inflate_.get());
    inflate_->crc_flag = ISAL_DEFLATE;
    for (;;) {
      if (inflate_->avail_in == 0) {
        size_t got = 0;
        if (!source_.read_at(at, in_.data(), in_.size(), &got)) {
          *failed = true;
          return "defective";
        }
        if (got == 0) return "defective";  // the stream is cut short
        at += static_cast<int64_t>(got);
        inflate_->next_in = in_.data();
        inflate_->avail_in = static_cast<uint32_t>(got);
      }
      inflate_->next_out = out_.data();
      inflate_->avail_out = static_cast<uint32_t>(out_.size());
      const int result = isal_inflate(inflate_.get());
      if (result < 0) return "defective";
      const size_t made = out_.size() - inflate_->avail_out;
      if (made > 0 && !bytes.take(out_.data(), made)) return nullptr;
      if (inflate_->block_state == ISAL_BLOCK_FINISH) {
        // Bytes taken into the bit buffer past the stream's end are not its.
        *end = at - static_cast<int64_t>(inflate_->avail_in) -
               static_cast<int64_t>(inflate_->read_in_length / 8);
        return nullptr;
      }
      if (made == 0 && inflate_->avail_in > 0) return "defective";
    }
  }

  // One bzip2 stream, as extractors decode a member: one that follows it is
  // not the member's.
  const char* bzip2(int64_t at, MemberBytes& bytes, int64_t* end, bool* failed) {
    bz_stream z = {};
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return "too-large";
    const std::unique_ptr<bz_stream, decltype(&BZ2_bzDecompressEnd)> ends(&z, BZ2_bzDecompressEnd);
    return decoded(at, bytes, end, failed, [&z](const uint8_t* in, size_t in_size, uint8_t* out,
                                                 size_t out_size) {
      z.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
      z.avail_in = static_cast<unsigned>(in_size);
      z.next_out = reinterpret_cast<char*>(out);
      z.avail_out = static_cast<unsigned>(out_size);
      const int result = BZ2_bzDecompress(&z);
      return DecodeStep{in_size - z.avail_in, out_size - z.avail_out,
                        result == BZ_STREAM_END ? DecodeStep::kEnd
                        : result == BZ_OK       ? DecodeStep::kMore
                        : result == BZ_MEM_ERROR ? DecodeStep::kMemory
                                                 : DecodeStep::kBroken};
    });
  }

  // An LZMA member: ZIP's header of its own (a version, then the size of
  // the properties, 5), the properties, then the LZMA stream, which ends
  // with its end mark where the flags say so and else after the size the
  // headers claim, as extractors decode it. It is decoded as the .lzma file
  // those make.
  const char* lzma(const LocalHeader& header, uint64_t size, MemberBytes& bytes, int64_t* end,
                   bool* failed) {
    uint8_t zip_header[9];
    if (!read_exact(source_, header.data, zip_header, sizeof zip_header, failed) ||
        le16(zip_header + 2) != 5) {
      return "defective";
    }
    uint8_t lzma_header[13];
    std::memcpy(lzma_header, zip_header + 4, 5);
    const uint64_t length = (header.flags & kLzmaEndMark) != 0 ? UINT64_MAX : size;
    for (int i = 0; i < 8; ++i) lzma_header[5 + i] = static_cast<uint8_t>(length >> (8 * i));
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&z, kLzmaMemory) != LZMA_OK) return "too-large";
    const std::unique_ptr<lzma_stream, decltype(&lzma_end)> ends(&z, lzma_end);
    const DecodeStep told =
        lzma_step(z, lzma_header, sizeof lzma_header, out_.data(), out_.size());
    if (told.state == DecodeStep::kMemory) return "too-large";
    if (told.state != DecodeStep::kMore || told.used != sizeof lzma_header) return "defective";
    return decoded(header.data + static_cast<int64_t>(sizeof zip_header), bytes, end, failed,
                   [&z](const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
                     return lzma_step(z, in, in_size, out, out_size);
                   });
  }

  // An XZ member: one .xz stream.
  const char* xz(int64_t at, MemberBytes& bytes, int64_t* end, bool* failed) {
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, kLzmaMemory, 0) != LZMA_OK) return "too-large";
    const std::unique_ptr<lzma_stream, decltype(&lzma_end)> ends(&z, lzma_end);
    return decoded(at, bytes, end, failed,
                   [&z](const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
                     return lzma_step(z, in, in_size, out, out_size);
                   });
  }

  static DecodeStep lzma_step(lzma_stream& z, const uint8_t* in, size_t in_size, uint8_t* out,
                              size_t out_size) {
    z.next_in = in;
    z.avail_in = in_size;
    z.next_out = out;
    z.avail_out = out_size;
    const lzma_ret result = lzma_code(&z, LZMA_RUN);
    return DecodeStep{in_size - z.avail_in, out_size - z.avail_out,
                      result == LZMA_STREAM_END ? DecodeStep::kEnd
                      : result == LZMA_OK       ? DecodeStep::kMore
                      : result == LZMA_MEM_ERROR || result == LZMA_MEMLIMIT_ERROR
                          ? DecodeStep::kMemory
                          : DecodeStep::kBroken};
  }

  // Decodes from `at` to the end of the stream, input running to the
  // archive's end at most: *end is where the stream ended.
  const char* decoded(int64_t at, MemberBytes& bytes, int64_t* end, bool* failed,
                      const Decode& decode) {
    size_t held = 0, next = 0;  // input read and not yet taken, from in_[next]
    bool out_full = false;      // the decoder may have more to give without input
    for (;;) {
      if (held == 0) {
        size_t got = 0;
        if (!source_.read_at(at, in_.data(), in_.size(), &got)) {
          *failed = true;
          return "defective";
        }
        if (got == 0 && !out_full) return "defective";  // the stream is cut short
        at += static_cast<int64_t>(got);
        held = got;
        next = 0;
      }
      const DecodeStep step = decode(in_.data() + next, held, out_.data(), out_.size());
      next += step.used;
      held -= step.used;
      out_full = step.made == out_.size();
      if (step.made > 0 && !bytes.take(out_.data(), step.made)) return nullptr;
      switch (step.state) {
        case DecodeStep::kEnd:
          *end = at - static_cast<int64_t>(held);
          return nullptr;
        case DecodeStep::kBroken:
          return "defective";
        case DecodeStep::kMemory:
          return "too-large";
        case DecodeStep::kMore:
          if (step.used == 0 && step.made == 0 && held > 0) return "defective";
      }
    }
  }

  ByteSource& source_;
  std::vector<uint8_t> in_;
  std::vector<uint8_t> out_;
  std::unique_ptr<inflate_state> inflate_;
};

// Where the next local header of the chain lies after a member's data:
// past its data descriptor, signed or not, 32- or 64-bit.
int64_t past_descriptor(ByteSource& source, int64_t end, const LocalHeader& header, bool* failed) {
  if ((header.flags & kDataDescriptor) == 0) return end;
  const int64_t at = signature_at(source, end, kDescriptorSignature, failed) ? end + 4 : end;
  for (const int64_t length : {12, 20}) {
    if (signature_at(source, at + length, kLocalSignature, failed) ||
        signature_at(source, at + length, kCentralSignature, failed)) {
      return at + length;
    }
  }
  return at + 12;
}

class ZipReader {
 public:
  ZipReader(ByteSource& source, StreamState& state, const ArchiveAt& at)
      : source_(source), state_(state), at_(at), data_(source) {}

  StreamEnd read() {
    const Directory directory = read_directory(source_, &failed_);
    std::map<int64_t, const DirectoryEntry*> by_offset;
    for (const DirectoryEntry& entry : directory.entries) by_offset.emplace(entry.local, &entry);
    // The chain of local headers from the first.
    int64_t next = first_header(directory);
    bool broke_off = false;
    while (next >= 0 && (directory.begins < 0 || next < directory.begins)) {
      const auto found = by_offset.find(next);
      int64_t after = -1;
      const StreamEnd end = member_at(next, found == by_offset.end() ? nullptr : found->second,
                                      &after);
      if (end != StreamEnd::kEnd) return end;
      if (after < 0 || !signature_at(source_, after, kLocalSignature, &failed_)) {
        // The chain ends at a directory (another than the end records'
        // may come first); anything else before the directory is no end.
        broke_off = after < 0 || (!signature_at(source_, after, kCentralSignature, &failed_) &&
                                  after < (directory.begins >= 0 ? directory.begins : source_.size()));
        break;
      }
      next = after;
    }
    // Every directory entry whose local header the chain did not reach.
    for (const DirectoryEntry& entry : directory.entries) {
      if (read_.contains(entry.local)) continue;
      int64_t after = -1;
      const StreamEnd end = member_at(entry.local, &entry, &after);
      if (end != StreamEnd::kEnd) return end;
    }
    if (failed_) return StreamEnd::kUnreadable;
    // Without end records no extractor takes it whole.
    if (directory.begins < 0) return read_.empty() ? StreamEnd::kNotArchive : StreamEnd::kStopped;
    return broke_off || !directory.whole ? StreamEnd::kStopped : StreamEnd::kEnd;
  }

 private:
  // The first local header: at the start, else the first the directory
  // points to, else the first signature in the first 64 KiB (a program in
  // front of an archive without a directory).
  int64_t first_header(const Directory& directory) {
    if (signature_at(source_, 0, kLocalSignature, &failed_)) return 0;
    int64_t first = -1;
    for (const DirectoryEntry& entry : directory.entries) {
      if (first < 0 || entry.local < first) first = entry.local;
    }
    if (first >= 0) return first;
    std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(source_.size(), 65536)));
    if (!read_exact(source_, 0, head.data(), head.size(), &failed_)) return -1;
    for (size_t at = 0; at + 4 <= head.size(); ++at) {
      if (le32(&head[at]) == kLocalSignature) return static_cast<int64_t>(at);
    }
    return -1;
  }

  // Reads the member whose local header lies at `header` (with its
  // directory entry, if one points to it); *after is where the next header
  // would lie, or -1 when its data could not be read to their end.
  StreamEnd member_at(int64_t header, const DirectoryEntry* entry, int64_t* after) {
    read_.insert(header);
    LocalHeader local;
    const std::string path = at_.prefix + (entry ? entry->name : "");
    if (!read_local(source_, header, &local, &failed_)) {
      if (failed_) return StreamEnd::kUnreadable;
      // A directory entry's header is missing; a stray one ends the chain.
      if (entry) give_unchecked(state_, path, "defective");
      return StreamEnd::kEnd;
    }
    const std::string& name = entry ? entry->name : local.name;
    MemberClaim claims[2] = {local.claim};
    size_t claim_count = 1;
    if ((local.flags & kDataDescriptor) != 0) claim_count = 0;  // the local header claims nothing
    if (entry && (claim_count == 0 || !(entry->claim == local.claim))) {
      claims[claim_count++] = entry->claim;
    }
    const std::span<const MemberClaim> claimed(claims, claim_count);
    uint64_t compressed = local.compressed;
    if (entry && ((local.flags & kDataDescriptor) != 0 || compressed == 0)) {
      compressed = entry->compressed;
    }
    const int64_t claimed_end = data_end(local, compressed);
    if ((local.flags & kEncrypted) != 0) {
      give_unchecked(state_, at_.prefix + name, "encrypted", claimed);
      *after = next_header(-1, claimed_end, local);
      return StreamEnd::kEnd;
    }
    MemberBytes bytes(state_, at_);
    if (const StreamEnd end = bytes.start(); end != StreamEnd::kEnd) return end;
    int64_t end = -1;
    const uint64_t size = entry && (local.flags & kDataDescriptor) != 0 ? entry->claim.size
                                                                         : local.claim.size;
    const char* why = data_.read(local, compressed, size, bytes, &end, &failed_);
    if (bytes.spent() != StreamEnd::kEnd) return bytes.spent();
    if (failed_) return StreamEnd::kUnreadable;
    if (why) {
      give_unchecked(state_, at_.prefix + name, why, claimed);
      // Data not decoded are passed over by their claimed size; broken ones end the chain.
      if (std::string_view(why) != "defective") *after = next_header(-1, claimed_end, local);
      return StreamEnd::kEnd;
    }
    *after = next_header(end, claimed_end, local);
    // A folder entry holds nothing; one that holds bytes is a member.
    if (!name.empty() && name.back() == '/' && bytes.size() == 0) return StreamEnd::kEnd;
    return bytes.finish(name, local.date, claimed);
  }

  // Where a member's data end by the compressed size its headers claim; the
  // archive's end for a claim past it.
  int64_t data_end(const LocalHeader& local, uint64_t compressed) const {
    const auto left = static_cast<uint64_t>(source_.size() - local.data);
    return local.data + static_cast<int64_t>(std::min(compressed, left));
  }

  bool starts_header(int64_t at) {
    return signature_at(source_, at, kLocalSignature, &failed_) ||
           signature_at(source_, at, kCentralSignature, &failed_);
  }

  // Where the next local header of the chain lies after a member's data
  // (-1 for data read, or none): where its stream ended, or, where no header
  // follows there, where its compressed size claims the data end (padding
  // after the stream, a size claimed past it), as extractors that go by the
  // claim find it.
  int64_t next_header(int64_t stream_end, int64_t claimed_end, const LocalHeader& local) {
    const int64_t after = stream_end >= 0 ? past_descriptor(source_, stream_end, local, &failed_) : -1;
    if ((after >= 0 && starts_header(after)) || claimed_end == stream_end) return after;
    const int64_t claimed = past_descriptor(source_, claimed_end, local, &failed_);
    return after < 0 || starts_header(claimed) ? claimed : after;
  }

  ByteSource& source_;
  StreamState& state_;
  const ArchiveAt& at_;
  DataReader data_;
  std::set<int64_t> read_;  // the local headers read
  bool failed_ = false;
};

}  // namespace

bool is_zip(ByteSource& source) {
  bool failed = false;
  return signature_at(source, 0, kLocalSignature, &failed) ||
         read_directory(source, &failed).begins >= 0;
}

StreamEnd read_zip_stream(ByteSource& source, StreamState& state, const ArchiveAt& at) {
  return ZipReader(source, state, at).read();
}

}  // namespace qat

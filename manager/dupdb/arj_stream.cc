// ARJ members read as the bytes they hold (member_stream.h). The main
// header is found where arj finds it, behind any bytes in front of it, and
// every header after it is read in turn, its CRC checked: each entry counts,
// whatever its name. A stored member (method 0) is its bytes, a packed one
// (methods 1 to 4) the bytes it decodes to (arj_decode.h); one packed with
// a method nothing here decodes is given unchecked, with its header's
// claims, so that a caller that had it unpacked by arj can tell whether it
// came out.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "manager/dupdb/archive_marks.h"
#include "manager/dupdb/arj_decode.h"
#include "manager/dupdb/little_endian.h"
#include "manager/dupdb/member_bytes.h"
#include "platform/clock.h"

namespace qat {

namespace {

// Offsets in the basic header.
constexpr size_t kFirstHeaderSize = 0;
constexpr size_t kHostOs = 3;
constexpr size_t kFlags = 4;
constexpr size_t kMethod = 5;
constexpr size_t kFileType = 6;
constexpr size_t kTime = 8;
constexpr size_t kDate = 10;
constexpr size_t kCompressedSize = 12;
constexpr size_t kSize = 16;
constexpr size_t kCrc = 20;

constexpr uint8_t kGarbled = 0x01;
constexpr uint8_t kVolume = 0x04;     // the member goes on in the next volume
constexpr uint8_t kContinued = 0x08;  // the member began in the volume before
constexpr uint8_t kHostUnix = 2;      // the stamp is then seconds since 1970
constexpr uint8_t kStored = 0;
constexpr uint8_t kBinary = 0;
constexpr uint8_t kText = 1;

// One header: its basic header, and where its data begin.
struct Header {
  std::vector<uint8_t> basic;  // empty at the end of the archive
  int64_t data = 0;
};

// Reads the header at `at`, extended headers passed over by their sizes.
// false where it is no sound header (or a read failed: *failed).
bool read_header(ByteSource& source, int64_t at, Header* header, bool* failed) {
  std::vector<uint8_t> bytes(kArjHeaderMost);
  size_t got = 0;
  if (!source.read_at(at, bytes.data(), bytes.size(), &got)) {
    *failed = true;
    return false;
  }
  bytes.resize(got);
  if (got >= 4 && bytes[0] == 0x60 && bytes[1] == 0xEA && le16(&bytes[2]) == 0) {
    header->basic.clear();
    return true;
  }
  if (!arj_header_at(bytes, 0)) return false;
  const size_t basic_size = le16(&bytes[2]);
  header->basic.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<ptrdiff_t>(basic_size));
  if (header->basic[kFirstHeaderSize] < kArjMinBasicSize ||
      header->basic[kFirstHeaderSize] > basic_size) {
    return false;
  }
  int64_t end = at + 4 + static_cast<int64_t>(basic_size) + 4;
  for (;;) {
    uint8_t size[2];
    if (!source.read_at(end, size, 2, &got)) {
      *failed = true;
      return false;
    }
    if (got != 2) return false;
    end += 2;
    if (le16(size) == 0) break;
    end += le16(size) + 4;
  }
  header->data = end;
  return true;
}

// Where arj finds the main header: the first sound header within its reach.
std::optional<int64_t> find_main_header(ByteSource& source, bool* failed) {
  std::vector<uint8_t> buffer(kStreamChunk + kArjHeaderMost);
  const int64_t reach = std::min(source.size(), kArjReach);
  for (int64_t at = 0; at < reach; at += static_cast<int64_t>(kStreamChunk)) {
    size_t got = 0;
    if (!source.read_at(at, buffer.data(), buffer.size(), &got)) {
      *failed = true;
      return std::nullopt;
    }
    const std::span<const uint8_t> bytes(buffer.data(), got);
    if (const std::optional<size_t> found = find_arj_header(bytes);
        found && *found < kStreamChunk) {
      return at + static_cast<int64_t>(*found);
    }
    if (got < buffer.size()) break;
  }
  return std::nullopt;
}

uint16_t date_of(const std::vector<uint8_t>& basic) {
  if (basic[kHostOs] == kHostUnix) return dos_date(local_date_time(le32(&basic[kTime])));
  return le16(&basic[kDate]);
}

// The entry's name as stored, up to its zero byte.
std::string name_of(const std::vector<uint8_t>& basic) {
  const auto begin = basic.begin() + basic[kFirstHeaderSize];
  return std::string(begin, std::find(begin, basic.end(), uint8_t{0}));
}

// Decodes a packed member's bytes; nullptr, or why they could not be read.
const char* take_packed(ByteSource& source, int64_t at, int64_t size,
                        const std::vector<uint8_t>& basic, MemberBytes& bytes, bool* failed) {
  const ArjDecodeEnd end = decode_arj(
      source, at, size, le32(&basic[kSize]), basic[kMethod],
      [&bytes](const uint8_t* data, size_t length) { return bytes.take(data, length); });
  *failed = end == ArjDecodeEnd::kReadFailed;
  return end == ArjDecodeEnd::kDefective || *failed ? "defective" : nullptr;
}

}  // namespace

std::optional<int64_t> arj_start(ByteSource& source, bool* failed) {
  return find_main_header(source, failed);
}

StreamEnd read_arj_stream(ByteSource& source, int64_t main_at, StreamState& state,
                          const ArchiveAt& at) {
  bool failed = false;
  Header header;
  if (!read_header(source, main_at, &header, &failed) || header.basic.empty()) {
    return failed ? StreamEnd::kUnreadable : StreamEnd::kNotArchive;
  }
  // A volume of a split archive: what it holds whole is read, and it is
  // said once that it is a part.
  bool volume_unsaid = header.basic[kFlags] & kVolume;
  for (int64_t next = header.data;;) {
    if (!read_header(source, next, &header, &failed)) {
      return failed ? StreamEnd::kUnreadable : StreamEnd::kStopped;
    }
    if (header.basic.empty()) {
      if (volume_unsaid) give_unchecked(state, at.prefix, "volume");
      return StreamEnd::kEnd;
    }
    const std::vector<uint8_t>& basic = header.basic;
    const int64_t compressed = le32(&basic[kCompressedSize]);
    const std::string path = at.prefix + name_of(basic);
    const MemberClaim claim{le32(&basic[kCrc]), le32(&basic[kSize])};
    const std::span<const MemberClaim> claims(&claim, 1);
    if (compressed > source.size() - header.data) {
      give_unchecked(state, path, "defective", claims);
      return StreamEnd::kStopped;
    }
    next = header.data + compressed;
    const uint8_t type = basic[kFileType];
    if (type != kBinary && type != kText) continue;  // a folder or a label: no file
    MemberBytes bytes(state, at);
    if (const StreamEnd end = bytes.start(); end != StreamEnd::kEnd) return end;
    if (basic[kFlags] & kGarbled) {
      give_unchecked(state, path, "encrypted", claims);
    } else if (basic[kFlags] & (kVolume | kContinued)) {
      give_unchecked(state, path, "volume", claims);
      volume_unsaid = false;
    } else if (basic[kMethod] > kArjLastPacked) {
      give_unchecked(state, path, "method", claims);
    } else {
      const char* why =
          basic[kMethod] == kStored
              ? read_stored(source, header.data, compressed, bytes, &failed)
              : take_packed(source, header.data, compressed, basic, bytes, &failed);
      if (bytes.spent() != StreamEnd::kEnd) return bytes.spent();
      if (failed) return StreamEnd::kUnreadable;
      if (why) {
        give_unchecked(state, path, why, claims);
        // Packed data that do not decode end at their size, and the next
        // header follows them; stored data cut short end the archive.
        if (basic[kMethod] == kStored) return StreamEnd::kStopped;
        continue;
      }
      if (const StreamEnd end = bytes.finish(name_of(basic), date_of(basic), claims);
          end != StreamEnd::kEnd) {
        return end;
      }
    }
  }
}

}  // namespace qat

#include "manager/dupdb/archive_type.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "manager/dupdb/archive_marks.h"
#include "manager/dupdb/archive_member.h"
#include "platform/dos_path.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

namespace {

// Self-extractor scan: offsets it examines and the stretch it skips.
constexpr int64_t kScanSkipFrom = 40000;
constexpr int64_t kScanSkipTo = 40989;
constexpr int64_t kScanLimit = 60000;
// The last bytes of a block are not examined (a marker needs up to ten bytes);
// the next block starts this many bytes before the end of the previous read.
constexpr size_t kBlockTail = 10;
constexpr size_t kBlockOverlap = 11;
constexpr size_t kMinBlock = 12;

// True when text and an archiver extension agree in their first three
// characters, ignoring case as DOS names do; a shorter text must match up to
// its end.
bool agrees_in_three(std::string_view text, const char (&ext)[4]) {
  for (size_t i = 0; i < 3; ++i) {
    const char a = i < text.size() ? to_upper(text[i]) : '\0';
    if (a != to_upper(ext[i])) return false;
    if (a == '\0') return true;
  }
  return true;
}

// The first 16 bytes of a file; bytes past the end of a shorter file match
// nothing.
struct Header {
  uint8_t bytes[16];
  size_t size = 0;

  int at(size_t i) const { return i < size ? bytes[i] : -1; }
  bool has(size_t offset, std::string_view text) const {
    return offset + text.size() <= size &&
           std::memcmp(bytes + offset, text.data(), text.size()) == 0;
  }
};

// An ARC header names its first member: 1 to 12 characters above 0x20 from
// h[2] on, ended by a zero byte at h[3] to h[14].
bool arc_name_follows(const Header& h) {
  size_t end = 2;
  while (end < 15 && h.at(end) > 0x20) ++end;
  return end >= 3 && end <= 14 && h.at(end) == 0;
}

// The file's size as its open found it, without asking the system again
// where the open kept it.
int64_t size_of(File& file) {
  const std::optional<FileStamp> stamp = file.stamp_at_open();
  return stamp ? stamp->size : file.size();
}

// A read that fails sets *read_error (its errno), here and in the tests
// below: the file's kind is then not known.
bool second_to_last_byte_is(File& file, uint8_t value, int* read_error) {
  const int64_t size = file.size();
  uint8_t byte = 0;
  if (size < 2 || !file.seek(size - 2, SEEK_SET)) return false;
  const ReadResult got = file.read(&byte, 1);
  if (got.failed()) *read_error = got.error();
  return got.whole() && byte == value;
}

// The archive of a built-in type, and the archiver configured for it.
FileKind archive_of(const ConfigRecord& config, std::string_view type_name) {
  const int archiver = archiver_by_name(config, type_name);
  if (archiver < 0) return {FileKind::kNoArchiver, -1, 0, type_name};
  return {FileKind::kArchive, archiver};
}

// Whether a kind so far may give way to one found further: nothing, or an
// archive no archiver reads.
bool undecided(const FileKind& kind) {
  return kind.kind == FileKind::kNone || kind.kind == FileKind::kNoArchiver;
}

// PAK and ARC share their first byte; PAK ends in 0xFE and a zero byte.
FileKind pak_or_arc(const ConfigRecord& config, File& file, const Header& h, int* read_error) {
  if (second_to_last_byte_is(file, 0xFE, read_error)) return archive_of(config, "PAK");
  if (h.at(1) <= 9 && arc_name_follows(h)) return archive_of(config, "ARC");
  return {};
}

// The content tests, in order; the first that matches decides. A ZIP is
// taken whatever its version bytes say, as extractors take it, and so is the
// first segment of a split ZIP, which begins with a mark before its first
// local header.
FileKind content_type(const ConfigRecord& config, File& file, const Header& h,
                      std::span<const uint8_t> head, int* read_error) {
  if (h.has(0, "PK\x03\x04") || (h.has(0, "PK\x07\x08") && h.has(4, "PK\x03\x04"))) {
    return archive_of(config, "ZIP");
  }
  if (h.at(0) == 0x60 && h.at(1) == 0xEA) return archive_of(config, "ARJ");
  if (h.has(2, "-lh") || lzh_header_at(head, 0)) return archive_of(config, "LZH");
  if (h.has(0, "Rar!\x1A\x07")) return archive_of(config, "RAR");
  if (h.at(0) == 0x1A) {
    if (h.at(1) >= 2 && h.at(1) <= 11) return pak_or_arc(config, file, h, read_error);
    if (h.has(1, "HP") || h.has(1, "ST")) return archive_of(config, "HYP");
    return {};
  }
  if (h.has(0, "ZOO 2.")) return archive_of(config, "ZOO");
  if (h.has(0, "HLSQZ")) return archive_of(config, "SQZ");
  if (h.has(0, "GIF8")) {
    if (h.has(4, "7a")) return {FileKind::kGif87};
    if (h.has(4, "9a")) return {FileKind::kGif89};
    return {};
  }
  if (h.at(0) == 0xFF && h.at(1) == 0xD8 && h.at(2) == 0xFF) return {FileKind::kJpeg};
  return {};
}

bool bytes_are(const uint8_t* at, std::string_view text) {
  return std::memcmp(at, text.data(), text.size()) == 0;
}

// Where each self-extractor marker may lie. Past kArjLast only a ZIP or SQZ
// marker can begin, and between kZipLowLast and kZipHighFirst none at all.
constexpr int64_t kLzhRarLast = 99;
constexpr int64_t kArjLast = 1023;
constexpr int64_t kZipLowLast = 3499;
constexpr int64_t kZipHighFirst = 9501;
constexpr int64_t kSqzFirst = 18001;

// Whether a self-extractor's marker can begin with a byte: "PK", "aRJsfX",
// "'s SFX", "RSFX", "SQZ". Most bytes begin none, and the scan passes them
// at once.
constexpr std::array<bool, 256> kMarkerFirstBytes = [] {
  std::array<bool, 256> first{};
  for (const char c : {'P', 'a', '\'', 'R', 'S'}) first[static_cast<uint8_t>(c)] = true;
  return first;
}();

// The archive type whose self-extractor marker lies at p (file offset o), or
// nullptr. At least ten bytes from p on are readable.
const char* marker_at(const uint8_t* p, int64_t o) {
  if (!kMarkerFirstBytes[p[0]]) return nullptr;
  if (bytes_are(p, "PK\x03\x04") && p[4] != 0 && p[5] < 10 &&
      (o <= kZipLowLast || o >= kZipHighFirst)) {
    return "ZIP";
  }
  if (bytes_are(p, "aRJsfX") && o <= kArjLast) return "ARJ";
  if (bytes_are(p, "'s SFX") && o <= kLzhRarLast) return "LZH";
  if (bytes_are(p, "RSFX") && o <= kLzhRarLast) return "RAR";
  if (bytes_are(p, "SQZ") && bytes_are(p + 7, "SFX") && o >= kSqzFirst) return "SQZ";
  return nullptr;
}

// The next place of one byte value in a block: searched with memchr and
// remembered, so that no byte is searched twice while the scan moves on.
class NextByte {
 public:
  NextByte(const uint8_t* data, size_t size, uint8_t value)
      : data_(data), size_(size), value_(value) {}

  // The first index from i on that holds the value, or the block's size.
  size_t from(size_t i) {
    if (!searched_ || found_ < i) {
      const void* p = i < size_ ? std::memchr(data_ + i, value_, size_ - i) : nullptr;
      found_ = p == nullptr ? size_ : static_cast<size_t>(static_cast<const uint8_t*>(p) - data_);
      searched_ = true;
    }
    return found_;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint8_t value_;
  size_t found_ = 0;
  bool searched_ = false;
};

// The first marker at the offsets block_start to end of a block that begins
// at file offset block_start, or nullptr. Past the ARJ window only "PK" and,
// from kSqzFirst on, "SQZ" can begin a marker: the scan jumps from one 'P'
// or 'S' to the next.
const char* find_marker(const uint8_t* block, int64_t block_start, int64_t end) {
  if (end < block_start) return nullptr;
  const size_t examined = static_cast<size_t>(end - block_start + 1);
  NextByte next_p(block, examined, 'P');
  NextByte next_s(block, examined, 'S');
  for (int64_t o = block_start; o <= end; ++o) {
    if (o > kArjLast) {
      if (o > kZipLowLast && o < kZipHighFirst) o = kZipHighFirst;
      if (o > end) break;
      const size_t i = static_cast<size_t>(o - block_start);
      size_t candidate = next_p.from(i);
      if (o >= kSqzFirst) {
        candidate = std::min(candidate, next_s.from(i));
      } else {
        // Stop where SQZ markers begin to count.
        candidate = std::min(candidate, static_cast<size_t>(kSqzFirst - block_start));
      }
      if (candidate >= examined) break;
      o = block_start + static_cast<int64_t>(candidate);
    }
    if (const char* type = marker_at(block + (o - block_start), o)) return type;
  }
  return nullptr;
}

// The file's bytes from offset on for the scan: a view of head when it holds
// every byte the scan can examine (the whole file, or more than the scan's
// reach), else as many as buffer takes, read from the file.
std::span<const uint8_t> block_at(File& file, int64_t offset, std::span<const uint8_t> head,
                                  bool head_is_whole, std::span<uint8_t> buffer, int* read_error) {
  if (head_is_whole || head.size() > kScanLimit + kBlockTail) {
    return head.subspan(std::min(static_cast<size_t>(offset), head.size()));
  }
  if (!file.seek(offset, SEEK_SET)) return {};
  const ReadResult got = file.read(buffer.data(), buffer.size());
  if (got.failed()) {
    *read_error = got.error();
    return {};
  }
  return buffer.first(got.bytes());
}

// Scans a program's first 60000 bytes for a self-extractor's marker, block by
// block: offsets 0 to 40000 and 40989 to 60000, each with ten bytes after it.
// Each block read starts 11 bytes before the end of the previous one, so that
// a marker lying across the boundary is still seen; a buffer too small for a
// block ends the scan.
FileKind self_extractor_type(const ConfigRecord& config, File& file, std::span<const uint8_t> head,
                             std::span<uint8_t> buffer, int* read_error) {
  if (buffer.size() < kMinBlock) return {};
  const bool head_is_whole = size_of(file) == static_cast<int64_t>(head.size());
  int64_t block_start = 0;
  for (;;) {
    const std::span<const uint8_t> block =
        block_at(file, block_start, head, head_is_whole, buffer, read_error);
    const size_t size = block.size();
    if (size < kMinBlock) return {};
    // The block's offsets to examine end at its last with ten bytes after
    // it, at the skip, or at the limit, whichever comes first.
    const int64_t last = block_start + static_cast<int64_t>(size - kBlockTail) - 1;
    const bool skips = block_start <= kScanSkipFrom && kScanSkipFrom <= last;
    const int64_t end = skips ? kScanSkipFrom : std::min(last, kScanLimit);
    if (const char* type = find_marker(block.data(), block_start, end)) {
      return archive_of(config, type);
    }
    if (skips) {
      block_start = kScanSkipTo;
    } else if (end == kScanLimit) {
      return {};
    } else {
      block_start = block_start + static_cast<int64_t>(size - kBlockOverlap);
    }
  }
}

// The text after the first '.' of the last component of a path; false when
// that component has no '.'.
bool find_extension(std::string_view path, std::string_view* ext) {
  const size_t separator = path.find_last_of("\\/:");
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  *ext = name.substr(dot + 1);
  return true;
}

bool begins_with_exe(std::string_view ext) {
  return ext.size() >= 3 && to_upper(ext[0]) == 'E' && to_upper(ext[1]) == 'X' &&
         to_upper(ext[2]) == 'E';
}

// The first archiver that is not a built-in type and whose extension agrees
// with ext, or -1. Unused (empty) entries never match.
int archiver_by_extension(const ConfigRecord& config, std::string_view ext) {
  for (int i = 0; i < configured_archivers(config); ++i) {
    if (config.archiver_known[i] == 0 && config.archiver_ext[i][0] != '\0' &&
        agrees_in_three(ext, config.archiver_ext[i])) {
      return i;
    }
  }
  return -1;
}

// Where a ZIP's end record can begin: in the last 22 bytes, or before a
// comment of up to 65535 bytes.
constexpr size_t kZipEndReach = 22 + 65535;

// Whether bytes hold the end record's signature "PK" 5 6: looked for as a 5
// followed by a 6, which few files hold.
bool holds_end_signature(std::span<const uint8_t> bytes) {
  for (std::optional<size_t> at = find_byte_pair(bytes, 5, 6, 1, 2); at;
       at = find_byte_pair(bytes, 5, 6, 1, *at + 1)) {
    if (bytes[*at - 2] == 'P' && bytes[*at - 1] == 'K') return true;
  }
  return false;
}

// An ARJ or LZH archive behind bytes in front of it, as arj, unar and lhasa
// find one: an ARJ header anywhere in head, an LZH header in its first
// 64 KiB; the nearer of the two.
FileKind archive_behind(const ConfigRecord& config, std::span<const uint8_t> head) {
  switch (find_archive_behind(head).type) {
    case ArchiveBehind::kArj:
      return archive_of(config, "ARJ");
    case ArchiveBehind::kLzh:
      return archive_of(config, "LZH");
    case ArchiveBehind::kNone:
      break;
  }
  return {};
}

// Whether a file that no test took for an archive is a ZIP as extractors
// find one: by the end records at its end, whatever lies in front (junk, a
// stub, a self-extractor's program of any size) and whatever its first
// local header says. A file held whole in head without the end record's
// signature in its last bytes is passed at once.
bool zip_by_end_records(File& file, std::span<const uint8_t> head, bool head_is_whole,
                        int* read_error) {
  if (head_is_whole && !holds_end_signature(head.last(std::min(head.size(), kZipEndReach)))) {
    return false;
  }
  return holds_zip_directory(file, read_error);
}

}  // namespace

int archiver_by_name(const ConfigRecord& config, std::string_view type_name) {
  for (int i = 0; i < configured_archivers(config); ++i) {
    if (agrees_in_three(type_name, config.archiver_ext[i])) return i;
  }
  return -1;
}

FileKind identify_file(const ConfigRecord& config, File& file, std::string_view name,
                       std::span<const uint8_t> head, std::span<uint8_t> scan_buffer) {
  Header header;
  header.size = std::min(head.size(), sizeof header.bytes);
  std::memcpy(header.bytes, head.data(), header.size);
  int read_error = 0;
  FileKind kind = content_type(config, file, header, head, &read_error);

  std::string_view ext;
  if (find_extension(name, &ext)) {
    if (begins_with_exe(ext) && undecided(kind)) {
      if (const FileKind sfx = self_extractor_type(config, file, head, scan_buffer, &read_error);
          sfx.kind != FileKind::kNone) {
        kind = sfx;
      }
    } else if (const int by_ext = archiver_by_extension(config, ext); by_ext >= 0) {
      return {FileKind::kArchive, by_ext};
    }
  }
  // An image may carry a ZIP behind it as well as any other file.
  if (!kind.is_archive()) {
    const bool head_is_whole = size_of(file) == static_cast<int64_t>(head.size());
    if (const int zip = archiver_by_name(config, "ZIP");
        zip >= 0 && zip_by_end_records(file, head, head_is_whole, &read_error)) {
      kind = {FileKind::kArchive, zip};
    }
  }
  if (!kind.is_archive()) {
    if (const FileKind behind = archive_behind(config, head);
        behind.is_archive() || (kind.kind == FileKind::kNone && behind.kind != FileKind::kNone)) {
      kind = behind;
    }
  }
  // A read that failed is no sign of a file that is no archive.
  if (read_error != 0) return {FileKind::kUnreadable, -1, read_error};
  return kind;
}

bool looks_further_for_arj(const FileKind& kind) {
  return !kind.is_archive() && kind.kind != FileKind::kUnreadable;
}

FileKind with_arj_further(const ConfigRecord& config, const FileKind& kind) {
  const FileKind arj = archive_of(config, "ARJ");
  return arj.is_archive() || kind.kind != FileKind::kNoArchiver ? arj : kind;
}

bool may_be_archive_by_name(const ConfigRecord& config, std::string_view name) {
  const auto archive_extension = [&config](std::string_view ext) {
    if (agrees_in_three(ext, "EXE") || agrees_in_three(ext, "COM")) return true;
    for (int i = 0; i < configured_archivers(config); ++i) {
      if (config.archiver_ext[i][0] != '\0' && agrees_in_three(ext, config.archiver_ext[i])) {
        return true;
      }
    }
    return false;
  };
  std::string_view ext;
  if (!find_extension(name, &ext)) return false;
  const size_t last_dot = ext.rfind('.');
  return archive_extension(ext) ||
         (last_dot != std::string_view::npos && archive_extension(ext.substr(last_dot + 1)));
}

bool looks_like_zip_segment(std::string_view name, int64_t size) {
  constexpr int64_t kKiB = 1024;
  constexpr int64_t kSmallestSegment = 64 * kKiB;
  const size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  return ext.size() == 3 && to_upper(ext[0]) == 'Z' && is_digit(ext[1]) && is_digit(ext[2]) &&
         size >= kSmallestSegment && size % kKiB == 0;
}

FileKind archive_type(FileSystem& fs, const ConfigRecord& config, std::string_view path) {
  std::unique_ptr<File> file = fs.open(path, "rb", Share::deny_all);
  if (!file) return {FileKind::kUnreadable};
  uint8_t head[16];
  const ReadResult got = file->read(head, sizeof head);
  if (got.failed()) return {FileKind::kUnreadable, -1, got.error()};
  std::vector<uint8_t> buffer(config.disk_buffer_size);
  return identify_file(config, *file, path, std::span(head, got.bytes()), buffer);
}

}  // namespace qat

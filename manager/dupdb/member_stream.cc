/*
 * Reads an archive entry by entry from a ByteSource and gives each member as the CRC-32, size and,
 * when asked, SHA-256 of the bytes it decompresses to. read_archive chooses the reader: ZIP goes
 * to read_zip_stream, anything else to libarchive through read_library, and only when libarchive
 * takes nothing from the first byte does read_behind look for an ARJ or LZH further in. Every
 * member's bytes pass through a MemberBytes. start counts the member and checks the time before
 * any data. take fingerprints each chunk and keeps the first bytes. finish hands the entry on and
 * reads a held nested archive through a MemorySource. One StreamState is shared by every nesting
 * level, so its member, byte and held-byte counts cover the whole upload.
 */
#include "manager/dupdb/member_stream.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "formats/crc32.h"
#include "manager/dupdb/archive_marks.h"
#include "manager/dupdb/little_endian.h"
#include "manager/dupdb/member_bytes.h"
#include "platform/clock.h"

namespace qat {

namespace {

// The first bytes of a member kept to tell whether it is an archive: a tar's
// mark lies at 257.
constexpr size_t kHeadSize = 512;

// False when the head is too short to hold the mark at that offset, so nothing is compared past
// its end; a tar's "ustar" at 257 needs at least 262 bytes.
bool has_at(std::span<const uint8_t> head, size_t at, std::string_view mark) {
  return head.size() >= at + mark.size() && std::memcmp(&head[at], mark.data(), mark.size()) == 0;
}

// libarchive reads the archive from the source, a chunk at a time, up to
// `end`.
struct LibraryInput {
  // Held by reference, so the source must outlive libarchive's use of these callbacks.
  ByteSource& source;
  int64_t at = 0;
  // Taken once from the source when the input is built; reads stop here.
  int64_t end = source.size();
  // One chunk, reused for every read; the block handed to libarchive points into it and stays
  // valid only until the next read.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kStreamChunk);
  // Marks a failure of the source itself, so a caller can report kUnreadable rather than a format
  // end.
  bool failed = false;
};

// Gives libarchive at most one chunk from `at`, clamped to the bytes left before `end`. At or past
// the end it asks for 0 bytes and returns 0, which libarchive takes as the end of input.
la_ssize_t library_read(archive* a, void* context, const void** block) {
  auto* input = static_cast<LibraryInput*>(context);
  size_t got = 0;
  const auto want = static_cast<size_t>(
      std::clamp<int64_t>(input->end - input->at, 0, static_cast<int64_t>(input->buffer.size())));
  if (!input->source.read_at(input->at, input->buffer.data(), want, &got)) {
    input->failed = true;
    archive_set_error(a, EIO, "read failed");
    return -1;
  }
  input->at += static_cast<int64_t>(got);
  *block = input->buffer.data();
  return static_cast<la_ssize_t>(got);
}

// SEEK_END counts from the source's size. A target below 0 fails; one past the end is allowed, and
// reads from there give 0 bytes.
la_int64_t library_seek(archive*, void* context, la_int64_t offset, int whence) {
  auto* input = static_cast<LibraryInput*>(context);
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? input->at
                                            : input->source.size();
  if (base + offset < 0) return ARCHIVE_FATAL;
  input->at = base + offset;
  return input->at;
}

// Skips only what is left. With size 100, at 90 and a request of 50, it skips 10 and leaves at
// 100. When at is already past the end, both the move and the count are 0.
la_int64_t library_skip(archive*, void* context, la_int64_t request) {
  auto* input = static_cast<LibraryInput*>(context);
  const int64_t skipped = std::min<int64_t>(request, input->source.size() - input->at);
  input->at += std::max<int64_t>(skipped, 0);
  return std::max<int64_t>(skipped, 0);
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Every format and filter libarchive reads, and a lone compressed stream
// as one member; nothing here runs another program.
std::unique_ptr<archive, ArchiveFree> open_library(LibraryInput& input) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return a;
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  // The raw format lets a lone gzip, bzip2 or xz stream read as one member; read_library turns
  // away raw input that has no decompression filter.
  archive_read_support_format_raw(a.get());
  archive_read_set_read_callback(a.get(), library_read);
  archive_read_set_seek_callback(a.get(), library_seek);
  archive_read_set_skip_callback(a.get(), library_skip);
  archive_read_set_callback_data(a.get(), &input);
  // Resetting here lets read_library tell a failed open from a good one by null alone.
  if (archive_read_open1(a.get()) != ARCHIVE_OK) a.reset();
  return a;
}

// 0 when the entry carries no modification time.
uint16_t dos_date_of(const archive_entry* entry) {
  if (!archive_entry_mtime_is_set(const_cast<archive_entry*>(entry))) return 0;
  return dos_date(local_date_time(archive_entry_mtime(const_cast<archive_entry*>(entry))));
}

// An entry with no path is reported under the empty string, with the nested prefix in front of it.
std::string entry_path(archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  return path ? path : "";
}

// Whether an archive's first bytes name a format an archiver of the
// board's may unpack but no reader here takes, told as archive
// identification tells it, and for an ARJ by its main header's CRC where
// the bytes hold it: ARJ, ARC (a header that names its first member), HYP,
// ZOO, SQZ.
bool other_archive(std::span<const uint8_t> head) {
  // The ARJ mark counts only when arj_header_at accepts a header there, so bytes that merely begin
  // with it are no ARJ.
  if (has_at(head, 0, "\x60\xEA")) return arj_header_at(head, 0);
  if (head.size() < 4 || head[0] != 0x1A) {
    return has_at(head, 0, "ZOO 2.") || has_at(head, 0, "HLSQZ");
  }
  // After the leading byte, these two marks are taken on sight, with no other check.
  if (has_at(head, 1, "HP") || has_at(head, 1, "ST")) return true;
  // Scans the name from byte 2 while bytes are above space, up to byte 14. With 1A 08 'A' 'B' 00
  // the scan stops at 4, byte 4 is zero and the second byte is in 2..9, so this gives true.
  size_t name_end = 2;
  while (name_end < 15 && name_end < head.size() && head[name_end] > 0x20) ++name_end;
  return head[1] >= 2 && head[1] <= 9 && name_end >= 3 && name_end <= 14 &&
         name_end < head.size() && head[name_end] == 0;
}

// A header error on the first entry means libarchive does not take the source (kNotArchive); after
// that it means a read cut short (kStopped).
StreamEnd read_library(ByteSource& source, StreamState& state, const ArchiveAt& at) {
  LibraryInput input{source};
  const std::unique_ptr<archive, ArchiveFree> a = open_library(input);
  if (!a) return input.failed ? StreamEnd::kUnreadable : StreamEnd::kNotArchive;
  std::vector<uint8_t> buffer(kStreamChunk);
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    const int header = archive_read_next_header(a.get(), &entry);
    if (header == ARCHIVE_EOF) return StreamEnd::kEnd;
    // Checked before the header code, because a source failure reaches libarchive as an ordinary
    // error.
    if (input.failed) return StreamEnd::kUnreadable;
    // ARCHIVE_WARN still lets the entry be read; only worse codes end the read.
    if (header < ARCHIVE_WARN) return first ? StreamEnd::kNotArchive : StreamEnd::kStopped;
    // A file alone, not compressed: no archive.
    if (first && archive_format(a.get()) == ARCHIVE_FORMAT_RAW &&
        archive_filter_count(a.get()) <= 1) {
      return StreamEnd::kNotArchive;
    }
    // Folders are neither reported nor counted against the members budget.
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    const std::string path = entry_path(entry);
    // Reported without being counted, since MemberBytes::start is never reached for it.
    if (archive_entry_is_encrypted(entry)) {
      give_unchecked(state, at.prefix + path, "encrypted");
      continue;
    }
    MemberBytes bytes(state, at);
    if (const StreamEnd end = bytes.start(); end != StreamEnd::kEnd) return end;
    la_ssize_t got = 0;
    while ((got = archive_read_data(a.get(), buffer.data(), buffer.size())) > 0) {
      // take returns false once a budget is spent; spent() says which one.
      if (!bytes.take(buffer.data(), static_cast<size_t>(got))) return bytes.spent();
    }
    if (input.failed) return StreamEnd::kUnreadable;
    // The member was counted but gets no kMember entry. The error text decides between "method"
    // and "defective". Only ARCHIVE_FATAL ends the archive; other errors go on to the next entry.
    if (got < 0) {
      const char* error = archive_error_string(a.get());
      const bool unsupported = error && std::strstr(error, "nsupported");
      give_unchecked(state, at.prefix + path, unsupported ? "method" : "defective");
      if (got == ARCHIVE_FATAL) return StreamEnd::kStopped;
      continue;
    }
    // No header claims are given, since the CRC and size here come from libarchive's decoding
    // only.
    if (const StreamEnd end = bytes.finish(path, dos_date_of(entry), {}); end != StreamEnd::kEnd) {
      return end;
    }
  }
}

}  // namespace

// position_ lets sequential reads skip the seek. It becomes -1 after a failed read, so the next
// read seeks again. A read at or past size_ gives 0 bytes and true.
bool FileSource::read_at(int64_t at, uint8_t* buffer, size_t size, size_t* got) {
  *got = 0;
  if (at >= size_) return true;
  size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), size_ - at));
  if (position_ != at && !file_.seek(at, SEEK_SET)) return false;
  const ReadResult read = file_.read(buffer, size);
  *got = read.bytes();
  position_ = read.failed() ? -1 : at + static_cast<int64_t>(*got);
  return !read.failed();
}

bool MemorySource::read_at(int64_t at, uint8_t* buffer, size_t wanted, size_t* got) {
  *got = 0;
  // Out-of-range offsets give 0 bytes and true; this source never reports a failure.
  if (at < 0 || at >= size()) return true;
  *got = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(wanted), size() - at));
  if (*got > 0) std::memcpy(buffer, bytes_.data() + at, *got);
  return true;
}

// The entry's path and why are views into the arguments, so the callback must copy them before
// returning.
void give_unchecked(StreamState& state, const std::string& path, std::string_view why,
                    std::span<const MemberClaim> claims) {
  StreamEntry entry;
  entry.kind = StreamEntry::kUnchecked;
  entry.path = path;
  entry.claims = claims;
  entry.why = why;
  state.on_entry(entry);
}

MemberBytes::MemberBytes(StreamState& state, const ArchiveAt& at) : state_(state), at_(at) {
  // The digest context exists only when the budget asks for it. If its setup fails, sha_ stays
  // null and entries simply carry no digest; the read goes on.
  if (!state.budget.digest) return;
  sha_ = EVP_MD_CTX_new();
  if (sha_ && EVP_DigestInit_ex(sha_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(sha_);
    sha_ = nullptr;
  }
}

MemberBytes::~MemberBytes() {
  EVP_MD_CTX_free(sha_);
}

StreamEnd MemberBytes::start() {
  // Counting before comparing lets a budget of N admit N members. With members = 1, A.DAT counts 1
  // and passes, and B.DAT counts 2 and ends the read with kMembers.
  if (++state_.members > state_.budget.members) return StreamEnd::kMembers;
  return std::chrono::steady_clock::now() < state_.budget.deadline ? StreamEnd::kEnd
                                                                   : StreamEnd::kTime;
}

bool MemberBytes::take(const uint8_t* data, size_t size) {
  // The chunk is fingerprinted and counted even when it takes the total past the budget; only the
  // return value tells the caller to stop.
  crc_ = crc32_update(crc_, data, size);
  if (sha_) EVP_DigestUpdate(sha_, data, size);
  size_ += size;
  state_.bytes += static_cast<int64_t>(size);
  if (state_.bytes > state_.budget.bytes) {
    spent_ = StreamEnd::kBytes;
  } else if (std::chrono::steady_clock::now() >= state_.budget.deadline) {
    spent_ = StreamEnd::kTime;
  }
  if (holding_ && !too_large_) {
    const size_t before = held_.size();
    // The check happens before this chunk is appended, so held_ may already hold more than
    // kHeadSize. Once non-archive bytes are seen, they are judged by other_archive and then
    // dropped.
    if (before >= kHeadSize && !holds_archive()) {
      holding_ = false;
      other_format_ = other_archive(held_);
      held_ = {};
    } else if (state_.nested_held + static_cast<int64_t>(size) > state_.budget.nested_bytes) {
      too_large_ = true;
    } else {
      held_.insert(held_.end(), data, data + size);
      state_.nested_held += static_cast<int64_t>(size);
    }
  }
  return spent_ == StreamEnd::kEnd;
}

bool MemberBytes::holds_archive() const {
  // A member is read as a nested archive only when it starts with a mark stream_reads knows.
  return stream_reads(held_);
}

StreamEnd MemberBytes::finish(std::string_view name, uint16_t date,
                              std::span<const MemberClaim> claims) {
  // The path, and the digest below, live in this call, so on_entry sees them only while it runs.
  const std::string path = at_.prefix + std::string(name);
  StreamEntry entry;
  entry.path = path;
  entry.crc = crc_;
  entry.size = size_;
  entry.date = date;
  entry.claims = claims;
  MemberDigest digest;
  if (sha_ && EVP_DigestFinal_ex(sha_, digest.data(), nullptr) == 1) entry.digest = &digest;
  state_.on_entry(entry);
  StreamEnd end = StreamEnd::kEnd;
  // A member shorter than kHeadSize never reached the judgement in take, so its held bytes are
  // judged here.
  if (other_format_ || (holding_ && !holds_archive() && other_archive(held_))) {
    give_unchecked(state_, path, "format");
  } else if (holding_ && holds_archive()) {
    if (too_large_) {
      give_unchecked(state_, path, "too-large");
    } else if (at_.depth >= state_.budget.depth) {
      give_unchecked(state_, path, "too-deep");
    } else {
      MemorySource nested(held_);
      // The nested archive's entries take this member's path and a colon as their prefix, one
      // level deeper, and share this state's budgets.
      end = read_archive(nested, state_, {path + ":", at_.depth + 1});
      // A member that only began like an archive does not end the read of the archive holding it.
      if (end == StreamEnd::kNotArchive) end = StreamEnd::kEnd;
    }
  }
  // Frees the held-byte budget for later members whatever happened to this one, too-large
  // included.
  state_.nested_held -= static_cast<int64_t>(held_.size());
  held_ = {};
  return end;
}

namespace {

// The bytes of a source from an offset on: an archive behind bytes in front
// of it, read as if it began there.
class OffsetSource : public ByteSource {
 public:
  OffsetSource(ByteSource& source, int64_t offset) : source_(source), offset_(offset) {}
  // Offset 0 of this source is byte `offset` of the source beneath it.
  int64_t size() const override { return source_.size() - offset_; }
  bool read_at(int64_t at, uint8_t* buffer, size_t size, size_t* got) override {
    return source_.read_at(offset_ + at, buffer, size, got);
  }

 private:
  ByteSource& source_;
  int64_t offset_;
};

// An archive that no reader takes from its first byte: an ARJ behind any
// bytes in front of it, or an LZH behind up to 64 KiB of them, as arj and
// lhasa find them; the nearer of the two.
StreamEnd read_behind(ByteSource& source, StreamState& state, const ArchiveAt& at) {
  // The head covers the LZH search reach and a little more; find_lzh_header looks only in what was
  // read, while arj_start scans the source itself.
  std::vector<uint8_t> head(kLzhSearchReach + kStreamChunk / 64);
  size_t got = 0;
  if (!source.read_at(0, head.data(), head.size(), &got)) return StreamEnd::kUnreadable;
  const std::optional<size_t> lzh = find_lzh_header(std::span(head).first(got), true);
  bool failed = false;
  const std::optional<int64_t> arj = arj_start(source, &failed);
  if (failed) return StreamEnd::kUnreadable;
  // The ARJ wins only when it lies strictly nearer than the LZH header.
  if (arj && (!lzh || *arj < static_cast<int64_t>(*lzh))) {
    return read_arj_stream(source, *arj, state, at);
  }
  // An LZH header at 0 was already refused by libarchive from the first byte, so reading again
  // there would add nothing.
  if (!lzh || *lzh == 0) return StreamEnd::kNotArchive;
  OffsetSource behind(source, static_cast<int64_t>(*lzh));
  return read_library(behind, state, at);
}

}  // namespace

// Only kNotArchive from libarchive leads to a search further in; every other end, a stopped read
// included, is final.
StreamEnd read_archive(ByteSource& source, StreamState& state, const ArchiveAt& at) {
  if (is_zip(source)) return read_zip_stream(source, state, at);
  const StreamEnd end = read_library(source, state, at);
  return end == StreamEnd::kNotArchive ? read_behind(source, state, at) : end;
}

StreamEnd read_member_stream(ByteSource& source, const StreamBudget& budget,
                             const EntryCallback& on_entry) {
  // A fresh state for each upload, so counts never carry over from one upload to the next.
  StreamState state{budget, on_entry};
  return read_archive(source, state, {});
}

bool stream_reads_upload(std::span<const uint8_t> head) {
  return stream_reads(head) || find_lzh_header(head, true);
}

bool stream_reads(std::span<const uint8_t> head) {
  // Needs 7 bytes: a '-' at 2, an 'l' at 3 and a '-' at 6, with any bytes in between.
  const bool lzh = head.size() >= 7 && head[2] == '-' && head[3] == 'l' && head[6] == '-';
  return has_at(head, 0, "PK\x03\x04") || has_at(head, 0, "PK\x05\x06") || lzh ||
         has_at(head, 0, "Rar!\x1A\x07") || has_at(head, 0, "7z\xBC\xAF\x27\x1C") ||
         has_at(head, 0, "\x1F\x8B") || has_at(head, 0, "BZh") ||
         has_at(head, 0,
                "\xFD"
                "7zXZ") ||
         has_at(head, 0, "MSCF") || has_at(head, 257, "ustar");
}

}  // namespace qat

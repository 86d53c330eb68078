// What the archive readers of member_stream.h share: the spending of one
// upload, and the taking of one member's bytes as they are decompressed
// (its CRC and size, the budget, and a nested archive held to be read in
// its turn).
#ifndef QAT_MANAGER_DUPDB_MEMBER_BYTES_H_
#define QAT_MANAGER_DUPDB_MEMBER_BYTES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manager/dupdb/member_stream.h"

struct evp_md_ctx_st;

namespace qat {

// Read size of the readers, in and out.
inline constexpr size_t kStreamChunk = 256 * 1024;

// One upload's read: its budget, what it spent and where entries go.
struct StreamState {
  const StreamBudget& budget;
  const EntryCallback& on_entry;
  int64_t bytes = 0;
  int64_t nested_held = 0;
  int members = 0;
};

// An archive being read: its path inside the upload ("" for the upload,
// "IN/INNER.ZIP:" for one nested) and its nesting (the upload is 1).
struct ArchiveAt {
  std::string prefix;
  int depth = 1;
};

// Reads the archive in `source` with the reader its bytes call for.
StreamEnd read_archive(ByteSource& source, StreamState& state, const ArchiveAt& at);

// ZIP, by zip_stream.cc.
bool is_zip(ByteSource& source);
StreamEnd read_zip_stream(ByteSource& source, StreamState& state, const ArchiveAt& at);

// ARJ, by arj_stream.cc: where its main header lies (behind any bytes in
// front of it, as far as arj looks), and its entries read from there.
std::optional<int64_t> arj_start(ByteSource& source, bool* failed);
StreamEnd read_arj_stream(ByteSource& source, int64_t main_at, StreamState& state,
                          const ArchiveAt& at);

// Hands an entry whose bytes could not be read to the callback.
void give_unchecked(StreamState& state, const std::string& path, std::string_view why,
                    std::span<const MemberClaim> claims = {});

// One member's bytes, taken a piece at a time.
class MemberBytes {
 public:
  MemberBytes(StreamState& state, const ArchiveAt& at);
  ~MemberBytes();
  // Counts the member against the budget of members; kEnd when it may be read.
  StreamEnd start();
  // Takes the next piece; false once a budget is spent (spent() says which).
  bool take(const uint8_t* data, size_t size);
  StreamEnd spent() const { return spent_; }
  uint32_t crc() const { return crc_; }
  uint64_t size() const { return size_; }
  // After its last piece: gives the member, then reads the archive it holds,
  // if it is one. The end of that read, kEnd when there was none.
  StreamEnd finish(std::string_view name, uint16_t date, std::span<const MemberClaim> claims);

 private:
  bool holds_archive() const;

  StreamState& state_;
  const ArchiveAt& at_;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  evp_md_ctx_st* sha_ = nullptr;  // when the budget asks for digests
  StreamEnd spent_ = StreamEnd::kEnd;
  std::vector<uint8_t> held_;  // the first bytes; all of them for a nested archive
  bool holding_ = true;
  bool too_large_ = false;  // a nested archive past what may be held
  bool other_format_ = false;  // its first bytes name an archive no reader here takes
};

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_MEMBER_BYTES_H_

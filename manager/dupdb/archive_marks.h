// Where an archive begins among a file's bytes, found as its extractors find
// it: arj and unar take an ARJ whose main header lies behind any bytes in
// front of it (a program, junk), lhasa an LZH whose first header begins in
// the file's first 64 KiB. Identification (archive_type.h) and the readers
// of member_stream.h look with these, so that both agree on what is an
// archive and where it starts.
#ifndef QAT_MANAGER_DUPDB_ARCHIVE_MARKS_H_
#define QAT_MANAGER_DUPDB_ARCHIVE_MARKS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qat {

// How far into a file lhasa looks for an LZH's first header.
inline constexpr size_t kLzhSearchReach = 64 * 1024;

// The ARJ basic header's bounds: its fixed fields at least, 2600 bytes at most.
inline constexpr size_t kArjMinBasicSize = 30;
inline constexpr size_t kArjMaxBasicSize = 2600;
// An ARJ header at its longest: 0x60 0xEA, its size, the basic header, its CRC.
inline constexpr size_t kArjHeaderMost = 4 + kArjMaxBasicSize + 4;
// How far into a file arj looks for an ARJ's main header.
inline constexpr int64_t kArjReach = int64_t{16} << 20;

// Byte `first`, and `distance` bytes on, byte `second`.
struct BytePair {
  uint8_t first;
  uint8_t second;
  size_t distance;
  bool operator==(const BytePair&) const = default;
};

// The first place from `from` on where pair a or pair b begins; nullopt when
// there is none. Files that are no archive pass every byte through it: 16
// or 32 places (AVX2 where the processor has it) are compared at once.
std::optional<size_t> find_either_pair(std::span<const uint8_t> bytes, BytePair a, BytePair b,
                                       size_t from = 0);

// The first place from `from` on where byte `first` is followed, `distance`
// bytes on, by byte `second`; nullopt when there is none. Files that are no
// archive pass every byte through it (find_either_pair).
std::optional<size_t> find_byte_pair(std::span<const uint8_t> bytes, uint8_t first, uint8_t second,
                                     size_t distance, size_t from = 0);

// Whether an ARJ header begins at `at`: 0x60 0xEA and a basic header of
// kArjMinBasicSize to kArjMaxBasicSize bytes, followed by its CRC-32, which
// holds. The whole header must lie in bytes.
bool arj_header_at(std::span<const uint8_t> bytes, size_t at);

// The first ARJ header in bytes (arj takes the first it finds for the main
// header), or nullopt.
std::optional<size_t> find_arj_header(std::span<const uint8_t> bytes);

// Looks for an ARJ header in a file's bytes as a read passes them, a piece
// at a time, headers across two pieces included, as far as kArjReach: a
// file read whole anyway (for its CRC) is looked through at no extra read.
class ArjScan {
 public:
  // The scan goes on after `head`, the file's first bytes, which were
  // looked through already (find_archive_behind).
  explicit ArjScan(std::span<const uint8_t> head);
  // Looks through the next piece; true once a header was found.
  bool take(std::span<const uint8_t> piece);
  bool found() const { return found_; }

 private:
  std::vector<uint8_t> tail_;  // the last bytes before the next piece
  int64_t at_ = 0;             // the next piece's offset in the file
  bool found_ = false;
};

// Whether the seven bytes at `at` begin an LZH header's method as lhasa and
// unar read them ("-lh5-", "-lz4-", "-pm0-", ...) and its level (0 to 3) at
// 20; a level 0 or 1 header's checksum must hold too. With `library_only`,
// only the methods libarchive decodes ("-lh?-", "-lz?-").
bool lzh_header_at(std::span<const uint8_t> bytes, size_t at, bool library_only = false);

// The first LZH header within the first kLzhSearchReach bytes, or nullopt.
std::optional<size_t> find_lzh_header(std::span<const uint8_t> bytes, bool library_only = false);

// The nearest archive behind bytes in front of it, as identification looks
// for one: an ARJ header anywhere in bytes, an LZH header in the first
// kLzhSearchReach bytes; both looked for in one pass where both may lie.
struct ArchiveBehind {
  enum Type { kNone, kArj, kLzh };
  Type type = kNone;
  size_t at = 0;
};
ArchiveBehind find_archive_behind(std::span<const uint8_t> bytes);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_ARCHIVE_MARKS_H_

// Decoding of a packed ARJ member: methods 1 to 3 (LZ77 over a 26,624-byte
// window, its literals and lengths, and its distances, coded in blocks of
// Huffman codes), and method 4 (LZ77 over the same window, lengths and
// distances in a fixed code of rising widths). The data are read a chunk at
// a time and the bytes handed on a window at a time, so memory is bounded
// whatever a header claims; a bomb stops where the caller's sink stops it.
//
// As arj does, a member is decoded until its original size is reached (the
// last match may run past it, and its bytes count), and bits past the end
// of its packed data read as zero.
#ifndef QAT_MANAGER_DUPDB_ARJ_DECODE_H_
#define QAT_MANAGER_DUPDB_ARJ_DECODE_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "manager/dupdb/member_stream.h"

namespace qat {

// The methods decode_arj takes.
inline constexpr int kArjFirstPacked = 1;
inline constexpr int kArjLastPacked = 4;

// Takes the next decoded bytes; false to stop the decoding.
using ArjSink = std::function<bool(const uint8_t* data, size_t size)>;

enum class ArjDecodeEnd {
  kDone,  // decoded to the original size
  kSinkStopped,
  kDefective,  // a code table or a distance no encoder writes
  kReadFailed,
};

// Decodes the `packed` bytes from `at` in source, packed with `method`
// (kArjFirstPacked to kArjLastPacked), to `original_size` bytes.
ArjDecodeEnd decode_arj(ByteSource& source, int64_t at, int64_t packed, uint64_t original_size,
                        int method, const ArjSink& sink);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_ARJ_DECODE_H_

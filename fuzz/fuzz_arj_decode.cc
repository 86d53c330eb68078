// The ARJ decoder on arbitrary packed data: the first byte picks the method
// (1 to 4), the next three the original size (at most 256 KiB, some
// windows' worth, so that runs stay quick); the rest is the data. The
// decoding ends, gives no more than the original size and one match past
// it, and meets bad codes with an end of its own.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "manager/dupdb/arj_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int method = qat::kArjFirstPacked + data[0] % qat::kArjLastPacked;
  const uint64_t original = data[1] | data[2] << 8 | (data[3] & 0x03) << 16;
  qat::MemorySource source(std::span(data + 4, size - 4));
  uint64_t decoded = 0;
  const qat::ArjDecodeEnd end = qat::decode_arj(source, 0, static_cast<int64_t>(size - 4), original,
                                                method, [&decoded](const uint8_t*, size_t n) {
                                                  decoded += n;
                                                  return true;
                                                });
  if (end == qat::ArjDecodeEnd::kSinkStopped || end == qat::ArjDecodeEnd::kReadFailed) std::abort();
  if (decoded > original + 256) std::abort();
  if (end == qat::ArjDecodeEnd::kDone && decoded < original) std::abort();
  return 0;
}

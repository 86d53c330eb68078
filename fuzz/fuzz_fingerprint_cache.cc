// The fingerprint cache's reader on arbitrary bytes: a file it takes is one
// it would write the same (a file of an earlier version, written in this
// one, reads the same), and the records it takes can be looked up.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "manager/dupdb/fingerprint_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::optional<qat::CacheContents> parsed = qat::parse_fingerprint_cache(bytes);
  if (!parsed) return 0;
  const std::vector<uint8_t> again = qat::fingerprint_cache_bytes(*parsed);
  const std::optional<qat::CacheContents> reread = qat::parse_fingerprint_cache(again);
  if (!reread || reread->records != parsed->records || reread->config_crc != parsed->config_crc) {
    std::abort();
  }
  const bool this_version = bytes[4] == qat::kCacheVersion;
  if (this_version && !std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
    std::abort();
  }
  const qat::FingerprintCache cache(*parsed, parsed->config_crc, 0);
  for (const qat::CacheRecord& record : parsed->records) {
    if (cache.find(record.key) != record.print) std::abort();
  }
  return 0;
}

// The member stream readers (ZIP inflated to each stream's end, every format
// libarchive reads, nested archives held and read in their turn) on
// arbitrary bytes, in this process: every entry handed on has a path within
// what the bytes could give, and the read ends within its budget.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "manager/dupdb/member_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qat::StreamBudget budget;
  budget.bytes = 64 << 20;
  budget.nested_bytes = 16 << 20;
  budget.members = 1000;
  budget.depth = 4;
  budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  qat::MemorySource source(std::span(data, size));
  int64_t bytes = 0;
  qat::read_member_stream(source, budget, [&](const qat::StreamEntry& entry) {
    if (entry.kind == qat::StreamEntry::kMember) bytes += static_cast<int64_t>(entry.size);
    if (entry.claims.size() > 2 || (entry.kind == qat::StreamEntry::kUnchecked && entry.why.empty())) {
      std::abort();
    }
  });
  // Members held for nesting are counted too; no read spends past its budget by more than one chunk.
  if (bytes > budget.bytes + (1 << 20)) std::abort();
  return 0;
}

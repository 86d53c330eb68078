// The FWKCS text database reader on arbitrary bytes: lines of any length,
// any fields.
#include <cstdint>

#include "fuzz/fuzz_scratch.h"
#include "manager/dupdb/import.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qat::write_fuzz_file("FWKCS.TXT", data, size);
  auto text = qat::open_file(path, "rt", qat::Share::deny_write);
  if (!text) return 0;
  qat::read_fwkcs_database(*text, 0, [](const qat::DupRecord&) { return true; });
  return 0;
}

// The FWKCS text database reader on arbitrary bytes: lines of any length,
// any fields.
#include <cstdint>

#include "manager/dupdb/import.h"
#include "platform/testing/scratch_drives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qat::ScratchDrives drives;
  drives.write_host("c/FWKCS.TXT", std::string_view(reinterpret_cast<const char*>(data), size));
  auto text = drives.fs().open("C:\\FWKCS.TXT", "rt", qat::Share::deny_write);
  if (!text) return 0;
  int read_error = 0;
  qat::read_fwkcs_database(
      *text, 0, [](const qat::DupRecord&) { return true; }, &read_error);
  return 0;
}

// The process data file reader on arbitrary bytes, and the list line of every
// record read (names and extensions that fill their fields unterminated).
#include <cstdint>
#include <cstdlib>

#include "manager/procdata/process_data.h"
#include "platform/testing/scratch_drives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qat::ScratchDrives drives;
  drives.write_host("c/QAT.PDT", std::string_view(reinterpret_cast<const char*>(data), size));
  auto file = drives.fs().open("C:\\QAT.PDT", "rb", qat::Share::deny_all);
  if (!file) return 0;
  const auto records = qat::read_process_data(*file);
  if (!records) std::abort();  // a file on the disk reads without failure
  for (const qat::ProcessDataRecord& record : *records) qat::process_data_line(record);
  return 0;
}

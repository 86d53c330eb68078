// The upload directory records of an arbitrary configuration file: every
// whole record after the ConfigRecord is read, each text ending within its
// field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "manager/config/upload_directories.h"
#include "platform/testing/scratch_drives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qat::ScratchDrives drives;
  drives.write_host("c/QAT.CFG", std::string_view(reinterpret_cast<const char*>(data), size));
  auto file = drives.fs().open("C:\\QAT.CFG", "rb", qat::Share::deny_write);
  std::vector<qat::UploadDirRecord> directories;
  if (!file || !qat::read_upload_directories(*file, &directories)) std::abort();
  const size_t whole = size > qat::kConfigRecordSize
                           ? (size - qat::kConfigRecordSize) / qat::kUploadDirRecordSize
                           : 0;
  if (directories.size() != whole) std::abort();
  for (const qat::UploadDirRecord& r : directories) {
    for (const char* field :
         {r.source_dir, r.source_list, r.dest_dir, r.dest_list, r.fail_dir, r.fail_list}) {
      if (strnlen(field, sizeof r.source_dir) == sizeof r.source_dir) std::abort();
    }
  }
  return 0;
}

// Archive identification (with the self-extractor scan) and the ZIP and ARJ
// member readers on arbitrary bytes. The first input byte picks the disk
// buffer size, so that markers meet the block edges at varying offsets.
#include <cstdint>
#include <cstring>
#include <memory>

#include "formats/config_record.h"
#include "manager/dupdb/archive_member.h"
#include "manager/dupdb/archive_type.h"
#include "platform/testing/scratch_drives.h"

namespace {

qat::ConfigRecord archivers_config(uint16_t disk_buffer_size) {
  qat::ConfigRecord config{};
  const char* extensions[] = {"ARJ", "LZH", "ZIP"};
  config.archiver_count = 3;
  for (int i = 0; i < 3; ++i) {
    std::strcpy(config.archiver_ext[i], extensions[i]);
    config.archiver_known[i] = 1;
  }
  config.disk_buffer_size = disk_buffer_size;
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static qat::ScratchDrives drives;
  const qat::ConfigRecord config = archivers_config(static_cast<uint16_t>(8192 + data[0] * 31));
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  drives.write_host("c/F.EXE", bytes);
  qat::archive_type(drives.fs(), config, "C:\\F.EXE");
  drives.write_host("c/F.DAT", bytes);
  std::unique_ptr<qat::File> archive = drives.fs().open("C:\\F.DAT", "rb");
  for (int archiver : {0, 2}) {  // ARJ and ZIP
    qat::read_archive_members(*archive, "F.DAT", config, archiver,
                              [](const qat::ArchiveMember&) {});
  }
  return 0;
}

// Archive identification (with the self-extractor scan, the look for a
// ZIP's end records and for an ARJ or LZH behind bytes in front of it), the ZIP and ARJ member readers and the LZH, ARC and
// RAR name readers on arbitrary bytes. The first input byte picks the disk buffer size, so
// that markers meet the block edges at varying offsets. An identification
// from the bytes already read must agree with one that reads the file.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/config_record.h"
#include "manager/dupdb/archive_marks.h"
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
  const qat::FileKind by_blocks = qat::archive_type(drives.fs(), config, "C:\\F.EXE");
  {
    std::unique_ptr<qat::File> program = drives.fs().open("C:\\F.EXE", "rb");
    std::vector<uint8_t> buffer(config.disk_buffer_size);
    const auto* head = reinterpret_cast<const uint8_t*>(bytes.data());
    const qat::FileKind by_head =
        qat::identify_file(config, *program, "F.EXE", {head, bytes.size()}, buffer);
    // The whole file in head also shows an ARJ or LZH behind bytes in front
    // of it, which sixteen bytes cannot.
    const std::span<const uint8_t> all(head, bytes.size());
    const bool behind = !by_blocks.is_archive() && by_head.is_archive() && by_head.archiver < 2 &&
                        (qat::find_arj_header(all) || qat::find_lzh_header(all));
    if (!(by_head == by_blocks) && !behind) __builtin_trap();
  }
  drives.write_host("c/F.DAT", bytes);
  std::unique_ptr<qat::File> archive = drives.fs().open("C:\\F.DAT", "rb");
  for (int archiver : {0, 2}) {  // ARJ and ZIP
    qat::read_archive_members(*archive, config, archiver, [](const qat::ArchiveMember&) {});
  }
  for (const char* kind : {"LZH", "ARC", "RAR"}) (void)qat::recurring_member_path(*archive, kind);
  return 0;
}

// qat-crc32 FILE: the CRC-32 of a whole file, computed by file_crc32.
#include <cstdio>
#include <optional>

#include "formats/crc32.h"
#include "platform/posix_file_system.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qat-crc32 FILE\n");
    return 2;
  }
  qat::PosixFileSystem fs = qat::PosixFileSystem::from_environment();
  const std::optional<uint32_t> crc = qat::file_crc32(fs, argv[1], 0);
  if (!crc) {
    std::fprintf(stderr, "qat-crc32: can't open %s\n", argv[1]);
    return 1;
  }
  std::printf("%08x\n", *crc);
  return 0;
}

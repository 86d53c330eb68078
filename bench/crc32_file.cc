// qat-crc32 FILE: the CRC-32 of a whole file, computed by file_crc32.
#include <cstdio>

#include "formats/crc32.h"
#include "platform/posix_file_system.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qat-crc32 FILE\n");
    return 2;
  }
  qat::PosixFileSystem fs = qat::PosixFileSystem::from_environment();
  std::printf("%08x\n", qat::file_crc32(fs, argv[1], 0));
  return 0;
}

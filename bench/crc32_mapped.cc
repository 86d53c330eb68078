// qat-crc32-mapped FILE: the CRC-32 of a whole file mapped in one piece, with
// nothing around it (no index, no log, no guard against a cut): the least time
// a process can take to CRC a file held in the page cache, which is what
// bench/inspect_bench.sh measures qat-inspect against.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "formats/crc32.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qat-crc32-mapped FILE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
    std::fprintf(stderr, "qat-crc32-mapped: can't read %s\n", argv[1]);
    return 1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    std::perror("qat-crc32-mapped: mmap");
    return 1;
  }
  madvise(data, size, MADV_POPULATE_READ);
  std::printf("%08x\n", qat::crc32_update(0, data, size));
  return 0;
}

// Read-only mappings of open files: a large file read where it lies in the
// page cache, without copying it through a buffer.
//
// Another process may cut a mapped file short while it is read (ftruncate,
// or a writer that rewrites it in place). A page of the mapping past the new
// end of the file then raises SIGBUS, which would end the process; and the
// last page that the new end falls into reads as zeros, which no fault
// reports. MappedFile::read turns both into a false result: it catches SIGBUS
// for the mapped range only (a handler put in place at the first read and
// kept, which hands every other fault to the action it replaced), and
// compares the file's size afterwards with the length that was mapped.
#ifndef QAT_PLATFORM_MAPPED_FILE_H_
#define QAT_PLATFORM_MAPPED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qat {

class File;

class MappedFile {
 public:
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  size_t size() const { return size_; }

  // read hands the bytes over in pieces of this size (the last may be
  // shorter): large enough that the calls cost nothing, and a multiple of the
  // 2 MiB huge page, so that letting go of a piece splits none.
  static constexpr size_t kPieceSize = 8 << 20;

  // Takes the mapped bytes a piece at a time. It must be plain computation on
  // memory (no allocation, locks or objects to destroy), because a fault may
  // leave it midway and never return to it.
  using Reader = void (*)(void* context, const uint8_t* data, size_t size);

  // Hands every mapped byte to reader, in order, in pieces; true when all of
  // them were read and the file still holds them. false when the file was cut
  // short underneath: the pieces handed over before the cut stand, the rest is
  // not read. Each piece is mapped in with one call before it is handed over
  // (where the kernel can) and unmapped from memory once read (the mapping
  // stays valid), so the process never holds the whole file. The File that
  // made the mapping must still be open. Threads may read mappings at once,
  // each its own.
  bool read(Reader reader, void* context) const;

  // Maps the first length bytes of a host file open as descriptor, for the
  // File that owns it (File::map); nullptr when the system cannot map it.
  static std::unique_ptr<MappedFile> map(File& file, int descriptor, size_t length);

 private:
  MappedFile(File& file, const uint8_t* data, size_t size);

  File& file_;
  const uint8_t* data_;
  size_t size_;
};

}  // namespace qat

#endif  // QAT_PLATFORM_MAPPED_FILE_H_

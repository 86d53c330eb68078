// The duplication database and its index.
//
// Database file: the magic "DB02", then 10-byte DupRecord entries. After a
// compile the records are sorted by crc (unsigned) and then size (signed);
// later additions are appended unsorted.
//
// Index file: the magic, a bucket table of N u32 database offsets (N = 256 for
// a normal index, 2048 for a high-performance one), then the validation data:
// the compiled length of the database, the CRC-32 of the index's first 8 + 4N
// bytes and the CRC-32 of the database's first compiled-length bytes.
#ifndef QAT_FORMATS_DUP_DATABASE_H_
#define QAT_FORMATS_DUP_DATABASE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qat {

class File;

static_assert(std::endian::native == std::endian::little,
              "records are read and written as little-endian memory images");

inline constexpr char kDupMagic[] = "DB02";  // four bytes on disk, no NUL
inline constexpr size_t kDupMagicSize = 4;

#pragma pack(push, 1)
struct DupRecord {
  uint32_t crc;   // 0: CRC-32 of the file's contents
  int32_t size;   // 4: size in bytes
  uint16_t date;  // 8: DOS date; the day is stored as 0, an odd day marks a deleted record
};
#pragma pack(pop)

inline constexpr size_t kDupRecordSize = 10;
static_assert(sizeof(DupRecord) == kDupRecordSize);
static_assert(offsetof(DupRecord, crc) == 0);
static_assert(offsetof(DupRecord, size) == 4);
static_assert(offsetof(DupRecord, date) == 8);

// The size a record holds for a file or archive member of `size` bytes: the
// low 32 bits, so that 4 GiB and more wrap around (4 GiB + 5 is recorded as
// 5) and sizes from 2 GiB read as negative. A member read from its archive's
// headers and the same member unpacked get the same record.
constexpr int32_t dup_record_size(uint64_t size) {
  return static_cast<int32_t>(static_cast<uint32_t>(size));
}
static_assert(dup_record_size(0x100000005) == 5 && dup_record_size(0xFFFFFFFF) == -1);

// Where the parts of an index of one kind lie.
struct IndexLayout {
  int buckets;                // N
  int shift;                  // bucket of a record = crc >> shift
  int64_t validation_offset;  // 4 + 4N: compiled length, index CRC, database CRC
  int64_t index_crc_span;     // 8 + 4N: bytes covered by the index CRC
  int64_t index_size;         // 16 + 4N
};

inline constexpr IndexLayout kNormalIndex = {256, 24, 1028, 1032, 1040};
inline constexpr IndexLayout kHighPerfIndex = {2048, 21, 8196, 8200, 8208};

constexpr const IndexLayout& index_layout(bool high_perf) {
  return high_perf ? kHighPerfIndex : kNormalIndex;
}
constexpr int bucket_count(bool high_perf) {
  return index_layout(high_perf).buckets;
}
constexpr uint32_t bucket_of(uint32_t crc, bool high_perf) {
  return crc >> index_layout(high_perf).shift;
}

static_assert(kNormalIndex.validation_offset == 4 + 4 * kNormalIndex.buckets);
static_assert(kHighPerfIndex.validation_offset == 4 + 4 * kHighPerfIndex.buckets);
static_assert(kNormalIndex.index_crc_span == kNormalIndex.validation_offset + 4);
static_assert(kHighPerfIndex.index_crc_span == kHighPerfIndex.validation_offset + 4);
static_assert(kNormalIndex.index_size == kNormalIndex.validation_offset + 12);
static_assert(kHighPerfIndex.index_size == kHighPerfIndex.validation_offset + 12);
static_assert(bucket_of(0xFFFFFFFF, false) == 255 && bucket_of(0xFFFFFFFF, true) == 2047);

// The validation data of an index.
struct ValidationWords {
  uint32_t compiled_length = 0;  // the database's size when the index was built
  uint32_t index_crc = 0;        // CRC-32 of the index's first 8 + 4N bytes
  uint32_t database_crc = 0;     // CRC-32 of the database's first compiled_length bytes
};
static_assert(sizeof(ValidationWords) == 12);

// What read_index found in an index file. The validation data are where the
// layout puts them, and the compile also reads them where a file of its
// length has them (its last twelve bytes); for a well-formed index both are
// the same words.
struct IndexContents {
  enum Result {
    kRead,          // magic, bucket table and validation data are all there
    kNoValidation,  // the file ends inside the validation data
    kNoTable,       // the file ends before the bucket table does
    kUnreadable,    // the file's size or a read failed
  };
  Result result = kUnreadable;
  bool has_magic = false;     // the file begins with "DB02"
  int64_t length = 0;         // the file's size
  ValidationWords laid_out;   // at 4 + 4N; zero bytes where the file ends first
  ValidationWords last;       // the last twelve bytes; zero in a shorter file
  uint32_t laid_out_crc = 0;  // CRC-32 of the first 8 + 4N bytes (all of a shorter file)
  uint32_t length_crc = 0;    // CRC-32 of all but the last 8 bytes (as file_crc32 counts)
  int error = 0;              // kUnreadable: the errno of the size or read that failed
};

// Reads an index, open for reading, from its start: its magic, its bucket
// table into table (up to table.size() entries; may be empty), its validation
// data and the CRCs to check them with. buffer serves the reads of an index
// longer than its layout.
IndexContents read_index(File& index, bool high_perf, std::span<uint32_t> table,
                         std::span<uint8_t> buffer);

// Outcome of check_database_sizes. On failure, problem is the error text to
// report (a printf format taking one long) and argument its value. The
// formats lie below the programs' reporters and Status: each program
// reports the text in its own way (QATSM's log, qat-inspect's verdict).
struct SizeCheck {
  int result = 0;  // 0 or -1
  const char* problem = nullptr;
  long argument = 0;
};

// A database longer than the size rule and the index count in 32 bits can
// hold (an add may make one) is refused with its size and the limit.
SizeCheck check_database_limit(int64_t db_size);

// The size rule of a database: 0 bytes or 4 + 10n bytes. It looks at the
// remainder alone, so that a file of any size is judged alike.
SizeCheck check_database_size(int64_t db_size);

// The same, and the index's: 16 + 4N bytes for the kind chosen by high_perf.
// An index size of 0 tests the database size only.
SizeCheck check_database_sizes(int32_t db_size, int32_t index_size, bool high_perf);

}  // namespace qat

#endif  // QAT_FORMATS_DUP_DATABASE_H_

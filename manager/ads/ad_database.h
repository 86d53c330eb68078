// The BBS ad database: fingerprints (CRC-32 and size) of the advertisement
// files that other boards put into archives, by which the upload processor
// recognises and removes them.
//
//   offset       size   content
//   0            4      "AD03"
//   4            6 x N  AdRecord entries, ascending, no two equal
//   4 + 6 x N    4      CRC-32 of every byte before it
//
// The older "AD02" is read only as a source to merge: the tag, 2 unused
// bytes, then records to the end of the file. In either format a last part
// shorter than a record (the "AD03" trailer) is not a record.
//
// The processor loads the whole table at once into memory whose size is a
// 16-bit quantity, so a database holds at most kMaxAdRecords records.
//
//   std::vector<AdRecord> table;
//   if (read_ad_database(*file, table) != AdCheck::kOk) ...;
//   read_ad_source(*source, table, &count);
//   sort_ad_records(table);                          // ascending, unique
//   write_ad_database(*out, table);
#ifndef QAT_MANAGER_ADS_AD_DATABASE_H_
#define QAT_MANAGER_ADS_AD_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace qat {

inline constexpr char kAdTag[] = "AD03";     // four bytes on disk, no NUL
inline constexpr char kAdOldTag[] = "AD02";  // a merge source only
inline constexpr size_t kAdTagSize = 4;
inline constexpr size_t kAdOldHeaderSize = 6;  // the tag and 2 unused bytes
inline constexpr size_t kAdTrailerSize = 4;
inline constexpr size_t kMaxAdRecords = 10922;  // 65535 / 6

#pragma pack(push, 1)
struct AdRecord {
  uint32_t crc;   // 0: CRC-32 of the ad file's whole contents
  uint16_t size;  // 4: the low 16 bits of its size in bytes
};
#pragma pack(pop)
static_assert(sizeof(AdRecord) == 6);

// The order of the database: crc, then size, both unsigned.
inline bool operator<(const AdRecord& a, const AdRecord& b) {
  return a.crc != b.crc ? a.crc < b.crc : a.size < b.size;
}
inline bool operator==(const AdRecord& a, const AdRecord& b) {
  return a.crc == b.crc && a.size == b.size;
}

// Adds a record to a table being gathered. When the table holds twice the
// limit it is sorted and its duplicates dropped, so that a huge source costs
// no more memory than that.
void add_ad_record(std::vector<AdRecord>& table, const AdRecord& record);
// Puts a table in database order and drops its duplicates.
void sort_ad_records(std::vector<AdRecord>& table);

enum class AdCheck {
  kOk,
  kBadTag,      // not "AD03"
  kDamaged,     // the trailer does not match, or the file is not tag, records and trailer
  kUnreadable,  // a read failed; *read_error is its errno
};

// Reads a database from its start and checks it; its records are added to
// the table (add_ad_record) as they are read. *read_error is 0 unless a
// read failed.
AdCheck read_ad_database(File& file, std::vector<AdRecord>& table, int* read_error);

// Reads a source to merge ("AD03" or "AD02") from its start and adds every
// whole record to the table; *count says how many. The trailer of an "AD03"
// source is not checked. False when the tag is neither, or when a read
// failed (*read_error its errno, else 0).
bool read_ad_source(File& file, std::vector<AdRecord>& table, size_t* count, int* read_error);

// Writes a database of sorted, unique records: tag, records, trailer. False
// when a write falls short.
bool write_ad_database(File& file, const std::vector<AdRecord>& sorted);

}  // namespace qat

#endif  // QAT_MANAGER_ADS_AD_DATABASE_H_

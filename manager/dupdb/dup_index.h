// Building the index of a compiled duplication database, and the few pieces
// of reading that every operation on database and index shares.
//
//   std::vector<uint32_t> table(bucket_count(high_perf));
//   IndexSums sums;
//   if (!index_compiled_database(*db, high_perf, table, buffer, &sums)) ...;
//   write_index(*temp_index, high_perf, table, sums);   // a file beside the index
//
// The bucket table of a sorted database: entry 0 is 4; the entry of every
// bucket that holds records is the offset of its first record; every other
// entry takes the value of the entry before it.
#ifndef QAT_MANAGER_DUPDB_DUP_INDEX_H_
#define QAT_MANAGER_DUPDB_DUP_INDEX_H_

#include <cstdint>
#include <span>
#include <vector>

#include "formats/dup_database.h"
#include "manager/dupdb/block_sums.h"
#include "platform/file.h"

namespace qat {

// What the validation data records of a database.
struct IndexSums {
  uint32_t compiled_length = 0;  // size of the database file
  uint32_t database_crc = 0;     // CRC-32 of those bytes
  std::vector<uint32_t> block_crcs;  // of each block of the records (block_sums.h)
};

// Reads a compiled database from its start through `buffer` (whole records
// at a time; it holds at least one) and fills `table` (bucket_count(high_perf)
// entries) and `sums`, its block CRCs too, in the same pass. False on a read
// error.
bool index_compiled_database(File& database, bool high_perf, std::span<uint32_t> table,
                             std::span<uint8_t> buffer, IndexSums* sums);

// The bucket table of records that lie in a database file from its first
// record on (in memory: the same rule, for tools that hold a whole database).
void fill_bucket_table(std::span<const DupRecord> records, bool high_perf,
                       std::span<uint32_t> table);

// Writes a whole index into a file just created: the magic, the table, the
// compiled length, the CRC of all that and the database CRC; then puts it on
// the disk, so that it can be renamed over an index. False when a write or
// the sync fails.
bool write_index(File& index, bool high_perf, std::span<const uint32_t> table,
                 const IndexSums& sums);

// The block sums that go with the index write_index writes.
BlockSums index_block_sums(bool high_perf, std::span<const uint32_t> table,
                           const IndexSums& sums);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_DUP_INDEX_H_

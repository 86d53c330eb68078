// The disk sort's promises checked on arbitrary bytes, for its fuzz target
// and its tests.
#ifndef QAT_MANAGER_DUPDB_TESTING_DISK_SORT_CHECK_H_
#define QAT_MANAGER_DUPDB_TESTING_DISK_SORT_CHECK_H_

#include <cstddef>
#include <cstdint>

namespace qat {

class FileSystem;

// In the file system's current directory: writes `data` as a file of 10-byte
// records behind a 4-byte header, sorts it with duplicate removal under a
// profile so small that a few records make several runs and merge passes,
// checks the output's promises (header, order, no duplicates, no deleted
// records, no scratch files left) and removes its files. Returns disk_sort's
// result, or -1 when the input file cannot be written; aborts when the sort
// breaks a promise.
int disk_sort_self_check(FileSystem& fs, const uint8_t* data, size_t size);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_TESTING_DISK_SORT_CHECK_H_

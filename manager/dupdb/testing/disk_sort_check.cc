/*
 * Runs disk_sort on arbitrary bytes and aborts when any promise fails. It derives the expected
 * result code from the input length alone. It then checks that the scratch merge files are gone
 * and the input file is unchanged. On failure there must be no output; on success the output keeps
 * the input's header and holds one record per distinct live key, in strictly ascending order.
 */
#include "manager/dupdb/testing/disk_sort_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "manager/dupdb/disk_sort.h"
#include "platform/file_system.h"

namespace qat {
namespace {

constexpr size_t kCheckRecordSize = 10;
constexpr size_t kCheckHeaderSize = 4;
constexpr size_t kCheckKeySize = 8;  // bytes 8 and 9 ride along; byte 8 holds the deleted mark

// The key bytes as a big-endian number: the order of memcmp.
uint64_t check_key(const void* record) {
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  uint64_t key = 0;
  for (size_t i = 0; i < kCheckKeySize; ++i) key = key << 8 | bytes[i];
  return key;
}

std::vector<unsigned char> read_whole(FileSystem& fs, const char* name) {
  std::vector<unsigned char> bytes;
  std::unique_ptr<File> file = fs.open(name, "rb");
  if (file) {
    // A negative size counts as empty. The second resize trims the buffer to what the read
    // returned, and a file that cannot be opened yields no bytes.
    bytes.resize(static_cast<size_t>(std::max<int64_t>(file->size(), 0)));
    bytes.resize(file->read(bytes.data(), bytes.size()).bytes());
  }
  return bytes;
}

// The distinct keys of the records that are not deleted, ascending.
std::vector<std::string> live_keys(const unsigned char* records, size_t count) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* record = records + i * kCheckRecordSize;
    // A record whose byte 8 has bit 0 set is deleted, and its key is left out.
    if ((record[8] & 1) == 0) keys.emplace_back(record, record + kCheckKeySize);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "disk_sort broke its promise: %s\n", promise);
  std::abort();
}

}  // namespace

int disk_sort_self_check(FileSystem& fs, const uint8_t* data, size_t size) {
  static constexpr SortProfile kTiny = {16, 16, 16, 16, 3, 2048, 4};
  static constexpr char kInput[] = "$CHECK.IN";
  static constexpr char kOutput[] = "$CHECK.OUT";
  {
    // The input is written and closed in its own scope, so the file is complete before the sort
    // opens it. A short write or a failed close returns -1 without sorting.
    std::unique_ptr<File> file = fs.open(kInput, "wb");
    if (!file || file->write(data, size) != size || !file->close()) return -1;
  }
  StreamFileOps ops(fs);
  const int result = disk_sort(fs, kInput, kOutput, "", ops, check_key, kCheckRecordSize,
                               kCheckHeaderSize, true, kTiny);

  const size_t records = size < kCheckHeaderSize ? 0 : (size - kCheckHeaderSize) / kCheckRecordSize;
  int expected = kSortDone;
  // Empty input must sort cleanly. Otherwise the input must be 4+10n bytes: size 34 gives 3
  // records, while sizes 2 or 35 expect kSortInputRead. Whole inputs with more than max_runs times
  // records_per_run records expect kSortTooManyRuns.
  if (size != 0 && (size < kCheckHeaderSize || (size - kCheckHeaderSize) % kCheckRecordSize != 0)) {
    expected = kSortInputRead;
  } else if (records > static_cast<size_t>(kTiny.max_runs * kTiny.records_per_run)) {
    expected = kSortTooManyRuns;
  }
  if (result != expected) broken("result code");
  if (fs.file_exists("$SMRG.A") || fs.file_exists("$SMRG.B")) broken("scratch files removed");
  const std::vector<unsigned char> input = read_whole(fs, kInput);
  if (input.size() != size || (size != 0 && std::memcmp(input.data(), data, size) != 0)) {
    broken("input unchanged");
  }
  if (result != kSortDone) {
    if (fs.file_exists(kOutput)) broken("no output after a failure");
  } else {
    const std::vector<unsigned char> output = read_whole(fs, kOutput);
    // Empty input must give empty output; any other output must begin with the input's four header
    // bytes.
    if (size == 0 ? !output.empty()
                  : output.size() < kCheckHeaderSize ||
                        std::memcmp(output.data(), data, kCheckHeaderSize) != 0) {
      broken("header copied");
    }
    if (size != 0) {
      if ((output.size() - kCheckHeaderSize) % kCheckRecordSize != 0) broken("whole records");
      const size_t written = (output.size() - kCheckHeaderSize) / kCheckRecordSize;
      const unsigned char* sorted = output.data() + kCheckHeaderSize;
      // Live, distinct and ascending: the output's keys are exactly the input's live keys.
      if (live_keys(sorted, written).size() != written) broken("no deleted records or duplicates");
      // Each key must compare strictly below the next, which also rules out equal neighbours.
      for (size_t i = 1; i < written; ++i) {
        if (std::memcmp(sorted + (i - 1) * kCheckRecordSize, sorted + i * kCheckRecordSize,
                        kCheckKeySize) >= 0) {
          broken("ascending order");
        }
      }
      // The distinct live key sets must match. Input duplicates collapse to one, deleted input
      // records must not reappear, and no live key may be lost.
      if (live_keys(sorted, written) != live_keys(data + kCheckHeaderSize, records)) {
        broken("every live record kept");
      }
    }
  }
  // This point is reached only when every check has passed; an abort leaves both files on disk.
  fs.delete_file(kInput);
  fs.delete_file(kOutput);
  return result;
}

}  // namespace qat

// The disk sort: sorts a file of fixed-size records that need not fit in
// memory, and a small in-memory sort of fixed-size elements.
//
// disk_sort cuts the input into sorted runs held in the run file "$SMRG.A",
// merges them several at a time in passes between "$SMRG.A" and "$SMRG.B"
// until one run is left, and writes that run to the output behind a copy of
// the input's header. Both scratch files live in the directory the caller
// names and are gone when disk_sort returns, whatever the result. The input
// is never changed, and the output is never the input or a scratch file.
//
// Which of several records with equal keys comes first (and survives
// duplicate removal) follows the runs and the merge order, so a profile's
// records_per_run and merge_order decide the output's bytes; its buffers and
// its limit on runs only decide whether and how fast it gets there.
#ifndef QAT_MANAGER_DUPDB_DISK_SORT_H_
#define QAT_MANAGER_DUPDB_DISK_SORT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qat {

class FileSystem;

// An open file of the sort; what it is belongs to the table that opened it.
struct SortStream;

enum SortOpenMode { kSortRead = 0, kSortWrite = 1 };

// The file operations disk_sort works through.
class SortFileOps {
 public:
  virtual ~SortFileOps() = default;
  // Opens an untranslated byte stream ("rb" for kSortRead, "wb" for kSortWrite)
  // with a full buffer of buffer_size bytes; nullptr on failure.
  virtual SortStream* open(const char* name, int mode, size_t buffer_size) = 0;
  // Closes the stream and frees it; 0 on success.
  virtual int close(SortStream* stream) = 0;
  // Bytes read, fewer than size only at the end of the file; -2 on a stream
  // error. The sort reads whole blocks of records and tells a partial record
  // itself.
  virtual int64_t read(void* buffer, size_t size, SortStream* stream) = 0;
  // 0, or -1 when fewer than size bytes were written.
  virtual int write(const void* buffer, size_t size, SortStream* stream) = 0;
  // origin is SEEK_SET, SEEK_CUR or SEEK_END; 0 on success, -1 on failure.
  virtual int seek(SortStream* stream, int64_t offset, int origin) = 0;
  // Current offset, or -1 on failure.
  virtual int64_t tell(SortStream* stream) = 0;
  // Whether the sort is to give up (its run is being ended); asked between
  // runs and between blocks of a merge.
  virtual bool stop_requested() { return false; }
};

// Buffered files of a file system (DOS or host paths). Reads deny others
// write access while the file is read; writes deny all access.
class StreamFileOps : public SortFileOps {
 public:
  explicit StreamFileOps(FileSystem& fs) : fs_(fs) {}
  SortStream* open(const char* name, int mode, size_t buffer_size) override;
  int close(SortStream* stream) override;
  int64_t read(void* buffer, size_t size, SortStream* stream) override;
  int write(const void* buffer, size_t size, SortStream* stream) override;
  int seek(SortStream* stream, int64_t offset, int origin) override;
  int64_t tell(SortStream* stream) override;

  // The errno of the first write, flush or close that failed (ENOSPC for a
  // full disk), or 0.
  int write_error() const { return write_error_; }
  // The errno of the first open (other than a sharing violation; ENOMEM
  // when its buffer cannot be had), read or close of a file read that
  // failed, or 0.
  int read_error() const { return read_error_; }

 private:
  bool note_write(bool written);

  FileSystem& fs_;
  int write_error_ = 0;
  int read_error_ = 0;
};

// Buffer sizes and limits of one sort.
struct SortProfile {
  size_t input_buffer;         // reading the input
  size_t run_buffer;           // writing the run file
  size_t merge_input_buffer;   // each run stream of a merge pass
  size_t merge_output_buffer;  // the output of a merge pass
  int merge_order;             // runs merged at once, at least 2
  int max_runs;                // runs the first phase may form, at least 1, or kNoRunLimit
  int records_per_run;         // records sorted in memory at once, at least 1
};

// As many runs as the input needs: the run table grows with them.
inline constexpr int kNoRunLimit = INT32_MAX;

// The fixed profiles, sized for a DOS program's memory: at most 6,000,000
// records (1500 runs of 4000, 750 runs of 8000); more give kSortTooManyRuns.
inline constexpr SortProfile kSmallSortProfile = {4096, 4096, 2048, 8192, 7, 1500, 4000};
inline constexpr SortProfile kLargeSortProfile = {8192, 8192, 4096, 16384, 12, 750, 8000};

// The host's profile: the large profile's runs and merge order, so that an
// input sorts to the same bytes, with no limit on runs and 64 K buffers.
// More runs take more merge passes (one per factor of 12), so the time grows
// as n log n. Memory stays under 3 MB whatever the input: 8000 records and
// their order (42 bytes a record of 10), a buffer and a block of 64 K for
// each of the 12 runs merged and for the output, and a run table of 16 bytes
// a run, doubled as it grows (about 27,000 runs for the largest database the
// format holds, 2^31 bytes). Work space: the run file and the other scratch
// file are each as large as the input's records, and the output is written
// while one of them still exists.
inline constexpr SortProfile kHostSortProfile = {65536, 65536, 65536, 65536, 12, kNoRunLimit, 8000};

// The profile for this much free memory: the small one at 75 K or less, else
// the host's.
const SortProfile& choose_sort_profile(uint64_t free_bytes);

// The key of a record: records sort in ascending order of their keys, and
// records with equal keys count as duplicates. Taken once per record as it is
// read, so that sorting and merging compare plain numbers.
using SortKey = uint64_t (*)(const void* record);

// Results of disk_sort. Numbers, as the log shows them ("Sort module
// failure (return code: %d)"); the compile turns them into a Status.
enum DiskSortResult {
  kSortDone = 0,
  kSortNoRecordMemory = 1,  // record store or look-ahead record
  kSortInputOpen = 2,
  kSortInputClose = 3,
  kSortRunFileCreate = 4,  // also: the input is "$SMRG.A"
  kSortRunFileClose = 5,
  kSortInputRead = 8,  // read error, partial header or partial record
  kSortRunWrite = 9,
  kSortNoMergeMemory = 10,
  kSortPassCreate = 11,  // also: the output is the input or a scratch file
  kSortRunOpen = 12,
  // 13 (a run empty when its merge begins) is never given: such a run
  // simply contributes no records.
  kSortRunShort = 14,
  kSortNoRunTable = 15,  // the run table cannot grow
  kSortTooManyRuns = 16,
  kSortPassClose = 17,
  kSortRunRead = 18,
  kSortMergeWrite = 19,
  kSortNoHeaderMemory = 20,
  kSortHeaderWrite = 21,
  kSortStopped = 22,  // the file operations asked the sort to stop
};

// Sorts the records of `input` (record_size bytes each, at least 1, behind a
// header of header_size bytes, 0 for none) into `output`, created or
// truncated: the header copied from the input, then the records in ascending
// order of `key`, less those with the deleted mark (bit 0 of the byte at
// offset 8, in records longer than 8 bytes) and, with `unique`, less every
// record that equals the record written just before it. An empty input gives
// an empty output. The scratch files go to scratch_dir, a directory of the
// file system ending in a backslash ("" is its current directory); the files
// are opened through ops, and names compared and scratch files deleted
// through fs. The profile comes from the free memory. Returns a
// DiskSortResult.
int disk_sort(FileSystem& fs, const char* input, const char* output, std::string_view scratch_dir,
              SortFileOps& ops, SortKey key, size_t record_size, size_t header_size, bool unique);
// The same with a given profile.
int disk_sort(FileSystem& fs, const char* input, const char* output, std::string_view scratch_dir,
              SortFileOps& ops, SortKey key, size_t record_size, size_t header_size, bool unique,
              const SortProfile& profile);

// Removes the scratch files that a sort in scratch_dir left when their
// delete failed; only while no sort can be working there.
void remove_sort_scratch(FileSystem& fs, std::string_view scratch_dir);

// Sorts `count` contiguous elements of element_size bytes in place, ascending
// by `compare`, which receives pointers to two elements.
void shell_sort(void* base, size_t count, size_t element_size,
                int (*compare)(const void* a, const void* b));

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_DISK_SORT_H_

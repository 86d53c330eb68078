#include "manager/dupdb/disk_sort.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace qat {

// A file with a full buffer of its own, so that reading or writing one
// record is a copy into or out of the buffer.
struct SortStream {
  std::unique_ptr<File> file;
  std::unique_ptr<unsigned char[]> buffer;
  size_t capacity;
  bool writing;
  size_t begin = 0;  // reading: next byte to hand out
  size_t end = 0;    // bytes held in the buffer
  bool error = false;
};

namespace {

constexpr char kRunFileName[] = "$SMRG.A";
constexpr char kOtherScratchName[] = "$SMRG.B";

// Zeroed array, or nullptr when there is no memory for it.
template <typename T>
std::unique_ptr<T[]> allocate(size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

bool flush_buffer(SortStream* stream) {
  const bool written = stream->file->write(stream->buffer.get(), stream->end) == stream->end;
  stream->end = 0;
  return written;
}

}  // namespace

SortStream* StreamFileOps::open(const char* name, int mode, size_t buffer_size) {
  const bool writing = mode == kSortWrite;
  std::unique_ptr<File> file =
      writing ? fs_.open(name, "wb", Share::deny_all) : fs_.open(name, "rb", Share::deny_write);
  if (!file) {
    // Another program's open racing this one passes; the caller may try again.
    if (read_error_ == 0 && errno != kSharingViolation) read_error_ = errno;
    return nullptr;
  }
  const size_t capacity = std::max<size_t>(buffer_size, 1);
  auto buffer = allocate<unsigned char>(capacity);
  SortStream* stream =
      buffer ? new (std::nothrow) SortStream{std::move(file), std::move(buffer), capacity, writing}
             : nullptr;
  if (!stream && read_error_ == 0) read_error_ = ENOMEM;
  return stream;
}

int StreamFileOps::close(SortStream* stream) {
  const bool flushed = !stream->writing || note_write(flush_buffer(stream));
  const bool closed = stream->file->close();
  if (stream->writing) {
    note_write(closed);
  } else if (!closed && read_error_ == 0) {
    read_error_ = errno;
  }
  delete stream;
  return flushed && closed ? 0 : -1;
}

bool StreamFileOps::note_write(bool written) {
  if (!written && write_error_ == 0) write_error_ = errno;
  return written;
}

int64_t StreamFileOps::read(void* buffer, size_t size, SortStream* stream) {
  unsigned char* to = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < size) {
    if (stream->begin == stream->end) {
      if (stream->error) break;
      stream->begin = 0;
      const ReadResult filled = stream->file->read(stream->buffer.get(), stream->capacity);
      stream->end = filled.bytes();
      stream->error = filled.failed();
      if (stream->error && read_error_ == 0) read_error_ = filled.error();
      if (stream->end == 0) break;
    }
    const size_t take = std::min(size - got, stream->end - stream->begin);
    std::memcpy(to + got, stream->buffer.get() + stream->begin, take);
    stream->begin += take;
    got += take;
  }
  if (stream->error && got < size) return -2;
  return static_cast<int64_t>(got);
}

int StreamFileOps::write(const void* buffer, size_t size, SortStream* stream) {
  const unsigned char* from = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    if (stream->end == stream->capacity && !note_write(flush_buffer(stream))) return -1;
    const size_t take = std::min(size, stream->capacity - stream->end);
    std::memcpy(stream->buffer.get() + stream->end, from, take);
    stream->end += take;
    from += take;
    size -= take;
  }
  return 0;
}

int StreamFileOps::seek(SortStream* stream, int64_t offset, int origin) {
  if (stream->writing) {
    if (!note_write(flush_buffer(stream))) return -1;
  } else {
    if (origin == SEEK_CUR) offset -= static_cast<int64_t>(stream->end - stream->begin);
    stream->begin = stream->end = 0;
    stream->error = false;
  }
  return stream->file->seek(offset, origin) ? 0 : -1;
}

int64_t StreamFileOps::tell(SortStream* stream) {
  const int64_t at = stream->file->tell();
  if (at < 0) return -1;
  return stream->writing ? at + static_cast<int64_t>(stream->end)
                         : at - static_cast<int64_t>(stream->end - stream->begin);
}

namespace {

// Closes a stream of the sort when it goes out of scope, unless closed before.
class OpenStream {
 public:
  OpenStream() = default;
  OpenStream(SortFileOps& ops, SortStream* stream) : ops_(&ops), stream_(stream) {}
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(OpenStream&& other) noexcept {
    discard();
    ops_ = other.ops_;
    stream_ = std::exchange(other.stream_, nullptr);
    return *this;
  }
  ~OpenStream() { discard(); }

  SortStream* get() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }
  // Closes now; true when the close succeeded.
  bool close() { return ops_->close(std::exchange(stream_, nullptr)) == 0; }

 private:
  void discard() {
    if (stream_ != nullptr) ops_->close(std::exchange(stream_, nullptr));
  }

  SortFileOps* ops_ = nullptr;
  SortStream* stream_ = nullptr;
};

// One run in the run table: where it starts in its file and how many records it holds.
struct RunEntry {
  int64_t start;
  int64_t count;
};

// A record of the run being formed, with its key.
struct KeyedRecord {
  uint64_t key;
  const unsigned char* record;
};

// Sorts by key, least significant byte first, keeping entries with equal keys
// in their order. `spare` holds `count` entries too; count is at least 1.
void radix_sort(KeyedRecord* entries, KeyedRecord* spare, size_t count) {
  constexpr int kDigits = 8;
  size_t offsets[kDigits][256] = {};
  for (size_t i = 0; i < count; ++i) {
    for (int d = 0; d < kDigits; ++d) ++offsets[d][entries[i].key >> (8 * d) & 0xFF];
  }
  KeyedRecord* from = entries;
  KeyedRecord* to = spare;
  for (int d = 0; d < kDigits; ++d) {
    size_t* const offset = offsets[d];
    // A byte that is the same in every key moves nothing.
    if (offset[from[0].key >> (8 * d) & 0xFF] == count) continue;
    size_t sum = 0;
    for (int b = 0; b < 256; ++b) sum += std::exchange(offset[b], sum);
    for (size_t i = 0; i < count; ++i) to[offset[from[i].key >> (8 * d) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != entries) std::copy(from, from + count, entries);
}

// One run being merged: its current record and a block of its records read
// ahead from its stream.
struct MergeCursor {
  const unsigned char* record;
  const unsigned char* next;  // in the block: the record after the current one
  const unsigned char* end;   // in the block: the end of the records read
  int64_t left;               // records of the run not yet read into the block
  unsigned char* block;
  SortStream* stream;
};

// A cursor in the merge order, with the key of its current record.
struct MergeHead {
  uint64_t key;
  MergeCursor* cursor;
};

// Records gathered into a block and written through the file operations a
// block at a time, so that writing one record is a copy.
class BlockWriter {
 public:
  BlockWriter(SortFileOps& ops, size_t record_size, size_t buffer_size)
      : ops_(ops),
        record_size_(record_size),
        capacity_(std::max<size_t>(buffer_size / record_size, 1) * record_size),
        block_(new (std::nothrow) unsigned char[capacity_]) {}

  explicit operator bool() const { return block_ != nullptr; }
  void start(SortStream* stream) { stream_ = stream; }

  // False when a write fails.
  bool add(const unsigned char* record) {
    if (used_ == capacity_ && !flush()) return false;
    std::memcpy(block_.get() + used_, record, record_size_);
    used_ += record_size_;
    return true;
  }
  bool flush() {
    const size_t size = std::exchange(used_, 0);
    return size == 0 || ops_.write(block_.get(), size, stream_) == 0;
  }

 private:
  SortFileOps& ops_;
  const size_t record_size_;
  const size_t capacity_;
  std::unique_ptr<unsigned char[]> block_;
  SortStream* stream_ = nullptr;
  size_t used_ = 0;
};

// One call of disk_sort.
class DiskSort {
 public:
  DiskSort(FileSystem& fs, std::string_view scratch_dir, SortFileOps& ops, SortKey key,
           size_t record_size, size_t header_size, bool unique, const SortProfile& profile)
      : fs_(fs),
        run_file_(std::string(scratch_dir) + kRunFileName),
        other_scratch_(std::string(scratch_dir) + kOtherScratchName),
        ops_(ops),
        key_(key),
        record_size_(record_size),
        header_size_(header_size),
        unique_(unique),
        profile_(profile),
        merge_block_records_(std::max<size_t>(profile.merge_input_buffer / record_size, 1)) {}

  int sort(const char* input, const char* output);

 private:
  int form_runs(const char* input, bool* run_file_made);
  int write_run(const KeyedRecord* order, size_t count, SortStream* run_file, BlockWriter& writer);
  bool add_run(const RunEntry& run);
  void sort_run(const unsigned char* records, size_t count, KeyedRecord* order,
                KeyedRecord* spare) const;
  bool equal_keys_differ(const KeyedRecord* order, size_t count) const;
  int merge_passes(const char* output);
  bool same_file(const char* a, const char* b);
  int check_names(const char* input, const char* output);
  int merge_pass(const char* input, const char* output, bool final_pass, bool* output_made);
  int merge_group(MergeHead* order, int count, BlockWriter& output, int64_t* written);
  int take_next(MergeHead* order, int* live);
  int read_block(MergeCursor& cursor);

  // Makes the cursor's next record current, reading the next block of its
  // run when the block is used up; *exhausted when the run has no record left.
  // Defined here so that the merge's inner loop takes it inline.
  int advance(MergeHead& head, bool* exhausted) {
    MergeCursor& cursor = *head.cursor;
    *exhausted = cursor.next == cursor.end && cursor.left == 0;
    if (*exhausted) return kSortDone;
    if (cursor.next == cursor.end) {
      const int code = read_block(cursor);
      if (code != kSortDone) return code;
    }
    cursor.record = cursor.next;
    cursor.next += record_size_;
    head.key = key_(cursor.record);
    return kSortDone;
  }

  bool is_deleted(const unsigned char* record) const {
    return record_size_ > 8 && (record[8] & 1) != 0;
  }

  FileSystem& fs_;
  const std::string run_file_;       // the scratch file of the first phase
  const std::string other_scratch_;  // the other scratch file of the merge passes
  SortFileOps& ops_;
  const SortKey key_;
  const size_t record_size_;
  const size_t header_size_;
  const bool unique_;
  const SortProfile profile_;
  const size_t merge_block_records_;  // read from a run at once

  std::unique_ptr<unsigned char[]> header_;
  bool header_read_ = false;  // the input held a whole header
  std::unique_ptr<RunEntry[]> runs_;
  int run_capacity_ = 0;
  int run_count_ = 0;
};

int DiskSort::sort(const char* input, const char* output) {
  int code = check_names(input, output);
  if (code != kSortDone) return code;
  if (header_size_ != 0 && !(header_ = allocate<unsigned char>(header_size_))) {
    return kSortNoHeaderMemory;
  }
  bool run_file_made = false;
  code = form_runs(input, &run_file_made);
  if (code != kSortDone) {
    if (run_file_made) fs_.delete_file(run_file_);
    return code;
  }
  return merge_passes(output);
}

// Phase 1: reads the input in pieces of records_per_run records, sorts each
// piece in memory and writes it to the run file as one run.
int DiskSort::form_runs(const char* input, bool* run_file_made) {
  const size_t capacity = profile_.records_per_run;
  if (capacity > SIZE_MAX / record_size_) return kSortNoRecordMemory;
  const size_t store_size = capacity * record_size_;
  auto store = allocate<unsigned char>(store_size);
  auto order = allocate<KeyedRecord>(capacity);
  auto spare = allocate<KeyedRecord>(capacity);
  BlockWriter writer(ops_, record_size_, profile_.run_buffer);
  if (!store || !order || !spare || !writer) return kSortNoRecordMemory;

  OpenStream in(ops_, ops_.open(input, kSortRead, profile_.input_buffer));
  if (!in) return kSortInputOpen;
  if (header_size_ != 0) {
    // An empty input has no header to copy; a piece of one is a partial record.
    const int64_t got = ops_.read(header_.get(), header_size_, in.get());
    if (got < 0 || (got > 0 && static_cast<size_t>(got) < header_size_)) return kSortInputRead;
    header_read_ = got > 0;
  }

  OpenStream run_file(ops_, ops_.open(run_file_.c_str(), kSortWrite, profile_.run_buffer));
  if (!run_file) return kSortRunFileCreate;
  *run_file_made = true;
  writer.start(run_file.get());

  for (;;) {
    const int64_t got = ops_.read(store.get(), store_size, in.get());
    if (got < 0 || got % record_size_ != 0) return kSortInputRead;
    const size_t count = static_cast<size_t>(got) / record_size_;
    // Counted only once a record shows that another run is needed, so that an
    // input of exactly max_runs full runs still sorts.
    if (count == 0) break;
    if (run_count_ == profile_.max_runs) return kSortTooManyRuns;
    if (ops_.stop_requested()) return kSortStopped;
    sort_run(store.get(), count, order.get(), spare.get());
    const int code = write_run(order.get(), count, run_file.get(), writer);
    if (code != kSortDone) return code;
  }

  if (!in.close()) return kSortInputClose;
  if (!run_file.close()) return kSortRunFileClose;
  return kSortDone;
}

// Sorts the records of a run by key into `order`. Which of several records
// with equal keys survives duplicate removal follows their order in the run,
// and that order has always been std::sort's, so that a database compiles to
// the same bytes from one version to the next. The radix sort is several
// times faster but keeps equal keys in input order, so it stands only where
// that cannot show: where records with equal keys are the same bytes.
void DiskSort::sort_run(const unsigned char* records, size_t count, KeyedRecord* order,
                        KeyedRecord* spare) const {
  const auto in_input_order = [&] {
    for (size_t i = 0; i < count; ++i) {
      const unsigned char* record = records + i * record_size_;
      order[i] = {key_(record), record};
    }
  };
  in_input_order();
  radix_sort(order, spare, count);
  if (!equal_keys_differ(order, count)) return;
  in_input_order();
  std::sort(order, order + count,
            [](const KeyedRecord& a, const KeyedRecord& b) { return a.key < b.key; });
}

// Whether two records with equal keys differ in their other bytes.
bool DiskSort::equal_keys_differ(const KeyedRecord* order, size_t count) const {
  for (size_t i = 1; i < count; ++i) {
    if (order[i].key == order[i - 1].key &&
        std::memcmp(order[i].record, order[i - 1].record, record_size_) != 0) {
      return true;
    }
  }
  return false;
}

// Writes the records in `order` to the run file as its next run.
int DiskSort::write_run(const KeyedRecord* order, size_t count, SortStream* run_file,
                        BlockWriter& writer) {
  const int64_t start = ops_.tell(run_file);
  for (size_t i = 0; i < count; ++i) {
    if (!writer.add(order[i].record)) return kSortRunWrite;
  }
  if (!writer.flush()) return kSortRunWrite;
  return add_run({start, static_cast<int64_t>(count)}) ? kSortDone : kSortNoRunTable;
}

// Appends a run to the table, which doubles when it is full (up to the
// profile's limit); false when there is no memory for it.
bool DiskSort::add_run(const RunEntry& run) {
  if (run_count_ == run_capacity_) {
    constexpr int kFirstCapacity = 64;
    const int capacity =
        run_capacity_ > profile_.max_runs / 2
            ? profile_.max_runs
            : std::min(profile_.max_runs, std::max(kFirstCapacity, run_capacity_ * 2));
    auto grown = allocate<RunEntry>(static_cast<size_t>(capacity));
    if (!grown) return false;
    std::copy(runs_.get(), runs_.get() + run_count_, grown.get());
    runs_ = std::move(grown);
    run_capacity_ = capacity;
  }
  runs_[run_count_++] = run;
  return true;
}

// Phase 2: merge passes between the two scratch files until the runs fit in
// one final pass, which writes the output.
int DiskSort::merge_passes(const char* output) {
  const char* pass_input = run_file_.c_str();
  const char* other = other_scratch_.c_str();
  for (;;) {
    const bool final_pass = run_count_ <= profile_.merge_order;
    const char* pass_output = final_pass ? output : other;
    bool output_made = false;
    const int code = merge_pass(pass_input, pass_output, final_pass, &output_made);
    fs_.delete_file(pass_input);
    if (code != kSortDone) {
      if (output_made) fs_.delete_file(pass_output);
      return code;
    }
    if (final_pass) return kSortDone;
    other = pass_input;
    pass_input = pass_output;
  }
}

// Merges the runs of the table in groups of merge_order consecutive runs; each
// group becomes one run of the output, and the table describes those runs.
int DiskSort::merge_pass(const char* input, const char* output, bool final_pass,
                         bool* output_made) {
  const int streams = std::min(run_count_, profile_.merge_order);
  const size_t block_size = merge_block_records_ * record_size_;
  auto blocks = allocate<unsigned char>(static_cast<size_t>(streams) * block_size);
  auto cursors = allocate<MergeCursor>(streams);
  auto order = allocate<MergeHead>(streams);
  BlockWriter writer(ops_, record_size_, profile_.merge_output_buffer);
  if (!blocks || !cursors || !order || !writer) return kSortNoMergeMemory;

  OpenStream out(ops_, ops_.open(output, kSortWrite, profile_.merge_output_buffer));
  if (!out) return kSortPassCreate;
  *output_made = true;
  writer.start(out.get());
  if (final_pass && header_read_ && ops_.write(header_.get(), header_size_, out.get()) != 0) {
    return kSortHeaderWrite;
  }
  auto inputs = allocate<OpenStream>(streams);
  if (!inputs) return kSortNoMergeMemory;
  for (int i = 0; i < streams; ++i) {
    inputs[i] = OpenStream(ops_, ops_.open(input, kSortRead, profile_.merge_input_buffer));
    if (!inputs[i]) return kSortRunOpen;
  }

  int groups = 0;
  for (int first = 0; first < run_count_; first += profile_.merge_order) {
    const int count = std::min(profile_.merge_order, run_count_ - first);
    for (int i = 0; i < count; ++i) {
      const RunEntry& run = runs_[first + i];
      unsigned char* block = blocks.get() + i * block_size;
      cursors[i] = {nullptr, block, block, run.count, block, inputs[i].get()};
      order[i] = {0, &cursors[i]};
      if (ops_.seek(inputs[i].get(), run.start, SEEK_SET) != 0) return kSortRunRead;
    }
    const int64_t start = ops_.tell(out.get());
    int64_t written = 0;
    const int code = merge_group(order.get(), count, writer, &written);
    if (code != kSortDone) return code;
    if (!writer.flush()) return kSortMergeWrite;
    // Entry `groups` never lies ahead of an entry still to be read.
    runs_[groups++] = {start, written};
  }

  inputs.reset();
  run_count_ = groups;
  if (!out.close()) return kSortPassClose;
  return kSortDone;
}

// Moves order[i] towards the front past every cursor whose key is smaller; it
// stops behind the first whose key is greater or equal.
void place(MergeHead* order, int i) {
  const MergeHead moving = order[i];
  for (; i > 0 && order[i - 1].key < moving.key; --i) order[i] = order[i - 1];
  order[i] = moving;
}

// Merges one group of runs. The cursors are kept in descending order of their
// keys, so the last one holds the next record to write; of equal keys the
// cursor that was placed last comes last.
int DiskSort::merge_group(MergeHead* order, int count, BlockWriter& output, int64_t* written) {
  int live = 0;
  for (int i = 0; i < count; ++i) {
    bool exhausted = false;
    const int code = advance(order[i], &exhausted);
    if (code != kSortDone) return code;
    // A run left empty by deleted records has nothing to merge.
    if (!exhausted) order[live++] = order[i];
  }
  for (int i = 1; i < live; ++i) place(order, i);

  bool any_written = false;
  uint64_t last_written = 0;
  while (live > 0) {
    const MergeHead& smallest = order[live - 1];
    if (!is_deleted(smallest.cursor->record)) {
      if (!output.add(smallest.cursor->record)) return kSortMergeWrite;
      ++*written;
      last_written = smallest.key;
      any_written = unique_;
    }
    int code = take_next(order, &live);
    if (code != kSortDone) return code;
    while (any_written && live > 0 && order[live - 1].key == last_written) {
      code = take_next(order, &live);
      if (code != kSortDone) return code;
    }
  }
  return kSortDone;
}

// Advances the last cursor and moves it to its place, or drops it when its run
// is exhausted.
int DiskSort::take_next(MergeHead* order, int* live) {
  bool exhausted = false;
  const int code = advance(order[*live - 1], &exhausted);
  if (code != kSortDone) return code;
  if (exhausted) {
    --*live;
  } else {
    place(order, *live - 1);
  }
  return kSortDone;
}

// Reads as many of the run's records as the cursor's block holds.
int DiskSort::read_block(MergeCursor& cursor) {
  if (ops_.stop_requested()) return kSortStopped;
  const int64_t records = std::min<int64_t>(cursor.left, merge_block_records_);
  const int64_t size = records * static_cast<int64_t>(record_size_);
  const int64_t got = ops_.read(cursor.block, static_cast<size_t>(size), cursor.stream);
  if (got < 0) return kSortRunRead;
  // A piece of a record is a read error; a file that ends between records, short.
  if (got < size) return got % record_size_ != 0 ? kSortRunRead : kSortRunShort;
  cursor.left -= records;
  cursor.next = cursor.block;
  cursor.end = cursor.block + size;
  return kSortDone;
}

bool DiskSort::same_file(const char* a, const char* b) {
  const std::optional<std::string> full_a = fs_.full_dos_path(a);
  const std::optional<std::string> full_b = fs_.full_dos_path(b);
  return full_a && full_b && *full_a == *full_b;
}

// A file the sort writes must be neither its input nor another of its files.
int DiskSort::check_names(const char* input, const char* output) {
  const char* run_file = run_file_.c_str();
  const char* other_scratch = other_scratch_.c_str();
  if (same_file(input, run_file)) return kSortRunFileCreate;
  if (same_file(input, other_scratch) || same_file(input, output) || same_file(output, run_file) ||
      same_file(output, other_scratch)) {
    return kSortPassCreate;
  }
  return kSortDone;
}

}  // namespace

const SortProfile& choose_sort_profile(uint64_t free_bytes) {
  // The figure in K that counting free 512-byte heap blocks would give.
  return free_bytes / 1024 > 75 ? kHostSortProfile : kSmallSortProfile;
}

int disk_sort(FileSystem& fs, const char* input, const char* output, std::string_view scratch_dir,
              SortFileOps& ops, SortKey key, size_t record_size, size_t header_size, bool unique,
              const SortProfile& profile) {
  return DiskSort(fs, scratch_dir, ops, key, record_size, header_size, unique, profile)
      .sort(input, output);
}

int disk_sort(FileSystem& fs, const char* input, const char* output, std::string_view scratch_dir,
              SortFileOps& ops, SortKey key, size_t record_size, size_t header_size, bool unique) {
  return disk_sort(fs, input, output, scratch_dir, ops, key, record_size, header_size, unique,
                   choose_sort_profile(free_memory_bytes()));
}

void remove_sort_scratch(FileSystem& fs, std::string_view scratch_dir) {
  for (const char* name : {kRunFileName, kOtherScratchName}) {
    const std::string path = std::string(scratch_dir) + name;
    if (fs.file_exists(path)) fs.delete_file(path);
  }
}

void shell_sort(void* base, size_t count, size_t element_size,
                int (*compare)(const void* a, const void* b)) {
  unsigned char* const bytes = static_cast<unsigned char*>(base);
  size_t gap = 1;
  while (gap < count) gap = 3 * gap + 1;
  while ((gap /= 3) > 0) {
    for (size_t p = gap; p < count; ++p) {
      for (size_t j = p - gap;; j -= gap) {
        unsigned char* const a = bytes + j * element_size;
        unsigned char* const b = a + gap * element_size;
        if (compare(a, b) <= 0) break;
        std::swap_ranges(a, a + element_size, b);
        if (j < gap) break;
      }
    }
  }
}

}  // namespace qat

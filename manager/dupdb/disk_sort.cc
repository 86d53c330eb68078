#include "manager/dupdb/disk_sort.h"

#include <algorithm>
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
  if (!file) return nullptr;
  const size_t capacity = std::max<size_t>(buffer_size, 1);
  auto buffer = allocate<unsigned char>(capacity);
  if (!buffer) return nullptr;
  return new (std::nothrow) SortStream{std::move(file), std::move(buffer), capacity, writing};
}

int StreamFileOps::close(SortStream* stream) {
  const bool flushed = !stream->writing || flush_buffer(stream);
  const bool closed = stream->file->close();
  delete stream;
  return flushed && closed ? 0 : -1;
}

int64_t StreamFileOps::read(void* buffer, size_t size, SortStream* stream) {
  unsigned char* to = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < size) {
    if (stream->begin == stream->end) {
      if (stream->error) break;
      stream->begin = 0;
      stream->end = stream->file->read(stream->buffer.get(), stream->capacity);
      stream->error = stream->file->error();
      if (stream->end == 0) break;
    }
    const size_t take = std::min(size - got, stream->end - stream->begin);
    std::memcpy(to + got, stream->buffer.get() + stream->begin, take);
    stream->begin += take;
    got += take;
  }
  if ((stream->error && got < size) || (got > 0 && got < size)) return -2;
  return static_cast<int64_t>(got);
}

int StreamFileOps::write(const void* buffer, size_t size, SortStream* stream) {
  const unsigned char* from = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    if (stream->end == stream->capacity && !flush_buffer(stream)) return -1;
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
    if (!flush_buffer(stream)) return -1;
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

// One run being merged: its current record, the records still to read, its stream.
struct MergeCursor {
  unsigned char* record;
  int64_t left;
  SortStream* stream;
};

// One call of disk_sort.
class DiskSort {
 public:
  DiskSort(FileSystem& fs, std::string_view scratch_dir, SortFileOps& ops, SortCompare compare,
           size_t record_size, size_t header_size, bool unique, const SortProfile& profile)
      : fs_(fs),
        run_file_(std::string(scratch_dir) + kRunFileName),
        other_scratch_(std::string(scratch_dir) + kOtherScratchName),
        ops_(ops),
        compare_(compare),
        record_size_(record_size),
        header_size_(header_size),
        unique_(unique),
        profile_(profile) {}

  int sort(const char* input, const char* output);

 private:
  int form_runs(const char* input, bool* run_file_made);
  int merge_passes(const char* output);
  int merge_pass(const char* input, const char* output, bool final_pass, bool* output_made);
  int merge_group(MergeCursor* cursors, int count, unsigned char* last_written, SortStream* output,
                  int64_t* written);
  int take_next(MergeCursor* cursors, int* live);
  int advance(MergeCursor& cursor, bool* exhausted);
  void place(MergeCursor* cursors, int i) const;
  bool same_file(const char* a, const char* b);
  int check_names(const char* input, const char* output);

  int compare_records(const unsigned char* a, const unsigned char* b) const {
    const void* record_a = a;
    const void* record_b = b;
    return compare_(&record_a, &record_b);
  }
  bool is_deleted(const unsigned char* record) const {
    return record_size_ > 8 && (record[8] & 1) != 0;
  }

  FileSystem& fs_;
  const std::string run_file_;       // the scratch file of the first phase
  const std::string other_scratch_;  // the other scratch file of the merge passes
  SortFileOps& ops_;
  const SortCompare compare_;
  const size_t record_size_;
  const size_t header_size_;
  const bool unique_;
  const SortProfile profile_;

  std::unique_ptr<unsigned char[]> header_;
  bool header_read_ = false;  // the input held a whole header
  std::unique_ptr<RunEntry[]> runs_;
  int run_count_ = 0;
};

int DiskSort::sort(const char* input, const char* output) {
  int code = check_names(input, output);
  if (code != kSortDone) return code;
  if (header_size_ != 0 && !(header_ = allocate<unsigned char>(header_size_))) {
    return kSortNoHeaderMemory;
  }
  if (!(runs_ = allocate<RunEntry>(profile_.max_runs))) return kSortNoRunTable;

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
  if (record_size_ != 0 && capacity > SIZE_MAX / record_size_) return kSortNoRecordMemory;
  auto store = allocate<unsigned char>(capacity * record_size_);
  auto pointers = allocate<unsigned char*>(capacity);
  if (!store || !pointers) return kSortNoRecordMemory;

  OpenStream in(ops_, ops_.open(input, kSortRead, profile_.input_buffer));
  if (!in) return kSortInputOpen;
  if (header_size_ != 0) {
    // An empty input has no header to copy; a piece of one is a partial record.
    const int64_t got = ops_.read(header_.get(), header_size_, in.get());
    if (got < 0) return kSortInputRead;
    header_read_ = got > 0;
  }
  auto look_ahead = allocate<unsigned char>(record_size_);
  if (!look_ahead) return kSortNoRecordMemory;
  int64_t last_read = ops_.read(look_ahead.get(), record_size_, in.get());
  if (last_read < 0) return kSortInputRead;

  OpenStream run_file(ops_, ops_.open(run_file_.c_str(), kSortWrite, profile_.run_buffer));
  if (!run_file) return kSortRunFileCreate;
  *run_file_made = true;

  // The look-ahead record tells a run that ends the input from one that fills
  // the store, so an input of exactly max_runs full runs still sorts.
  while (last_read > 0) {
    if (run_count_ == profile_.max_runs) return kSortTooManyRuns;
    size_t count = 0;
    while (last_read > 0 && count < capacity) {
      pointers[count] = store.get() + count * record_size_;
      std::memcpy(pointers[count++], look_ahead.get(), record_size_);
      last_read = ops_.read(look_ahead.get(), record_size_, in.get());
    }
    if (last_read < 0) return kSortInputRead;

    std::sort(pointers.get(), pointers.get() + count,
              [this](const unsigned char* a, const unsigned char* b) {
                return compare_records(a, b) < 0;
              });
    RunEntry& run = runs_[run_count_];
    run.start = ops_.tell(run_file.get());
    for (size_t i = 0; i < count; ++i) {
      if (ops_.write(pointers[i], record_size_, run_file.get()) != 0) return kSortRunWrite;
    }
    run.count = static_cast<int64_t>(count);
    ++run_count_;
  }

  if (!in.close()) return kSortInputClose;
  if (!run_file.close()) return kSortRunFileClose;
  return kSortDone;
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
  auto records = allocate<unsigned char>(static_cast<size_t>(streams) * record_size_);
  auto last_written = allocate<unsigned char>(record_size_);
  auto cursors = allocate<MergeCursor>(streams);
  if (!records || !last_written || !cursors) return kSortNoMergeMemory;

  OpenStream out(ops_, ops_.open(output, kSortWrite, profile_.merge_output_buffer));
  if (!out) return kSortPassCreate;
  *output_made = true;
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
      cursors[i] = {records.get() + i * record_size_, run.count, inputs[i].get()};
      if (ops_.seek(inputs[i].get(), run.start, SEEK_SET) != 0) return kSortRunRead;
    }
    const int64_t start = ops_.tell(out.get());
    int64_t written = 0;
    const int code = merge_group(cursors.get(), count, last_written.get(), out.get(), &written);
    if (code != kSortDone) return code;
    // Entry `groups` never lies ahead of an entry still to be read.
    runs_[groups++] = {start, written};
  }

  inputs.reset();
  run_count_ = groups;
  if (!out.close()) return kSortPassClose;
  return kSortDone;
}

// Merges one group of runs. The cursors are kept in descending order of their
// records, so the last one holds the next record to write; of equal records
// the cursor that was placed last comes last.
int DiskSort::merge_group(MergeCursor* cursors, int count, unsigned char* last_written,
                          SortStream* output, int64_t* written) {
  int live = 0;
  for (int i = 0; i < count; ++i) {
    bool exhausted = false;
    const int code = advance(cursors[i], &exhausted);
    if (code != kSortDone) return code;
    // A run left empty by deleted records has nothing to merge.
    if (!exhausted) cursors[live++] = cursors[i];
  }
  for (int i = 1; i < live; ++i) place(cursors, i);

  bool any_written = false;
  while (live > 0) {
    const unsigned char* record = cursors[live - 1].record;
    if (!is_deleted(record)) {
      if (ops_.write(record, record_size_, output) != 0) return kSortMergeWrite;
      ++*written;
      if (unique_) {
        std::memcpy(last_written, record, record_size_);
        any_written = true;
      }
    }
    int code = take_next(cursors, &live);
    if (code != kSortDone) return code;
    while (any_written && live > 0 &&
           compare_records(cursors[live - 1].record, last_written) == 0) {
      code = take_next(cursors, &live);
      if (code != kSortDone) return code;
    }
  }
  return kSortDone;
}

// Advances the last cursor and moves it to its place, or drops it when its run
// is exhausted.
int DiskSort::take_next(MergeCursor* cursors, int* live) {
  bool exhausted = false;
  const int code = advance(cursors[*live - 1], &exhausted);
  if (code != kSortDone) return code;
  if (exhausted) {
    --*live;
  } else {
    place(cursors, *live - 1);
  }
  return kSortDone;
}

// Reads the cursor's next record; *exhausted when its run has none left.
int DiskSort::advance(MergeCursor& cursor, bool* exhausted) {
  *exhausted = --cursor.left < 0;
  if (*exhausted) return kSortDone;
  const int64_t got = ops_.read(cursor.record, record_size_, cursor.stream);
  if (got < 0) return kSortRunRead;
  if (got == 0) return kSortRunShort;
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

// Moves cursor i towards the front past every cursor whose record is smaller;
// it stops behind the first whose record is greater or equal.
void DiskSort::place(MergeCursor* cursors, int i) const {
  const MergeCursor moving = cursors[i];
  for (; i > 0 && compare_records(cursors[i - 1].record, moving.record) < 0; --i) {
    cursors[i] = cursors[i - 1];
  }
  cursors[i] = moving;
}

}  // namespace

const SortProfile& choose_sort_profile(uint64_t free_bytes) {
  // The figure in K that counting free 512-byte heap blocks would give.
  return free_bytes / 1024 > 75 ? kLargeSortProfile : kSmallSortProfile;
}

int disk_sort(FileSystem& fs, const char* input, const char* output, std::string_view scratch_dir,
              SortFileOps& ops, SortCompare compare, size_t record_size, size_t header_size,
              bool unique, const SortProfile& profile) {
  return DiskSort(fs, scratch_dir, ops, compare, record_size, header_size, unique, profile)
      .sort(input, output);
}

int disk_sort(FileSystem& fs, const char* input, const char* output, std::string_view scratch_dir,
              SortFileOps& ops, SortCompare compare, size_t record_size, size_t header_size,
              bool unique) {
  return disk_sort(fs, input, output, scratch_dir, ops, compare, record_size, header_size, unique,
                   choose_sort_profile(free_memory_bytes()));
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

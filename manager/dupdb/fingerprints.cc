#include "manager/dupdb/fingerprints.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "formats/crc32.h"
#include "manager/dupdb/archive_member.h"
#include "manager/dupdb/archive_type.h"
#include "manager/dupdb/fingerprint_cache.h"
#include "manager/dupdb/list_file.h"
#include "manager/dupdb/member_reader.h"
#include "manager/dupdb/work_space.h"
#include "manager/messages/messages.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/file_utilities.h"
#include "platform/find.h"
#include "platform/process.h"

namespace qat {

namespace {

// Files that describe an upload rather than belong to it; never fingerprinted.
constexpr std::string_view kDescriptionFiles[] = {"FILE_ID.DIZ", "DESC.SDI", "VENDINFO.DIZ"};

bool is_description_file(std::string_view upper_name) {
  return std::find(std::begin(kDescriptionFiles), std::end(kDescriptionFiles), upper_name) !=
         std::end(kDescriptionFiles);
}

// Entries the walk of the board's area leaves alone: "." names are hidden.
// Every other name is read by its host name, so that one holding a
// backslash (made on Unix, or a member "DIR\X" unpacked as it stands) is the
// one file it names.
bool hidden_name(std::string_view name) {
  return name.empty() || name[0] == '.';
}

// A name as the walk shows and writes it: upper case, its control
// characters written as line_safe writes them.
std::string shown_name(std::string_view name) {
  return line_safe(to_upper(name));
}

// The name and extension of a file name, split at its last '.', for the
// "'%s.%s'" warnings.
struct NameAndExt {
  std::string name;
  std::string ext;
};
NameAndExt split_at_last_dot(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// What a host directory holds: its files and folders, counted up to one
// past `most`, and the size of its largest file among them.
struct TreeTally {
  int entries = 0;
  int64_t largest = 0;
};
void tally_tree(FileSystem& fs, const std::string& host_dir, int most, TreeTally* tally) {
  const std::optional<std::vector<std::string>> names = fs.list_directory(host_dir);
  if (!names) return;
  for (const std::string& name : *names) {
    if (++tally->entries > most) return;
    const std::string path = host_child(host_dir, name);
    FindData entry;
    bool is_link = false;
    if (!fs.host_entry(path, &entry, &is_link) || is_link) continue;
    if ((entry.attrib & kAttrDirectory) != 0) {
      tally_tree(fs, path, most, tally);
    } else {
      tally->largest = std::max(tally->largest, entry.size);
    }
  }
}

// The files (and links) of a host directory's tree, by their paths
// relative to it ("SUB/GAME.DAT"), each folder's after `prefix`.
void list_files(FileSystem& fs, const std::string& host_dir, const std::string& prefix,
                std::vector<std::string>* files) {
  const std::optional<std::vector<std::string>> names = fs.list_directory(host_dir);
  if (!names) return;
  for (const std::string& name : *names) {
    const std::string path = host_child(host_dir, name);
    FindData entry;
    bool is_link = false;
    if (fs.host_entry(path, &entry, &is_link) && !is_link && (entry.attrib & kAttrDirectory) != 0) {
      list_files(fs, path, prefix + name + "/", files);
    } else {
      files->push_back(prefix + name);
    }
  }
}

// Unpacked files are written by the archiver alone, which has ended.
constexpr uint32_t kUnpackedByUs = UINT32_MAX;

// A DOS date and time as one number that grows with them.
uint32_t date_stamp(const FileStamp& stamp) {
  return static_cast<uint32_t>(stamp.date) << 16 | stamp.time;
}

// Files written since this moment may be being written still: a little
// before now, for DOS times count in two seconds and clocks differ.
uint32_t recent_stamp() {
  const DateTime t = local_date_time(static_cast<int64_t>(std::time(nullptr)) - 10);
  return date_stamp({0, dos_date(t), dos_time(t)});
}

// The buffers one thread reads files through.
struct ScanBuffers {
  explicit ScanBuffers(size_t disk_buffer_size) : scan(disk_buffer_size), crc(kCrcReadSize) {}
  std::vector<uint8_t> scan;
  std::vector<uint8_t> crc;
};

// A file opened and read: what it is and its CRC. An archive whose members
// are still to be read stays open in `file` (and has no CRC); every other
// file is closed again.
struct FileScan {
  std::unique_ptr<File> file;
  FileKind kind{FileKind::kUnreadable};
  std::optional<FileStamp> stamp;  // size and date as the open found them
  std::optional<FileId> id;        // which file the open reached, by device and inode
  std::optional<ContentKey> key;   // its content key as the open found it
  uint32_t crc = 0;
  std::optional<uint32_t> head_crc;  // of its first kCachedHeadLength bytes, when longer
  bool crc_known = true;             // false for a plain file whose CRC was left for later
  bool read = false;           // false when the file could not be opened or read whole: no CRC
  int read_error = 0;          // the errno of a read of it that failed
  bool changed = false;        // its size or time changed while it was read: no CRC
  bool from_disk = false;      // its first read had to wait for the disk
  bool stream_format = false;  // its first bytes name a format read as a stream
};

// Whether a file was identified as an LZH, with an archiver for it or not.
bool is_lzh(const ConfigRecord& config, const FileKind& kind) {
  if (kind.kind == FileKind::kNoArchiver) return kind.type == "LZH";
  return kind.is_archive() && field_text(config.archiver_ext[kind.archiver]) == "LZH";
}

// Reads a file opened for it once: its first bytes say what it is
// (archive_type.h), and a file that is no archive (or, asked to, one that
// is) has its CRC taken from the same descriptor, of exactly the bytes the
// open found, unless its CRC is left for later (`defer_crc`, for a plain
// file longer than the first read): one snapshot, and a file that changed
// while it was read is said to have: one read in more than one piece, or
// one written since `recent` (a DOS stamp, date_stamp), may be being written
// still, and is looked at again once read. A file older than that read in
// one piece gave its bytes in one go. Touches nothing but the file and the
// buffers, so workers may call it side by side.
FileScan scan_file(std::unique_ptr<File> file, const ConfigRecord& config,
                   std::string_view upper_name, bool fingerprint_archive, uint32_t recent,
                   ScanBuffers& buffers, bool defer_crc = false) {
  FileScan scan;
  scan.file = std::move(file);
  if (!scan.file) {
    scan.read_error = errno;  // the failed open's (kSharingViolation: another's hold)
    return scan;
  }
  scan.stamp = scan.file->stamp_at_open();
  scan.id = scan.file->inode_at_open();
  scan.key = scan.file->key_at_open();
  // The first read serves both: its first bytes say what the file is, and
  // most files end within it.
  const ReadResult first = scan.file->read(buffers.crc.data(), buffers.crc.size());
  const size_t got = first.bytes();
  bool failed = first.failed();
  scan.read_error = first.error();
  scan.from_disk = scan.file->first_read_waited();
  scan.kind = identify_file(config, *scan.file, upper_name, std::span(buffers.crc).first(got),
                            buffers.scan);
  // Only an LZH can lie behind bytes in front of it where a reader here takes it.
  scan.stream_format = stream_reads(std::span(buffers.crc).first(got)) ||
                       (is_lzh(config, scan.kind) &&
                        stream_reads_upload(std::span(buffers.crc).first(got)));
  if (scan.kind.kind == FileKind::kUnreadable) {
    scan.read_error = scan.kind.error;
    scan.file.reset();
    return scan;
  }
  if (scan.kind.is_archive() && !fingerprint_archive) {
    scan.read = !failed;
    return scan;
  }
  const int64_t size = scan.stamp ? scan.stamp->size : std::numeric_limits<int64_t>::max();
  int64_t total = std::min(static_cast<int64_t>(got), size);
  // A file the first read held whole costs little more for its CRC; a
  // longer one is read on only when another place shares its size.
  if (defer_crc && !scan.kind.is_archive() && got == buffers.crc.size() && total < size) {
    scan.crc_known = false;
    scan.read = !failed;
    scan.file.reset();
    return scan;
  }
  // The head's CRC on the way, for the fingerprint cache.
  const auto head = static_cast<size_t>(std::min<int64_t>(total, kCachedHeadLength));
  scan.crc = crc32_update(0, buffers.crc.data(), head);
  if (size > static_cast<int64_t>(kCachedHeadLength) && total >= static_cast<int64_t>(head)) {
    scan.head_crc = scan.crc;
  }
  scan.crc = crc32_update(scan.crc, buffers.crc.data() + head, static_cast<size_t>(total) - head);
  bool whole = true;
  if (got == buffers.crc.size() && total < size) {
    whole = scan.file->seek(total, SEEK_SET);
    for (size_t more = 1; whole && more > 0 && total < size; total += static_cast<int64_t>(more)) {
      const auto want =
          static_cast<size_t>(std::min(static_cast<int64_t>(buffers.crc.size()), size - total));
      const ReadResult next = scan.file->read(buffers.crc.data(), want);
      failed = failed || next.failed();
      if (scan.read_error == 0) scan.read_error = next.error();
      more = next.bytes();
      scan.crc = crc32_update(scan.crc, buffers.crc.data(), more);
    }
  }
  scan.read = whole && !failed;
  scan.changed = scan.stamp && (total != size ||
                                ((got == buffers.crc.size() || date_stamp(*scan.stamp) >= recent) &&
                                 scan.file->changed_since_open()));
  scan.file.reset();
  return scan;
}

// A file not opened: its size, date and which file it is, as the system
// tells them without an open; no CRC and no kind.
FileScan looked_scan(const FileSystem::LookedFile& looked) {
  FileScan scan;
  scan.kind = FileKind{};
  scan.stamp = looked.stamp;
  scan.id = looked.id;
  scan.crc_known = false;
  scan.read = true;
  return scan;
}

// A plain file as the fingerprint cache knows it, without an open.
FileScan cached_scan(const FileSystem::LookedFile& looked, const CachedPrint& known) {
  FileScan scan = looked_scan(looked);
  scan.kind = FileKind{static_cast<FileKind::Kind>(known.kind)};
  scan.id = FileId{.device = looked.id.device, .inode = looked.id.inode};  // as an open gives it
  scan.key = looked.key;  // its bytes are the cache's, as a read under this key found them
  scan.crc = known.crc;
  scan.crc_known = true;
  return scan;
}

// What a scan of a plain file found, for the fingerprint cache; nothing
// when it was no whole, unchanged read of a file that is no archive.
CachedPrint print_to_cache(const FileScan& scan) {
  CachedPrint print;
  if (!scan.read || scan.changed || !scan.crc_known || scan.file || scan.stream_format ||
      scan.kind.is_archive() || scan.kind.kind == FileKind::kUnreadable) {
    return print;
  }
  print.known = CachedPrint::kCrc | CachedPrint::kKind;
  print.kind = static_cast<uint8_t>(scan.kind.kind);
  print.crc = scan.crc;
  if (scan.head_crc) {
    print.known |= CachedPrint::kHeadCrc;
    print.head_crc = *scan.head_crc;
  }
  return print;
}

std::unique_ptr<File> open_to_scan(FileSystem& fs, const std::string& path,
                                   Share share = Share::deny_all) {
  return fs.open_host(path, "rb", share);
}

// How a walk opens the files it meets.
Share walk_share(const WalkOptions& options) {
  return options.record_sharing ? Share::deny_all : Share::watch_only;
}

// Scans files ahead of the walk on worker threads and hands the scans back in
// the order the files were pushed, so that whoever takes them sees what one
// thread would. The taking thread scans too: while the scan it wants is not
// done, it scans the oldest file no thread has started, and a file that could
// not be opened it tries once more itself. With one thread there are no
// workers and each file is scanned when it is taken. Files pushed are
// scanned whether or not their scans are taken.
//
// While the files come from the disk (files among the last kDiskWindow
// scanned, not opened ahead, had to wait for it), a thread that starts a
// scan first opens the next files of the walk that nobody has opened yet and
// tells the system it will read them (File::will_read), so that they are on
// their way from the disk while the threads read: the disk has more reads in
// hand than there are threads. Files in memory are not opened ahead, which
// would only cost time. Each file is opened once, by whoever comes first; a
// scan whose file is being opened ahead waits for that open.
//
// Every file pushed may hold a descriptor (opened ahead, or an archive that
// waits open for the walk), so the files pushed and the threads are kept
// within half the process's open-file limit: the rest is the walk's, its
// archivers' and the database's, and no file is refused for want of one.
class FileScanner {
 public:
  FileScanner(FileSystem& fs, const ConfigRecord& config, int threads, const WalkOptions& options)
      : fs_(fs),
        config_(config),
        defer_crc_(options.defer_plain_crc),
        cache_(options.cache),
        share_(walk_share(options)),
        limit_(std::min(static_cast<size_t>(threads) * kAheadPerThread, descriptor_budget())),
        recent_(recent_stamp()),
        own_buffers_(config.disk_buffer_size) {
    threads = std::min(threads, static_cast<int>(limit_));
    for (int i = 1; i < threads; ++i) {
      // The system may refuse a thread (a process limit, a memory limit for
      // its stack): the walk goes on with those it has, this one at least.
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error& refused) {
        refusal_ = refused.code().value();
        break;
      }
    }
  }
  // The threads that scan, this one included, and why no more could be
  // started (an errno; 0 when all were).
  int threads() const { return static_cast<int>(workers_.size()) + 1; }
  int refusal() const { return refusal_; }
  ~FileScanner() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_to_do_.notify_all();
  }
  FileScanner(const FileScanner&) = delete;
  FileScanner& operator=(const FileScanner&) = delete;

  // Jobs reach the threads kPushBatch at a time, or when a scan is taken
  // that is not done, so that the walk seldom takes the lock.
  void push(std::shared_ptr<const HostFolder> folder, std::string name, std::string upper_name) {
    const bool look_only = defer_crc_ && !may_be_archive_by_name(config_, upper_name);
    auto job = std::make_shared<Job>(pushed_++, std::move(folder), std::move(name),
                                     std::move(upper_name), look_only);
    pending_.push_back(job);
    if (workers_.empty()) return;
    unpublished_.push_back(std::move(job));
    if (unpublished_.size() < kPushBatch) return;
    std::unique_lock lock(mutex_);
    publish(lock);
  }
  // True when the oldest scan should be taken before the next push.
  bool full() const { return workers_.empty() || pending_.size() >= limit_; }
  bool empty() const { return pending_.empty(); }
  // The oldest file's scan, once it is done.
  FileScan pop() {
    const std::shared_ptr<Job> wanted = std::move(pending_.front());
    pending_.pop_front();
    if (workers_.empty()) return scan_on_taker(*wanted);
    if (!wanted->done) take_part(*wanted);
    if (!wanted->scan.read) return scan_on_taker(*wanted);
    return std::move(wanted->scan);
  }

 private:
  static size_t descriptor_budget() {
    return static_cast<size_t>(std::max(1, open_file_limit() / 2));
  }

  // Files the walk may push ahead of the one it takes, for each thread:
  // enough for the files opened ahead to keep a disk's queue full while the
  // walk takes one file.
  static constexpr size_t kAheadPerThread = 128;
  // Files a thread opens ahead before each scan it starts: more than one, so
  // that the files opened ahead catch up with the walk's pushes.
  static constexpr size_t kOpensAheadPerScan = 4;
  // Files pushed before they are handed to the threads together.
  static constexpr size_t kPushBatch = 16;
  // Files are opened ahead up to this many files after the last one not
  // opened ahead that had to wait for the disk, once two have within as
  // many.
  static constexpr uint64_t kDiskWindow = 256;

  struct Job {
    Job(uint64_t n, std::shared_ptr<const HostFolder> f, std::string m, std::string u, bool l)
        : number(n),
          folder(std::move(f)),
          name(std::move(m)),
          upper_name(std::move(u)),
          look_only(l) {}
    const uint64_t number;  // in push order
    const std::shared_ptr<const HostFolder> folder;
    const std::string name;  // in the folder, as the host names it
    const std::string upper_name;
    const bool look_only;  // looked at, not opened (look_at_file)
    // Under mutex_: a thread opens the file ahead (file then holds it), a
    // thread scans it.
    bool opening = false;
    bool started = false;
    std::unique_ptr<File> file;
    FileScan scan;  // written by the one thread that started it, before done
    std::atomic<bool> done = false;
  };

  // Until the wanted job is done, scans the oldest jobs no thread has
  // started, or waits when there are none.
  void take_part(const Job& wanted) {
    std::unique_lock lock(mutex_);
    publish(lock);
    while (!wanted.done) {
      if (unstarted_.empty()) {
        // Every file before it is being scanned: the scan it wants comes.
        lock.unlock();
        wanted.done.wait(false);
        lock.lock();
        continue;
      }
      scan_oldest(lock, own_buffers_);
    }
  }

  // Hands the jobs pushed since the last time to the threads; mutex_ is held
  // on entry and on return.
  void publish(std::unique_lock<std::mutex>& lock) {
    for (std::shared_ptr<Job>& job : unpublished_) {
      unopened_.push_back(job);
      unstarted_.push_back(std::move(job));
    }
    unpublished_.clear();
    if (idle_workers_ == 0) return;
    lock.unlock();
    work_to_do_.notify_all();
    lock.lock();
  }

  // Scans the oldest unstarted job, after opening the next files ahead, and
  // hands those files to their jobs once the scan is done, when it takes
  // the lock again anyway; mutex_ is held on entry and on return.
  void scan_oldest(std::unique_lock<std::mutex>& lock, ScanBuffers& buffers) {
    const std::shared_ptr<Job> job = std::move(unstarted_.front());
    unstarted_.pop_front();
    job->started = true;
    if (job->opening) {
      ++waiting_for_opens_;
      opened_ahead_.wait(lock, [&] { return !job->opening; });
      --waiting_for_opens_;
    }
    std::unique_ptr<File> file = std::move(job->file);
    const bool told_ahead = file != nullptr;
    if (job->look_only) {
      lock.unlock();
      job->scan = look_at_file(*job);
      job->done = true;
      job->done.notify_one();
      lock.lock();
      return;
    }
    const std::vector<std::shared_ptr<Job>> ahead = take_unopened(job->number);
    lock.unlock();
    std::vector<std::unique_ptr<File>> opened;
    for (const std::shared_ptr<Job>& next : ahead) {
      opened.push_back(fs_.open_in_folder(*next->folder, next->name, share_));
      if (opened.back()) opened.back()->will_read();
    }
    job->scan = scan_job(*job, std::move(file), buffers);
    // A file told ahead that still waited may have met the hint's own work;
    // only the others say where the files come from.
    const bool from_disk = job->scan.from_disk && !told_ahead;
    job->done = true;
    job->done.notify_one();
    lock.lock();
    if (from_disk) note_wait(job->number);
    for (size_t i = 0; i < ahead.size(); ++i) {
      ahead[i]->file = std::move(opened[i]);
      ahead[i]->opening = false;
    }
    if (!ahead.empty() && waiting_for_opens_ > 0) opened_ahead_.notify_all();
  }

  // Notes a scan whose first read waited for the disk; mutex_ is held. One
  // such file may be chance (a page the system was moving just then); a
  // second within kDiskWindow files says the files come from the disk.
  void note_wait(uint64_t number) {
    const bool near_last =
        last_wait_ &&
        (number > *last_wait_ ? number - *last_wait_ : *last_wait_ - number) <= kDiskWindow;
    if (near_last) open_ahead_before_ = std::max(open_ahead_before_, number + kDiskWindow);
    last_wait_ = number;
  }

  // Up to kOpensAheadPerScan jobs that no thread has started or opened, in
  // walk order, marked as being opened, while the files come from the disk
  // at the job `scanning`; mutex_ is held.
  std::vector<std::shared_ptr<Job>> take_unopened(uint64_t scanning) {
    std::vector<std::shared_ptr<Job>> ahead;
    while (!unopened_.empty() && unopened_.front()->started) unopened_.pop_front();
    if (scanning >= open_ahead_before_) return ahead;
    while (ahead.size() < kOpensAheadPerScan && !unopened_.empty()) {
      std::shared_ptr<Job> job = std::move(unopened_.front());
      unopened_.pop_front();
      if (job->started || job->look_only) continue;
      job->opening = true;
      ahead.push_back(std::move(job));
    }
    return ahead;
  }

  // A file scanned on the taking thread: with one thread, or once more when
  // it could not be opened or read.
  FileScan scan_on_taker(const Job& job) {
    if (job.look_only) return look_at_file(job);
    return scan_job(job, nullptr, own_buffers_);
  }

  // A file not opened (look_only); the fingerprint cache hears it was met,
  // and the reader that reads it on asks the cache.
  FileScan look_at_file(const Job& job) {
    const std::optional<FileSystem::LookedFile> looked = fs_.look_in_folder(*job.folder, job.name);
    if (!looked) return FileScan{};
    if (cache_ != nullptr) cache_->met(looked->key, job.folder->inode());
    return looked_scan(*looked);
  }

  // Scans a job's file (`file` when it was opened ahead): from the
  // fingerprint cache where it knows the file, else read, and what the read
  // found noted in the cache. A cache that knows no file costs no look.
  FileScan scan_job(const Job& job, std::unique_ptr<File> file, ScanBuffers& buffers) {
    const bool cached = cache_ != nullptr && !may_be_archive_by_name(config_, job.upper_name);
    if (cached && !file && !cache_->empty()) {
      if (const std::optional<FileSystem::LookedFile> looked =
              fs_.look_in_folder(*job.folder, job.name)) {
        const std::optional<CachedPrint> known = cache_->find(looked->key);
        if (known && known->has(CachedPrint::kCrc | CachedPrint::kKind)) {
          cache_->met(looked->key, job.folder->inode());
          return cached_scan(*looked, *known);
        }
      }
    }
    if (!file) file = fs_.open_in_folder(*job.folder, job.name, share_);
    FileScan scan =
        scan_file(std::move(file), config_, job.upper_name, false, recent_, buffers, defer_crc_);
    if (cached && scan.key) {
      cache_->met(*scan.key, job.folder->inode());
      cache_->note(*scan.key, print_to_cache(scan));
    }
    return scan;
  }

  void work() {
    // A thread that cannot have its buffers (a memory limit) takes no file:
    // the others, and the taking thread, scan them.
    std::optional<ScanBuffers> owned;
    try {
      owned.emplace(size_t{config_.disk_buffer_size});  // a packed field: no reference
    } catch (const std::bad_alloc&) {
      return;
    }
    ScanBuffers& buffers = *owned;
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_workers_;
      work_to_do_.wait(lock, [this] { return stopping_ || !unstarted_.empty(); });
      --idle_workers_;
      if (stopping_) return;
      // Jobs follow one another without a wait while there are any.
      while (!unstarted_.empty() && !stopping_) scan_oldest(lock, buffers);
    }
  }

  FileSystem& fs_;
  const ConfigRecord& config_;
  const bool defer_crc_;  // plain files get no CRC (scan_file)
  FingerprintCache* const cache_;
  const Share share_;
  const size_t limit_;
  const uint32_t recent_;                          // files written since may be being written still
  ScanBuffers own_buffers_;                        // for the files the taking thread scans
  std::deque<std::shared_ptr<Job>> pending_;       // pushed, not taken; in push order
  std::vector<std::shared_ptr<Job>> unpublished_;  // pushed, not yet handed to the threads
  uint64_t pushed_ = 0;
  std::mutex mutex_;
  std::condition_variable work_to_do_;
  std::condition_variable opened_ahead_;
  std::deque<std::shared_ptr<Job>> unstarted_;  // under mutex_, as are the six below
  std::deque<std::shared_ptr<Job>> unopened_;   // pushed, not opened ahead; some started
  std::optional<uint64_t> last_wait_;           // the last file whose first read waited
  uint64_t open_ahead_before_ = 0;              // files numbered below it are opened ahead
  int idle_workers_ = 0;
  int waiting_for_opens_ = 0;
  bool stopping_ = false;
  int refusal_ = 0;
  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

// What the upload being unpacked may spend and has spent, from its first
// unpack to its last fingerprint.
struct Spending {
  WriteBudget writes;  // of every archiver run
  std::chrono::steady_clock::time_point deadline;
  int archiver_runs = 0;
  int members = 0;
};

// How the unpack of an archive ended.
enum class Unpack {
  kDone,
  kNoWorkSpace,  // no room or no directory to unpack it in
  kFailed,       // the archiver left an unexpected errorlevel, or a member did not come out alone
  kStopped,      // the upload's budget was reached (said) or the sink failed: the unpack ends
};

// A fingerprint's CRC and size.
using Print = std::pair<uint32_t, int64_t>;

// An archive's read in process: how it ended, and the entries that no
// reader here decodes but its archiver may, kept until the archiver has run.
struct StreamRead {
  struct Undecoded {
    std::string path;
    std::string why;  // "method" or "format"
    std::vector<MemberClaim> claims;
    Print holder;  // the member before it: a nested archive's own fingerprint
  };
  ReaderEnd end;
  int64_t budget_bytes = 0;
  bool any = false;            // an entry was read
  std::vector<Print> members;  // the fingerprints of the members read
  std::vector<Undecoded> undecoded;

  // Whether an entry is one its archiver may read where no reader here
  // does: a member of a method nothing here decodes whose headers claim
  // what it holds (what the archiver writes is told by them), a nested
  // archive of another format.
  bool wants_archiver() const {
    return std::any_of(undecoded.begin(), undecoded.end(),
                       [](const Undecoded& u) { return u.why == "format" || !u.claims.empty(); });
  }
};

// One walk: the switches, the sink, the scanner of the board's files and
// the buffers unpacked files are read through.
class Walk {
 public:
  Walk(const EngineContext& op, const ArchiverCommands& commands, FingerprintSink& sink,
       const WalkOptions& options)
      : op_(op),
        commands_(commands),
        sink_(sink),
        options_(options),
        scanner_(op.fs, op.config, std::max(op.settings.threads, 1), options),
        buffers_(op.config.disk_buffer_size),
        leftovers_(op.stop, op.settings.upload.time),
        work_space_wait_{op.settings.run_wait_seconds, [&op](const std::string& work) {
                           op.reporter.log("      Waiting for another run to leave '%s'\n",
                                           op.fs.full_dos_path(work).value_or(work).c_str());
                         }} {
    if (scanner_.refusal() != 0) {
      op.reporter.report(kWarning, "The system refused more threads (%s): going on with %d",
                         std::strerror(scanner_.refusal()), scanner_.threads());
    }
  }

  // Walks one target: its directory part is walked with its file part (or
  // "*.*") as the pattern.
  void walk_target(const std::string& target, long* files);
  // Reports a target whose folder cannot be walked.
  void cannot_access(const std::string& directory);
  // Whether a target could not be walked.
  bool missed_target() const { return missed_target_; }
  // Whether a file or member met could not be fingerprinted.
  bool incomplete() const { return incomplete_; }

 private:
  void show_current(const std::string& display);
  void walk(const std::string& host_dir, const std::string& pattern, long* files,
            const std::string& display);
  bool take_oldest(std::deque<FindData>& queued, const std::string& host_dir, long* files,
                   const std::string& display);
  bool stop_requested();
  // False, having said so, when the folder cannot be read.
  bool check_readable(const std::string& host_dir, const std::string& display);
  // A file the walk met, `name` as shown.
  void take_file(const std::string& host_dir, const FindData& entry, const std::string& name,
                 FileScan scan, long* files);
  // `inside` is where the files unpacked lie inside the upload: the path of
  // their folder ("" for the upload's own), and for an archive nested in it
  // the nested archive's path and a colon before.
  // `read_already`: the upload's members were read in process (depth 1).
  Unpack take_unpacked_archive(const std::string& host_dir, const FindData& entry, int archiver,
                               const std::string& upload, int depth, const std::string& inside,
                               bool read_already = false);
  Unpack unpack_upload(const std::string& host_dir, const FindData& entry, int archiver,
                       const std::string& path, bool read_already = false);
  Unpack walk_extracted(const std::string& host_dir, const std::string& upload, int depth,
                        const std::string& inside, size_t* came_out);
  Unpack take_extracted_file(const std::string& host_dir, const FindData& entry,
                             const std::string& upload, int depth, const std::string& inside);
  Unpack take_unpacked_over(const WorkSpace& work, const std::string& archive, int64_t archive_size,
                            const std::string& upload, int archiver, int depth,
                            const std::string& inside, size_t taken_before, size_t came_out,
                            size_t* listed);
  Unpack unpack_each_alone(const WorkSpace& work, const std::string& archive, int64_t archive_size,
                           const std::string& upload, int archiver, int depth,
                           const std::string& inside, const std::vector<std::string>& paths,
                           const std::string& recurring, size_t taken_before);
  bool came_out_alone(const std::string& host_dir, const std::string& path);
  int unzip_warning_borne(const CommandSlot& command) const;
  void not_fingerprinted(const char* format, const std::string& name,
                         const std::string& upload = "");
  // A file a read of which failed (errno `error`), or whose headers could
  // not be read to their end: `name` is the upload, or a file unpacked
  // from it.
  void unreadable(const std::string& name, const std::string& upload, int error);
  // A file or member not checked whole: the sink hears why (the file met
  // last was read in part), and the walk ends as incomplete (the caller has
  // named it).
  void not_checked(std::string_view member, std::string_view why) {
    sink_.not_checked(current_file_, member, why);
    sink_.read_in_part(why);
    incomplete_ = true;
  }
  void no_member(const std::string& name);
  bool reads_as_stream(const FileScan& scan) const;
  StreamRead read_stream(File& archive, int64_t size, const std::string& path,
                         std::multiset<Print>* came_out = nullptr);
  bool end_stream(const StreamRead& read, const std::string& path,
                  std::multiset<Print>* came_out = nullptr);
  bool came_out_whole(const StreamRead::Undecoded& entry, std::multiset<Print>& came_out) const;
  void take_through_archiver(const std::string& host_dir, const FindData& entry, int archiver,
                             const std::string& path, const StreamRead& read);
  bool stream_after_unpack(const std::string& archive, int64_t size, const std::string& upload,
                           int archiver, size_t taken_before, bool read_already);
  bool linked_outside_drives(const std::string& host_path, const std::string& name);
  Unpack run_archiver(const WorkSpace& work, const CommandSlot& command, int archiver,
                      const std::string& archive, const std::string& upload, bool* warned);
  bool start_spending(const WorkSpace& work, int64_t upload_size,
                      std::chrono::steady_clock::time_point deadline);
  Unpack spend(int UploadBudget::*limit, int* spent, const char* what, const std::string& upload);
  Unpack out_of_time(const std::string& upload);
  Unpack writes_over_budget(const std::string& upload);
  Unpack budget_reached(const std::string& upload, int64_t amount, const char* what);
  void take(uint32_t crc, int64_t size, uint16_t date, std::string_view member,
            bool description = false, bool crc_known = true, std::string_view stored_path = {},
            std::string_view unpacked = {}) {
    if (skip_taken_ && skip_taken_->contains({crc, size})) {
      skipped_.push_back({crc, size});
      return;
    }
    sink_.take(
        {crc, size, date, current_file_, member, description, crc_known, stored_path, unpacked});
    taken_.push_back({crc, size});
  }
  void take_claimed(const ArchiveMember& m, const std::string& inside, const std::string& upload);
  bool is_zip_or_arj(int archiver) const {
    const std::string_view ext = field_text(op_.config.archiver_ext[archiver]);
    return ext == "ZIP" || ext == "ARJ";
  }

  const EngineContext& op_;
  const ArchiverCommands& commands_;
  FingerprintSink& sink_;
  const WalkOptions options_;
  FileScanner scanner_;       // the files the walk met, in walk order
  ScanBuffers buffers_;       // for unpacked files
  std::string current_file_;  // the DOS path of the file the walk met last
  std::string current_host_;  // and its host path
  // CRC and size of every fingerprint taken of the current file.
  std::vector<Print> taken_;
  // In a walk that reads members as streams: CRC and size of every archive
  // nested in the current file that its archiver unpacked.
  std::vector<Print> unpacked_archives_;
  // What the upload being unpacked has spent; none while no archive is
  // unpacked.
  std::optional<Spending> spending_;
  // While members are unpacked again alone: the fingerprints their archive
  // gave already, not taken twice.
  const std::set<std::pair<uint32_t, int64_t>>* skip_taken_ = nullptr;
  std::vector<Print> skipped_;  // the fingerprints skip_taken_ kept from being taken again
  // Work spaces left over, removed while the walk goes on.
  LeftoverRemoval leftovers_;
  // How long a work space another run unpacks in is waited for.
  const WorkSpaceWait work_space_wait_;
  WorkSpace::Failure no_work_space_;  // why the last work space could not be made
  bool told_unconfined_ = false;
  bool missed_target_ = false;
  bool incomplete_ = false;
};

constexpr char kVolumeWarning[] = "'%s' is one volume of a split archive";

// A file or member the walk could not fingerprint: named in a warning, and
// the walk ends as incomplete. No CRC is made up for it.
void Walk::not_fingerprinted(const char* format, const std::string& name,
                             const std::string& upload) {
  const int length = std::snprintf(nullptr, 0, format, name.c_str(), upload.c_str());
  std::string warning(static_cast<size_t>(std::max(length, 0)), '\0');
  std::snprintf(warning.data(), warning.size() + 1, format, name.c_str(), upload.c_str());
  op_.reporter.report(kWarning, "%s", warning.c_str());
  sink_.read_in_part(warning);
  incomplete_ = true;
}

void Walk::unreadable(const std::string& name, const std::string& upload, int error) {
  const std::string from = name == upload ? "" : " unpacked from '" + upload + "'";
  not_fingerprinted("%s", "Can't read '" + name + "'" + from + " (" + open_error_text(error) + ")");
}

void Walk::show_current(const std::string& display) {
  op_.progress.clear();
  op_.progress.print(" Current:      %s\n", display.c_str());
}

void Walk::walk_target(const std::string& target, long* files) {
  const PathParts parts = split_path(target);
  std::string directory = parts.drive + parts.dir;
  std::string pattern = parts.name + parts.ext;
  // A folder named without its trailing backslash means its files, as it
  // does with one.
  if (!pattern.empty() && !has_wildcard(pattern) && op_.fs.directory_exists(target)) {
    directory = target + "\\";
    pattern.clear();
  }
  if (pattern.empty()) pattern = "*.*";
  show_current(directory);
  std::optional<std::string> host;
  if (directory.empty() || op_.fs.directory_exists(directory)) {
    host = op_.fs.host_path(directory.empty() ? op_.fs.current_directory() : directory);
  }
  if (!host) {
    cannot_access(directory);
    return;
  }
  walk(*host, pattern, files, directory);
}

void Walk::cannot_access(const std::string& directory) {
  op_.reporter.report(kError, "Can't access subdirectory '%s'", directory.c_str());
  missed_target_ = true;
}

// The files of a folder are scanned ahead of the walk (FileScanner) and
// taken in their order; every folder entry waits until the files before it
// are taken, so that all the walk says comes as one thread would say it.
// The folder is held while its files are scanned, and let go while a
// subfolder is walked, so that a deep tree holds no descriptor per level.
void Walk::walk(const std::string& host_dir, const std::string& pattern, long* files,
                const std::string& display) {
  std::deque<FindData> queued;  // files pushed to the scanner, not yet taken
  std::shared_ptr<const HostFolder> folder = op_.fs.hold_host_folder(host_dir);
  const uint64_t device = folder->device();
  const uint64_t inode = folder->inode();
  DirSearch search(op_.fs);
  bool going = true;
  // A file's size and date come from its open (take_oldest).
  bool found =
      search.first(host_child(host_dir, pattern), kAttrDirectory, DirSearch::Detail::kKindsOnly);
  const bool readable = found || check_readable(host_dir, display);
  for (; found && going; found = search.next()) {
    const FindData& entry = search.data();
    if (hidden_name(entry.name)) continue;
    if ((entry.attrib & kAttrDirectory) == 0) {
      if (search.is_link()) {
        if (!options_.file_links) continue;
        // Said in its place among the files before it.
        while (going && !queued.empty()) going = take_oldest(queued, host_dir, files, display);
        if (!going) break;
        current_file_.assign(display).append(shown_name(entry.name));
        if (linked_outside_drives(host_child(host_dir, entry.name), current_file_)) {
          ++*files;
          continue;
        }
      }
      queued.push_back(entry);
      if (!folder) folder = op_.fs.hold_host_folder(host_dir);
      scanner_.push(folder, entry.name, to_upper(entry.name));
      if (scanner_.full()) going = take_oldest(queued, host_dir, files, display);
      continue;
    }
    while (going && !queued.empty()) going = take_oldest(queued, host_dir, files, display);
    if (!going || sink_.failed()) break;
    // The pattern selects directories too; a link to one is never entered,
    // nor a work space, whose files are no upload.
    if (options_.recurse && !search.is_link() && !is_work_space_name(entry.name)) {
      const std::string sub_display = display + shown_name(entry.name) + "\\";
      show_current(sub_display);
      folder.reset();
      walk(host_child(host_dir, entry.name), pattern, files, sub_display);
      show_current(display);
    }
    going = !stop_requested();
  }
  while (going && !queued.empty()) going = take_oldest(queued, host_dir, files, display);
  // Scans the walk stopped before are dropped.
  while (!scanner_.empty()) scanner_.pop();
  // Every file of a folder listed whole was met: the cache forgets the others.
  const bool whole = going && !sink_.failed() && pattern == "*.*" && readable;
  if (whole && options_.cache != nullptr) options_.cache->folder_walked(device, inode);
}

// A folder whose search found nothing: either empty (or nothing matches) or
// unreadable. An unreadable one is named with the system's reason and makes
// the walk incomplete: the files in it were never checked. The sink meets it
// as a file, so that the report can name it among those read in part.
bool Walk::check_readable(const std::string& host_dir, const std::string& display) {
  if (op_.fs.list_directory_kinds(host_dir)) return true;
  const std::string reason = std::strerror(errno);
  sink_.file_met(display, host_dir, std::nullopt, std::nullopt);
  not_fingerprinted("Can't read folder '%s' (%s)", display, reason);
  return false;
}

// Takes the oldest queued file; false when the walk of its folder ends there.
bool Walk::take_oldest(std::deque<FindData>& queued, const std::string& host_dir, long* files,
                       const std::string& display) {
  if (sink_.failed()) return false;
  FindData entry = std::move(queued.front());
  queued.pop_front();
  FileScan scan = scanner_.pop();
  if (scan.stamp) {
    entry.size = scan.stamp->size;
    entry.date = scan.stamp->date;
    entry.time = scan.stamp->time;
  } else {
    // Not opened: looked up by name, and passed over when it has gone
    // since the folder was read, as a later listing would.
    bool is_link = false;
    if (!op_.fs.host_entry(host_child(host_dir, entry.name), &entry, &is_link)) return true;
  }
  const std::string name = shown_name(entry.name);
  current_file_.assign(display).append(name);
  taken_.clear();
  unpacked_archives_.clear();
  // Both paths are made in buffers the walk keeps, not anew for each file.
  current_host_.assign(host_dir);
  if (current_host_.empty() || current_host_.back() != '/') current_host_ += '/';
  current_host_ += entry.name;
  sink_.file_met(current_file_, current_host_, scan.id, scan.key);
  take_file(host_dir, entry, name, std::move(scan), files);
  return !stop_requested();
}

// A link in the board's area is followed only to a file on a mapped drive:
// one that leads elsewhere (to a host file such as /etc/shadow) is named and
// not read.
bool Walk::linked_outside_drives(const std::string& host_path, const std::string& name) {
  const std::optional<std::string> target = resolved_path(host_path);
  if (target && op_.fs.full_dos_path(*target)) return false;
  op_.reporter.report(kWarning, "'%s' is a link to outside the mapped drives: not read",
                      name.c_str());
  not_checked("", "link");
  return true;
}

bool Walk::stop_requested() {
  if (!qat::stop_requested(op_)) return false;
  op_.reporter.log("      Aborted by user during database add\n");
  sink_.stopped();
  return true;
}

void Walk::take_file(const std::string& host_dir, const FindData& entry, const std::string& name,
                     FileScan scan, long* files) {
  op_.progress.current_file(name);
  ++*files;
  // Problems name the file by its whole path: two folders may hold one name.
  const std::string& path = current_file_;
  if (!scan.read) {
    // Held by another program, or unreadable: its CRC is not known.
    if (scan.read_error != 0) {
      unreadable(path, path, scan.read_error);
    } else {
      not_fingerprinted("Can't read '%s'", path);
    }
    return;
  }
  if (scan.changed) {
    op_.reporter.report(kWarning, "'%s' changed while it was read", path.c_str());
    not_checked("", "changed");
    return;
  }
  if (!scan.file) {
    take(scan.crc, entry.size, entry.date, "", false, scan.crc_known);
    if (scan.kind.kind == FileKind::kNoArchiver && !reads_as_stream(scan)) {
      // Its members would be whatever an extractor makes of it: unknown.
      op_.reporter.report(kWarning, "'%s' is an archive no reader here takes (%.*s): not checked",
                          path.c_str(), static_cast<int>(scan.kind.type.size()),
                          scan.kind.type.data());
      not_checked("", "format");
      return;
    }
    if (scan.kind.kind != FileKind::kNone && scan.kind.kind != FileKind::kNoArchiver) return;
    if (reads_as_stream(scan)) {
      // A format no archiver is configured for: its members are read too.
      const std::unique_ptr<File> file =
          open_to_scan(op_.fs, host_child(host_dir, entry.name), walk_share(options_));
      if (!file) {
        unreadable(path, path, errno);
      } else {
        (void)end_stream(read_stream(*file, entry.size, path), path);
      }
      return;
    }
    if (looks_like_zip_segment(name, entry.size)) {
      not_fingerprinted(kVolumeWarning, path);
    } else {
      sink_.unknown_format(path);
    }
    return;
  }
  const FileKind kind = scan.kind;
  if (reads_as_stream(scan)) {
    const StreamRead read = read_stream(*scan.file, entry.size, path);
    if (read.wants_archiver()) {
      scan.file.reset();  // the archiver reads it
      take_through_archiver(host_dir, entry, kind.archiver, path, read);
      return;
    }
    if (end_stream(read, path)) {
      if (scan.file->changed_since_open()) {
        op_.reporter.report(kWarning, "'%s' changed while it was read", path.c_str());
        not_checked("", "changed");
      }
      return;
    }
  }
  if (options_.unpack_all || !is_zip_or_arj(kind.archiver)) {
    scan.file.reset();  // the archiver reads it
    (void)unpack_upload(host_dir, entry, kind.archiver, path);
    return;
  }
  File& archive = *scan.file;
  // Members read in place spend from the upload's budget as unpacked ones
  // do: past it, the rest are passed over.
  const UploadBudget& budget = op_.settings.upload;
  const auto deadline = std::chrono::steady_clock::now() + budget.time;
  int members = 0;
  bool out_of_budget = false;
  int read_error = 0;
  const MemberResult result = read_archive_members(
      archive, op_.config, kind.archiver,
      [&](const ArchiveMember& m) {
        out_of_budget = out_of_budget || ++members > budget.members ||
                        std::chrono::steady_clock::now() >= deadline;
        if (out_of_budget) return;
        take_claimed(m, "", path);
      },
      &read_error);
  const bool changed = archive.changed_since_open();
  scan.file.reset();
  if (out_of_budget) {
    // Named and not checked whole; the walk goes on with the next file.
    const bool too_many = members > budget.members;
    (void)budget_reached(path, too_many ? budget.members : budget.time.count(),
                         too_many ? "members" : "seconds");
  } else if (result == MemberResult::kVolume) {
    not_fingerprinted(kVolumeWarning, path);
  } else if (result == MemberResult::kUnreadable) {
    unreadable(path, path, read_error);
  } else if (result != MemberResult::kEnd) {
    not_fingerprinted("Defective archive '%s'", path);
  } else if (changed) {
    op_.reporter.report(kWarning, "'%s' changed while it was read", path.c_str());
    not_checked("", "changed");
  } else if (taken_.empty()) {
    no_member(path);
  }
}

// Whether the size a member's headers claim can be true of its data: a
// stored member's data are its bytes; a compressed one's are never more
// than a quarter (and 1 KiB) larger than its bytes, as the encoders of
// these archives store what does not shrink.
bool size_claim_holds(const ArchiveMember& m) {
  if (m.stored) return m.compressed == m.size;
  return m.compressed <= m.size + m.size / 4 + 1024;
}

// Takes a member as its archive's headers give it, unless the size they
// claim cannot be true of its data: such a claim is named, never taken.
void Walk::take_claimed(const ArchiveMember& m, const std::string& inside,
                        const std::string& upload) {
  const std::string shown = shown_name(m.name);
  if (!size_claim_holds(m)) {
    op_.reporter.report(kWarning,
                        "'%s' in '%s' not checked: its headers claim %llu bytes for %llu bytes "
                        "of %s data",
                        shown.c_str(), upload.c_str(), static_cast<unsigned long long>(m.size),
                        static_cast<unsigned long long>(m.compressed),
                        m.stored ? "stored" : "compressed");
    not_checked(shown, "claim");
    return;
  }
  take(m.crc, static_cast<int64_t>(m.size), m.date, shown, is_description_file(m.name), true,
       inside + m.path);
}

// Whether a file the walk met is read as a stream: in a walk that reads
// members so, an archive of a format read here (whatever archiver its
// configuration names, unless -U asks for the archivers), or a file that
// is no archive by its configuration but whose first bytes name one.
bool Walk::reads_as_stream(const FileScan& scan) const {
  if (!options_.read_members || !scan.stream_format) return false;
  return !scan.kind.is_archive() || !options_.unpack_all;
}

// The last part of a member's path: its name as the walk shows it.
std::string member_name(std::string_view path) {
  const size_t cut = path.find_last_of("/\\:");
  return shown_name(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Reads an archive's members as streams in a confined child, each taken as
// it comes, fingerprinted from its bytes with its headers' claims beside
// it: every entry counts. After an unpack by its archiver, `came_out` holds
// the fingerprints of what came out: each accounts for one member whose
// bytes it holds (and goes), and a member that did not come out is taken
// from its bytes read in process. An entry that no reader here decodes but
// its archiver may is kept for end_stream; any other that could not be read
// is named as not checked.
StreamRead Walk::read_stream(File& archive, int64_t size, const std::string& path,
                             std::multiset<Print>* came_out) {
  const UploadBudget& upload = op_.settings.upload;
  StreamBudget budget;
  budget.bytes = upload.bytes_for(size, std::numeric_limits<int64_t>::max());
  budget.nested_bytes = kReaderNestedBytes;
  budget.members = upload.members;
  budget.depth = upload.depth;
  budget.deadline = std::chrono::steady_clock::now() + upload.time;
  budget.digest = options_.member_digests;
  StreamRead read;
  read.budget_bytes = budget.bytes;
  Print holder;
  read.end = read_members_confined(archive, size, budget, op_.stop, [&](const StreamEntry& e) {
    read.any = true;
    const std::string name = member_name(e.path);
    if (e.kind == StreamEntry::kUnchecked) {
      if (e.why == "volume") {
        // An archiver unpacks what a lone volume holds and says nothing of the rest.
        not_fingerprinted(kVolumeWarning, path);
        return;
      }
      if (e.why == "method" || e.why == "format") {
        read.undecoded.push_back({std::string(e.path), std::string(e.why),
                                  std::vector<MemberClaim>(e.claims.begin(), e.claims.end()),
                                  holder});
        return;
      }
      // The budget that stopped it is named.
      const std::string depth = e.why == "too-deep" ? ": nested " + std::to_string(upload.depth) +
                                                          " deep (QAT_UPLOAD_DEPTH)"
                                                    : "";
      op_.reporter.report(kWarning, "'%s' in '%s' not checked (%.*s)%s", name.c_str(),
                          path.c_str(), static_cast<int>(e.why.size()), e.why.data(),
                          depth.c_str());
      not_checked(name, e.why);
      return;
    }
    holder = {e.crc, static_cast<int64_t>(std::min<uint64_t>(e.size, INT64_MAX))};
    read.members.push_back(holder);
    if (came_out) {
      if (const auto found = came_out->find(holder); found != came_out->end()) {
        came_out->erase(found);
        return;
      }
      op_.reporter.log(
          "      '%s' in '%s' did not come out: its fingerprint is taken from "
          "its bytes read in process\n",
          name.c_str(), path.c_str());
    }
    sink_.take({holder.first,
                holder.second,
                e.date,
                current_file_,
                name,
                is_description_file(to_upper(name)),
                true,
                e.path,
                {},
                e.claims,
                e.digest});
    taken_.push_back(holder);
  });
  return read;
}

// Ends an archive's read in process. Each entry kept that no reader here
// decodes is named as not checked, unless it came out of its archiver
// (`came_out`, less the members read in process): a member whose headers
// claim what one file that came out holds (taken from `came_out`; the
// archiver checked its bytes against the claim), or a nested archive its
// archiver unpacked. False when no reader here took it for an archive
// (nothing was taken): the caller reads it as before. A read that stopped
// before the archive's end, at a budget or in a failing reader is named, and
// the walk ends incomplete.
bool Walk::end_stream(const StreamRead& read, const std::string& path,
                      std::multiset<Print>* came_out) {
  for (const StreamRead::Undecoded& u : read.undecoded) {
    if (came_out && came_out_whole(u, *came_out)) continue;
    const std::string name = member_name(u.path);
    op_.reporter.report(kWarning, "'%s' in '%s' not checked (%s)", name.c_str(), path.c_str(),
                        u.why.c_str());
    not_checked(name, u.why);
  }
  const ReaderEnd& end = read.end;
  if (end.kind == ReaderEnd::kStopRequested) {
    incomplete_ = true;
    return true;
  }
  if (end.kind == ReaderEnd::kChildFailed) {
    not_fingerprinted("Can't read '%s': its reader failed", path);
    return true;
  }
  const UploadBudget& upload = op_.settings.upload;
  switch (end.end) {
    case StreamEnd::kEnd:
      if (!read.any) no_member(path);
      return true;
    case StreamEnd::kNotArchive:
      return read.any;
    case StreamEnd::kUnreadable:
      unreadable(path, path, EIO);
      return true;
    case StreamEnd::kStopped:
      not_fingerprinted("Defective archive '%s'", path);  // read in part, the rest not
      return true;
    case StreamEnd::kBytes:
      (void)budget_reached(path, read.budget_bytes, "bytes unpacked");
      return true;
    case StreamEnd::kMembers:
      (void)budget_reached(path, upload.members, "members");
      return true;
    case StreamEnd::kTime:
      (void)budget_reached(path, upload.time.count(), "seconds");
      return true;
  }
  return true;
}

bool Walk::came_out_whole(const StreamRead::Undecoded& entry,
                          std::multiset<Print>& came_out) const {
  if (entry.why == "format") {
    return std::find(unpacked_archives_.begin(), unpacked_archives_.end(), entry.holder) !=
           unpacked_archives_.end();
  }
  for (const MemberClaim& claim : entry.claims) {
    if (claim.size > static_cast<uint64_t>(INT64_MAX)) continue;
    const auto found = came_out.find({claim.crc, static_cast<int64_t>(claim.size)});
    if (found == came_out.end()) continue;
    came_out.erase(found);
    return true;
  }
  return false;
}

// An upload with entries no reader here decodes (a method, a nested archive
// of another format) is unpacked by its archiver as -U unpacks it, its
// members read in process already: what came out is fingerprinted from its
// bytes unless a member gave it, and the entries kept are then told apart:
// those that came out, and those that did not (or could not be unpacked).
void Walk::take_through_archiver(const std::string& host_dir, const FindData& entry, int archiver,
                                 const std::string& path, const StreamRead& read) {
  op_.reporter.log("      '%s' holds entries no reader here decodes: its archiver unpacks it\n",
                   path.c_str());
  const size_t taken_before = taken_.size();
  const std::set<Print> members(read.members.begin(), read.members.end());
  skip_taken_ = &members;
  skipped_.clear();
  const Unpack result = unpack_upload(host_dir, entry, archiver, path, true);
  skip_taken_ = nullptr;
  std::multiset<Print> came_out;
  if (result == Unpack::kDone) {
    came_out.insert(taken_.begin() + static_cast<ptrdiff_t>(taken_before), taken_.end());
    came_out.insert(skipped_.begin(), skipped_.end());
    // Each member read in process accounts for one file that came out.
    for (const Print& member : read.members) {
      if (const auto found = came_out.find(member); found != came_out.end()) came_out.erase(found);
    }
  }
  (void)end_stream(read, path, result == Unpack::kDone ? &came_out : nullptr);
}

// Unpacks a file the walk met with its archiver, and names what kept it
// from being unpacked.
Unpack Walk::unpack_upload(const std::string& host_dir, const FindData& entry, int archiver,
                           const std::string& path, bool read_already) {
  const Unpack result = take_unpacked_archive(host_dir, entry, archiver, path, 1, "", read_already);
  if (result == Unpack::kDone && taken_.empty()) no_member(path);
  const NameAndExt parts = split_at_last_dot(path);
  if (result == Unpack::kNoWorkSpace) {
    const std::string dir =
        op_.fs.full_dos_path(no_work_space_.dir).value_or(no_work_space_.dir);
    not_fingerprinted("%s", "Can't create work space for '" + parts.name + "." + parts.ext +
                                "': can't make '" + dir + "' (" +
                                open_error_text(no_work_space_.error) + ")");
  } else if (result == Unpack::kFailed) {
    not_fingerprinted("Can't unpack '%s.%s'", parts.name, parts.ext);
  }
  return result;
}

// An archive that yielded nothing to check: whatever an extractor would
// make of it was not checked.
void Walk::no_member(const std::string& name) {
  op_.reporter.report(kWarning, "No member found in '%s'", name.c_str());
  not_checked("", "no-member");
}

Unpack Walk::take_unpacked_archive(const std::string& host_dir, const FindData& entry, int archiver,
                                   const std::string& upload, int depth, const std::string& inside,
                                   bool read_already) {
  // The upload's time runs from here; its work spaces go within it.
  const auto deadline = depth == 1 ? std::chrono::steady_clock::now() + op_.settings.upload.time
                                   : spending_->deadline;
  std::optional<WorkSpace> work =
      WorkSpace::make(op_.fs, op_.config, host_dir, entry.size, depth, {op_.stop, deadline},
                      leftovers_, work_space_wait_, &no_work_space_);
  if (!work) return Unpack::kNoWorkSpace;
  if (depth == 1 && !start_spending(*work, entry.size, work->deadline())) {
    no_work_space_ = {ENOSPC, work->host_dir()};
    return Unpack::kNoWorkSpace;
  }
  const std::string archive = host_child(host_dir, entry.name);
  bool warned = false;
  Unpack result = run_archiver(*work, commands_.slots[archiver], archiver, archive, upload, &warned);
  if (depth == 1) op_.progress.open_processing();
  const size_t taken_before = taken_.size();
  size_t came_out = 0;
  if (result == Unpack::kDone) {
    result = walk_extracted(work->host_dir(), upload, depth, inside, &came_out);
  }
  if (result == Unpack::kDone && depth == 1 &&
      stream_after_unpack(archive, entry.size, upload, archiver, taken_before, read_already)) {
    // Every entry was read in process: whatever did not come out is taken.
  } else if (result == Unpack::kDone) {
    size_t listed = 0;
    result = take_unpacked_over(*work, archive, entry.size, upload, archiver, depth, inside,
                                taken_before, came_out, &listed);
    // Without the entries read in process, the warning is borne only where
    // it cost nothing: every member came out (a ZIP found by its end records
    // lists one at least).
    if (result == Unpack::kDone && warned && (listed == 0 || came_out < listed)) {
      result = Unpack::kFailed;
    }
  }
  if (depth == 1) {
    op_.progress.close_processing();
    spending_.reset();
  }
  return result;
}

// In a walk that reads members as streams, an upload its archiver unpacked
// (-U) is read in process too, where a reader here takes it: each entry
// whose fingerprint did not come out (written over by another, or a name
// the archiver would not write, a stop before the end) is taken from its
// bytes, and a read that stops early is named. True at once where its
// members were read in process already (its caller ends that read). False
// where no reader here takes it: the archive's headers serve as before.
bool Walk::stream_after_unpack(const std::string& archive, int64_t size, const std::string& upload,
                               int archiver, size_t taken_before, bool read_already) {
  if (read_already) return true;
  if (!options_.read_members) return false;
  const std::unique_ptr<File> file = op_.fs.open_host(archive, "rb", Share::deny_write);
  if (!file) return false;
  std::vector<uint8_t> head(kCrcReadSize);
  const ReadResult got = file->read(head.data(), head.size());
  const bool arj = field_text(op_.config.archiver_ext[archiver]) == "ARJ";
  if (got.failed() || !(arj || stream_reads_upload(std::span(head).first(got.bytes())))) {
    return false;
  }
  std::multiset<Print> came_out(taken_.begin() + static_cast<ptrdiff_t>(taken_before),
                                taken_.end());
  came_out.insert(unpacked_archives_.begin(), unpacked_archives_.end());
  return end_stream(read_stream(*file, size, upload, &came_out), upload, &came_out);
}

// Runs an unpack command of the archiver on an archive in its work space,
// confined, within what the upload may still spend of archiver runs, time
// and bytes: kFailed where it left another errorlevel than the archiver's,
// kStopped at a budget reached (named), else kDone.
Unpack Walk::run_archiver(const WorkSpace& work, const CommandSlot& command, int archiver,
                          const std::string& archive, const std::string& upload,
                          bool* warned) {
  Unpack result =
      spend(&UploadBudget::archiver_runs, &spending_->archiver_runs, "archiver runs", upload);
  if (result != Unpack::kDone) return result;
  if (!told_unconfined_ && !confinement_available()) {
    op_.reporter.log("      Archivers run unconfined: this system has no Landlock\n");
    told_unconfined_ = true;
  }
  // Within what is left of the upload's time, which names the budget that
  // stops it.
  const auto left = std::chrono::ceil<std::chrono::seconds>(spending_->deadline -
                                                            std::chrono::steady_clock::now());
  const bool upload_time = left < op_.settings.archiver_time_limit;
  ChildRules rules(
      Confinement::kWorkDirectory,
      std::max(upload_time ? left : op_.settings.archiver_time_limit, std::chrono::seconds(1)));
  rules.writes = spending_->writes;
  const int borne = unzip_warning_borne(command);
  const SpawnResult run =
      work.unpack(op_, command, archiver, archive, rules,
                  upload_time ? "QAT_UPLOAD_SECONDS" : "QAT_ARCHIVER_TIMEOUT", borne);
  const bool expected = run.left(op_.config.archiver_errorlevel[archiver]);
  *warned = !expected && borne >= 0 && run.left(borne);
  if (*warned) {
    op_.reporter.log("      %s ended with warnings (errorlevel %d): what came out is checked "
                     "against the archive's entries\n",
                     command.program.c_str(), borne);
  }
  // An archiver that ended between two looks may have written past it.
  if (run.outcome == SpawnResult::kOverBudget || over_budget(spending_->writes)) {
    return writes_over_budget(upload);
  }
  if (expected || *warned) return Unpack::kDone;
  result = out_of_time(upload);
  // An archiver that stops at the bound of a file's size by itself (a write
  // refused) ends with an errorlevel of its own.
  TreeTally tally;
  tally_tree(op_.fs, spending_->writes.dir, op_.settings.upload.members, &tally);
  if (result == Unpack::kDone && tally.largest >= spending_->writes.max_bytes) {
    result = writes_over_budget(upload);
  }
  return result == Unpack::kDone ? Unpack::kFailed : result;
}

// unzip's errorlevel 1 is a warning: the processing completed all the same
// (offsets short by bytes in front of the ZIP, an absolute path stripped,
// a member skipped for its method or password). For unzip, that
// errorlevel; else -1. The caller bears it only where what did not come
// out is told: from the entries read in process, or, without them, where
// every member the headers list came out.
int Walk::unzip_warning_borne(const CommandSlot& command) const {
  constexpr int kUnzipWarning = 1;
  std::string_view program = command.program;
  program.remove_prefix(std::min(program.size(), program.find_last_of("\\/") + 1));
  return program.substr(0, program.find('.')) == "UNZIP" ? kUnzipWarning : -1;
}

// The upload's budget, from what the drive of its work space has left now.
// False when the drive cannot take even that.
bool Walk::start_spending(const WorkSpace& work, int64_t upload_size,
                          std::chrono::steady_clock::time_point deadline) {
  const std::optional<SpaceLeft> left = space_left(work.host_dir());
  if (!left) return false;
  const UploadBudget& budget = op_.settings.upload;
  const int64_t bytes = budget.bytes_for(upload_size, left->bytes);
  if (bytes <= 0) return false;
  spending_.emplace();
  constexpr int64_t kMiB = 1024 * 1024;
  spending_->writes = {work.host_dir(), bytes, left->bytes, int64_t{budget.margin_mib} * kMiB,
                       budget.members, left->entries};
  spending_->deadline = deadline;
  return true;
}

// Counts one more of what the budget bounds; the budget reached once the
// count passes its limit, or once the upload's time is up.
Unpack Walk::spend(int UploadBudget::*limit, int* spent, const char* what,
                   const std::string& upload) {
  const int most = op_.settings.upload.*limit;
  if (++*spent > most) return budget_reached(upload, most, what);
  return out_of_time(upload);
}

// The archiver wrote past the upload's budget: bytes, unless it made more
// files than the upload may have (counted, as the drive's own count of free
// entries also moves with what other programs do).
Unpack Walk::writes_over_budget(const std::string& upload) {
  const int members = op_.settings.upload.members;
  TreeTally tally;
  tally_tree(op_.fs, spending_->writes.dir, members, &tally);
  if (tally.entries > members) return budget_reached(upload, members, "files unpacked");
  return budget_reached(upload, spending_->writes.max_bytes, "bytes unpacked");
}

Unpack Walk::out_of_time(const std::string& upload) {
  if (std::chrono::steady_clock::now() < spending_->deadline) return Unpack::kDone;
  return budget_reached(upload, op_.settings.upload.time.count(), "seconds");
}

// The upload spent its budget: named, and not checked whole. kStopped ends
// its unpack; its work spaces go as the walk unwinds.
Unpack Walk::budget_reached(const std::string& upload, int64_t amount, const char* what) {
  op_.reporter.report(kWarning, "'%s' stopped at its budget: more than %lld %s", upload.c_str(),
                      static_cast<long long>(amount), what);
  not_checked("", "budget");
  return Unpack::kStopped;
}

// Members overwrite one another as they are unpacked (the archivers are
// told to overwrite) wherever their names come to one file: the same name,
// or one that an archiver makes the same ("./X", "A\..\X", a name cut at a
// NUL, case, a code page converted). A ZIP or ARJ archive's own headers
// list every member with its CRC: where fewer files came out than they
// list, each member whose fingerprint did not come out is taken from there.
// Of other archives the headers give names alone: each member whose name
// recurs is unpacked again alone where the archiver can (unpack_each_alone);
// else the name is named in a warning, as its members could not all be
// fingerprinted. *listed is how many members a ZIP or ARJ archive's headers
// list.
Unpack Walk::take_unpacked_over(const WorkSpace& work, const std::string& archive,
                                int64_t archive_size, const std::string& upload, int archiver,
                                int depth, const std::string& inside, size_t taken_before,
                                size_t came_out, size_t* listed) {
  std::unique_ptr<File> file = op_.fs.open_host(archive, "rb", Share::deny_write);
  if (!file) return Unpack::kDone;
  const std::string_view ext = field_text(op_.config.archiver_ext[archiver]);
  // Headers that could not be read say nothing of members unpacked over
  // one another: the archive is named, not taken as checked.
  int read_error = 0;
  const std::optional<std::string> recurring = recurring_member_path(*file, ext, &read_error);
  const std::string name = depth == 1 ? upload : shown_name(archive.substr(archive.rfind('/') + 1));
  const bool stops_early = headers_stop_early(*file, ext, &read_error);
  if (read_error != 0) {
    unreadable(name, upload, read_error);
    return Unpack::kDone;
  }
  if (stops_early) {
    // Members past where the headers could be read may have been unpacked
    // over those before them.
    not_fingerprinted("Defective archive '%s'", name);
  }
  if (recurring) {
    const std::vector<std::string> paths = member_paths(*file, ext, &read_error);
    file.reset();
    if (read_error != 0) {
      unreadable(name, upload, read_error);
      return Unpack::kDone;
    }
    const Unpack alone = unpack_each_alone(work, archive, archive_size, upload, archiver, depth,
                                           inside, paths, *recurring, taken_before);
    if (alone != Unpack::kFailed) return alone;
    not_fingerprinted("Members of the same name '%s' in '%s': only one was unpacked",
                      shown_name(*recurring), upload);
    return Unpack::kDone;
  }
  std::vector<ArchiveMember> members;
  const MemberResult headers = read_archive_members(
      *file, op_.config, archiver, [&](const ArchiveMember& m) { members.push_back(m); },
      &read_error);
  // An archiver unpacks what a lone volume holds and says nothing of the rest.
  if (headers == MemberResult::kVolume) {
    not_fingerprinted(kVolumeWarning, shown_name(archive.substr(archive.rfind('/') + 1)));
  } else if (headers == MemberResult::kUnreadable) {
    unreadable(name, upload, read_error);
  }
  *listed = members.size();
  if (came_out >= members.size()) return Unpack::kDone;
  const std::set<std::pair<uint32_t, int64_t>> prints(taken_.begin() + taken_before, taken_.end());
  for (const ArchiveMember& m : members) {
    const std::pair<uint32_t, int64_t> print(m.crc, static_cast<int64_t>(m.size));
    if (prints.contains(print)) continue;
    const std::string shown = shown_name(m.name);
    op_.reporter.log(
        "      '%s' in '%s' was unpacked over: its fingerprint is taken from the "
        "archive's headers\n",
        shown.c_str(), upload.c_str());
    take_claimed(m, inside, upload);
  }
  return Unpack::kDone;
}

// unar unpacks one entry of an archive by its index (-i, as lsar numbers
// them): each entry whose path recurs is unpacked alone, in a work space of
// its own inside the archive's, and what comes out is walked, so that every
// one of them is fingerprinted; a fingerprint the archive's first unpack
// gave is not taken twice. kFailed where the archiver is another, or
// an entry did not come out alone at its path (the caller then names the
// path); a budget reached ends it as it ends any unpack.
Unpack Walk::unpack_each_alone(const WorkSpace& work, const std::string& archive,
                               int64_t archive_size, const std::string& upload, int archiver,
                               int depth, const std::string& inside,
                               const std::vector<std::string>& paths, const std::string& recurring,
                               size_t taken_before) {
  const CommandSlot& command = commands_.slots[archiver];
  if (command.program != "UNAR") return Unpack::kFailed;
  const std::set<std::pair<uint32_t, int64_t>> first(taken_.begin() + taken_before, taken_.end());
  const std::set<std::pair<uint32_t, int64_t>>* outer = skip_taken_;  // an archive around it
  skip_taken_ = &first;
  Unpack result = Unpack::kDone;
  for (size_t index = 0; index < paths.size() && result == Unpack::kDone; ++index) {
    if (paths[index] != recurring) continue;
    std::optional<WorkSpace> alone =
        WorkSpace::make(op_.fs, op_.config, work.host_dir(), archive_size, depth + 1,
                        {op_.stop, spending_->deadline}, leftovers_, {}, &no_work_space_);
    if (!alone) {
      result = Unpack::kFailed;
      break;
    }
    CommandSlot one = command;
    one.args.insert(one.args.end(), {"-i", std::to_string(index)});
    bool warned = false;
    result = run_archiver(*alone, one, archiver, archive, upload, &warned);
    if (result == Unpack::kDone && came_out_alone(alone->host_dir(), recurring)) {
      size_t came_out = 0;
      result = walk_extracted(alone->host_dir(), upload, depth, inside, &came_out);
    } else if (result == Unpack::kDone) {
      result = Unpack::kFailed;
    }
  }
  skip_taken_ = outer;
  return result;
}

// Whether what a work space holds is one file (or link), at a path that
// written_member_path makes `path`.
bool Walk::came_out_alone(const std::string& host_dir, const std::string& path) {
  std::vector<std::string> files;
  list_files(op_.fs, host_dir, "", &files);
  return files.size() == 1 && written_member_path(files.front()) == path;
}

// Walks what `depth` archives around it unpacked, its folders at any depth;
// *came_out counts the files (and links) met.
// A member whose name begins with "." is a file like any other here (the
// host hides it, DOS would not), so that no upload slips one past the check.
Unpack Walk::walk_extracted(const std::string& host_dir, const std::string& upload, int depth,
                            const std::string& inside, size_t* came_out) {
  constexpr uint8_t kEntries = kAttrDirectory | kAttrHidden;
  // Every entry is made readable first (an archive may set any mode, and
  // the walk may run as a user who is not root), and writable, so that the
  // work space can go.
  const std::optional<std::vector<std::string>> names = op_.fs.list_directory(host_dir);
  if (!names) {
    not_fingerprinted("Can't read '%s' unpacked from '%s'",
                      shown_name(host_dir.substr(host_dir.rfind('/') + 1)), upload);
    return Unpack::kDone;
  }
  for (const std::string& name : *names) op_.fs.make_owner_accessible(host_child(host_dir, name));
  DirSearch search(op_.fs);
  for (bool found = search.first(host_child(host_dir, "*.*"), kEntries); found && !sink_.failed();
       found = search.next()) {
    const FindData& entry = search.data();
    Unpack result = spend(&UploadBudget::members, &spending_->members, "files unpacked", upload);
    if (result != Unpack::kDone) return result;
    if ((entry.attrib & kAttrDirectory) == 0 || search.is_link()) ++*came_out;
    if (search.is_link()) {
      // What an archive unpacks is outside input: a link may point
      // anywhere, and on DOS it would be a file holding the link's text.
      const std::string name = shown_name(entry.name);
      op_.reporter.report(kWarning, "'%s' in '%s' is a symbolic link: not checked", name.c_str(),
                          upload.c_str());
      not_checked(name, "link");
    } else if ((entry.attrib & kAttrDirectory) != 0) {
      result = walk_extracted(host_child(host_dir, entry.name), upload, depth,
                              inside + entry.name + "/", came_out);
    } else {
      result = take_extracted_file(host_dir, entry, upload, depth, inside);
    }
    if (result != Unpack::kDone) return result;
  }
  return sink_.failed() ? Unpack::kStopped : Unpack::kDone;
}

// An unpacked file: fingerprinted, or unpacked in its own work space when it
// is an archive. Past the limit on nested archives it is fingerprinted as it
// stands.
Unpack Walk::take_extracted_file(const std::string& host_dir, const FindData& entry,
                                 const std::string& upload, int depth, const std::string& inside) {
  const std::string name = shown_name(entry.name);
  const std::string upper = to_upper(entry.name);
  const bool may_unpack = depth < op_.settings.upload.depth;
  const std::string host = host_child(host_dir, entry.name);
  // In a walk that reads members as streams, an archive's own fingerprint
  // tells the read in process that its archiver unpacked it.
  FileScan scan = scan_file(open_to_scan(op_.fs, host), op_.config, upper,
                            !may_unpack || options_.read_members, kUnpackedByUs, buffers_);
  if (!scan.read) {
    if (scan.read_error != 0) {
      unreadable(name, upload, scan.read_error);
    } else {
      not_fingerprinted("Can't read '%s' unpacked from '%s'", name, upload);
    }
    return Unpack::kDone;
  }
  const FileKind kind = scan.kind;
  const int64_t size = scan.stamp ? scan.stamp->size : entry.size;
  scan.file.reset();
  if (kind.is_archive() && may_unpack) {
    const Unpack result = take_unpacked_archive(host_dir, entry, kind.archiver, upload, depth + 1,
                                                inside + entry.name + ":");
    if (result == Unpack::kDone && options_.read_members) {
      unpacked_archives_.push_back({scan.crc, size});
    }
    return result;
  }
  take(scan.crc, size, entry.date, name, is_description_file(upper), true, inside + entry.name,
       host);
  if (kind.is_archive()) {
    // Fingerprinted as it stands, but what it holds was not checked.
    op_.reporter.report(kWarning, message(op_.help, kMsgAddNestedTooDeep), name.c_str(),
                        upload.c_str(), depth);
    not_checked(name, "too-deep");
  }
  return Unpack::kDone;
}

// A target as the walk takes it: a host path becomes the DOS path of its
// drive (keeping a trailing separator), then everything is upper case.
std::optional<std::string> dos_target(FileSystem& fs, std::string_view text) {
  if (text.empty() || text[0] != '/') return to_upper(text);
  std::optional<std::string> dos = fs.full_dos_path(text);
  if (!dos) return std::nullopt;
  if (text.back() == '/' && dos->back() != '\\') *dos += '\\';
  return to_upper(*dos);
}

// Walks every target of a list file, showing each with its count.
Status walk_list(const EngineContext& op, Walk& walk, const FingerprintSink& sink,
                 const std::string& list_name, long* files) {
  std::unique_ptr<File> list =
      open_with_retry(op.fs, op.reporter, list_name, "rt", Share::deny_write);
  if (!list) {
    op.reporter.report(kError, "Can't open '%s'", list_name.c_str());
    return Status(Status::kCannotOpen, list_name);
  }
  int count = 0;
  ListLine line;
  int read_error = 0;
  while (!sink.failed() && next_list_line(*list, &line, &read_error)) {
    op.progress.clear();
    const std::optional<std::string> target =
        line.too_long ? std::nullopt : dos_target(op.fs, line.text);
    if (!target) {
      walk.cannot_access(to_upper(line.text));
      continue;
    }
    op.progress.print(" Directory:    %s  (%d)\n", target->c_str(), ++count);
    walk.walk_target(*target, files);
  }
  if (read_error != 0) {
    op.reporter.report(kError, "Can't read '%s' (%s)", list_name.c_str(),
                       std::strerror(read_error));
    return Status(Status::kCannotOpen, list_name);
  }
  return Status();
}

}  // namespace

std::string line_safe(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += '^';
      shown += static_cast<char>(byte ^ 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
}

void log_walk_start(const EngineContext& op, const std::string& line, const WalkOptions& options) {
  op.reporter.log("   %s%s%s\n", line.c_str(),
                  options.unpack_all ? "\n   Unpacking all archives" : "",
                  options.recurse ? "\n   Recursing subdirectories" : "");
}

WalkResult walk_fingerprints(const EngineContext& op, const ArchiverCommands& commands,
                             std::string_view target, const WalkOptions& options,
                             FingerprintSink& sink, long* files) {
  const std::string text(target);
  Walk walk(op, commands, sink, options);
  if (!text.empty() && (text[0] == '@' || text[0] == '!')) {
    if (Status listed = walk_list(op, walk, sink, text.substr(1), files); !listed.ok()) {
      return listed;
    }
  } else if (const std::optional<std::string> one = dos_target(op.fs, text)) {
    op.progress.print(" Directory:    %s  (%d)\n", one->c_str(), 1);
    walk.walk_target(*one, files);
  } else {
    walk.cannot_access(text);
  }
  if (sink.failed()) return Status(Status::kCannotWrite);
  if (walk.missed_target()) return Status(Status::kNotFound, text);
  return walk.incomplete() ? WalkOutcome::kIncomplete : WalkOutcome::kWhole;
}

}  // namespace qat

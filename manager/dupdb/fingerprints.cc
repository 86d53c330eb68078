#include "manager/dupdb/fingerprints.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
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
#include "manager/dupdb/list_file.h"
#include "manager/dupdb/work_space.h"
#include "manager/messages/messages.h"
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

// A name as the walk shows and writes it: upper case, with each control
// character written as "^" and a letter ("^J" for a line feed, "^?" for
// DEL), as cat -v writes them, so that a name stays on its line of the log
// and of a lookup's answer.
std::string shown_name(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : to_upper(name)) {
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
  std::optional<FileId> id;        // which file the open reached
  uint32_t crc = 0;
  bool crc_known = true;  // false for a plain file whose CRC was left for later
  bool read = false;  // false when the file could not be opened or read whole: no CRC
  bool from_disk = false;  // its first read had to wait for the disk
};

// Reads a file opened for it once: its first bytes say what it is
// (archive_type.h), and a file that is no archive (or, asked to, one that
// is) has its CRC taken from the same descriptor, unless its CRC is left
// for later (`defer_crc`, for a plain file longer than the first read). Touches nothing but the file and the buffers, so
// workers may call it side by side.
FileScan scan_file(std::unique_ptr<File> file, const ConfigRecord& config,
                   std::string_view upper_name, bool fingerprint_archive, ScanBuffers& buffers,
                   bool defer_crc = false) {
  FileScan scan;
  scan.file = std::move(file);
  if (!scan.file) return scan;
  scan.stamp = scan.file->stamp_at_open();
  scan.id = scan.file->id();
  // The first read serves both: its first bytes say what the file is, and
  // most files end within it.
  const size_t got = scan.file->read(buffers.crc.data(), buffers.crc.size());
  scan.from_disk = scan.file->first_read_waited();
  scan.kind = identify_file(config, *scan.file, upper_name, std::span(buffers.crc).first(got),
                            buffers.scan);
  if (scan.kind.is_archive() && !fingerprint_archive) {
    scan.read = !scan.file->error();
    return scan;
  }
  // A file the first read held whole costs little more for its CRC; a
  // longer one is read on only when another place shares its size.
  if (defer_crc && !scan.kind.is_archive() && got == buffers.crc.size()) {
    scan.crc_known = false;
    scan.read = !scan.file->error();
    scan.file.reset();
    return scan;
  }
  scan.crc = crc32_update(0, buffers.crc.data(), got);
  bool whole = true;
  if (got == buffers.crc.size()) {
    whole = scan.file->seek(static_cast<int64_t>(got), SEEK_SET);
    for (size_t more;
         whole && (more = scan.file->read(buffers.crc.data(), buffers.crc.size())) > 0;) {
      scan.crc = crc32_update(scan.crc, buffers.crc.data(), more);
    }
  }
  scan.read = whole && !scan.file->error();
  scan.file.reset();
  return scan;
}

std::unique_ptr<File> open_to_scan(FileSystem& fs, const std::string& path) {
  return fs.open_host(path, "rb", Share::deny_all);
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
  FileScanner(FileSystem& fs, const ConfigRecord& config, int threads, bool defer_crc)
      : fs_(fs),
        config_(config),
        defer_crc_(defer_crc),
        limit_(std::min(static_cast<size_t>(threads) * kAheadPerThread, descriptor_budget())),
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
  void push(std::string path, std::string upper_name) {
    auto job = std::make_shared<Job>(pushed_++, std::move(path), std::move(upper_name));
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
    Job(uint64_t n, std::string p, std::string u)
        : number(n), path(std::move(p)), upper_name(std::move(u)) {}
    const uint64_t number;  // in push order
    const std::string path;
    const std::string upper_name;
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
    const std::vector<std::shared_ptr<Job>> ahead = take_unopened(job->number);
    lock.unlock();
    if (!file) file = open_to_scan(fs_, job->path);
    std::vector<std::unique_ptr<File>> opened;
    for (const std::shared_ptr<Job>& next : ahead) {
      opened.push_back(open_to_scan(fs_, next->path));
      if (opened.back()) opened.back()->will_read();
    }
    job->scan = scan_file(std::move(file), config_, job->upper_name, false, buffers, defer_crc_);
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
      if (job->started) continue;
      job->opening = true;
      ahead.push_back(std::move(job));
    }
    return ahead;
  }

  // A file scanned on the taking thread: with one thread, or once more when
  // it could not be opened or read.
  FileScan scan_on_taker(const Job& job) {
    return scan_file(open_to_scan(fs_, job.path), config_, job.upper_name, false, own_buffers_,
                     defer_crc_);
  }

  void work() {
    // A thread that cannot have its buffers (a memory limit) takes no file:
    // the others, and the taking thread, scan them.
    std::optional<ScanBuffers> owned;
    try {
      owned.emplace(config_.disk_buffer_size);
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
  const size_t limit_;
  ScanBuffers own_buffers_;                   // for the files the taking thread scans
  std::deque<std::shared_ptr<Job>> pending_;  // pushed, not taken; in push order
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

// One walk: the switches, the sink, the scanner of the board's files and
// the buffers unpacked files are read through.
class Walk {
 public:
  Walk(const OperationContext& op, const ArchiverCommands& commands, FingerprintSink& sink,
       const WalkOptions& options)
      : op_(op),
        commands_(commands),
        sink_(sink),
        options_(options),
        scanner_(op.fs, op.config, std::max(op.settings.threads, 1), options.defer_plain_crc),
        buffers_(op.config.disk_buffer_size) {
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
  void check_readable(const std::string& host_dir, const std::string& display);
  // A file the walk met, `name` as shown.
  void take_file(const std::string& host_dir, const FindData& entry, const std::string& name,
                 FileScan scan, long* files);
  Status take_unpacked_archive(const std::string& host_dir, const FindData& entry, int archiver,
                               const std::string& upload, int depth);
  Status walk_extracted(const std::string& host_dir, const std::string& upload, int depth);
  Status take_extracted_file(const std::string& host_dir, const FindData& entry,
                             const std::string& upload, int depth);
  void take_same_name_members(const std::string& archive, const std::string& upload, int archiver,
                              size_t taken_before);
  void not_fingerprinted(const char* format, const std::string& name,
                         const std::string& upload = "");
  void take(uint32_t crc, int64_t size, uint16_t date, std::string_view member,
            bool crc_known = true) {
    sink_.take({crc, size, date, current_file_, member, crc_known});
    taken_.push_back({crc, size});
  }
  bool is_zip_or_arj(int archiver) const {
    const std::string_view ext = field_text(op_.config.archiver_ext[archiver]);
    return ext == "ZIP" || ext == "ARJ";
  }

  const OperationContext& op_;
  const ArchiverCommands& commands_;
  FingerprintSink& sink_;
  const WalkOptions options_;
  FileScanner scanner_;       // the files the walk met, in walk order
  ScanBuffers buffers_;       // for unpacked files
  std::string current_file_;  // the DOS path of the file the walk met last
  // CRC and size of every fingerprint taken of the current file.
  std::vector<std::pair<uint32_t, int64_t>> taken_;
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
void Walk::walk(const std::string& host_dir, const std::string& pattern, long* files,
                const std::string& display) {
  std::deque<FindData> queued;  // files pushed to the scanner, not yet taken
  DirSearch search(op_.fs);
  bool going = true;
  // A file's size and date come from its open (take_oldest).
  bool found =
      search.first(host_child(host_dir, pattern), kAttrDirectory, DirSearch::Detail::kKindsOnly);
  if (!found) check_readable(host_dir, display);
  for (; found && going; found = search.next()) {
    const FindData& entry = search.data();
    if (hidden_name(entry.name)) continue;
    if ((entry.attrib & kAttrDirectory) == 0) {
      if (!options_.file_links && search.is_link()) continue;
      queued.push_back(entry);
      scanner_.push(host_child(host_dir, entry.name), to_upper(entry.name));
      if (scanner_.full()) going = take_oldest(queued, host_dir, files, display);
      continue;
    }
    while (going && !queued.empty()) going = take_oldest(queued, host_dir, files, display);
    if (!going || sink_.failed()) break;
    // The pattern selects directories too; a link to one is never entered.
    if (options_.recurse && !search.is_link()) {
      const std::string sub_display = display + shown_name(entry.name) + "\\";
      show_current(sub_display);
      walk(host_child(host_dir, entry.name), pattern, files, sub_display);
      show_current(display);
    }
    going = !stop_requested();
  }
  while (going && !queued.empty()) going = take_oldest(queued, host_dir, files, display);
  // Scans the walk stopped before are dropped.
  while (!scanner_.empty()) scanner_.pop();
}

// A folder whose search found nothing: either empty (or nothing matches) or
// unreadable. An unreadable one is named with the system's reason and makes
// the walk incomplete: the files in it were never checked. The sink meets it
// as a file, so that the report can name it among those read in part.
void Walk::check_readable(const std::string& host_dir, const std::string& display) {
  if (op_.fs.list_directory_kinds(host_dir)) return;
  const std::string reason = std::strerror(errno);
  sink_.file_met(display, host_dir, std::nullopt);
  not_fingerprinted("Can't read folder '%s' (%s)", display, reason);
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
  sink_.file_met(current_file_, host_child(host_dir, entry.name), scan.id);
  take_file(host_dir, entry, name, std::move(scan), files);
  return !stop_requested();
}

bool Walk::stop_requested() {
  if (!op_.progress.stop_requested()) return false;
  op_.reporter.log("      Aborted by user during database add\n");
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
    not_fingerprinted("Can't read '%s'", path);
    return;
  }
  if (!scan.file) {
    take(scan.crc, entry.size, entry.date, "", scan.crc_known);
    if (scan.kind.kind == FileKind::kNone) sink_.unknown_format(path);
    return;
  }
  const FileKind kind = scan.kind;
  if (options_.unpack_all || !is_zip_or_arj(kind.archiver)) {
    scan.file.reset();  // the archiver reads it
    const Status result = take_unpacked_archive(host_dir, entry, kind.archiver, path, 1);
    const NameAndExt parts = split_at_last_dot(path);
    if (result.code() == Status::kNoWorkSpace) {
      not_fingerprinted("Can't create work space for '%s.%s'", parts.name, parts.ext);
    } else if (result.code() == Status::kUnpackFailed) {
      not_fingerprinted("Can't unpack '%s.%s'", parts.name, parts.ext);
    }
    return;
  }
  File& archive = *scan.file;
  const MemberResult result =
      read_archive_members(archive, op_.config, kind.archiver, [&](const ArchiveMember& m) {
        if (!is_description_file(m.name)) take(m.crc, m.size, m.date, shown_name(m.name));
      });
  scan.file.reset();
  if (result == MemberResult::kVolume) {
    not_fingerprinted(kVolumeWarning, path);
  } else if (result != MemberResult::kEnd) {
    not_fingerprinted("Defective archive '%s'", path);
  }
}

Status Walk::take_unpacked_archive(const std::string& host_dir, const FindData& entry, int archiver,
                                   const std::string& upload, int depth) {
  std::optional<WorkSpace> work = WorkSpace::make(op_.fs, op_.config, host_dir, entry.size, depth);
  if (!work) return Status(Status::kNoWorkSpace);
  if (!told_unconfined_ && !confinement_available()) {
    op_.reporter.log("      Archivers run unconfined: this system has no Landlock\n");
    told_unconfined_ = true;
  }
  const std::string archive = host_child(host_dir, entry.name);
  Status result = work->unpack(op_, commands_.slots[archiver], archiver, archive);
  if (depth == 1) op_.progress.open_processing();
  const size_t taken_before = taken_.size();
  if (result.ok()) result = walk_extracted(work->host_dir(), upload, depth);
  if (result.ok()) take_same_name_members(archive, upload, archiver, taken_before);
  if (depth == 1) op_.progress.close_processing();
  return result;
}

// Members of the same name overwrite one another as they are unpacked (the
// archivers are told to overwrite), so only one of them came out. A ZIP or
// ARJ archive's own headers give the CRC of the others: those of a name that
// recurs whose fingerprint did not come out are taken from there. Of other
// archives the headers give names alone; a name that recurs is named in a
// warning, as its members could not all be fingerprinted.
void Walk::take_same_name_members(const std::string& archive, const std::string& upload,
                                  int archiver, size_t taken_before) {
  std::unique_ptr<File> file = op_.fs.open_host(archive, "rb", Share::deny_write);
  if (!file) return;
  const std::string_view ext = field_text(op_.config.archiver_ext[archiver]);
  if (ext == "LZH" || ext == "LHA") {
    if (const std::optional<std::string> recurring = recurring_lzh_name(*file)) {
      not_fingerprinted("Members of the same name '%s' in '%s': only one was unpacked",
                        shown_name(*recurring), upload);
    }
    return;
  }
  std::vector<ArchiveMember> members;
  // An archiver unpacks what a lone volume holds and says nothing of the rest.
  if (read_archive_members(*file, op_.config, archiver, [&](const ArchiveMember& m) {
        members.push_back(m);
      }) == MemberResult::kVolume) {
    not_fingerprinted(kVolumeWarning, shown_name(archive.substr(archive.rfind('/') + 1)));
  }
  std::map<std::string_view, int> named;
  for (const ArchiveMember& m : members) ++named[m.name];
  const std::set<std::pair<uint32_t, int64_t>> came_out(taken_.begin() + taken_before,
                                                        taken_.end());
  for (const ArchiveMember& m : members) {
    const std::string_view name = m.name;
    const std::pair<uint32_t, int64_t> print(m.crc, static_cast<int64_t>(m.size));
    if (named[name] < 2 || is_description_file(name) || came_out.contains(print)) continue;
    const std::string shown = shown_name(name);
    op_.reporter.log(
        "      '%s' in '%s' was unpacked over: its fingerprint is taken from the "
        "archive's headers\n",
        shown.c_str(), upload.c_str());
    take(m.crc, print.second, m.date, shown);
  }
}

// Walks what `depth` archives around it unpacked, its folders at any depth.
// A member whose name begins with "." is a file like any other here (the
// host hides it, DOS would not), so that no upload slips one past the check.
Status Walk::walk_extracted(const std::string& host_dir, const std::string& upload, int depth) {
  constexpr uint8_t kEntries = kAttrDirectory | kAttrHidden;
  // Every entry is made readable first (an archive may set any mode, and
  // the walk may run as a user who is not root), and writable, so that the
  // work space can go.
  const std::optional<std::vector<std::string>> names = op_.fs.list_directory(host_dir);
  if (!names) {
    not_fingerprinted("Can't read '%s' unpacked from '%s'",
                      shown_name(host_dir.substr(host_dir.rfind('/') + 1)), upload);
    return Status();
  }
  for (const std::string& name : *names) op_.fs.make_owner_accessible(host_child(host_dir, name));
  DirSearch search(op_.fs);
  for (bool found = search.first(host_child(host_dir, "*.*"), kEntries); found && !sink_.failed();
       found = search.next()) {
    const FindData& entry = search.data();
    // What an archive unpacks is outside input: a link may point anywhere.
    if (search.is_link()) continue;
    Status result;
    if ((entry.attrib & kAttrDirectory) != 0) {
      result = walk_extracted(host_child(host_dir, entry.name), upload, depth);
    } else if (!is_description_file(to_upper(entry.name))) {
      result = take_extracted_file(host_dir, entry, upload, depth);
    }
    if (!result.ok()) return result;
  }
  return sink_.failed() ? Status(Status::kCannotWrite) : Status();
}

// An unpacked file: fingerprinted, or unpacked in its own work space when it
// is an archive. Past the limit on nested archives it is fingerprinted as it
// stands.
Status Walk::take_extracted_file(const std::string& host_dir, const FindData& entry,
                                 const std::string& upload, int depth) {
  const std::string name = shown_name(entry.name);
  const bool may_unpack = depth < kMaxUnpackDepth;
  FileScan scan = scan_file(open_to_scan(op_.fs, host_child(host_dir, entry.name)), op_.config,
                            to_upper(entry.name), !may_unpack, buffers_);
  if (!scan.read) {
    not_fingerprinted("Can't read '%s' unpacked from '%s'", name, upload);
    return Status();
  }
  if (!scan.file) take(scan.crc, entry.size, entry.date, name);
  scan.file.reset();
  const FileKind kind = scan.kind;
  if (!kind.is_archive()) return Status();
  if (!may_unpack) {
    op_.reporter.report(kWarning, message(op_.help, kMsgAddNestedTooDeep), name.c_str(),
                        upload.c_str(), depth);
    return Status();
  }
  return take_unpacked_archive(host_dir, entry, kind.archiver, upload, depth + 1);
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
Status walk_list(const OperationContext& op, Walk& walk, const FingerprintSink& sink,
                 const std::string& list_name, long* files) {
  std::unique_ptr<File> list =
      open_with_retry(op.fs, op.reporter, list_name, "rt", Share::deny_write);
  if (!list) {
    op.reporter.report(kError, "Can't open '%s'", list_name.c_str());
    return Status(Status::kCannotOpen, list_name);
  }
  int count = 0;
  ListLine line;
  while (!sink.failed() && next_list_line(*list, &line)) {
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
  return Status();
}

}  // namespace

void log_walk_start(const OperationContext& op, const std::string& line,
                    const WalkOptions& options) {
  op.reporter.log("   %s%s%s\n", line.c_str(),
                  options.unpack_all ? "\n   Unpacking all archives" : "",
                  options.recurse ? "\n   Recursing subdirectories" : "");
}

Status walk_fingerprints(const OperationContext& op, const ArchiverCommands& commands,
                         std::string_view target, const WalkOptions& options, FingerprintSink& sink,
                         long* files) {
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
  return walk.incomplete() ? Status(Status::kIncomplete, text) : Status();
}

}  // namespace qat

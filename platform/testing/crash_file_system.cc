#include "platform/testing/crash_file_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

namespace qat {
namespace {

using Names = std::map<std::string, uint64_t>;  // path below the folder -> file (node)

// The unit in which the page cache writes a file out.
constexpr size_t kPage = 4096;
using Bytes = std::map<uint64_t, std::string>;  // node -> bytes

// One operation's change to the entries of one folder, as the folder's
// entries after it: a rename within a folder is one step, whole or not at
// all.
struct FolderStep {
  std::string folder;
  Names entries;
};

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string folder_of(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? "" : relative.substr(0, slash);
}

Names entries_of(const Names& names, const std::string& folder) {
  Names found;
  for (const auto& [path, node] : names) {
    if (folder_of(path) == folder) found.emplace(path, node);
  }
  return found;
}

// names with the entries of folder replaced by entries.
Names with_folder(Names names, const std::string& folder, const Names& entries) {
  std::erase_if(names, [&](const auto& entry) { return folder_of(entry.first) == folder; });
  names.insert(entries.begin(), entries.end());
  return names;
}

std::set<std::string> folders_of(const Names& names) {
  std::set<std::string> folders;
  for (const auto& entry : names) folders.insert(folder_of(entry.first));
  return folders;
}

// Whether every folder above path is among folders: a file or folder whose
// folder a cut lost is lost with it.
bool reachable(const std::string& path, const std::set<std::string>& folders) {
  for (std::string folder = folder_of(path); !folder.empty(); folder = folder_of(folder)) {
    if (!folders.contains(folder)) return false;
  }
  return true;
}

size_t common_prefix(const std::string& a, const std::string& b) {
  return static_cast<size_t>(
      std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
      a.begin());
}

// The range [start, end) of now that differs from before.
std::pair<size_t, size_t> changed_range(const std::string& before, const std::string& now) {
  const size_t start = common_prefix(before, now);
  size_t end = now.size();
  size_t old_end = before.size();
  while (end > start && old_end > start && now[end - 1] == before[old_end - 1]) {
    --end;
    --old_end;
  }
  return {start, end};
}

}  // namespace

// The pictures of the folder, one a crash point, and what was on the disk at
// each.
struct CrashFileSystem::Recorder {
  struct Point {
    Names names;                       // the entries as the page cache has them
    Names synced_names;                // as the disk has them
    std::vector<FolderStep> unsynced;  // the steps since each folder's last sync, in order
    Bytes bytes;                       // every file's latest bytes (also of files since deleted)
    Bytes synced_bytes;                // as the disk has them; a file missing here holds none
    uint64_t last = 0;                 // the file written last, if any
    std::string before_last;           // its bytes before that write
  };

  std::string root;
  std::mutex mutex;      // the add's workers open and close files on threads of their own
  int syncs = 0;         // of open files so far
  int failing_sync = 0;  // the one that fails, counted from 1; 0: none
  LeaseResult leases = LeaseResult::kHeld;
  std::map<ino_t, uint64_t> node_of_inode;
  std::set<uint64_t> folder_nodes;  // nodes that are folders, not files
  uint64_t next_node = 1;
  Point now;
  std::vector<Point> points;

  explicit Recorder(std::string folder) : root(std::move(folder)) {
    picture();
    now.synced_names = now.names;
    now.synced_bytes = now.bytes;
    now.last = 0;
    points.push_back(now);
  }

  std::string relative(const std::string& host) const {
    if (host.size() > root.size() && host.compare(0, root.size(), root) == 0) {
      return host.substr(root.size() + 1);
    }
    return host;
  }

  // Takes a picture of the folder into `now`: true when an entry or a
  // file's bytes changed.
  bool picture() {
    Names names;
    std::map<ino_t, uint64_t> nodes;
    uint64_t changed = 0;
    std::string before;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const bool folder = entry.is_directory() && !entry.is_symlink();
      if (!folder && (!entry.is_regular_file() || entry.is_symlink())) continue;
      struct stat info;
      if (::stat(entry.path().c_str(), &info) != 0) continue;
      const auto known = node_of_inode.find(info.st_ino);
      const uint64_t node = known != node_of_inode.end() ? known->second : next_node++;
      nodes[info.st_ino] = node;
      names[relative(entry.path().string())] = node;
      if (folder) {
        folder_nodes.insert(node);
        continue;
      }
      std::string bytes = read_bytes(entry.path());
      std::string& latest = now.bytes[node];
      if (latest != bytes || known == node_of_inode.end()) {
        changed = node;
        before = known == node_of_inode.end() ? std::string() : latest;
        latest = std::move(bytes);
      }
    }
    node_of_inode = std::move(nodes);
    const bool moved = names != now.names;
    std::set<std::string> folders = folders_of(names);
    folders.merge(folders_of(now.names));
    for (const std::string& folder : folders) {
      Names entries = entries_of(names, folder);
      if (entries != entries_of(now.names, folder))
        now.unsynced.push_back({folder, std::move(entries)});
    }
    now.names = std::move(names);
    if (changed != 0) {
      now.last = changed;
      now.before_last = std::move(before);
    }
    return moved || changed != 0;
  }

  // A crash point after an operation that may have changed the disk.
  void note() {
    const std::lock_guard<std::mutex> hold(mutex);
    if (picture()) points.push_back(now);
  }
  // Counts a sync of an open file about to be made; false for the one
  // that is to fail.
  bool sync_goes_ahead() {
    const std::lock_guard<std::mutex> hold(mutex);
    return ++syncs != failing_sync;
  }
  // After the sync of an open file.
  void file_synced(const std::optional<FileId>& id) {
    const std::lock_guard<std::mutex> hold(mutex);
    picture();
    if (!id) return;
    const auto node = node_of_inode.find(static_cast<ino_t>(id->inode));
    if (node != node_of_inode.end()) now.synced_bytes[node->second] = now.bytes[node->second];
    points.push_back(now);
  }
  // After a folder's sync: its entries are on the disk.
  void folder_synced(const std::string& host_folder) {
    const std::lock_guard<std::mutex> hold(mutex);
    sync_folder_entries(host_folder);
  }
  void sync_folder_entries(const std::string& host_folder) {
    picture();
    const std::string folder = relative(host_folder);
    now.synced_names = with_folder(now.synced_names, folder, entries_of(now.names, folder));
    std::erase_if(now.unsynced, [&](const FolderStep& step) { return step.folder == folder; });
    points.push_back(now);
  }

  // The entries a cut may leave: of each folder, any prefix of its unsynced
  // steps. Every folder alike (all synced, all kept), and each folder at
  // each of its prefixes with the others synced or kept: the states grow
  // with the steps, not with their combinations.
  static std::vector<std::pair<std::string, Names>> entry_choices(const Point& point) {
    std::vector<std::pair<std::string, Names>> choices = {
        {"synced entries", point.synced_names},
        {"every entry", point.names},
    };
    std::map<std::string, std::vector<const Names*>> steps;
    for (const FolderStep& step : point.unsynced) steps[step.folder].push_back(&step.entries);
    for (const auto& [folder, done] : steps) {
      const Names synced = entries_of(point.synced_names, folder);
      for (size_t kept = 0; kept <= done.size(); ++kept) {
        const Names& entries = kept == 0 ? synced : *done[kept - 1];
        const std::string said = "the entries of '" + folder + "' to step " + std::to_string(kept) +
                                 " of " + std::to_string(done.size());
        choices.emplace_back(said + ", the others synced",
                             with_folder(point.synced_names, folder, entries));
        choices.emplace_back(said + ", the others whole",
                             with_folder(point.names, folder, entries));
      }
    }
    std::set<Names> seen;
    std::erase_if(choices, [&](const auto& choice) { return !seen.insert(choice.second).second; });
    return choices;
  }

  // What a cut may leave of one file's bytes, each named: those synced,
  // every write, the writes written out a 4 KiB page at a time up to each
  // page boundary, the size grown with the new blocks never written (they
  // read as zeros), and for the file written last its last write alone or
  // torn half-way.
  using ByteChoice = std::pair<std::string, std::string>;
  std::vector<ByteChoice> byte_choices(const Point& point, uint64_t node) const {
    const auto synced_bytes = point.synced_bytes.find(node);
    const std::string synced =
        synced_bytes == point.synced_bytes.end() ? std::string() : synced_bytes->second;
    const std::string& latest = point.bytes.at(node);
    if (synced == latest) return {{"synced", synced}};
    std::vector<ByteChoice> choices = {{"synced", synced}, {"every write", latest}};
    const auto [start, end] = changed_range(synced, latest);
    for (size_t page = (start / kPage + 1) * kPage; page < end; page += kPage) {
      std::string bytes = latest.substr(0, page);
      if (synced.size() > page) bytes += synced.substr(page);
      choices.emplace_back("written to byte " + std::to_string(page), std::move(bytes));
    }
    if (latest.size() > synced.size()) {
      choices.emplace_back("grown with zeros",
                           synced + std::string(latest.size() - synced.size(), '\0'));
    }
    if (node == point.last) {
      const auto [last_start, last_end] =
          changed_range(point.before_last, point.bytes.at(point.last));
      std::string alone = synced;
      if (alone.size() < last_end) alone.resize(last_end, '\0');
      alone.replace(last_start, last_end - last_start, latest, last_start, last_end - last_start);
      choices.emplace_back("the last write alone", std::move(alone));
      const size_t cut = last_start + (last_end - last_start) / 2;
      std::string torn = latest.substr(0, cut);
      if (point.before_last.size() > cut) torn += point.before_last.substr(cut);
      choices.emplace_back("the last write torn", std::move(torn));
    }
    return choices;
  }

  // The states of one crash point: each choice of entries with every file
  // synced, every file whole, and each unsynced file at each of its byte
  // choices on its own, the others synced or whole. The states grow with
  // the files and their pages, not with their combinations.
  void states_of(const Point& point, int index, bool after_last,
                 std::vector<CrashState>& found) const {
    std::map<uint64_t, std::vector<ByteChoice>> choices;
    for (const auto& entry : point.bytes) choices[entry.first] = byte_choices(point, entry.first);
    struct Assignment {
      std::string what;
      bool others_whole;
      uint64_t node = 0;  // the file on its own, or 0
      const ByteChoice* choice = nullptr;
    };
    std::vector<Assignment> assignments = {{"every file synced", false},
                                           {"every file whole", true}};
    for (const auto& [node, options] : choices) {
      if (options.size() == 1) continue;
      for (const ByteChoice& option : options) {
        for (const bool whole : {false, true}) {
          assignments.push_back(
              {"one file " + option.first + (whole ? ", the others whole" : ", the others synced"),
               whole, node, &option});
        }
      }
    }
    for (const auto& [entries_said, names] : entry_choices(point)) {
      for (const Assignment& a : assignments) {
        if (a.node != 0 && std::none_of(names.begin(), names.end(), [&](const auto& entry) {
              return entry.second == a.node;
            })) {
          continue;  // the file has no name in these entries
        }
        CrashState state{
            "after operation " + std::to_string(index) + ": " + entries_said + ", " + a.what,
            index,
            after_last,
            {}};
        for (const auto& [path, node] : names) {
          if (folder_nodes.contains(node)) {
            state.folders.insert(path);
            continue;
          }
          // The first choice is the synced bytes, the second (if any) every write.
          const std::vector<ByteChoice>& options = choices.at(node);
          const ByteChoice& other = options[a.others_whole && options.size() > 1 ? 1 : 0];
          state.files[path] = node == a.node ? a.choice->second : other.second;
        }
        std::erase_if(state.files,
                      [&](const auto& file) { return !reachable(file.first, state.folders); });
        std::erase_if(state.folders,
                      [&](const std::string& folder) { return !reachable(folder, state.folders); });
        found.push_back(std::move(state));
      }
    }
  }
};

// Passes everything to the file it wraps and tells the recorder of each
// change.
class CrashFileSystem::CrashFile : public File {
 public:
  // made_in: the folder of a file the open made, whose entry the file's
  // first sync puts on the disk, as the file systems' opens promise.
  CrashFile(std::unique_ptr<File> file, Recorder& recorder, std::string made_in = {})
      : owned_(std::move(file)),
        file_(owned_.get()),
        recorder_(recorder),
        made_in_(std::move(made_in)) {}
  // Over a file that another object owns (a replacement's work file).
  CrashFile(File& file, Recorder& recorder) : file_(&file), recorder_(recorder) {}

  size_t write(const void* buffer, size_t size) override {
    const size_t written = file_->write(buffer, size);
    recorder_.note();
    return written;
  }
  bool flush() override { return noted(file_->flush()); }
  bool truncate(int64_t size) override { return noted(file_->truncate(size)); }
  bool close() override { return noted(file_->close()); }
  bool sync() override {
    if (!recorder_.sync_goes_ahead()) {
      // Reported, its bytes never reaching the disk: the page cache may
      // drop them, as Linux does after a failed fsync.
      recorder_.note();
      errno = EIO;
      return false;
    }
    const bool synced = file_->sync();
    if (synced) {
      recorder_.file_synced(file_->id());
      if (!made_in_.empty()) recorder_.folder_synced(std::exchange(made_in_, {}));
    } else {
      recorder_.note();
    }
    return synced;
  }

  ReadResult read(void* buffer, size_t size) override { return file_->read(buffer, size); }
  ReadResult get_line(char* buffer, int size) override { return file_->get_line(buffer, size); }
  bool seek(int64_t offset, int origin) override { return file_->seek(offset, origin); }
  int64_t tell() override { return file_->tell(); }
  int64_t size() override { return file_->size(); }
  int write_error() override { return file_->write_error(); }
  bool set_buffer(size_t size) override { return file_->set_buffer(size); }
  bool lock_region(int64_t offset, int64_t length) override {
    return file_->lock_region(offset, length);
  }
  bool unlock_region(int64_t offset, int64_t length) override {
    return file_->unlock_region(offset, length);
  }
  std::optional<FileId> id() override { return file_->id(); }
  std::optional<FileId> inode_at_open() override { return file_->inode_at_open(); }
  std::optional<FileStamp> stamp_at_open() override { return file_->stamp_at_open(); }
  bool changed_since_open() override { return file_->changed_since_open(); }
  // Granted here, not by the host: the pictures open every file, which
  // would break a host lease as a board's open does.
  LeaseResult take_lease(LeaseKind) override {
    lease_ = recorder_.leases == LeaseResult::kHeld;
    if (recorder_.leases == LeaseResult::kUnsupported) errno = EACCES;
    return recorder_.leases;
  }
  bool lease_held() override { return lease_; }
  void release_lease() override { lease_ = false; }

 private:
  bool noted(bool result) {
    recorder_.note();
    return result;
  }

  std::unique_ptr<File> owned_;
  File* file_;
  Recorder& recorder_;
  std::string made_in_;
  bool lease_ = false;
};

// The wrapped file system's replacement, its work file recorded, its commit
// a sync of the new file and of its folder, as the contract says.
class CrashFileSystem::CrashReplacement : public FileReplacement {
 public:
  CrashReplacement(std::unique_ptr<FileReplacement> base, std::string host_target,
                   Recorder& recorder)
      : base_(std::move(base)), host_target_(std::move(host_target)), recorder_(recorder) {
    if (base_->file() != nullptr) file_ = std::make_unique<CrashFile>(*base_->file(), recorder_);
    recorder_.note();
  }
  ~CrashReplacement() override {
    file_.reset();
    base_.reset();
    recorder_.note();
  }

  File* file() override { return base_->file() != nullptr ? file_.get() : nullptr; }
  const std::string& work_path() const override { return base_->work_path(); }
  bool release_file() override {
    file_.reset();
    const bool released = base_->release_file();
    recorder_.note();
    return released;
  }
  bool remove_target() override {
    const bool removed = base_->remove_target();
    recorder_.note();
    return removed;
  }
  // The steps of the commit, each a crash point of its own: the work file
  // flushed, then synced (only while the replacement holds it: a writer
  // that released it syncs it itself), then renamed over the target, then
  // the target's folder synced. A sync that fails fails the commit.
  bool commit() override {
    if (file_ && !(file_->flush() && file_->sync())) return false;
    const bool committed = base_->commit();
    file_.reset();
    recorder_.note();
    if (committed) recorder_.folder_synced(host_folder_of(host_target_));
    return committed;
  }
  const ReplacementProblem& problem() const override { return base_->problem(); }

 private:
  std::unique_ptr<FileReplacement> base_;
  std::string host_target_;
  Recorder& recorder_;
  std::unique_ptr<CrashFile> file_;
};

CrashFileSystem::CrashFileSystem(FileSystem& base, std::string host_root)
    : FileSystemWrapper(base), recorder_(std::make_unique<Recorder>(std::move(host_root))) {}

CrashFileSystem::~CrashFileSystem() = default;

int CrashFileSystem::points() const {
  return static_cast<int>(recorder_->points.size());
}

int CrashFileSystem::syncs() const {
  return recorder_->syncs;
}

void CrashFileSystem::fail_sync(int nth) {
  recorder_->failing_sync = recorder_->syncs + nth;
}

void CrashFileSystem::answer_leases(LeaseResult answer) {
  recorder_->leases = answer;
}

std::vector<CrashState> CrashFileSystem::states() const {
  const std::vector<Recorder::Point>& points = recorder_->points;
  std::vector<CrashState> all;
  std::set<std::tuple<bool, std::map<std::string, std::string>, std::set<std::string>>> seen;
  for (size_t i = 0; i < points.size(); ++i) {
    std::vector<CrashState> found;
    recorder_->states_of(points[i], static_cast<int>(i), i + 1 == points.size(), found);
    for (CrashState& state : found) {
      if (seen.insert({state.after_last, state.files, state.folders}).second) {
        all.push_back(std::move(state));
      }
    }
  }
  return all;
}

void CrashFileSystem::lay_out(const CrashState& state) const {
  const std::filesystem::path root(recorder_->root);
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(root)) entries.push_back(entry);
  for (const std::filesystem::path& entry : entries) std::filesystem::remove_all(entry);
  // Parents sort before what they hold.
  for (const std::string& folder : state.folders) std::filesystem::create_directory(root / folder);
  for (const auto& [path, bytes] : state.files) {
    std::ofstream(root / path, std::ios::binary) << bytes;
  }
}

std::unique_ptr<File> CrashFileSystem::open(std::string_view path, const char* mode, Share share) {
  const std::string host = host_path(path).value_or("");
  const bool made = !host.empty() && !std::filesystem::exists(host);
  std::unique_ptr<File> file = base().open(path, mode, share);
  recorder_->note();
  if (!file) return nullptr;
  return std::make_unique<CrashFile>(std::move(file), *recorder_,
                                     made ? host_folder_of(host) : std::string());
}

std::unique_ptr<File> CrashFileSystem::open_host(const std::string& host_path, const char* mode,
                                                 Share share) {
  const bool made = !std::filesystem::exists(host_path);
  std::unique_ptr<File> file = base().open_host(host_path, mode, share);
  recorder_->note();
  if (!file) return nullptr;
  return std::make_unique<CrashFile>(std::move(file), *recorder_,
                                     made ? host_folder_of(host_path) : std::string());
}

bool CrashFileSystem::rename_file(std::string_view from, std::string_view to) {
  const std::string host = host_path(to).value_or("");
  return synced_folder_when(base().rename_file(from, to), host);
}

bool CrashFileSystem::link_file(std::string_view from, std::string_view to) {
  const std::string host = host_path(to).value_or("");
  return synced_folder_when(base().link_file(from, to), host);
}

bool CrashFileSystem::synced_folder_when(bool done, const std::string& host_target) {
  // The entries changed, their folder not yet on the disk: a point of its own.
  recorder_->note();
  if (done) recorder_->folder_synced(host_folder_of(host_target));
  return done;
}

bool CrashFileSystem::delete_file(std::string_view path) {
  const std::string host = host_path(path).value_or("");
  return synced_folder_when(base().delete_file(path), host);
}

bool CrashFileSystem::make_directory(std::string_view path) {
  const std::string host = host_path(path).value_or("");
  return synced_folder_when(base().make_directory(path), host);
}

bool CrashFileSystem::remove_directory(std::string_view path) {
  const bool removed = base().remove_directory(path);
  recorder_->note();
  return removed;
}

bool CrashFileSystem::remove_host_tree(const std::string& host_path) {
  const bool removed = base().remove_host_tree(host_path);
  recorder_->note();
  return removed;
}

std::unique_ptr<FileReplacement> CrashFileSystem::replace_file(std::string_view target,
                                                               std::string_view work_name,
                                                               std::string_view model) {
  const std::string host = follow_host_links(host_path(target).value_or("")).value_or("");
  return std::make_unique<CrashReplacement>(base().replace_file(target, work_name, model), host,
                                            *recorder_);
}

}  // namespace qat

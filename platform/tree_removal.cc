#include "platform/tree_removal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace qat {
namespace {

// Directories held open on the way down; deeper ones are closed and found
// again through "..", so that a tree of any depth takes few descriptors.
constexpr size_t kHeldLevels = 32;

// A directory on the way down from the top.
struct Level {
  int fd = -1;     // -1 once closed for a deeper one
  dev_t device{};  // which directory it is, checked when it is found again
  ino_t inode{};
  std::string name;                         // in the directory above
  std::vector<std::string> subdirectories;  // not yet removed
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens a directory without following a link and gives its owner every
// right on it, so that its entries can go; -1 when it is no directory, or
// cannot be opened even so.
int open_directory(int at, const char* name, struct stat* st) {
  int fd = openat(at, name, kDirectoryFlags);
  if (fd < 0 && errno == EACCES && fstatat(at, name, st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st->st_mode) && fchmodat(at, name, (st->st_mode & 07777) | S_IRWXU, 0) == 0) {
    fd = openat(at, name, kDirectoryFlags);
  }
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0) {
    close(fd);
    return -1;
  }
  if ((st->st_mode & S_IRWXU) != S_IRWXU) (void)fchmod(fd, (st->st_mode & 07777) | S_IRWXU);
  return fd;
}

class Remover {
 public:
  explicit Remover(const std::function<bool()>& go_on) : go_on_(go_on) {}
  ~Remover() {
    for (const Level& level : levels_) {
      if (level.fd >= 0) close(level.fd);
    }
  }

  TreeRemoval remove(const std::string& host_path) {
    struct stat st;
    if (!go_on_()) return TreeRemoval::kCutShort;
    if (lstat(host_path.c_str(), &st) != 0) return TreeRemoval::kNotAll;
    if (!S_ISDIR(st.st_mode)) {
      return unlink(host_path.c_str()) == 0 ? TreeRemoval::kRemoved : TreeRemoval::kNotAll;
    }
    const int top = open_directory(AT_FDCWD, host_path.c_str(), &st);
    if (top < 0 || !enter(top, st, "")) return finish(TreeRemoval::kNotAll);
    while (!levels_.empty()) {
      if (!go_on_()) return finish(TreeRemoval::kCutShort);
      if (!step()) return finish(TreeRemoval::kNotAll);
    }
    if (rmdir(host_path.c_str()) != 0) all_gone_ = false;
    return finish(TreeRemoval::kRemoved);
  }

 private:
  TreeRemoval finish(TreeRemoval how) {
    return how == TreeRemoval::kRemoved && !all_gone_ ? TreeRemoval::kNotAll : how;
  }

  // Takes the next subdirectory of the current directory: an empty one goes
  // at once, another is entered; the current one, once it has no more, is
  // left for the one above. False when the way back up is lost.
  bool step() {
    Level& here = levels_.back();
    if (here.subdirectories.empty()) return leave();
    const std::string name = std::move(here.subdirectories.back());
    here.subdirectories.pop_back();
    if (unlinkat(here.fd, name.c_str(), AT_REMOVEDIR) == 0) return true;
    struct stat st;
    const int down = open_directory(here.fd, name.c_str(), &st);
    if (down >= 0) return enter(down, st, name);
    // Became a file or a link meanwhile, or cannot be entered.
    if (unlinkat(here.fd, name.c_str(), 0) != 0) all_gone_ = false;
    return true;
  }

  // Reads the directory open as `fd` once: every entry but its
  // subdirectories goes now, those are kept for step().
  bool enter(int fd, const struct stat& st, std::string name) {
    if (levels_.size() >= kHeldLevels) {
      Level& closing = levels_[levels_.size() - kHeldLevels];
      close(closing.fd);
      closing.fd = -1;
    }
    levels_.push_back({fd, st.st_dev, st.st_ino, std::move(name), {}});
    const int listing = dup(fd);
    DIR* stream = listing >= 0 ? fdopendir(listing) : nullptr;
    if (stream == nullptr) {
      if (listing >= 0) close(listing);
      all_gone_ = false;
      return true;
    }
    std::vector<std::string> others;
    while (const dirent* entry = readdir(stream)) {
      const std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      bool is_directory = entry->d_type == DT_DIR;
      struct stat entry_st;
      if (entry->d_type == DT_UNKNOWN &&
          fstatat(fd, entry->d_name, &entry_st, AT_SYMLINK_NOFOLLOW) == 0) {
        is_directory = S_ISDIR(entry_st.st_mode);
      }
      (is_directory ? levels_.back().subdirectories : others).emplace_back(entry_name);
    }
    closedir(stream);
    for (const std::string& other : others) {
      if (!go_on_()) return true;  // the caller asks again
      if (unlinkat(fd, other.c_str(), 0) != 0) all_gone_ = false;
    }
    return true;
  }

  // Goes back up from a directory that has no more subdirectories and
  // removes it; false when the directory above had to be found again by
  // ".." and is not the one that was left (the tree moved meanwhile).
  bool leave() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    bool found = true;
    if (!levels_.empty() && levels_.back().fd < 0) {
      Level& above = levels_.back();
      above.fd = openat(done.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      found = above.fd >= 0 && fstat(above.fd, &st) == 0 && st.st_dev == above.device &&
              st.st_ino == above.inode;
    }
    close(done.fd);
    if (levels_.empty() || !found) return found;
    if (unlinkat(levels_.back().fd, done.name.c_str(), AT_REMOVEDIR) != 0) all_gone_ = false;
    return true;
  }

  const std::function<bool()>& go_on_;
  std::vector<Level> levels_;
  bool all_gone_ = true;
};

}  // namespace

TreeRemoval remove_tree_until(const std::string& host_path, const std::function<bool()>& go_on) {
  return Remover(go_on).remove(host_path);
}

}  // namespace qat

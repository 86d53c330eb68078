#include "platform/file_replacement.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace qat {
namespace {

constexpr char kNumberMark[] = "####";

int create_exclusive(const std::string& path) {
  // Never through a link or over a file someone put there under that name.
  return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

class HostReplacement : public FileReplacement {
 public:
  HostReplacement(const std::string& host_target, const std::string& host_model,
                  std::string_view work_name, NewFileOwner owner,
                  const std::function<std::string(const std::string&)>& shown);
  ~HostReplacement() override;
  HostReplacement(const HostReplacement&) = delete;
  HostReplacement& operator=(const HostReplacement&) = delete;

  File* file() override { return file_.get(); }
  const std::string& work_path() const override { return work_path_; }
  bool release_file() override;
  bool remove_target() override;
  bool commit() override;
  const ReplacementProblem& problem() const override { return problem_; }

 private:
  bool fail(ReplacementProblem::Step step, const std::string& host_where, int error) {
    problem_ = {step, shown_(host_where), error};
    return false;
  }
  int create_work_file(const std::string& folder, std::string_view work_name);
  bool take_owner_and_mode(int fd, const std::string& host_model, NewFileOwner owner);
  void drop_work_file();

  std::function<std::string(const std::string&)> shown_;
  std::string target_;     // host path of the file replaced
  std::string work_host_;  // host path of the work file; empty until made
  std::string work_path_;
  std::unique_ptr<File> file_;
  bool committed_ = false;
  ReplacementProblem problem_;
};

HostReplacement::HostReplacement(const std::string& host_target, const std::string& host_model,
                                 std::string_view work_name, NewFileOwner owner,
                                 const std::function<std::string(const std::string&)>& shown)
    : shown_(shown) {
  // A path on no mapped drive arrives as it was given, not as a host path.
  if (host_target.empty() || host_target[0] != '/') {
    fail(ReplacementProblem::kFolder, host_target, ENOENT);
    return;
  }
  const std::optional<std::string> target = follow_host_links(host_target);
  if (!target) {
    fail(ReplacementProblem::kLink, host_target, errno);
    return;
  }
  target_ = *target;
  struct stat existing;
  if (stat(target_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    fail(ReplacementProblem::kNotFile, target_, S_ISDIR(existing.st_mode) ? EISDIR : 0);
    return;
  }
  const int fd = create_work_file(host_folder_of(target_), work_name);
  if (fd < 0) return;
  if (!take_owner_and_mode(fd, host_model, owner)) {
    close(fd);
    drop_work_file();
    return;
  }
  file_ = host_file_from_descriptor(fd, "w+b", Share::deny_all);
  if (!file_) {
    fail(ReplacementProblem::kFolder, host_folder_of(target_), errno);
    drop_work_file();
    return;
  }
  work_path_ = shown_(work_host_);
}

HostReplacement::~HostReplacement() {
  if (!committed_) drop_work_file();
}

// Makes the work file in the folder; its descriptor, or -1 after recording
// why the folder took none.
int HostReplacement::create_work_file(const std::string& folder, std::string_view work_name) {
  const std::string name(work_name);
  const size_t mark = name.find(kNumberMark);
  if (mark == std::string::npos) {
    const std::string path = folder + "/" + name;
    unlink(path.c_str());  // left by a run that broke off
    const int fd = create_exclusive(path);
    if (fd >= 0) {
      work_host_ = path;
      return fd;
    }
    fail(ReplacementProblem::kFolder, folder, errno);
    return -1;
  }
  for (int n = 0; n < 10000; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%04d", n);
    std::string path = folder + "/" + name;
    path.replace(folder.size() + 1 + mark, sizeof kNumberMark - 1, number);
    const int fd = create_exclusive(path);
    if (fd >= 0) {
      work_host_ = path;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  fail(ReplacementProblem::kFolder, folder, errno);
  return -1;
}

// Gives the new file the owner, group and mode of the old one (or of the
// model when there is no old one); a file that is new in every way takes
// the owner a new file takes. Only root may give a file away, and only a
// member may give it a group: otherwise the new file would quietly take this
// user's, and the board's own user might no longer read or save it.
bool HostReplacement::take_owner_and_mode(int fd, const std::string& host_model,
                                          NewFileOwner owner) {
  struct stat old;
  if (stat(target_.c_str(), &old) != 0 &&
      (host_model.empty() || stat(host_model.c_str(), &old) != 0)) {
    return give_new_file_its_owner(fd, work_host_, owner) ||
           fail(ReplacementProblem::kOwner, target_, errno);
  }
  struct stat made;
  if (fstat(fd, &made) != 0)
    return fail(ReplacementProblem::kFolder, host_folder_of(target_), errno);
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    return fail(ReplacementProblem::kOwner, target_, errno);
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) return fail(ReplacementProblem::kOwner, target_, errno);
  return true;
}

void HostReplacement::drop_work_file() {
  file_.reset();
  if (!work_host_.empty()) unlink(work_host_.c_str());
  work_host_.clear();
  work_path_.clear();
}

bool HostReplacement::release_file() {
  if (!file_) return false;
  const bool closed = file_->close();
  file_.reset();
  return closed;
}

bool HostReplacement::remove_target() {
  if (target_.empty()) return false;
  if (unlink(target_.c_str()) == 0 || errno == ENOENT) return true;
  return fail(ReplacementProblem::kRename, target_, errno);
}

bool HostReplacement::commit() {
  if (work_host_.empty()) return false;
  if (file_) {
    // A write that failed earlier kept its reason; a failing flush sets errno.
    errno = 0;
    const int failed_before = file_->write_error();
    const bool written = failed_before == 0 && file_->sync() && file_->close();
    if (!written) {
      const int error = failed_before != 0 ? failed_before : errno;
      fail(ReplacementProblem::kWrite, target_, error != 0 ? error : EIO);
      drop_work_file();
      return false;
    }
    file_.reset();
  }
  if (rename(work_host_.c_str(), target_.c_str()) != 0) {
    fail(ReplacementProblem::kRename, target_, errno);
    drop_work_file();
    return false;
  }
  committed_ = true;
  // The new file is in place either way; without its folder on the disk a
  // power cut may still bring the old one back.
  const std::string folder = host_folder_of(target_);
  return sync_folder(folder) || fail(ReplacementProblem::kSync, folder, errno);
}

}  // namespace

bool sync_folder(const std::string& host_folder) {
  const int fd = open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder this user may not read cannot be synced by it.
  if (fd < 0) return errno == EACCES;
  const bool synced = fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

std::string ReplacementProblem::text() const {
  const char* format = nullptr;
  switch (step) {
    case kNone:
      return "";
    case kLink:
      format = "Can't follow the link %s (%s)";
      break;
    case kFolder:
      format = "%s takes no new file (%s)";
      break;
    case kNotFile:
      format = "Won't replace %s (%s)";
      break;
    case kOwner:
      format = "Can't keep the owner of %s (%s)";
      break;
    case kWrite:
      format = "Can't write the new %s (%s)";
      break;
    case kRename:
      format = "Can't put the new %s in place (%s)";
      break;
    case kSync:
      format = "Can't put the folder %s on the disk (%s)";
      break;
  }
  // Refusing what is not a file has no system reason: say what it is.
  const char* reason = step == kNotFile && error == 0 ? "not a regular file" : std::strerror(error);
  char line[256];
  std::snprintf(line, sizeof line, format, where.c_str(), reason);
  return line;
}

bool commit_written(FileReplacement& replacement, bool written) {
  File* out = replacement.file();
  return (written || (out != nullptr && out->write_error() != 0)) && replacement.commit() &&
         written;
}

std::unique_ptr<FileReplacement> replace_host_file(
    const std::string& host_target, const std::string& host_model, std::string_view work_name,
    NewFileOwner owner, const std::function<std::string(const std::string&)>& shown) {
  return std::make_unique<HostReplacement>(host_target, host_model, work_name, owner, shown);
}

}  // namespace qat

/*
 * Maps DOS drive-letter paths onto host folders named by a DriveMap and carries out DOS-style file
 * operations on them with POSIX calls. Each DOS or host path goes through locate, which yields a
 * DrivePath (a drive plus the names below its root), and HostNames then resolves those names
 * against the real host folders. The shared state is the current drive, one current directory per
 * drive kept in upper case, and the start folder when it lies on no drive. Operations that add or
 * remove a folder entry sync that folder afterwards; the host-level methods take host paths
 * directly, and held folders fall back to their path when no descriptor could be opened.
 */
#include "platform/posix_file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_replacement.h"
#include "platform/file_utilities.h"
#include "platform/host_command.h"
#include "platform/pty_spawn.h"
#include "platform/tree_removal.h"

namespace qat {
namespace {

// Sets errno and returns false, so a caller can report a POSIX error through its bool result in
// one statement.
bool fail(int error) {
  errno = error;
  return false;
}

// DOS paths accept either separator, so "C:/mixed/seps\\x" reads as three names.
bool is_separator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

// A start folder on a drive becomes that drive's current directory and the current drive;
// otherwise the folder is kept in off_drive_start_, and the drive stays 'C' with every directory
// at the root.
PosixFileSystem::PosixFileSystem(DriveMap drives, std::string_view start_host_dir, Clock* clock)
    : drives_(std::move(drives)), clock_(clock) {
  std::optional<DrivePath> here;
  // An empty start folder (getcwd failed) leaves off_drive_start_ empty, so relative names are DOS
  // names again rather than host names.
  if (!start_host_dir.empty()) here = drives_.locate(start_host_dir);
  if (!here) {
    off_drive_start_ = start_host_dir;
    return;
  }
  current_ = here->drive;
  // The names are upper-cased because cwd_ is kept in upper case: a host folder "d/Work/sub"
  // becomes "D:\\WORK\\SUB".
  for (std::string& name : here->names) name = to_upper(name);
  cwd_[current_ - 'A'] = std::move(here->names);
}

// An unset QAT_DRIVES parses as the empty map text, and a failed getcwd passes "" so no start
// folder is used.
PosixFileSystem PosixFileSystem::from_environment() {
  char cwd[PATH_MAX];
  return PosixFileSystem(DriveMap::parse(get_env("QAT_DRIVES").value_or("")),
                         getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
}

// A leading "/" makes the path a host path returned verbatim, backslashes included as name
// characters. Any character followed by ':' counts as a drive prefix, so "1:\\X" is not relative.
std::optional<std::string> PosixFileSystem::host_name_as_given(std::string_view path) const {
  if (!path.empty() && path[0] == '/') return std::string(path);
  const bool relative =
      !path.empty() && !is_separator(path[0]) && !(path.size() >= 2 && path[1] == ':');
  // With a start folder on a drive, a relative name is a DOS name resolved against that drive's
  // current directory.
  if (off_drive_start_.empty() || !relative) return std::nullopt;
  std::string host = off_drive_start_ + '/';
  // Example: with off_drive_start_ "/srv/elsewhere", "sub\\a.txt" gives
  // "/srv/elsewhere/sub/a.txt".
  for (char c : path) host += c == '\\' ? '/' : c;
  return host;
}

std::optional<DrivePath> PosixFileSystem::locate(std::string_view path) const {
  // A host name lying under no mapped root, such as "/nowhere/near", gives nullopt here.
  if (const std::optional<std::string> host = host_name_as_given(path)) {
    return drives_.locate(*host);
  }
  DrivePath out{current_, {}};
  if (path.size() >= 2 && path[1] == ':') {
    out.drive = to_upper(path[0]);
    path.remove_prefix(2);
  }
  // A drive letter that has no root in the map ends the lookup here, before cwd_ is indexed.
  if (!drives_.root(out.drive)) return std::nullopt;
  // An empty path or one without a leading separator starts from that drive's own current
  // directory: with D:'s directory at SUB, "D:file.txt" gives D:\SUB\FILE.TXT.
  if (path.empty() || !is_separator(path[0])) out.names = cwd_[out.drive - 'A'];
  out.append(path, true);
  return out;
}

std::optional<std::string> PosixFileSystem::full_dos_path(std::string_view path) {
  std::optional<DrivePath> where = locate(path);
  if (!where) return std::nullopt;
  return where->dos();
}

std::optional<std::string> PosixFileSystem::host_path(std::string_view path) {
  std::optional<DrivePath> where = locate(path);
  if (!where) return std::nullopt;
  // Dereferencing root is valid because locate returns a value only for a drive that has one; the
  // names are matched per component case-insensitively, an exact match preferred.
  return names_.resolve(*drives_.root(where->drive), std::move(where->names));
}

char PosixFileSystem::current_drive() {
  return current_;
}

// Lower case is accepted; for an unmapped letter the current drive is left as it was.
bool PosixFileSystem::set_current_drive(char drive) {
  if (!drives_.root(drive)) return false;
  current_ = to_upper(drive);
  return true;
}

std::string PosixFileSystem::current_directory(char drive) {
  // Drive 0 means the current drive; an unmapped letter gives "".
  const char letter = drive == 0 ? current_ : to_upper(drive);
  if (!drives_.root(letter)) return "";
  return DrivePath{letter, cwd_[letter - 'A']}.dos();
}

// Only the named drive's directory changes, never the current drive or the process's directory,
// and only when the host path is an existing directory; a file or a missing name leaves everything
// as it was.
bool PosixFileSystem::set_current_directory(std::string_view dos_path) {
  std::optional<DrivePath> where = locate(dos_path);
  if (!where) return false;
  const std::string host = names_.resolve(*drives_.root(where->drive), where->names);
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  for (std::string& name : where->names) name = to_upper(name);
  cwd_[where->drive - 'A'] = std::move(where->names);
  return true;
}

std::unique_ptr<File> PosixFileSystem::open(std::string_view path, const char* mode, Share share) {
  // A host name outside every mapped drive is opened as it stands: it names
  // one file exactly (the help file beside the executable, say), though no
  // DOS path can be shown for it.
  std::optional<std::string> host = host_path(path);
  if (!host) host = host_name_as_given(path);
  // Neither a mapped path nor a host name as given: reported as a missing file.
  if (!host) {
    errno = ENOENT;
    return nullptr;
  }
  return open_host_file(*host, mode, share, new_file_owner_);
}

bool PosixFileSystem::file_exists(std::string_view path) {
  std::optional<std::string> host = host_path(path);
  struct stat st;
  // stat follows links, so a link to a regular file counts as a file.
  return host && stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PosixFileSystem::directory_exists(std::string_view path) {
  std::optional<std::string> host = host_path(path);
  struct stat st;
  return host && stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixFileSystem::rename_file(std::string_view from, std::string_view to) {
  std::optional<std::string> source = host_path(from);
  std::optional<std::string> target = host_path(to);
  if (!source || !target) return fail(ENOENT);
  // An existing target is replaced, as POSIX rename does; the target's folder is synced so the new
  // entry survives a power cut.
  return rename(source->c_str(), target->c_str()) == 0 && sync_folder(host_folder_of(*target));
}

bool PosixFileSystem::link_file(std::string_view from, std::string_view to) {
  std::optional<std::string> source = host_path(from);
  std::optional<std::string> target = host_path(to);
  if (!source || !target) return fail(ENOENT);
  // AT_SYMLINK_FOLLOW links the file a source link points to, not the link itself.
  if (linkat(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return false;
  }
  return sync_folder(host_folder_of(*target));
}

std::unique_ptr<FileReplacement> PosixFileSystem::replace_file(std::string_view target,
                                                               std::string_view work_name,
                                                               std::string_view model) {
  // A host name off the mapped drives names its file exactly, as in open.
  std::string host =
      host_path(target).value_or(host_name_as_given(target).value_or(std::string(target)));
  // An empty or unresolvable model gives "".
  const std::string host_model = model.empty() ? "" : host_path(model).value_or("");
  return replace_host_file(host, host_model, work_name, new_file_owner_,
                           [this](const std::string& host_path) {
                             // Turns a host path back into its DOS form, or returns it unchanged
                             // when it lies on no drive.
                             const std::optional<DrivePath> where = drives_.locate(host_path);
                             return where ? where->dos() : host_path;
                           });
}

bool PosixFileSystem::delete_file(std::string_view path) {
  std::optional<std::string> host = host_path(path);
  if (!host) return fail(ENOENT);
  struct stat st;
  // lstat so that a link is judged, and removed, by itself and never by its target.
  if (lstat(host->c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  // DOS refuses to delete a read-only file; callers clear the attribute first.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return fail(EACCES);
  // A file a run has carried and deleted (kept records, waiting log blocks)
  // must not come back after a power cut, to be carried twice.
  return unlink(host->c_str()) == 0 && sync_folder(host_folder_of(*host));
}

bool PosixFileSystem::make_directory(std::string_view path) {
  std::optional<std::string> host = host_path(path);
  if (!host) return fail(ENOENT);
  // The mode 0777 is narrowed by the umask, so the folder gets 0777 & ~umask.
  if (mkdir(host->c_str(), 0777) != 0) return false;
  if (new_file_owner_ != NewFileOwner::kProgramUser) {
    // Through a descriptor: a link put in the folder's place is never followed.
    const int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool given = fd >= 0 && give_new_file_its_owner(fd, *host, new_file_owner_);
    // errno is saved before close and rmdir can overwrite it, so the caller sees why the owner
    // could not be given.
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!given) {
      // The folder just made is removed again, so a failed call leaves nothing behind.
      rmdir(host->c_str());
      return fail(error);
    }
  }
  return sync_folder(host_folder_of(*host));
}

bool PosixFileSystem::remove_directory(std::string_view path) {
  std::optional<std::string> host = host_path(path);
  if (!host) return fail(ENOENT);
  // rmdir refuses a folder that is not empty.
  return rmdir(host->c_str()) == 0;
}

bool PosixFileSystem::stat_entry(std::string_view path, FindData* data) {
  std::optional<std::string> host = host_path(path);
  bool is_link = false;
  return host && host_entry(*host, data, &is_link);
}

bool PosixFileSystem::set_file_date_time(std::string_view path, uint16_t date, uint16_t time) {
  std::optional<std::string> host = host_path(path);
  if (!host) return fail(ENOENT);
  struct timespec times[2];
  // The access time is left as it is; only the modification time is set, whole seconds from the
  // local DOS date and time, which holds seconds in steps of two (58 seconds is stored as 29).
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unix_seconds(from_dos(date, time)));
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, host->c_str(), times, 0) == 0;
}

bool PosixFileSystem::set_file_attributes(std::string_view path, uint8_t attrib) {
  std::optional<std::string> host = host_path(path);
  if (!host) return fail(ENOENT);
  struct stat st;
  if (lstat(host->c_str(), &st) != 0) return false;
  // Only the read-only bit is used; any other attribute bits are ignored.
  bool read_only = (attrib & kAttrReadOnly) != 0;
  // A link is never read-only, and what it points to is not changed.
  if (S_ISLNK(st.st_mode)) return read_only ? fail(EPERM) : true;
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears every write bit; clearing adds only the owner's: 0664 becomes 0444,
  // and 0444 then becomes 0644.
  mode = read_only ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  return chmod(host->c_str(), mode) == 0;
}

int64_t PosixFileSystem::disk_free_bytes(char drive) {
  std::optional<std::string> root = drives_.root(drive);
  if (!root) return -1;
  struct statvfs fs;
  if (statvfs(root->c_str(), &fs) != 0) return -1;
  // Blocks available to unprivileged users times the fragment size; -1 for an unmapped drive or a
  // failed statvfs.
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

std::optional<std::vector<std::string>> PosixFileSystem::list_directory(
    const std::string& host_dir) {
  auto entries = list_directory_kinds(host_dir);
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (ListedEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

std::optional<std::vector<ListedEntry>> PosixFileSystem::list_directory_kinds(
    const std::string& host_dir) {
  DIR* d = opendir(host_dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<ListedEntry> entries;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // File systems that give no d_type, and links, give kUnknown, which a caller has to settle
    // another way.
    const ListedKind kind = e->d_type == DT_REG   ? ListedKind::kFile
                            : e->d_type == DT_DIR ? ListedKind::kDirectory
                                                  : ListedKind::kUnknown;
    entries.push_back({std::string(name), kind});
  }
  closedir(d);
  return entries;
}

std::optional<std::string> PosixFileSystem::host_entry_name(const std::string& host_dir,
                                                            std::string_view name) {
  return names_.entry_name(host_dir, name);
}

std::unique_ptr<File> PosixFileSystem::open_host(const std::string& host_path, const char* mode,
                                                 Share share) {
  return open_host_file(host_path, mode, share, new_file_owner_);
}

bool PosixFileSystem::remove_host_tree(const std::string& host_path) {
  // The stop predicate always answers true, and only a full removal counts as success.
  return remove_tree_until(host_path, [] { return true; }) == TreeRemoval::kRemoved;
}

bool PosixFileSystem::make_owner_accessible(const std::string& host_path) {
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0) return false;
  // A link is left alone, and its target is never changed.
  if (S_ISLNK(st.st_mode)) return true;
  // Example: a file of mode 000 becomes 0600, a folder 0700; chmod is skipped when the bits are
  // already there.
  const mode_t wanted = S_IRUSR | S_IWUSR | (S_ISDIR(st.st_mode) ? S_IXUSR : 0);
  if ((st.st_mode & wanted) == wanted) return true;
  return chmod(host_path.c_str(), (st.st_mode & 07777) | wanted) == 0;
}

bool PosixFileSystem::host_entry(const std::string& host_path, FindData* data, bool* is_link) {
  struct stat own;
  if (lstat(host_path.c_str(), &own) != 0) return false;
  *is_link = S_ISLNK(own.st_mode);
  struct stat target;
  const struct stat* st = &own;
  // A link whose target is missing keeps its own lstat result, so it is still listed, with size 0.
  if (*is_link && stat(host_path.c_str(), &target) == 0) st = &target;
  bool dir = S_ISDIR(st->st_mode);
  // Sockets, FIFOs and devices are not entries.
  if (!dir && !S_ISREG(st->st_mode) && !S_ISLNK(st->st_mode)) return false;
  // With no '/', npos + 1 wraps to 0 and the whole path is the name.
  std::string name = host_path.substr(host_path.rfind('/') + 1);
  uint8_t attrib = dir ? kAttrDirectory : kAttrArchive;
  if (!name.empty() && name[0] == '.') attrib |= kAttrHidden;
  // A link has no write permission of its own; it is never read-only.
  if (!*is_link && (st->st_mode & S_IWUSR) == 0) attrib |= kAttrReadOnly;
  DateTime t = local_date_time(st->st_mtim.tv_sec);
  data->name = std::move(name);
  data->attrib = attrib;
  data->date = dos_date(t);
  data->time = dos_time(t);
  data->size = dir || S_ISLNK(st->st_mode) ? 0 : st->st_size;
  return true;
}

namespace {

// A regular file as statx of `name` from `at` finds it (a link followed).
std::optional<FileSystem::LookedFile> look_at(int at, const char* name) {
  struct statx st;
  // Flags 0 make statx follow a link, so a link to a regular file is looked at as that file.
  if (statx(at, name, 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 || !S_ISREG(st.stx_mode)) {
    return std::nullopt;
  }
  const DateTime t = local_date_time(st.stx_mtime.tv_sec);
  FileSystem::LookedFile looked{
      {static_cast<int64_t>(st.stx_size), dos_date(t), dos_time(t)},
      {.device = makedev(st.stx_dev_major, st.stx_dev_minor), .inode = st.stx_ino},
      {}};
  const auto ns = [](const statx_timestamp& time) {
    // Example: 2 s and 5 ns give 2000000005.
    return time.tv_sec * int64_t{1'000'000'000} + time.tv_nsec;
  };
  // The key changes when the device, inode, size, modification time or change time does.
  looked.key = {looked.id.device, looked.id.inode, looked.stamp.size, ns(st.stx_mtime),
                ns(st.stx_ctime)};
  // A birth time is recorded only when the file system reports one.
  if ((st.stx_mask & STATX_BTIME) != 0) looked.id.born_ns = ns(st.stx_btime);
  return looked;
}

}  // namespace

std::optional<FileSystem::LookedFile> PosixFileSystem::look_host(const std::string& host_path) {
  return look_at(AT_FDCWD, host_path.c_str());
}

std::shared_ptr<const HostFolder> PosixFileSystem::hold_host_folder(const std::string& host_dir) {
  // O_PATH reads nothing of the folder: it only names it for what follows.
  return std::make_shared<const HostFolder>(
      host_dir, ::open(host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<FileSystem::LookedFile> PosixFileSystem::look_in_folder(const HostFolder& folder,
                                                                      const std::string& name) {
  // Without a descriptor the name is joined to the folder's path, so a moved folder is not
  // followed.
  if (folder.descriptor() < 0) return look_host(host_child(folder.path(), name));
  return look_at(folder.descriptor(), name.c_str());
}

std::unique_ptr<File> PosixFileSystem::open_in_folder(const HostFolder& folder,
                                                      const std::string& name, Share share) {
  if (folder.descriptor() < 0) return open_host(host_child(folder.path(), name), "rb", share);
  // Through the descriptor the folder is found even after it has been moved.
  return open_host_file_at(folder.descriptor(), name, share);
}

SpawnResult PosixFileSystem::spawn(std::string_view program, const std::vector<std::string>& args,
                                   const ChildRules& rules, std::string_view working_directory) {
  // A program that host_command cannot turn into a host command gives a default SpawnResult.
  std::optional<HostCommand> command = host_command(*this, program, args, working_directory);
  return command ? spawn_host(*command, rules) : SpawnResult();
}

SpawnResult PosixFileSystem::spawn_with_output(
    std::string_view program, const std::vector<std::string>& args, int rows, int cols,
    const std::function<void(std::string_view)>& on_output,
    const std::function<bool()>& interrupted, const ChildRules& rules,
    std::string_view working_directory) {
  std::optional<HostCommand> command = host_command(*this, program, args, working_directory);
  return command ? spawn_host_with_output(*command, rows, cols, on_output, interrupted, rules)
                 : SpawnResult();
}

}  // namespace qat

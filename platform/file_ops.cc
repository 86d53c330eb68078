/*
 * Carries out DOS-path file operations with host system calls. Most functions first turn the DOS
 * path into a host path with host_path and fail with ENOENT when it gives none. They then make one
 * stat, rename, unlink, mkdir, rmdir, utimensat, chmod or statvfs call and leave errno as that
 * call set it. Dates and attributes come from stat_entry's FindData, and the functions keep no
 * state between calls.
 */
#include "platform/file_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/find.h"

namespace qat {
namespace {

// Gives nullopt both when the DOS path reaches no host path and when the call fails; follow_links
// picks stat, so a link reports its target, over lstat, which reports the link itself.
std::optional<struct stat> stat_of(std::string_view path, bool follow_links) {
  auto host = host_path(path);
  if (!host) return std::nullopt;
  struct stat st;
  int result = follow_links ? stat(host->c_str(), &st) : lstat(host->c_str(), &st);
  if (result != 0) return std::nullopt;
  return st;
}

// Lets a failure found before any system call report a reason in errno, as the call itself would.
bool fail(int error) {
  errno = error;
  return false;
}

}  // namespace

bool file_exists(std::string_view path) {
  auto st = stat_of(path, true);
  // Links are followed, so a link to a regular file counts as a file, while a folder or device
  // does not.
  return st && S_ISREG(st->st_mode);
}

bool directory_exists(std::string_view path) {
  auto st = stat_of(path, true);
  return st && S_ISDIR(st->st_mode);
}

bool rename_file(std::string_view from, std::string_view to) {
  auto source = host_path(from);
  auto target = host_path(to);
  if (!source || !target) return fail(ENOENT);
  return rename(source->c_str(), target->c_str()) == 0;
}

std::optional<std::string> temporary_beside(std::string_view target, std::string_view prefix) {
  const auto full = full_dos_path(target);
  if (!full) return std::nullopt;
  const PathParts parts = split_path(*full);
  // Numbers are tried in order from 0000 to 9999, so with $QAT0000.TMP taken the second try
  // returns $QAT0001.TMP.
  for (int n = 0; n < 10000; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%04d", n);
    std::string candidate = parts.drive + parts.dir + std::string(prefix) + number + ".TMP";
    if (!file_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

bool delete_file(std::string_view path) {
  auto host = host_path(path);
  if (!host) return fail(ENOENT);
  struct stat st;
  // lstat, not stat, so a link is judged and unlinked itself, and a dangling link is still found.
  if (lstat(host->c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  // DOS refuses to delete a read-only file; callers clear the attribute first.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return fail(EACCES);
  return unlink(host->c_str()) == 0;
}

bool make_directory(std::string_view path) {
  auto host = host_path(path);
  if (!host) return fail(ENOENT);
  return mkdir(host->c_str(), 0777) == 0;
}

bool remove_directory(std::string_view path) {
  auto host = host_path(path);
  if (!host) return fail(ENOENT);
  return rmdir(host->c_str()) == 0;
}

bool get_file_date_time(std::string_view path, uint16_t* date, uint16_t* time) {
  FindData data;
  if (!stat_entry(path, &data)) return false;
  *date = data.date;
  *time = data.time;
  return true;
}

bool set_file_date_time(std::string_view path, uint16_t date, uint16_t time) {
  auto host = host_path(path);
  if (!host) return fail(ENOENT);
  struct timespec times[2];
  // The access time is left as it is; only the modification time is set, in whole seconds.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unix_seconds(from_dos(date, time)));
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, host->c_str(), times, 0) == 0;
}

int get_file_attributes(std::string_view path) {
  FindData data;
  if (!stat_entry(path, &data)) return -1;
  return data.attrib;
}

bool set_file_attributes(std::string_view path, uint8_t attrib) {
  auto host = host_path(path);
  if (!host) return fail(ENOENT);
  struct stat st;
  if (lstat(host->c_str(), &st) != 0) return false;
  bool read_only = (attrib & kAttrReadOnly) != 0;
  // A link is never read-only, and what it points to is not changed.
  if (S_ISLNK(st.st_mode)) return read_only ? fail(EPERM) : true;
  // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits, which chmod
  // does not take.
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears all three write bits (0644 becomes 0444); clearing it adds only the
  // owner's (0444 becomes 0644).
  mode = read_only ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  return chmod(host->c_str(), mode) == 0;
}

int64_t disk_free_bytes(char drive) {
  auto root = drive_root(drive);
  if (!root) return -1;
  struct statvfs fs;
  if (statvfs(root->c_str(), &fs) != 0) return -1;
  // f_bavail counts the blocks free to an unprivileged user; for example, 1000 blocks of 4096
  // bytes give 4,096,000.
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

}  // namespace qat

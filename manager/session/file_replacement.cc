/*
 * Writes a replacement file under a numbered work name in the target's directory. It renames the
 * work file over the target only after the writes, the sync and the close all succeed. Otherwise
 * commit, or the destructor of an uncommitted replacement, deletes the work file.
 * remove_abandoned_work_files looks for earlier work names of the same prefix and deletes those
 * that nobody holds open.
 */
#include "manager/session/file_replacement.h"

#include <cctype>
#include <optional>

#include "platform/dos_path.h"
#include "platform/file_utilities.h"
#include "platform/find.h"

namespace qat {

FileReplacement::FileReplacement(FileSystem& fs, std::string_view target, std::string_view prefix)
    : fs_(fs), target_(target) {
  const std::optional<std::string> work = fs.temporary_beside(target, prefix);
  // Without a work name, work_path_ stays empty and file_ null: commit returns false and the
  // destructor deletes nothing.
  if (!work) return;
  work_path_ = *work;
  file_ = fs.open(work_path_, "wb", Share::deny_all);
}

FileReplacement::~FileReplacement() {
  if (committed_ || work_path_.empty()) return;
  // The handle is closed before the delete, because the file is open with all sharing denied.
  file_.reset();
  fs_.delete_file(work_path_);
}

bool FileReplacement::commit() {
  if (!file_) return false;
  // A write that fell short left the stream's error set.
  const bool written = !file_->error() && file_->sync() && file_->close();
  file_.reset();
  committed_ = written && fs_.rename_file(work_path_, target_);
  if (!committed_) fs_.delete_file(work_path_);
  return committed_;
}

namespace {

// prefix, four digits, ".TMP", as temporary_beside names them.
bool is_work_name(std::string_view name, std::string_view prefix) {
  const std::string upper = to_upper(name);
  // "$PDT0003.TMP" is the prefix's 4 characters plus 8. The comparison is on the upper-cased name,
  // so the prefix must be given in upper case.
  if (upper.size() != prefix.size() + 8 || !upper.starts_with(prefix) || !upper.ends_with(".TMP")) {
    return false;
  }
  for (size_t i = prefix.size(); i < prefix.size() + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> remove_abandoned_work_files(FileSystem& fs, std::string_view target,
                                                     std::string_view prefix) {
  std::vector<std::string> removed;
  const std::optional<std::string> full = fs.full_dos_path(target);
  if (!full) return removed;
  const PathParts parts = split_path(*full);
  const std::string dir = parts.drive + parts.dir;
  const std::optional<std::string> host_dir = fs.host_path(dir);
  if (!host_dir) return removed;
  DirSearch search(fs);
  for (bool found = search.first(dir + std::string(prefix) + "????.TMP", 0); found;
       found = search.next()) {
    const std::string& name = search.data().name;
    // The wildcard's result is checked again here, so that only names with exactly four digits are
    // deleted, and links are skipped.
    if (search.is_link() || !is_work_name(name, prefix)) continue;
    const std::string host = host_child(*host_dir, name);
    // Held while it is removed, so that nobody opens it in between.
    const std::unique_ptr<File> unclaimed = fs.open_host(host, "r+b", Share::deny_all);
    // A work file that a live run holds fails to open with sharing denied, and so it is kept.
    if (unclaimed && fs.remove_host_tree(host)) removed.push_back(dir + to_upper(name));
  }
  return removed;
}

}  // namespace qat

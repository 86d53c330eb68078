/*
 * Looks in the directory of a target's full DOS path for files whose names fit a work name with
 * digits in place of its "####" mark, and removes those it can open with all sharing denied. It
 * returns the upper-cased DOS paths of the files it removed. A wildcard search finds the
 * candidates, and is_work_name then narrows them to exact matches.
 */
#include "platform/abandoned_work_files.h"

#include <cctype>
#include <memory>
#include <optional>

#include "platform/dos_path.h"
#include "platform/file_utilities.h"
#include "platform/find.h"

namespace qat {
namespace {

constexpr std::string_view kNumberMark = "####";

// The work name with digits in place of its number mark.
bool is_work_name(std::string_view name, std::string_view work_name) {
  // Case is ignored by upper-casing the name. With the work name "$PDT####.TMP", "$pdt0003.tmp"
  // matches, but "$PDTAB03.TMP" does not.
  const std::string upper = to_upper(name);
  if (upper.size() != work_name.size()) return false;
  for (size_t i = 0; i < upper.size(); ++i) {
    const bool matches = work_name[i] == '#'
                             ? std::isdigit(static_cast<unsigned char>(upper[i])) != 0
                             : upper[i] == work_name[i];
    if (!matches) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> remove_abandoned_work_files(FileSystem& fs, std::string_view target,
                                                     std::string_view work_name) {
  std::vector<std::string> removed;
  const std::optional<std::string> full = fs.full_dos_path(target);
  // A target that has no full DOS path, or whose directory has no host path, yields an empty list.
  if (!full) return removed;
  const PathParts parts = split_path(*full);
  const std::string dir = parts.drive + parts.dir;
  const std::optional<std::string> host_dir = fs.host_path(dir);
  if (!host_dir) return removed;
  std::string pattern(work_name);
  const size_t mark = pattern.find(kNumberMark);
  // "?" matches any character, so the search also finds non-digit names; is_work_name rejects
  // those.
  if (mark != std::string::npos) pattern.replace(mark, kNumberMark.size(), "????");
  DirSearch search(fs);
  for (bool found = search.first(dir + pattern, 0); found; found = search.next()) {
    const std::string& name = search.data().name;
    if (search.is_link() || !is_work_name(name, work_name)) continue;
    const std::string host = host_child(*host_dir, name);
    // Held while it is removed, so that nobody opens it in between.
    const std::unique_ptr<File> unclaimed = fs.open_host(host, "r+b", Share::deny_all);
    // The file is removed only when it opened with sharing denied. A file still held open by
    // another run fails that open and stays.
    if (unclaimed && fs.remove_host_tree(host)) removed.push_back(dir + to_upper(name));
  }
  return removed;
}

}  // namespace qat

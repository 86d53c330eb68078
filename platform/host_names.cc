/*
 * Implements HostNames: entry_name and resolve first try the name as written with lstat, and only
 * on a miss use find_ignoring_case, which answers from a per-directory map keyed by upper-cased
 * name. A cached map is kept while the directory's device, inode and times match a fresh stat;
 * scan rebuilds it.
 */
#include "platform/host_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "platform/dos_path.h"

namespace qat {
namespace {

// Directories whose names are kept at once; the cache starts afresh beyond.
constexpr size_t kCachedDirectories = 64;

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t nanoseconds(const timespec& t) {
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string child(const std::string& dir, const std::string& name) {
  return dir.back() == '/' ? dir + name : dir + '/' + name;
}

std::string join(const std::string& root, const std::vector<std::string>& names) {
  std::string out = root;
  for (const std::string& name : names) out = child(out, name);
  return out;
}

}  // namespace

std::optional<std::string> HostNames::entry_name(std::string_view host_dir, std::string_view name) {
  std::string dir(host_dir);
  if (dir.empty()) return std::nullopt;
  if (exists(child(dir, std::string(name)))) return std::string(name);
  return find_ignoring_case(dir, name);
}

std::string HostNames::resolve(const std::string& root, std::vector<std::string> names) {
  std::string whole = join(root, names);
  if (exists(whole)) return whole;
  std::string dir = root;
  size_t i = 0;
  // Walks component by component from root; at the first one that no case matches the loop stops,
  // and i marks where the missing tail starts.
  for (; i < names.size(); ++i) {
    std::string candidate = child(dir, names[i]);
    if (!exists(candidate)) {
      auto name = find_ignoring_case(dir, names[i]);
      if (!name) break;
      candidate = child(dir, *name);
      names[i] = std::move(*name);
    }
    dir = std::move(candidate);
  }
  // The missing tail is upper-cased, so root "/d" with names {"new", "a.txt"}, neither existing,
  // gives "/d/NEW/A.TXT".
  for (; i < names.size(); ++i) names[i] = to_upper(names[i]);
  return join(root, names);
}

bool HostNames::unchanged(const DirNames& names, const struct stat& st) {
  return names.dev == st.st_dev && names.ino == st.st_ino && same_time(names.mtime, st.st_mtim) &&
         same_time(names.ctime, st.st_ctim);
}

bool HostNames::scan(const std::string& dir, const struct stat& st, DirNames* names) {
  timespec started;
  // The start time is taken before reading, so a change made during the scan also counts as close
  // to it.
  clock_gettime(CLOCK_REALTIME, &started);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  names->by_upper.clear();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    auto [it, added] = names->by_upper.emplace(to_upper(name), name);
    // Keeping the smallest name in byte order makes the answer the same whatever order readdir
    // returns the entries in.
    if (!added && name < it->second) it->second = name;  // same name in two cases: stay stable
  }
  closedir(d);
  names->dev = st.st_dev;
  names->ino = st.st_ino;
  names->mtime = st.st_mtim;
  names->ctime = st.st_ctim;
  // File systems with whole-second times get a wide margin; others a few
  // ticks of the kernel's coarse clock.
  bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  int64_t margin = coarse ? 2000000000 : 20000000;
  int64_t changed = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
  // Example: a directory with nanosecond times changed at 10.000 s and scanned from 10.015 s is
  // racy, since 10.000 plus the 0.020 margin reaches 10.015.
  names->racy = changed + margin >= nanoseconds(started);
  return true;
}

std::optional<std::string> HostNames::find_ignoring_case(const std::string& dir,
                                                         std::string_view name) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  auto it = cache_.find(dir);
  bool fresh = it == cache_.end() || !unchanged(it->second, st);
  if (it == cache_.end()) {
    // Past the limit the whole cache is dropped rather than one entry evicted.
    if (cache_.size() >= kCachedDirectories) cache_.clear();
    it = cache_.emplace(dir, DirNames()).first;
  }
  if (fresh && !scan(dir, st, &it->second)) {
    cache_.erase(it);
    return std::nullopt;
  }
  std::string key = to_upper(name);
  auto found = it->second.by_upper.find(key);
  // A miss in a racy map that was not just scanned triggers one rescan, since the entry may have
  // appeared without changing the directory's recorded times.
  if (found == it->second.by_upper.end() && it->second.racy && !fresh) {
    if (!scan(dir, st, &it->second)) {
      cache_.erase(it);
      return std::nullopt;
    }
    found = it->second.by_upper.find(key);
  }
  if (found == it->second.by_upper.end()) return std::nullopt;
  return found->second;
}

}  // namespace qat

#include "platform/find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_path.h"

namespace qat {
namespace {

struct NameParts {
  std::string_view base;
  std::string_view ext;
  bool dot = false;
};

NameParts split_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}, false};
  return {name.substr(0, dot), name.substr(dot + 1), true};
}

// One part (base name or extension) as DOS compares it: "*" matches the
// rest of the part, "?" one character or, past the end, none.
bool part_matches(std::string_view pattern, std::string_view name) {
  size_t j = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (j < name.size()) ++j;
      continue;
    }
    if (j >= name.size() || to_upper(p) != to_upper(name[j])) return false;
    ++j;
  }
  return j == name.size();
}

bool has_wildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// Fills data from the entry at a host path. Devices, FIFOs and sockets are
// not DOS files and give false.
bool fill(const std::string& host, std::string name, FindData* data, bool* is_link) {
  struct stat own;
  if (lstat(host.c_str(), &own) != 0) return false;
  *is_link = S_ISLNK(own.st_mode);
  struct stat target;
  const struct stat* st = &own;
  if (*is_link && stat(host.c_str(), &target) == 0) st = &target;
  bool dir = S_ISDIR(st->st_mode);
  if (!dir && !S_ISREG(st->st_mode) && !S_ISLNK(st->st_mode)) return false;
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

std::string child(const std::string& dir, const std::string& name) {
  return dir.back() == '/' ? dir + name : dir + '/' + name;
}

}  // namespace

bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
  NameParts p = split_name(pattern);
  NameParts n = split_name(name);
  return part_matches(p.base, n.base) && part_matches(p.ext, n.ext);
}

struct DirSearch::State {
  std::string dir;                 // host directory searched
  std::vector<std::string> names;  // matching host names, sorted
  size_t next = 0;
  uint8_t mask = 0;
  FindData data;
  bool is_link = false;
};

DirSearch::DirSearch() : state_(std::make_unique<State>()) {}
DirSearch::~DirSearch() = default;

bool DirSearch::first(std::string_view pattern, uint8_t attrib_mask) {
  *state_ = State();
  state_->mask = attrib_mask;
  size_t cut = pattern.find_last_of("\\/");
  if (cut == std::string_view::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
  size_t name_start = cut == std::string_view::npos ? 0 : cut + 1;
  std::string_view name = pattern.substr(name_start);
  if (name.empty()) return false;
  auto dir = host_path(pattern.substr(0, name_start));
  if (!dir) return false;
  state_->dir = *dir;
  if (!has_wildcard(name) && name.back() != '.') {
    // A plain name: one case-insensitive lookup, not a walk of the directory.
    if (auto found = host_entry_name(*dir, name)) state_->names.push_back(*found);
  } else {
    DIR* d = opendir(dir->c_str());
    if (d == nullptr) return false;
    while (dirent* e = readdir(d)) {
      std::string_view entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      if (dos_wildcard_match(name, entry)) state_->names.emplace_back(entry);
    }
    closedir(d);
    std::sort(state_->names.begin(), state_->names.end());
  }
  return next();
}

bool DirSearch::next() {
  State& s = *state_;
  while (s.next < s.names.size()) {
    const std::string& name = s.names[s.next++];
    // An entry may have gone since the directory was read.
    if (!fill(child(s.dir, name), name, &s.data, &s.is_link)) continue;
    uint8_t special = s.data.attrib & (kAttrHidden | kAttrSystem | kAttrDirectory);
    if ((special & ~s.mask) == 0) return true;
  }
  return false;
}

const FindData& DirSearch::data() const {
  return state_->data;
}

bool DirSearch::is_link() const {
  return state_->is_link;
}

bool stat_entry(std::string_view path, FindData* data) {
  auto host = host_path(path);
  if (!host) return false;
  size_t slash = host->rfind('/');
  bool is_link = false;
  return fill(*host, host->substr(slash + 1), data, &is_link);
}

}  // namespace qat

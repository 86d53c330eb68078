/*
 * DOS-style file search over a FileSystem: wildcard matching of names split at their last dot, and
 * a DirSearch that collects the candidate entries of one directory up front and then hands them
 * out one at a time. first resets the shared State, resolves the directory and gathers candidates,
 * sorted when listed; next looks each one up or takes it from the listing and applies the
 * attribute mask. first must therefore run before next, data or is_link.
 */
#include "platform/find.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace qat {
namespace {

struct NameParts {
  std::string_view base;
  std::string_view ext;
  bool dot = false;
};

NameParts split_name(std::string_view name) {
  // The last dot splits, so "archive.tar.gz" has base "archive.tar" and extension "gz"; with no
  // dot the extension is empty.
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
      // Past the end "?" consumes nothing, so "ZI?" matches "ZI"; for "A?C" against "AC" it takes
      // the "C", leaving the pattern's "C" with no character.
      if (j < name.size()) ++j;
      continue;
    }
    if (j >= name.size() || to_upper(p) != to_upper(name[j])) return false;
    ++j;
  }
  // Every name character must be used: "ZIP" against "zipx" stops at 3 of 4.
  return j == name.size();
}

std::string child(const std::string& dir, const std::string& name) {
  return dir.back() == '/' ? dir + name : dir + '/' + name;
}

// An entry as its listing tells it, with the attributes host_entry gives
// (file_system.h) but for read-only.
void listed_entry(const ListedEntry& entry, FindData* data) {
  const bool dir = entry.kind == ListedKind::kDirectory;
  data->name = entry.name;
  data->attrib = dir ? kAttrDirectory : kAttrArchive;
  // A leading dot marks the entry hidden.
  if (entry.name[0] == '.') data->attrib |= kAttrHidden;
  data->date = 0;
  data->time = 0;
  data->size = 0;
}

}  // namespace

std::optional<std::string> resolved_path(const std::string& host_path) {
  // realpath allocates its result with malloc, so the pointer releases it with free; when realpath
  // fails the answer is nullopt.
  const std::unique_ptr<char, decltype(&free)> resolved(realpath(host_path.c_str(), nullptr),
                                                        &free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool has_wildcard(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
  NameParts p = split_name(pattern);
  NameParts n = split_name(name);
  // An empty pattern extension matches only an empty name extension, which is why "A*" misses
  // "ABC.TXT".
  return part_matches(p.base, n.base) && part_matches(p.ext, n.ext);
}

// Everything a search keeps between calls; first replaces it whole.
struct DirSearch::State {
  std::string dir;                   // host directory searched
  std::vector<ListedEntry> entries;  // matching entries, sorted by host name
  // Index in `entries` of the next candidate to look at.
  size_t next = 0;
  uint8_t mask = 0;
  Detail detail = Detail::kFull;
  FindData data;
  bool is_link = false;
};

DirSearch::DirSearch(FileSystem& fs) : fs_(fs), state_(std::make_unique<State>()) {}
DirSearch::~DirSearch() = default;

bool DirSearch::first(std::string_view pattern, uint8_t attrib_mask, Detail detail) {
  *state_ = State();
  state_->mask = attrib_mask;
  state_->detail = detail;
  size_t cut = pattern.find_last_of("\\/");
  // A bare drive prefix also ends the directory part, so "C:NOEXT" searches the current directory
  // of C for "NOEXT".
  if (cut == std::string_view::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
  size_t name_start = cut == std::string_view::npos ? 0 : cut + 1;
  std::string_view name = pattern.substr(name_start);
  // Refusing "." and ".." here is why they are never returned.
  if (name.empty() || name == "." || name == "..") return false;
  auto dir = fs_.host_path(pattern.substr(0, name_start));
  if (!dir) return false;
  state_->dir = *dir;
  // A name ending in a dot, such as "NOEXT.", is walked rather than looked up, because only
  // matching treats it as a base with an empty extension.
  if (!has_wildcard(name) && name.back() != '.') {
    // A plain name: one case-insensitive lookup, not a walk of the directory.
    if (auto found = fs_.host_entry_name(*dir, name)) state_->entries.push_back({*found});
  } else {
    auto entries = fs_.list_directory_kinds(*dir);
    if (!entries) return false;
    for (ListedEntry& entry : *entries) {
      if (dos_wildcard_match(name, entry.name)) state_->entries.push_back(std::move(entry));
    }
    // Comparing std::string gives byte order, so "Data.ZIP" comes before "readme.txt".
    std::sort(state_->entries.begin(), state_->entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  }
  return next();
}

bool DirSearch::next() {
  State& s = *state_;
  while (s.next < s.entries.size()) {
    const ListedEntry& entry = s.entries[s.next++];
    // The listing's kind is used only under kKindsOnly and only when known; every other entry is
    // looked up on the host.
    if (s.detail == Detail::kKindsOnly && entry.kind != ListedKind::kUnknown) {
      listed_entry(entry, &s.data);
      s.is_link = false;
    } else if (!fs_.host_entry(child(s.dir, entry.name), &s.data, &s.is_link)) {
      continue;  // gone since the directory was read
    }
    uint8_t special = s.data.attrib & (kAttrHidden | kAttrSystem | kAttrDirectory);
    // Hidden, system and directory bits must each be allowed by the mask, while read-only and
    // archive never exclude: with mask kAttrDirectory, ".hiddendir" (hidden and directory) is
    // skipped.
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

}  // namespace qat

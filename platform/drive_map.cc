/*
 * Parses a map of drive letters to host folders and turns host absolute paths into drive paths.
 * Each root is kept in lexical normal form and, when realpath resolves it to a different folder,
 * in that form too; locate normalises the host path the same way and picks the drive whose root of
 * either form is the longest whole-component prefix. DrivePath::append folds "." and ".." for host
 * and DOS names alike, and dos() renders the result in upper case.
 */
#include "platform/drive_map.h"

#include <limits.h>
#include <stdlib.h>

#include "platform/dos_path.h"

namespace qat {
namespace {

bool is_separator(char c, bool dos_names) {
  return c == '/' || (dos_names && c == '\\');
}

std::string join_host(const std::string& root, const std::vector<std::string>& names) {
  std::string out = root;
  for (const std::string& name : names) {
    // A slash only where one is missing, so joining onto "/" never gives "//".
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
  }
  return out;
}

// The lexically normal form of a host absolute path ("/a/b"; "/" for the root).
std::string normal_host_path(std::string_view path) {
  DrivePath parts;
  parts.append(path, false);
  return join_host("/", parts.names);
}

// Length of root when it is a component-wise prefix of path, else 0.
size_t prefix_length(const std::string& root, const std::string& path) {
  // An unmapped drive's empty root never matches; the root "/" matches every normal path but
  // counts as one character, so any other matching root outranks it.
  if (root.empty()) return 0;
  if (root == "/") return 1;
  if (path.compare(0, root.size(), root) != 0) return 0;
  // The match must end at a component boundary: root "/srv/c" matches "/srv/c/x" but not
  // "/srv/cx".
  if (path.size() != root.size() && path[root.size()] != '/') return 0;
  return root.size();
}

}  // namespace

void DrivePath::append(std::string_view path, bool dos_names) {
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i], dos_names)) ++i;
    size_t start = i;
    while (i < path.size() && !is_separator(path[i], dos_names)) ++i;
    std::string_view part = path.substr(start, i - start);
    // Doubled separators and "." add nothing, and ".." at the root is dropped, so the names never
    // climb above it.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    // A name of dots alone, such as "...", is kept whole, which also keeps part from emptying;
    // otherwise "NAME." becomes "NAME".
    if (dos_names && part.find_first_not_of('.') != std::string_view::npos) {
      while (part.back() == '.') part.remove_suffix(1);
    }
    names.emplace_back(part);
  }
}

std::string DrivePath::dos() const {
  std::string out = {drive, ':', '\\'};
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '\\';
    out += to_upper(names[i]);
  }
  return out;
}

DriveMap DriveMap::parse(std::string_view text) {
  DriveMap map;
  if (text.empty()) text = "C=/";
  while (!text.empty()) {
    size_t end = text.find(';');
    std::string_view entry = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    // An entry with no '=' fails letter_ok, so the later eq + 1 is never reached with eq at npos.
    char letter = to_upper(entry[0]);
    bool letter_ok = letter >= 'A' && letter <= 'Z' && (eq == 1 || (eq == 2 && entry[1] == ':'));
    if (!letter_ok || eq + 1 >= entry.size() || entry[eq + 1] != '/') {
      if (map.error_.empty()) {
        map.error_ = "QAT_DRIVES: bad entry '" + std::string(entry) +
                     "' (expected a letter, '=' and an absolute folder)";
      }
      continue;
    }
    Drive& d = map.drives_[letter - 'A'];
    d.root = normal_host_path(entry.substr(eq + 1));
    char real[PATH_MAX];
    // Cleared first, so a later entry for the same letter does not keep an earlier entry's
    // resolved folder.
    d.real_root.clear();
    if (realpath(d.root.c_str(), real) != nullptr && d.root != real) d.real_root = real;
  }
  return map;
}

std::optional<std::string> DriveMap::root(char drive) const {
  drive = to_upper(drive);
  if (drive < 'A' || drive > 'Z' || drives_[drive - 'A'].root.empty()) return std::nullopt;
  return drives_[drive - 'A'].root;
}

std::optional<DrivePath> DriveMap::locate(std::string_view host_path) const {
  const std::string path = normal_host_path(host_path);
  size_t best = 0;
  int best_drive = -1;
  for (int i = 0; i < 26; ++i) {
    for (const std::string* root : {&drives_[i].root, &drives_[i].real_root}) {
      size_t n = prefix_length(*root, path);
      // Strictly greater, so on equal lengths the earlier drive and its plain root win.
      if (n > best) {
        best = n;
        best_drive = i;
      }
    }
  }
  if (best_drive < 0) return std::nullopt;
  DrivePath out{static_cast<char>('A' + best_drive), {}};
  // With root "/srv/bbs/files" (14 characters), "/srv/bbs/files/area1/x.zip" leaves
  // "/area1/x.zip", giving names "area1" and "x.zip".
  out.append(std::string_view(path).substr(best), false);
  return out;
}

}  // namespace qat

#include "platform/dos_path.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace qat {
namespace {

using Parts = std::vector<std::string>;

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Appends the components of a path to parts, folding "." and ".." (never
// above the root). DOS names drop trailing dots: "NAME." is "NAME".
void append_parts(std::string_view path, Parts* parts, bool dos_names) {
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts->empty()) parts->pop_back();
      continue;
    }
    if (dos_names && part.find_first_not_of('.') != std::string_view::npos) {
      while (part.back() == '.') part.remove_suffix(1);
    }
    parts->emplace_back(part);
  }
}

std::string join_host(const std::string& root, const Parts& parts, size_t count) {
  std::string out = root;
  for (size_t i = 0; i < count; ++i) {
    if (out.empty() || out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}

// The lexically normal form of a host absolute path ("/a/b"; "/" for the root).
std::string normal_host_path(std::string_view path) {
  Parts parts;
  append_parts(path, &parts, false);
  return join_host("/", parts, parts.size());
}

struct Drive {
  std::string root;       // host folder as mapped, normal form; empty when unmapped
  std::string real_root;  // the same folder with links resolved
  Parts cwd;              // current directory, upper case
};

struct DriveState {
  bool loaded = false;
  std::array<Drive, 26> drives;
  char current = 'C';
  std::string error;
};

struct Located {
  char drive;
  Parts parts;  // components below the drive root, as written
};

void load(DriveState* state);

DriveState& drive_state() {
  static DriveState state;
  if (!state.loaded) load(&state);
  return state;
}

Drive* drive_of(DriveState& state, char letter) {
  letter = to_upper(letter);
  if (letter < 'A' || letter > 'Z') return nullptr;
  Drive& d = state.drives[letter - 'A'];
  return d.root.empty() ? nullptr : &d;
}

// Length of root when it is a component-wise prefix of path, else 0.
size_t prefix_length(const std::string& root, const std::string& path) {
  if (root.empty()) return 0;
  if (root == "/") return 1;
  if (path.compare(0, root.size(), root) != 0) return 0;
  if (path.size() != root.size() && path[root.size()] != '/') return 0;
  return root.size();
}

// The drive whose root is the longest prefix of a host absolute path.
std::optional<Located> locate_host(const DriveState& state, std::string_view host) {
  std::string path = normal_host_path(host);
  size_t best = 0;
  int best_drive = -1;
  for (int i = 0; i < 26; ++i) {
    const Drive& d = state.drives[i];
    for (const std::string* root : {&d.root, &d.real_root}) {
      size_t n = prefix_length(*root, path);
      if (n > best) {
        best = n;
        best_drive = i;
      }
    }
  }
  if (best_drive < 0) return std::nullopt;
  Located out{static_cast<char>('A' + best_drive), {}};
  append_parts(std::string_view(path).substr(best), &out.parts, false);
  return out;
}

std::optional<Located> locate(DriveState& state, std::string_view path) {
  if (!path.empty() && path[0] == '/') return locate_host(state, path);
  char letter = state.current;
  if (path.size() >= 2 && path[1] == ':') {
    letter = to_upper(path[0]);
    path.remove_prefix(2);
  }
  Drive* drive = drive_of(state, letter);
  if (drive == nullptr) return std::nullopt;
  Located out{letter, {}};
  if (path.empty() || !is_separator(path[0])) out.parts = drive->cwd;
  append_parts(path, &out.parts, true);
  return out;
}

void load(DriveState* state) {
  *state = DriveState();
  state->loaded = true;
  const char* map = std::getenv("QAT_DRIVES");
  std::string_view text = map ? map : "";
  if (text.empty()) text = "C=/";
  while (!text.empty()) {
    size_t end = text.find(';');
    std::string_view entry = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    char letter = to_upper(entry[0]);
    bool letter_ok = letter >= 'A' && letter <= 'Z' && (eq == 1 || (eq == 2 && entry[1] == ':'));
    if (!letter_ok || eq + 1 >= entry.size() || entry[eq + 1] != '/') {
      if (state->error.empty()) {
        state->error = "QAT_DRIVES: bad entry '" + std::string(entry) +
                       "' (expected a letter, '=' and an absolute folder)";
      }
      continue;
    }
    Drive& d = state->drives[letter - 'A'];
    d.root = normal_host_path(entry.substr(eq + 1));
    char real[PATH_MAX];
    if (realpath(d.root.c_str(), real) != nullptr && d.root != real) d.real_root = real;
  }
  state->current = 'C';
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) != nullptr) {
    if (auto here = locate_host(*state, cwd)) {
      state->current = here->drive;
      for (std::string& part : here->parts) part = to_upper(part);
      state->drives[here->drive - 'A'].cwd = std::move(here->parts);
    }
  }
}

// Upper-cased names of one host directory, kept while the directory is unchanged.
struct DirNames {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  // The directory changed so close to the scan that a later change could
  // leave its times as they were; a miss is then checked by a new scan.
  bool racy = false;
  std::unordered_map<std::string, std::string> by_upper;
};

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool unchanged(const DirNames& names, const struct stat& st) {
  return names.dev == st.st_dev && names.ino == st.st_ino && same_time(names.mtime, st.st_mtim) &&
         same_time(names.ctime, st.st_ctim);
}

int64_t nanoseconds(const timespec& t) {
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

bool scan(const std::string& dir, const struct stat& st, DirNames* names) {
  timespec started;
  clock_gettime(CLOCK_REALTIME, &started);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  names->by_upper.clear();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    auto [it, added] = names->by_upper.emplace(to_upper(name), name);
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
  names->racy = changed + margin >= nanoseconds(started);
  return true;
}

std::unordered_map<std::string, DirNames>& dir_cache() {
  static std::unordered_map<std::string, DirNames> cache;
  return cache;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Host name of the entry of dir whose name equals name ignoring case, when
// there is no exact match. Served from the cache of the directory's names.
std::optional<std::string> find_ignoring_case(const std::string& dir, std::string_view name) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  auto& cache = dir_cache();
  auto it = cache.find(dir);
  bool fresh = it == cache.end() || !unchanged(it->second, st);
  if (it == cache.end()) {
    if (cache.size() >= 64) cache.clear();
    it = cache.emplace(dir, DirNames()).first;
  }
  if (fresh && !scan(dir, st, &it->second)) {
    cache.erase(it);
    return std::nullopt;
  }
  std::string key = to_upper(name);
  auto found = it->second.by_upper.find(key);
  if (found == it->second.by_upper.end() && it->second.racy && !fresh) {
    if (!scan(dir, st, &it->second)) {
      cache.erase(it);
      return std::nullopt;
    }
    found = it->second.by_upper.find(key);
  }
  if (found == it->second.by_upper.end()) return std::nullopt;
  return found->second;
}

std::string dos_form(const Located& where) {
  std::string out = {where.drive, ':', '\\'};
  for (size_t i = 0; i < where.parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += to_upper(where.parts[i]);
  }
  return out;
}

std::string child(const std::string& dir, const std::string& name) {
  return dir.back() == '/' ? dir + name : dir + '/' + name;
}

// Host path of parts below a drive root: each existing component matched
// case-insensitively, the rest upper case. A path that exists as written
// costs one lookup.
std::string resolve(const Drive& drive, Parts parts) {
  std::string whole = join_host(drive.root, parts, parts.size());
  if (exists(whole)) return whole;
  std::string dir = drive.root;
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    std::string candidate = child(dir, parts[i]);
    if (!exists(candidate)) {
      auto name = find_ignoring_case(dir, parts[i]);
      if (!name) break;
      candidate = child(dir, *name);
      parts[i] = std::move(*name);
    }
    dir = std::move(candidate);
  }
  for (; i < parts.size(); ++i) parts[i] = to_upper(parts[i]);
  return join_host(drive.root, parts, parts.size());
}

std::optional<std::string> executable_dir_dos() {
  auto dir = executable_directory();
  if (!dir) return std::nullopt;
  return full_dos_path(*dir);
}

}  // namespace

PathParts split_path(std::string_view dos_path) {
  PathParts out;
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    out.drive = dos_path.substr(0, 2);
    dos_path.remove_prefix(2);
  }
  size_t slash = dos_path.find_last_of("\\/");
  size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  out.dir = dos_path.substr(0, name_start);
  std::string_view file = dos_path.substr(name_start);
  size_t dot = file.find_last_of('.');
  // "." and ".." are names, not extensions.
  if (file == "." || file == "..") dot = std::string_view::npos;
  out.name = file.substr(0, dot);
  if (dot != std::string_view::npos) out.ext = file.substr(dot);
  return out;
}

void reset_drive_map() {
  load(&drive_state());
  dir_cache().clear();
}

const std::string& drive_map_error() {
  return drive_state().error;
}

std::optional<std::string> drive_root(char drive) {
  Drive* d = drive_of(drive_state(), drive);
  if (d == nullptr) return std::nullopt;
  return d->root;
}

char current_drive() {
  return drive_state().current;
}

bool set_current_drive(char drive) {
  DriveState& state = drive_state();
  Drive* d = drive_of(state, drive);
  if (d == nullptr) return false;
  state.current = to_upper(drive);
  // Keep the host's current directory with the DOS one, for child programs.
  std::string host = resolve(*d, d->cwd);
  if (chdir(host.c_str()) != 0) {
    // The drive is current even so, as in DOS; spawn sets a child's directory itself.
  }
  return true;
}

std::string current_directory(char drive) {
  DriveState& state = drive_state();
  char letter = drive == 0 ? state.current : to_upper(drive);
  Drive* d = drive_of(state, letter);
  if (d == nullptr) return "";
  return dos_form(Located{letter, d->cwd});
}

bool set_current_directory(std::string_view dos_path) {
  DriveState& state = drive_state();
  auto where = locate(state, dos_path);
  if (!where) return false;
  Drive& d = state.drives[where->drive - 'A'];
  std::string host = resolve(d, where->parts);
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (where->drive == state.current && chdir(host.c_str()) != 0) return false;
  for (std::string& part : where->parts) part = to_upper(part);
  d.cwd = std::move(where->parts);
  return true;
}

std::optional<std::string> full_dos_path(std::string_view path) {
  auto where = locate(drive_state(), path);
  if (!where) return std::nullopt;
  return dos_form(*where);
}

std::optional<std::string> host_path(std::string_view path) {
  DriveState& state = drive_state();
  auto where = locate(state, path);
  if (!where) return std::nullopt;
  return resolve(state.drives[where->drive - 'A'], std::move(where->parts));
}

std::optional<std::string> host_entry_name(std::string_view host_dir, std::string_view name) {
  std::string dir(host_dir);
  if (dir.empty()) return std::nullopt;
  if (exists(child(dir, std::string(name)))) return std::string(name);
  return find_ignoring_case(dir, name);
}

std::optional<std::string> executable_directory() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::nullopt;
  std::string path(exe, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_upper(c);
  return out;
}

std::string upper_dos_path(std::string_view path) {
  return !path.empty() && path[0] == '/' ? std::string(path) : to_upper(path);
}

std::string home_dir() {
  std::optional<std::string> dir;
  if (const char* home = std::getenv("QAT_HOME"); home != nullptr && *home != '\0') {
    dir = full_dos_path(home);
  } else {
    dir = executable_dir_dos();
  }
  if (!dir) return "";
  if (dir->back() != '\\') *dir += '\\';
  return *dir;
}

}  // namespace qat

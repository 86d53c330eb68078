/*
 * Turns a DOS program word and its arguments into a host command. find_program resolves the word
 * either as a path through the mapped drives or by searching absolute PATH folders, where
 * executable_in asks the file system for the entry's host name and is_executable_file requires a
 * regular file the process may execute. host_command then joins the arguments, splits them the DOS
 * way and maps each one that looks like a DOS path onto its host path.
 */
#include "platform/host_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace qat {
namespace {

bool ends_with_ignoring_case(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    // Only s is upper-cased, so suffix must be given in upper case, as the extensions below are.
    if (to_upper(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  }
  return true;
}

// The word without a DOS program extension, or nullopt when it has none.
std::optional<std::string> without_program_extension(std::string_view word) {
  for (std::string_view ext : {".EXE", ".COM", ".BAT"}) {
    // The strict > keeps a word that is only ".EXE" from being stripped to nothing.
    if (word.size() > ext.size() && ends_with_ignoring_case(word, ext)) {
      return std::string(word.substr(0, word.size() - ext.size()));
    }
  }
  return std::nullopt;
}

bool is_executable_file(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0;
}

std::optional<std::string> executable_in(FileSystem& fs, const std::string& dir,
                                         std::string_view name) {
  auto entry = fs.host_entry_name(dir, name);
  if (!entry) return std::nullopt;
  // Joins without doubling the slash: dir "/usr/bin/" and entry "unzip" give "/usr/bin/unzip", not
  // "/usr/bin//unzip".
  std::string host = dir.back() == '/' ? dir + *entry : dir + '/' + *entry;
  if (!is_executable_file(host)) return std::nullopt;
  return host;
}

// A path as a DOS program sees it: a drive letter and colon, or a backslash.
bool looks_like_dos_path(std::string_view arg) {
  bool drive =
      arg.size() >= 2 && arg[1] == ':' && to_upper(arg[0]) >= 'A' && to_upper(arg[0]) <= 'Z';
  return drive || arg.find('\\') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> find_program(FileSystem& fs, std::string_view program) {
  if (program.empty()) return std::nullopt;
  std::optional<std::string> stripped = without_program_extension(program);
  // A slash, backslash or colon anywhere makes the word a path, tried as written and then without
  // its extension; a path is never searched on PATH.
  bool is_path = program.find_first_of("\\/:") != std::string_view::npos;
  if (is_path) {
    for (const auto& candidate : {std::optional<std::string>(program), stripped}) {
      if (!candidate) continue;
      auto host = fs.host_path(*candidate);
      // A host path off the mapped drives (a COMSPEC of /bin/bash) is taken as it stands.
      if (!host && (*candidate)[0] == '/') host = *candidate;
      if (host && is_executable_file(*host)) return host;
    }
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to the usual system folders.
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // The last entry has no colon after it, so the rest becomes empty and the loop ends after that
    // entry.
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // Only absolute folders: the current directory may hold unpacked files.
    if (dir.empty() || dir[0] != '/') continue;
    if (auto found = executable_in(fs, dir, program)) return found;
    if (stripped) {
      if (auto found = executable_in(fs, dir, *stripped)) return found;
    }
  }
  return std::nullopt;
}

std::optional<HostCommand> host_command(FileSystem& fs, std::string_view program,
                                        const std::vector<std::string>& args,
                                        std::string_view working_directory) {
  auto executable = find_program(fs, program);
  auto dir = fs.host_path(working_directory);
  if (!executable || !dir) return std::nullopt;
  HostCommand command = {{*executable}, *dir};
  std::string tail;
  for (const std::string& arg : args) {
    if (!tail.empty()) tail += ' ';
    tail += arg;
  }
  for (std::string& arg : split_dos_arguments(tail)) {
    std::optional<std::string> host;
    // An argument that maps onto no drive is passed on as written.
    if (looks_like_dos_path(arg)) host = fs.host_path(arg);
    command.argv.push_back(host ? std::move(*host) : std::move(arg));
  }
  return command;
}

}  // namespace qat

#include "platform/process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_path.h"

extern char** environ;

namespace qat {
namespace {

char upper_char(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool ends_with_ignoring_case(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (upper_char(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  }
  return true;
}

// The word without a DOS program extension, or nullopt when it has none.
std::optional<std::string> without_program_extension(std::string_view word) {
  for (std::string_view ext : {".EXE", ".COM", ".BAT"}) {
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

std::optional<std::string> executable_in(const std::string& dir, std::string_view name) {
  auto entry = host_entry_name(dir, name);
  if (!entry) return std::nullopt;
  std::string host = dir.back() == '/' ? dir + *entry : dir + '/' + *entry;
  if (!is_executable_file(host)) return std::nullopt;
  return host;
}

// A path as a DOS program sees it: a drive letter and colon, or a backslash.
bool looks_like_dos_path(std::string_view arg) {
  bool drive =
      arg.size() >= 2 && arg[1] == ':' && upper_char(arg[0]) >= 'A' && upper_char(arg[0]) <= 'Z';
  return drive || arg.find('\\') != std::string_view::npos;
}

}  // namespace

std::vector<std::string> split_dos_arguments(std::string_view tail) {
  std::vector<std::string> args;
  size_t i = 0;
  while (true) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i >= tail.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < tail.size(); ++i) {
      char c = tail[i];
      if (c == '\\' && i + 1 < tail.size() && tail[i + 1] == '"') {
        arg += '"';
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == ' ' || c == '\t')) {
        break;
      } else {
        arg += c;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::optional<std::string> find_program(std::string_view program) {
  if (program.empty()) return std::nullopt;
  std::optional<std::string> stripped = without_program_extension(program);
  bool is_path = program.find_first_of("\\/:") != std::string_view::npos;
  if (is_path) {
    for (const auto& candidate : {std::optional<std::string>(program), stripped}) {
      if (!candidate) continue;
      auto host = host_path(*candidate);
      // A host path off the mapped drives (a COMSPEC of /bin/bash) is taken as it stands.
      if (!host && (*candidate)[0] == '/') host = *candidate;
      if (host && is_executable_file(*host)) return host;
    }
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // Only absolute folders: the current directory may hold unpacked files.
    if (dir.empty() || dir[0] != '/') continue;
    if (auto found = executable_in(dir, program)) return found;
    if (stripped) {
      if (auto found = executable_in(dir, *stripped)) return found;
    }
  }
  return std::nullopt;
}

std::vector<std::string> child_arguments(const std::vector<std::string>& args) {
  std::string tail;
  for (const std::string& arg : args) {
    if (!tail.empty()) tail += ' ';
    tail += arg;
  }
  std::vector<std::string> out;
  for (std::string& arg : split_dos_arguments(tail)) {
    std::optional<std::string> host;
    if (looks_like_dos_path(arg)) host = host_path(arg);
    out.push_back(host ? std::move(*host) : std::move(arg));
  }
  return out;
}

int spawn(std::string_view program, const std::vector<std::string>& args) {
  auto executable = find_program(program);
  if (!executable) return -1;
  std::vector<std::string> argv_text = {*executable};
  for (std::string& arg : child_arguments(args)) argv_text.push_back(std::move(arg));
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto cwd = host_path(current_directory());
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  // As system() does: Ctrl-C and Ctrl-\ while the child runs are the
  // child's, and do not end this program in the middle of its work.
  struct sigaction ignore = {}, old_int, old_quit;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int error = posix_spawn(&pid, executable->c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool exited = false;
  if (error == 0) {
    int waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    exited = waited == pid && WIFEXITED(status);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return exited ? WEXITSTATUS(status) : -1;
}

std::string command_interpreter() {
  for (const char* name : {"COMSPEC", "SHELL"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/bin/sh";
}

std::optional<std::string> get_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_env(std::string_view name, std::string_view value) {
  if (value.empty()) {
    unsetenv(std::string(name).c_str());
  } else {
    setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
}

uint64_t free_memory_bytes() {
  if (FILE* meminfo = fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, meminfo) != nullptr) {
      found = sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    }
    fclose(meminfo);
    if (found) return static_cast<uint64_t>(kib) * 1024;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages < 0 || page_size < 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

bool has_terminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

int detect_os() {
  return kDos5;
}

const char* os_kind_name(int os_kind) {
  static const char* const kNames[] = {"DOS v3-4", "OS/2", "DESQview", "Windows", "DOS v5+"};
  if (os_kind < 0 || os_kind > kDos5) return "";
  return kNames[os_kind];
}

}  // namespace qat

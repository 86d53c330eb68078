/*
 * Starts host programs and waits for them, and answers small questions about this process: its
 * environment, open-file limit, free memory, executable folder and standard streams. spawn_host
 * turns a HostCommand into argv and envp arrays and builds the child's confinement, then forks.
 * The child runs run_child and either execs or writes its errno into a close-on-exec pipe, which
 * the parent reads through exec_succeeded before it waits. Around an unconfined child, SIGINT and
 * SIGQUIT are ignored in the parent and restored afterwards. child_environment copies this
 * process's own environ, so set_env changes what later children receive.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/confine.h"
#include "platform/dos_path.h"

extern char** environ;

namespace qat {
namespace {

// What the child of spawn_host does between fork and exec.
struct ChildStart {
  const char* dir;  // where it runs
  char** argv;
  char** envp;
  // Points at spawn_host's local ChildConfinement, which lives until after the child has been
  // waited for.
  const ChildConfinement* confine;
  int report = -1;        // a failed start writes its errno here (close-on-exec)
  bool detached = false;  // a session of its own, no terminal, input from /dev/null
};

// In the child after fork: only async-signal-safe calls.
[[noreturn]] void run_child(const ChildStart& start) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGINT, &fallback, nullptr);
  sigaction(SIGQUIT, &fallback, nullptr);
  if (start.detached) {
    setsid();
    read_nothing_in_child();
  }
  // exec is tried only when both the directory change and the confinement succeed; any failure, or
  // execve returning, falls through with errno as the failing step left it.
  if (chdir(start.dir) == 0 && start.confine->apply_in_child()) {
    execve(start.argv[0], start.argv, start.envp);
  }
  const int error = errno;
  (void)!write(start.report, &error, sizeof error);
  // _exit skips the atexit handlers and stdio buffers that belong to the parent's copy of the
  // process; the parent ignores this status because the report pipe already said the start failed.
  _exit(127);
}

// True when the child reached exec: its end of the report pipe closed
// without a word.
bool exec_succeeded(int report) {
  int error = 0;
  ssize_t got;
  do {
    // Blocks until the child writes an errno, or its write end closes on exec or on exit; an
    // interrupted read is retried.
    got = read(report, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  // Zero bytes is end of file: no report came. A read of an errno, or a read error, counts as a
  // failed start.
  return got == 0;
}

}  // namespace

// Example: "/cC:\X" gives letter 'C' and value "C:\X"; "-a" gives 'A' with an empty value.
Option split_option(std::string_view argument) {
  if (argument.size() < 2) return {};
  return {to_upper(argument[1]), argument.substr(2)};
}

// Example: the tail a "b c" d\"e gives a, b c and d"e. A bare "" gives one empty argument, and an
// unclosed quote runs to the end of the tail.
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
      // \" is a literal quote inside or outside quotes and never toggles quoting; a backslash
      // before anything else is kept as it is.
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

SpawnResult spawn_host(const HostCommand& command, const ChildRules& rules) {
  // execve takes char*, so the pointer vectors point into these owned copies, which must stay
  // alive until the fork.
  std::vector<std::string> argv_text = command.argv;
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(rules.environment);
  std::vector<char*> envp;
  for (std::string& setting : env_text) envp.push_back(setting.data());
  envp.push_back(nullptr);
  const ChildConfinement confine(rules, command.dir);
  // A confinement that cannot be set up fails the spawn before any pipe or fork exists.
  if (!confine.ok()) return SpawnResult();
  // A confined child works on outside input with nobody to answer it: it
  // gets no terminal, and a session of its own that its stop ends whole.
  ChildStart start = {command.dir.c_str(), argv.data(), envp.data(), &confine};
  start.detached = rules.confinement != Confinement::kNone;
  int report[2];
  // Close-on-exec makes a successful execve close the child's write end, which is how the parent
  // tells exec from failure.
  if (pipe2(report, O_CLOEXEC) != 0) return SpawnResult();
  start.report = report[1];

  // As system() does for a child on our terminal: Ctrl-C and Ctrl-\ while it
  // runs are the child's, and do not end this program in the middle of its
  // work. A detached child is not on the terminal: they stay ours, and stop it.
  struct sigaction ignore = {}, old_int, old_quit;
  ignore.sa_handler = SIG_IGN;
  if (!start.detached) {
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
  }
  // When fork fails it returns -1 and there is no child: started is false and no wait happens.
  const pid_t pid = fork();
  if (pid == 0) run_child(start);
  // The parent must drop its own copy of the write end first, or the read below would never see
  // end of file.
  close(report[1]);
  const bool started = pid > 0 && exec_succeeded(report[0]);
  close(report[0]);
  // The child is waited for even when exec failed, since it still ran until its _exit.
  const SpawnResult result = pid > 0 ? wait_for_child(pid, confine.watch()) : SpawnResult();
  if (!start.detached) {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
  }
  // A failed start gives the default SpawnResult, whatever the wait reported.
  return started ? result : SpawnResult();
}

// Example: with environ FOO=1 and PATH=/bin and settings {"FOO=2"}, the result is PATH=/bin then
// FOO=2. Replaced names drop out, and the settings follow in their given order.
std::vector<std::string> child_environment(const std::vector<std::string>& settings) {
  const auto name_of = [](std::string_view setting) {
    return setting.substr(0, setting.find('='));
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view name = name_of(*e);
    const bool replaced = std::any_of(settings.begin(), settings.end(),
                                      [&](const std::string& s) { return name_of(s) == name; });
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

std::string command_interpreter() {
  // An empty value counts as unset and falls through to the next name.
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

std::optional<int> env_number(std::string_view name) {
  const std::optional<std::string> text = get_env(name);
  if (!text) return std::nullopt;
  int number = 0;
  const char* end = text->data() + text->size();
  // from_chars neither skips blanks nor takes a plus sign and must consume the whole text: "12"
  // gives 12, while " 12", "+12", "12s", "-3", "" and a value beyond int give nullopt.
  const auto [stop, error] = std::from_chars(text->data(), end, number);
  if (error != std::errc() || stop != end || number < 0) return std::nullopt;
  return number;
}

void set_env(std::string_view name, std::string_view value) {
  if (value.empty()) {
    unsetenv(std::string(name).c_str());
  } else {
    setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
}

int open_file_limit() {
  struct rlimit limit;
  // A failed getrlimit, an unlimited soft limit or one above INT_MAX all yield INT_MAX.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > INT_MAX) {
    return INT_MAX;
  }
  return static_cast<int>(limit.rlim_cur);
}

uint64_t free_memory_bytes() {
  if (FILE* meminfo = fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    // Stops at the first MemAvailable line. A line longer than the buffer is read in pieces, and
    // any piece not matching the pattern is skipped.
    while (!found && fgets(line, sizeof line, meminfo) != nullptr) {
      found = sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    }
    fclose(meminfo);
    // MemAvailable is in KiB: 2048 kB gives 2097152 bytes.
    if (found) return static_cast<uint64_t>(kib) * 1024;
  }
  // Used when /proc/meminfo cannot be opened or lacks the line; sysconf returns -1 when it cannot
  // tell, which yields 0.
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages < 0 || page_size < 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

std::optional<std::string> executable_directory() {
  char exe[PATH_MAX];
  // readlink writes no terminating NUL; n gives the length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::nullopt;
  std::string path(exe, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // /usr/bin/qat yields /usr/bin; a program in the root, /qat, yields "/".
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool has_terminal() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

bool standard_error_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

std::FILE* standard_error_after_output() {
  std::fflush(stdout);
  return stderr;
}

bool sync_output_stream(std::FILE* stream) {
  if (std::fflush(stream) != 0) return false;
  if (std::ferror(stream)) {
    errno = EIO;  // the failed write's own reason is gone
    return false;
  }
  struct stat st;
  if (fstat(fileno(stream), &st) != 0) return false;
  // Only regular files are fsynced; a pipe, terminal or socket counts as synced once it is
  // flushed.
  return !S_ISREG(st.st_mode) || fsync(fileno(stream)) == 0;
}

bool output_is_pipe(std::FILE* stream) {
  struct stat st;
  return fstat(fileno(stream), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

void keep_standard_streams_open() {
  // Descriptors are checked lowest first, so the lower ones are already open by the time open runs
  // for a closed one.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    // Only a failure with EBADF marks the descriptor as closed; any other result leaves it alone.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // The lowest free number is fd itself.
    if (null_fd != fd && null_fd >= 0) close(null_fd);
  }
}

int detect_os() {
  // On this host the answer is kDos5.
  return kDos5;
}

const char* os_kind_name(int os_kind) {
  // Indexed by OsKind value, so the order must match the enum.
  static const char* const kNames[] = {"DOS v3-4", "OS/2", "DESQview", "Windows", "DOS v5+"};
  if (os_kind < 0 || os_kind > kDos5) return "";
  return kNames[os_kind];
}

}  // namespace qat

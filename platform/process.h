// Running other programs on the host, the environment, free memory and the
// system kind.
#ifndef QAT_PLATFORM_PROCESS_H_
#define QAT_PLATFORM_PROCESS_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/confine.h"

namespace qat {

// Splits a DOS command tail into arguments as a DOS C runtime does: blanks
// separate, double quotes group and are removed, \" is a literal quote.
std::vector<std::string> split_dos_arguments(std::string_view command_tail);

// One argument of the programs' own command lines: a switch character ("-"
// or "/", not examined), an option letter in either case and its value,
// which follows the letter directly ("-CC:\QAT\QAT.CFG").
struct Option {
  char letter = 0;         // upper case; 0 for an argument shorter than two characters
  std::string_view value;  // everything after the letter
};
Option split_option(std::string_view argument);

// A program ready to start on the host.
struct HostCommand {
  std::vector<std::string> argv;  // the executable first
  std::string dir;                // the host directory it runs in
};

// Starts a host command in its directory and waits for it: the errorlevel
// (exit status), or why it left none (SpawnResult, confine.h): kFailed when
// it could not be started (its directory missing, say) or was ended by a
// signal, kTimedOut or kStopped when a confined child was stopped. An
// unconfined child shares our terminal; a confined one has none.
SpawnResult spawn_host(const HostCommand& command, const ChildRules& rules);

// The command interpreter for a DOS shell: COMSPEC, else SHELL, else /bin/sh.
std::string command_interpreter();

// This program's environment with "NAME=value" settings over it, for a
// child.
std::vector<std::string> child_environment(const std::vector<std::string>& settings);

// Environment of this process and of the children it starts.
std::optional<std::string> get_env(std::string_view name);
// An empty value removes the variable, as DOS SET does.
void set_env(std::string_view name, std::string_view value);
// A numeric setting (seconds, threads): the variable's value when it is a
// whole number, 0 or more; nullopt when it is unset or anything else.
std::optional<int> env_number(std::string_view name);

// Memory the system could give this process now, in bytes (the system's own
// figure of available memory; nothing is allocated to find it).
uint64_t free_memory_bytes();

// Files this process may hold open at once: the soft limit of its open
// file descriptors (ulimit -n).
int open_file_limit();

// System kinds, numbered as the programs number them.
enum OsKind { kDos34 = 0, kOs2 = 1, kDesqview = 2, kWindows = 3, kDos5 = 4 };
int detect_os();

// The host folder that holds the running program.
std::optional<std::string> executable_directory();

// True when standard input and output are both a terminal (an interactive
// run can draw its screen); false under cron or in a pipe.
bool has_terminal();
// True when standard error is a terminal.
bool standard_error_is_terminal();
// Standard error, once standard output has written out what it holds: a
// problem said there follows the lines before it where both go to one file.
std::FILE* standard_error_after_output();
// Writes out what a stream holds and, where it is a file, puts its bytes on
// the disk (a pipe or a terminal keeps none); false, errno saying why, when
// either failed or an earlier write to it did.
bool sync_output_stream(std::FILE* stream);
// Whether the stream writes into a pipe or a socket, whose reader may go away.
bool output_is_pipe(std::FILE* stream);
// Opens /dev/null in place of standard input, output or error when one is
// closed (a cron line with ">&-"), so that no file the run opens takes that
// number and receives its progress lines.
void keep_standard_streams_open();
// Name of a system kind: "DOS v3-4", "OS/2", "DESQview", "Windows", "DOS v5+";
// "" for any other number.
const char* os_kind_name(int os_kind);

}  // namespace qat

#endif  // QAT_PLATFORM_PROCESS_H_

// A DOS program word and its arguments as a command for the host: the
// program found on PATH or through the drives, the DOS paths among the
// arguments turned into host paths.
//
//   std::optional<HostCommand> command =
//       host_command(fs, "UNZIP", {"-o", "C:\\IN\\A.ZIP"}, "C:\\WORK");
//   SpawnResult result = command ? spawn_host(*command, {}) : SpawnResult();
#ifndef QAT_PLATFORM_HOST_COMMAND_H_
#define QAT_PLATFORM_HOST_COMMAND_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace qat {

class FileSystem;

// The host executable for a program word: a path is resolved as a DOS or
// host path; a bare word is searched on PATH case-insensitively (DOS program
// words are upper case, host executables are not), as written and then with
// ".EXE", ".COM" or ".BAT" stripped. Relative PATH entries (the current
// directory) are not searched. nullopt when there is none.
std::optional<std::string> find_program(FileSystem& fs, std::string_view program);

// The host command for a program word, the words after it and a DOS working
// directory: the executable of find_program, then the words joined by blanks
// and split again by split_dos_arguments, as a DOS child's C runtime splits
// its command tail (a quoted argument arrives without its quotes), with
// arguments that are DOS paths (a drive letter and colon, or a backslash)
// turned into host paths. nullopt when there is no such program or the
// working directory lies on no mapped drive.
std::optional<HostCommand> host_command(FileSystem& fs, std::string_view program,
                                        const std::vector<std::string>& args,
                                        std::string_view working_directory);

}  // namespace qat

#endif  // QAT_PLATFORM_HOST_COMMAND_H_

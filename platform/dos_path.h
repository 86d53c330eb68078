// DOS path text: splitting a path into its parts, the upper case in which
// DOS keeps names and the trailing backslash of a directory. Where a path lies on the host is the
// file system's business (file_system.h).
#ifndef QAT_PLATFORM_DOS_PATH_H_
#define QAT_PLATFORM_DOS_PATH_H_

#include <span>
#include <string>
#include <string_view>

namespace qat {

// Drive and directory of a DOS path split as the C library's fnsplit does:
// "C:\QAT\WORK\FILE.EXT" gives "C:", "\QAT\WORK\", "FILE", ".EXT".
struct PathParts {
  std::string drive;
  std::string dir;
  std::string name;
  std::string ext;
};
PathParts split_path(std::string_view dos_path);

// Upper case as DOS keeps names (ASCII letters only).
constexpr char to_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string to_upper(std::string_view text);
// A path typed by the user, as the programs keep it: a DOS path in upper
// case; a host path (beginning with "/") as written, since host names keep
// their case.
std::string upper_dos_path(std::string_view path);

// Appends a backslash to a non-empty path that does not end in one (within
// the buffer's size for a record field).
void add_trailing_backslash(std::span<char> path);
void add_trailing_backslash(std::string& path);

}  // namespace qat

#endif  // QAT_PLATFORM_DOS_PATH_H_

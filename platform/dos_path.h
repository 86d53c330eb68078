// DOS paths on the host: the drive map, per-drive current directories, the
// home directory and case-insensitive resolution of DOS paths to host paths.
//
// Every path the programs store or show is a DOS path ("C:\QAT\DATA.DB"). The
// drive map (QAT_DRIVES, "C=/srv/bbs/c;D=/srv/bbs/files") says where each
// drive lives on the host; unset, drive C: is "/". A host absolute path
// (beginning with "/") is accepted wherever a DOS path is, and is converted to
// the DOS path of the drive whose root is its longest prefix.
#ifndef QAT_PLATFORM_DOS_PATH_H_
#define QAT_PLATFORM_DOS_PATH_H_

#include <optional>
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

// Reads QAT_DRIVES and the host's current directory again. Called once at
// start; tests call it after changing the environment. The start directory
// is the host's current directory; when that lies on no mapped drive, the
// current drive is C: and its directory the root.
void reset_drive_map();

// Empty when QAT_DRIVES is well formed, else a message naming the first bad
// entry (bad entries are left out of the map).
const std::string& drive_map_error();

// Host folder of a drive letter ('A'..'Z'), or nullopt when it is not mapped.
std::optional<std::string> drive_root(char drive);

// Current drive letter and current directory of a drive, as DOS keeps them.
// current_directory gives "C:\QAT" (no trailing backslash but for the root).
char current_drive();
bool set_current_drive(char drive);
std::string current_directory(char drive = 0);
// Makes a directory current on its drive (the current drive stays); false
// when it does not exist. The host's current directory follows the current
// drive's, so that child programs start there.
bool set_current_directory(std::string_view dos_path);

// The full DOS form of a path: drive letter, absolute directory, upper case,
// "." and ".." folded, trailing dots of names dropped ("NAME." is "NAME"), no
// trailing backslash but for a root ("C:\"). A host absolute path is
// converted through the drive map; nullopt when it lies on no mapped drive or
// the drive is not mapped.
std::optional<std::string> full_dos_path(std::string_view path);

// The host path of a DOS (or host) path. Each existing component is matched
// case-insensitively (an exact match costs one lookup); components that do
// not exist are kept as written, upper case, so that a new file is created
// under its DOS name. nullopt when the path lies on no mapped drive.
std::optional<std::string> host_path(std::string_view path);

// The name of the entry of a host directory that equals name ignoring case
// (an exact match wins); nullopt when there is none. A miss is answered from
// a cache of the directory's names, kept until the directory changes.
std::optional<std::string> host_entry_name(std::string_view host_dir, std::string_view name);

// The host folder that holds the running program.
std::optional<std::string> executable_directory();

// The DOS form of the directory that holds the running program, or of
// QAT_HOME when set (a DOS or host path), ending in a backslash. Empty when
// that folder lies on no mapped drive.
std::string home_dir();

}  // namespace qat

#endif  // QAT_PLATFORM_DOS_PATH_H_

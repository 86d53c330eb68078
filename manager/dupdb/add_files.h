// Adding files to the duplication database.
//
// add_to_database walks a file area (one directory, with its subdirectories
// on request, or every directory named in a list file) and appends one
// DupRecord for every file it meets, looking inside archives: members of ZIP
// and ARJ archives come from the archive's own headers, other archives (and
// all of them when asked to unpack all) are unpacked with their configured
// archiver in a work directory "$QATADD.WRK", nested archives each in their
// own work directory inside it. Records are appended unsorted; the next
// compile sorts them in.
//
//   int result = add_to_database(fs, "C:\\FILES\\*.ZIP", /*unpack_all=*/false, /*recurse=*/true);
//   int result = add_to_database(fs, "@C:\\QAT\\AREAS.LST", true, false);   // a list file
//
// It works on the files of the file system it is given, and in the session
// (session.h): the configuration, the session log, the pre-split unpack
// commands of command_args, the disk buffer when it is allocated, and the Ui
// for its windows when one is installed.
//
// An unpacked archive is outside input: the walk of a work directory never
// follows or reads a symbolic link, and deleting a work directory removes
// links themselves, never what they point to. Names that a DOS path would
// read as more than one component (a backslash inside a host name) are
// skipped everywhere.
#ifndef QAT_MANAGER_DUPDB_ADD_FILES_H_
#define QAT_MANAGER_DUPDB_ADD_FILES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/file_system.h"
#include "ui/key.h"

namespace qat {

// The work directory made for each unpacked archive.
inline constexpr char kAddWorkDir[] = "$QATADD.WRK";

// Archives unpacked inside one another (and directories inside them) deeper
// than this are not unpacked: a looping or bomb-like archive ends here with
// "Can't create work space".
inline constexpr int kMaxUnpackDepth = 16;

// Results of the adding operations.
enum : int {
  kAddCannotOpen = -1,  // the database or the list file cannot be opened
  kUnpackFailed = -3,   // the archiver returned an unexpected errorlevel
  kNoWorkSpace = -13,   // no room or no directory for a work directory
};

// Adds the files of a specification: a path with an optional file pattern
// ("C:\FILES\", "C:\FILES\*.ZIP"), or "@" or "!" and the name of a list file
// with one such specification per line (";" and "%" begin comments). A host
// path ("/srv/files/") is taken as the DOS path of its drive. Returns 0, or
// kAddCannotOpen after its report when the database or the list file cannot
// be opened (or the database cannot be written); the progress window is then
// left open for the caller to close.
int add_to_database(FileSystem& fs, std::string_view specification, bool unpack_all, bool recurse);

// One specification line of a list file.
struct ListLine {
  std::string text;       // without trailing blanks, tabs and line ends; at most 78 characters
  bool too_long = false;  // the line had more than 78 characters (text holds the first 78)
};
// Reads the next line of a list file that is not empty and not a comment
// (";" or "%" first); false at the end of the file.
bool next_list_line(File& list, ListLine* line);

// Bytes free on a drive ('C'), or 0 when the drive cannot be queried.
int64_t free_disk_space(FileSystem& fs, char drive);

// Deletes the entries of a directory that match a pattern ("$QATADD.WRK\*.*",
// or a host path), with its subdirectories (emptied the same way, then
// removed) when asked. Read-only files are made writable first. A link is
// deleted itself and never entered, and a pattern whose directory is a link
// is refused. 0, or -1 when the directory does not exist or is a link.
int remove_tree(FileSystem& fs, std::string_view pattern, bool with_subdirectories);

// Where add_to_database learns of a key typed during the walk (Esc asks
// whether to stop walking the directory): returns the waiting key, or
// Key::kNone when none waits. The kit reads keys only by waiting for them, so
// until a source is installed no key ever waits.
void set_add_key_source(std::function<ui::Key()> source);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_ADD_FILES_H_

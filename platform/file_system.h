// The file system as the programs see it: DOS drives mapped onto host
// folders, each drive with its own current directory; files with sharing
// modes; whole-file operations; directories for the directory search
// (DirSearch in find.h); running programs.
//
// One object serves a whole run: each program's main makes the real one from
// its environment (posix_file_system.h) and hands it to the code that needs
// it. Tests make their own over drives of their own, or wrap one in a
// FaultyFileSystem that makes writes fail, disks fill and opens collide.
// Nothing here changes the process's current directory: the DOS current
// directories belong to the object, and a program starts in the working
// directory it is given.
//
//   std::unique_ptr<File> db = fs.open("C:\\QAT\\DATA.DB", "rb", Share::deny_write);
//   fs.set_current_directory("C:\\QAT\\WORK");
//   DirSearch search(fs);
//   for (bool found = search.first("*.ZIP", 0); found; found = search.next()) ...;
//   SpawnResult result = fs.spawn("UNZIP", {"-o", "C:\\IN\\A.ZIP"}, {}, "C:\\WORK");
//
// Every path is a DOS path ("C:\QAT\DATA.DB", "DATA.DB", "..\X"), or a host
// absolute path (beginning with "/"), which is taken as the DOS path of the
// drive whose root is its longest prefix.
#ifndef QAT_PLATFORM_FILE_SYSTEM_H_
#define QAT_PLATFORM_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/board_share.h"
#include "platform/clock.h"
#include "platform/confine.h"
#include "platform/dir_entry.h"
#include "platform/file.h"
#include "platform/file_replacement.h"

namespace qat {

// A host folder held by FileSystem::hold_host_folder: its path, the
// descriptor it is held by (-1: reached by its path), and which folder it
// is (0 and 0 when the system did not tell).
class HostFolder {
 public:
  HostFolder(std::string path, int descriptor);
  ~HostFolder();
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;
  const std::string& path() const { return path_; }
  int descriptor() const { return descriptor_; }
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }

 private:
  const std::string path_;
  const int descriptor_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // --- Paths and current directories.

  // The full DOS form of a path: drive letter, absolute directory, upper
  // case, "." and ".." folded, trailing dots of names dropped ("NAME." is
  // "NAME"), no trailing backslash but for a root ("C:\"). nullopt when a
  // host path lies on no mapped drive or the drive is not mapped.
  virtual std::optional<std::string> full_dos_path(std::string_view path) = 0;
  // The host path of a path. Each existing component is matched
  // case-insensitively (an exact match costs one lookup); components that do
  // not exist are kept as written, upper case, so that a new file is created
  // under its DOS name. nullopt when the path lies on no mapped drive.
  virtual std::optional<std::string> host_path(std::string_view path) = 0;

  // The current drive letter, and the current directory of a drive (0: the
  // current drive) as DOS keeps them: "C:\QAT", no trailing backslash but
  // for the root; "" for a drive that is not mapped.
  virtual char current_drive() = 0;
  virtual bool set_current_drive(char drive) = 0;
  virtual std::string current_directory(char drive = 0) = 0;
  // Makes a directory current on its drive (the current drive stays); false
  // when it does not exist.
  virtual bool set_current_directory(std::string_view dos_path) = 0;

  // The DOS form of the directory that holds the running program, or of
  // QAT_HOME when set (a DOS or host path), ending in a backslash. Empty when
  // that folder lies on no mapped drive.
  std::string home_dir();

  // --- Files (file.h for modes and sharing).

  // Opens a path with a C mode and a sharing mode. nullptr on failure, with
  // errno set (kSharingViolation for a sharing conflict). A file created by "w" or "a"
  // takes its name as written. A host path on no mapped drive is opened as
  // it stands (the help file beside the executable); the programs refuse
  // such paths on their command lines first (unmapped_path_refusal).
  virtual std::unique_ptr<File> open(std::string_view path, const char* mode,
                                     Share share = Share::deny_none) = 0;

  // The board protocol (board_share.h) for a file the board's programs
  // write too (a full DOS path), each wait at most wait_ticks.
  BoardShare share_with_board(std::string path, SharedLayout layout, int wait_ticks,
                              BoardListener& listener);

  virtual bool file_exists(std::string_view path) = 0;
  virtual bool directory_exists(std::string_view path) = 0;
  // Renames or moves within a drive; replaces an existing target atomically,
  // and puts the target's folder on the disk (sync_folder) once it did.
  // False with errno set when either failed: after a failed sync the rename
  // is done, but a power cut may undo it. So for the calls below that sync.
  virtual bool rename_file(std::string_view from, std::string_view to) = 0;
  // Gives the file a path names (what a link leads to) a second name, a
  // hard link, within a drive, and puts the folder on the disk. False when
  // the name exists or the file system has no hard links.
  virtual bool link_file(std::string_view from, std::string_view to) = 0;
  // Starts writing a new version of the whole file a path names, beside it
  // (file_replacement.h). work_name is the work file's name, or holds "####"
  // for the first free numbered one ("$ADS####.TMP"); a file made afresh
  // takes the owner, group and mode of model when model names a file. Never
  // nullptr: a replacement that could not start has no file() and says why.
  virtual std::unique_ptr<FileReplacement> replace_file(std::string_view target,
                                                        std::string_view work_name,
                                                        std::string_view model = {}) = 0;
  // Deletes a file or a symbolic link itself, never what a link points to,
  // and puts the folder on the disk (sync_folder) once it did. A read-only
  // file is refused (EACCES), as DOS refuses it.
  virtual bool delete_file(std::string_view path) = 0;
  // A new directory takes its DOS name as written, upper case; the folder
  // that holds it is put on the disk.
  virtual bool make_directory(std::string_view path) = 0;
  virtual bool remove_directory(std::string_view path) = 0;

  // The directory entry of a path; false when it does not exist.
  virtual bool stat_entry(std::string_view path, FindData* data) = 0;
  // DOS date and time of a file's last change; false when it does not exist.
  bool get_file_date_time(std::string_view path, uint16_t* date, uint16_t* time);
  virtual bool set_file_date_time(std::string_view path, uint16_t date, uint16_t time) = 0;
  // DOS attribute bits of a file; -1 when it does not exist.
  int get_file_attributes(std::string_view path);
  // Sets or clears read-only; other bits have no host meaning and are
  // ignored. A link is never read-only and what it points to is never
  // changed: setting read-only on a link fails.
  virtual bool set_file_attributes(std::string_view path, uint8_t attrib) = 0;

  // Free bytes on a drive ('C') for this user, or -1 when the drive is not
  // mapped or cannot be asked.
  virtual int64_t disk_free_bytes(char drive) = 0;

  // --- Host directories, as DirSearch walks them.

  // The names in a host directory ("." and ".." left out), or nullopt when
  // it cannot be read.
  virtual std::optional<std::vector<std::string>> list_directory(const std::string& host_dir) = 0;
  // The same with what the directory tells of each entry's kind without a
  // look at the entry: kUnknown where it does not tell, and for a link.
  virtual std::optional<std::vector<ListedEntry>> list_directory_kinds(
      const std::string& host_dir) = 0;
  // The name of the entry of a host directory that equals name ignoring case
  // (an exact match wins); nullopt when there is none.
  virtual std::optional<std::string> host_entry_name(const std::string& host_dir,
                                                     std::string_view name) = 0;
  // The entry at a host path, named by its last component, and whether it is
  // a symbolic link. False when it does not exist or is a device, FIFO or
  // socket (not a DOS file).
  virtual bool host_entry(const std::string& host_path, FindData* data, bool* is_link) = 0;
  // A regular file at a host path as the system tells it without an open (a
  // link followed): its size, DOS date and time, and which file it is, its
  // generation 0 (only an open gives it). nullopt when it is missing or no
  // regular file. Safe to call from several threads at once, as open_host.
  struct LookedFile {
    FileStamp stamp;
    FileId id;
    ContentKey key;
  };
  virtual std::optional<LookedFile> look_host(const std::string& host_path) = 0;
  // Opens an entry a search found by its host path, taken as it stands:
  // never read as a DOS path, so a name that a DOS path cannot hold (a
  // trailing dot, a backslash) is the entry itself. As open otherwise.
  // Safe to call from several threads at once: it reads no state of the
  // file system (the add's workers open the board's files with it).
  virtual std::unique_ptr<File> open_host(const std::string& host_path, const char* mode,
                                          Share share) = 0;
  // A host folder held while a walk looks at and opens its files by their
  // names (below), so that the system resolves the folder's path once rather
  // than for every file. Never nullptr: a folder that cannot be held is
  // reached by its path, and each look or open then says what it finds.
  // Shared by the threads that open its files; its last holder lets it go.
  virtual std::shared_ptr<const HostFolder> hold_host_folder(const std::string& host_dir);
  // look_host and open_host (for reading, "rb") of the entry `name` of a
  // held folder: a link at the name is followed, as by its whole path. Safe
  // to call from several threads at once. By default, through the whole
  // path, so that a file system that changes look_host or open_host
  // changes these too.
  virtual std::optional<LookedFile> look_in_folder(const HostFolder& folder,
                                                   const std::string& name);
  virtual std::unique_ptr<File> open_in_folder(const HostFolder& folder, const std::string& name,
                                               Share share);
  // Removes the entry at a host path, taken as it stands: a file or a link
  // itself, or a directory with everything in it, whatever the permissions
  // (links inside are removed, never followed), at any depth, even one whose
  // paths are longer than the system takes. False when something stayed.
  virtual bool remove_host_tree(const std::string& host_path) = 0;
  // Gives the owner read and write permission on the entry at a host path,
  // and search permission on a directory, so that an unpacked tree of any
  // modes can be read and removed; a link is left as it is. False when the
  // permission could not be given.
  virtual bool make_owner_accessible(const std::string& host_path) = 0;

  // --- Programs (host_command.h for the program search and the arguments).

  // Runs a program with its arguments (the words after the program word; no
  // shell is involved) in a working directory (DOS or host path) under the
  // rules (confine.h) and waits for it. The errorlevel, or why it left none
  // (SpawnResult): kFailed when it could not be started (the working
  // directory too must exist) or was ended by a signal, kTimedOut or
  // kStopped when a confined child was stopped.
  virtual SpawnResult spawn(std::string_view program, const std::vector<std::string>& args,
                            const ChildRules& rules, std::string_view working_directory) = 0;
  // The same on a pseudo-terminal of rows x cols whose output reaches
  // on_output as it comes; kInterrupted once interrupted() says so
  // (pty_spawn.h).
  virtual SpawnResult spawn_with_output(std::string_view program,
                                        const std::vector<std::string>& args, int rows, int cols,
                                        const std::function<void(std::string_view)>& on_output,
                                        const std::function<bool()>& interrupted,
                                        const ChildRules& rules,
                                        std::string_view working_directory) = 0;

  // --- Time.

  // The clock of the run on these drives: today's date, and the ticks that
  // pauses and retries count (pause_ticks).
  virtual Clock& clock() = 0;
};

// The one refusal of a path given on a command line that lies on no mapped
// drive (a host path outside every drive's folder, or a drive letter the map
// leaves out): every program checks its path options with this before it
// opens anything. The text of the refusal of the first such path, "<path>
// lies on no drive of QAT_DRIVES", or nullopt when every path is on a drive
// (or empty: an option without a value is the program's own business).
std::optional<std::string> unmapped_path_refusal(FileSystem& fs,
                                                 std::initializer_list<std::string_view> paths);

}  // namespace qat

#endif  // QAT_PLATFORM_FILE_SYSTEM_H_

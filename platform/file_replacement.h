// A new version of a whole file that other programs read (a configuration,
// a database, an index, a backup): written beside the file under a work name
// and renamed over it only when complete, so that a failure or a crash at any
// moment leaves the old file byte for byte or the whole new one.
//
// The replacement keeps what the sysop set. A symbolic link is followed and
// the file it leads to is replaced; the link stays. Only a regular file (or
// none yet) is replaced: a folder, a device or a FIFO is refused untouched. The work file takes the
// old file's owner, group and mode before a byte is written into it (a file
// that does not exist yet takes those of a model file when one is named,
// else the owner a new file takes, NewFileOwner in file.h, and the mode of
// the umask). Where the owner cannot be kept, or the
// folder takes no new file, nothing is written and problem() says what and
// why; the old file stays as it was.
//
//   std::unique_ptr<FileReplacement> next = fs.replace_file(path, "$ADS####.TMP");
//   if (!next->file()) report(next->problem().text());
//   next->file()->write(bytes, size);
//   if (!next->commit()) report(next->problem().text());   // the old file is unchanged
#ifndef QAT_PLATFORM_FILE_REPLACEMENT_H_
#define QAT_PLATFORM_FILE_REPLACEMENT_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace qat {

// What stopped a replacement, and where. No Status: it names the step and
// the place the sysop must mend, for the line each program words itself
// (QATSM, qat-update and qat-config alike).
struct ReplacementProblem {
  enum Step {
    kNone,
    kLink,     // the links cannot be followed (a loop, or a path on no mapped drive)
    kNotFile,  // the target is a folder, a device or a FIFO: only files are replaced
    kFolder,   // the folder takes no new file
    kOwner,    // the new file cannot take the old one's owner, group and mode
    kWrite,    // a write, the flush or the close of the work file failed
    kRename,   // the work file cannot take the old file's place
    kSync,     // the new file is in place, but its folder cannot be put on the disk
  };
  Step step = kNone;
  // The link, the folder (kFolder) or the file concerned: its DOS path, or
  // its host path where no mapped drive holds it.
  std::string where;
  int error = 0;  // errno

  // One line for the sysop: "C:\QAT takes no new file (Permission denied)".
  // Empty for kNone.
  std::string text() const;
};

class FileReplacement {
 public:
  virtual ~FileReplacement() = default;  // deletes the work file unless committed

  // The open work file, all sharing denied; nullptr when it could not be made
  // (problem() says why) or was released.
  virtual File* file() = 0;
  // The work file's path (DOS path, or host path off the mapped drives), for
  // a writer that opens it by name; empty when it could not be made.
  virtual const std::string& work_path() const = 0;
  // Closes the work file for such a writer, who must put what it writes on
  // the disk itself (sync) before commit. False when the close failed.
  virtual bool release_file() = 0;
  // Deletes the file to be replaced (what a link leads to, never the link),
  // for two files that must never be seen mismatched (a database and its
  // index): the second goes before the first is replaced. True when it is
  // gone or was never there.
  virtual bool remove_target() = 0;
  // Checks and flushes the work file, puts it on the disk, closes it,
  // renames it over the file to be replaced and puts the folder on the disk.
  // False when anything failed: the old file is then untouched and the work
  // file gone; but for kSync, where the new file is in place and only the
  // folder's sync failed, so that a power cut may bring the old file back.
  virtual bool commit() = 0;
  virtual const ReplacementProblem& problem() const = 0;
};

// Commits after the writer is done: `written` says whether it wrote the whole
// new version. A write that fell short left the work file's error set, so
// commit names that error and refuses; a writer that stopped for another
// reason (the old file unreadable) commits nothing and leaves problem()
// empty. True when the new version is in place.
bool commit_written(FileReplacement& replacement, bool written);

// The replacement behind FileSystem::replace_file, on host paths. The work
// file is made in the folder of the file host_target leads to: named
// work_name there, an old file of that name removed first, or, when
// work_name holds "####", under the first free name with a number in their
// place. host_model may be empty; owner says who owns a file that is new in
// every way. `shown` gives the DOS form of a host path
// (or the host path itself off the mapped drives) for work_path() and
// problem().
std::unique_ptr<FileReplacement> replace_host_file(
    const std::string& host_target, const std::string& host_model, std::string_view work_name,
    NewFileOwner owner, const std::function<std::string(const std::string&)>& shown);

// Puts a folder's entries on the disk after a file in it was made, renamed
// or deleted, so that a power cut cannot undo what was reported done. True
// when synced, or where the folder cannot be synced (a file system without
// it, a folder this user may not read); false with errno set (EIO) when the
// sync failed: what needed it is not on the disk.
bool sync_folder(const std::string& host_folder);

}  // namespace qat

#endif  // QAT_PLATFORM_FILE_REPLACEMENT_H_

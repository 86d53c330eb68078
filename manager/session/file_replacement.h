// A new version of a file that other programs read (a database, the process
// data file): written beside it under a work name ("$ADS0000.TMP") and
// renamed over it only when complete, so that a failure or a crash at any
// moment leaves the old file byte for byte or the whole new one.
//
//   FileReplacement next(fs, "C:\\QAT\\BBSADS.DB", "$ADS");
//   if (!next.file()) ...;                    // no work file could be made
//   next.file()->write(bytes, size);
//   if (!next.commit()) ...;                  // nothing changed
#ifndef QAT_MANAGER_SESSION_FILE_REPLACEMENT_H_
#define QAT_MANAGER_SESSION_FILE_REPLACEMENT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

// The work name prefixes of the files QATSM replaces.
inline constexpr char kConfigWorkPrefix[] = "$QAT";       // the configuration file
inline constexpr char kProcessDataWorkPrefix[] = "$PDT";  // the process data file
inline constexpr char kAdDatabaseWorkPrefix[] = "$ADS";   // the BBS ad database

class FileReplacement {
 public:
  // Creates the work file in the target's directory, all sharing denied.
  FileReplacement(FileSystem& fs, std::string_view target, std::string_view prefix);
  // Deletes the work file unless it was committed.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The open work file; nullptr when it could not be created.
  File* file() const { return file_.get(); }
  // Puts the work file on the disk, closes it and renames it over the
  // target. False when a write before, the flush or the rename failed; the
  // target is then untouched and the work file gone.
  bool commit();

 private:
  FileSystem& fs_;
  std::string target_;
  std::string work_path_;
  std::unique_ptr<File> file_;
  bool committed_ = false;
};

// Removes the work files of a prefix beside a target ("$PDT0003.TMP") that a
// run which ended without cleaning up left behind. A live run holds its work
// file open with all sharing denied, so a work file that opens so is
// nobody's. The DOS paths of the files removed.
std::vector<std::string> remove_abandoned_work_files(FileSystem& fs, std::string_view target,
                                                     std::string_view prefix);

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_FILE_REPLACEMENT_H_

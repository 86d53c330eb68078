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

#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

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

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_FILE_REPLACEMENT_H_

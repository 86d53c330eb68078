#include "manager/session/file_replacement.h"

#include <optional>

namespace qat {

FileReplacement::FileReplacement(FileSystem& fs, std::string_view target, std::string_view prefix)
    : fs_(fs), target_(target) {
  const std::optional<std::string> work = fs.temporary_beside(target, prefix);
  if (!work) return;
  work_path_ = *work;
  file_ = fs.open(work_path_, "wb", Share::deny_all);
}

FileReplacement::~FileReplacement() {
  if (committed_ || work_path_.empty()) return;
  file_.reset();
  fs_.delete_file(work_path_);
}

bool FileReplacement::commit() {
  if (!file_) return false;
  // A write that fell short left the stream's error set.
  const bool written = !file_->error() && file_->sync() && file_->close();
  file_.reset();
  committed_ = written && fs_.rename_file(work_path_, target_);
  if (!committed_) fs_.delete_file(work_path_);
  return committed_;
}

}  // namespace qat

// The work files that a run which ended without cleaning up (killed, or
// cut off by a power failure) left beside a file it replaces or copies, and
// their removal by the next run that meets them. Work names put "####"
// where the number goes ("$PDT0003.TMP").
#ifndef QAT_PLATFORM_ABANDONED_WORK_FILES_H_
#define QAT_PLATFORM_ABANDONED_WORK_FILES_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace qat {

// Removes the files of a work name beside a target that a run which ended
// without cleaning up left behind. A live run holds its work file open with
// all sharing denied, so a work file that opens so is nobody's. Links are
// left alone. The DOS paths of the files removed.
std::vector<std::string> remove_abandoned_work_files(FileSystem& fs, std::string_view target,
                                                     std::string_view work_name);

}  // namespace qat

#endif  // QAT_PLATFORM_ABANDONED_WORK_FILES_H_

// The checks of an imported configuration against the site: what QATSM's
// forms would report about the same values (missing list files, unknown
// directories, values outside what the processor takes), as lines for
// standard error. They only look; nothing is changed.
//
//   for (const std::string& line : check_configuration(fs, config, directories)) ...;
#ifndef QAT_CONFIG_TEXT_CONFIG_CHECKS_H_
#define QAT_CONFIG_TEXT_CONFIG_CHECKS_H_

#include <span>
#include <string>
#include <vector>

#include "formats/config_record.h"
#include "platform/file_system.h"

namespace qat {

// One line per finding, in the order of the fields; none when all is well.
std::vector<std::string> check_configuration(FileSystem& fs, const ConfigRecord& config,
                                             std::span<const UploadDirRecord> directories);

}  // namespace qat

#endif  // QAT_CONFIG_TEXT_CONFIG_CHECKS_H_

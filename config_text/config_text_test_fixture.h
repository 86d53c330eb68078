// What the tests of the text form compare: a configuration file's bytes.
#ifndef QAT_CONFIG_TEXT_CONFIG_TEXT_TEST_FIXTURE_H_
#define QAT_CONFIG_TEXT_CONFIG_TEXT_TEST_FIXTURE_H_

#include <string>
#include <vector>

#include "formats/config_record.h"

namespace qat {

// The file that holds the record and the directories.
inline std::string bytes_of(const ConfigRecord& config, const std::vector<UploadDirRecord>& dirs) {
  std::string bytes(reinterpret_cast<const char*>(&config), sizeof config);
  for (const UploadDirRecord& d : dirs) bytes.append(reinterpret_cast<const char*>(&d), sizeof d);
  return bytes;
}

}  // namespace qat

#endif  // QAT_CONFIG_TEXT_CONFIG_TEXT_TEST_FIXTURE_H_

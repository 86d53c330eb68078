// qat-config's import on an arbitrary text, over a configuration with every
// table in use: a text is refused with nothing changed, or taken and the
// forms it changed derived; what was taken exports and imports again to the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config_text/changed_forms.h"
#include "config_text/config_toml.h"
#include "manager/config/upload_directories.h"

namespace {

std::string bytes_of(const qat::ConfigRecord& config,
                     const std::vector<qat::UploadDirRecord>& dirs) {
  std::string bytes(reinterpret_cast<const char*>(&config), sizeof config);
  for (const auto& d : dirs) bytes.append(reinterpret_cast<const char*>(&d), sizeof d);
  return bytes;
}

qat::ConfigRecord start_record() {
  qat::ConfigRecord c{};
  std::memcpy(c.magic, qat::kConfigMagic, sizeof qat::kConfigMagic);
  std::strcpy(c.log_file, "C:\\QAT\\QAT.LOG");
  c.archiver_count = 2;
  std::strcpy(c.archiver_ext[0], "ZIP");
  std::strcpy(c.archiver_ext[1], "ARJ");
  c.tester_count = 1;
  std::strcpy(c.tester_command[0], "SCAN @FILE@");
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qat::ConfigRecord config = start_record();
  qat::UploadDirRecord dir = qat::new_upload_directory();
  std::strcpy(dir.source_dir, "C:\\UP\\");
  std::vector<qat::UploadDirRecord> dirs = {dir};
  const std::string before = bytes_of(config, dirs);
  const qat::ConfigRecord before_config = config;
  const std::vector<qat::UploadDirRecord> before_dirs = dirs;
  if (qat::import_configuration(text, config, dirs)) {
    if (bytes_of(config, dirs) != before) std::abort();  // a refusal changed something
    return 0;
  }
  qat::derive_changed_forms(before_config, config, before_dirs, dirs);
  const std::string taken = bytes_of(config, dirs);
  const qat::ConfigRecord taken_config = config;
  const std::vector<qat::UploadDirRecord> taken_dirs = dirs;
  if (qat::import_configuration(qat::export_configuration(config, dirs), config, dirs)) {
    std::abort();  // what was taken is not a text
  }
  qat::derive_changed_forms(taken_config, config, taken_dirs, dirs);
  if (bytes_of(config, dirs) != taken) std::abort();  // what was taken does not come back
  return 0;
}

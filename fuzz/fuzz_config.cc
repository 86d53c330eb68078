// The QATSM configuration loader on an arbitrary configuration file: the
// load with its lock probe, the format check, the directory reference and
// the process data file name. The loaded record's texts must all end within
// their fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "manager/config/configuration.h"
#include "manager/messages/help_file.h"
#include "platform/testing/scratch_drives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qat::ScratchDrives drives;
  drives.write_host("c/QAT.CFG", std::string_view(reinterpret_cast<const char*>(data), size));
  qat::PlainReporter reporter(drives.fs().clock());
  const qat::HelpFile help;
  const std::string path = "C:\\QAT.CFG";
  const qat::ConfigurationFile file{drives.fs(), reporter, help, path};
  qat::ConfigRecord c{};
  const qat::Status result = qat::load_configuration(file, {"C:\\", "C:\\"}, &c);
  if (!result.ok() && result.code() != qat::Status::kBadFormat) std::abort();
  if (strnlen(c.archive_work_dir, sizeof c.archive_work_dir) == sizeof c.archive_work_dir ||
      strnlen(c.insert_command, sizeof c.insert_command) == sizeof c.insert_command ||
      c.archiver_count > 10 || c.tester_count > 10) {
    std::abort();
  }
  return 0;
}

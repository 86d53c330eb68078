// The QATSM configuration loader on an arbitrary configuration file, in a
// batch run (no defaults are made): the load with its lock probe, the format
// check, the directory reference and the process data file name. The loaded
// record's texts must all end within their fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "manager/config/configuration.h"
#include "manager/session/session.h"
#include "platform/testing/scratch_drives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qat::ScratchDrives drives;
  drives.write_host("c/QAT.CFG", std::string_view(reinterpret_cast<const char*>(data), size));
  qat::Session s;
  s.fs = &drives.fs();
  s.config_path = "C:\\QAT.CFG";
  s.interactive_mode = false;
  s.pause_length_ticks = 0;
  s.home_dir = "C:\\";
  s.start_dir = "C:\\";
  const qat::Status result = qat::load_configuration(s);
  if (!result.ok() && result.code() != qat::Status::kBadFormat) std::abort();
  const qat::ConfigRecord& c = s.config;
  if (strnlen(c.archive_work_dir, sizeof c.archive_work_dir) == sizeof c.archive_work_dir ||
      strnlen(c.insert_command, sizeof c.insert_command) == sizeof c.insert_command ||
      c.archiver_count > 10 || c.tester_count > 10) {
    std::abort();
  }
  return 0;
}

// qat-config: the configuration file as TOML text.
#include <cstdio>

#include "config_text/qat_config.h"
#include "manager/session/run_settings.h"
#include "platform/posix_file_system.h"
#include "platform/termination.h"

int main(int argc, char** argv) {
  qat::catch_broken_pipe();
  qat::PosixFileSystem fs = qat::PosixFileSystem::from_environment();
  // A faulty drive map is only a warning: run_qat_config itself refuses a CONFIG on no mapped
  // drive with exit 101.
  if (!fs.drive_map().error().empty()) {
    std::fprintf(stderr, "qat-config: warning: %s\n", fs.drive_map().error().c_str());
  }
  // The environment's run settings give how long an import waits for a qatsm run holding the site.
  return qat::run_qat_config(fs, qat::run_settings_from_environment(), argc, argv);
}

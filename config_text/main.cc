// qat-config: the configuration file as TOML text.
#include <csignal>
#include <cstdio>

#include "config_text/qat_config.h"
#include "platform/posix_file_system.h"

int main(int argc, char** argv) {
  // A closed pipe (`2>&1 | head -1` from cron) fails the writes, not the
  // run: an import is done before its warnings are printed, and an export
  // that standard output does not take says so with its exit code.
  std::signal(SIGPIPE, SIG_IGN);
  qat::PosixFileSystem fs = qat::PosixFileSystem::from_environment();
  if (!fs.drive_map().error().empty()) {
    std::fprintf(stderr, "qat-config: warning: %s\n", fs.drive_map().error().c_str());
  }
  return qat::run_qat_config(fs, argc, argv);
}

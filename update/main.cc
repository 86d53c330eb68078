// qat-update: converts a configuration file of the previous format.
#include <cstdio>

#include "platform/posix_file_system.h"
#include "platform/termination.h"
#include "update/update.h"

int main(int argc, char** argv) {
  qat::catch_broken_pipe();
  qat::PosixFileSystem fs = qat::PosixFileSystem::from_environment();
  if (!fs.drive_map().error().empty()) {
    std::fprintf(stderr, "UPDATE WARNING: %s\n", fs.drive_map().error().c_str());
  }
  return qat::run_update(fs, argc, argv);
}

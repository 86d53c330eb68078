// qat-inspect: checks a duplication database against its index.
#include <cstdio>

#include "inspect/inspect.h"
#include "platform/posix_file_system.h"
#include "platform/termination.h"

int main(int argc, char** argv) {
  qat::catch_broken_pipe();
  qat::PosixFileSystem fs = qat::PosixFileSystem::from_environment();
  // A drive map with an error only warns; the run goes on, and run_inspect refuses any path on no
  // mapped drive (exit 101).
  if (!fs.drive_map().error().empty()) {
    std::fprintf(stderr, "INSPECT WARNING: %s\n", fs.drive_map().error().c_str());
  }
  return qat::run_inspect(fs, argc, argv);
}

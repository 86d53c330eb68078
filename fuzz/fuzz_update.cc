// qat-update on an arbitrary old configuration file: the whole run, from
// reading the old file to writing the new one.
#include <cstdint>
#include <cstdio>

#include "platform/testing/scratch_drives.h"
#include "update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  static qat::ScratchDrives drives;
  drives.write_host("c/OLD.CFG", std::string_view(reinterpret_cast<const char*>(data), size));
  char program[] = "qat-update";
  char old_arg[] = "-CC:\\OLD.CFG";
  char new_arg[] = "-NC:\\NEW.CFG";
  char* argv[] = {program, old_arg, new_arg, nullptr};
  qat::run_update(drives.fs(), 3, argv);
  return 0;
}

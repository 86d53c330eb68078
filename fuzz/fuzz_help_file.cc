// The help and message file reader on arbitrary file contents.
#include <cstdint>

#include "manager/messages/help_file.h"
#include "platform/testing/scratch_drives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qat::ScratchDrives drives;
  // The static drives keep one scratch directory for all inputs, and each input overwrites the
  // same help file before it is opened.
  drives.write_host("c/QATSM.HLP", std::string_view(reinterpret_cast<const char*>(data), size));
  qat::HelpFile help;
  if (!help.open(drives.fs(), "C:\\QATSM.HLP")) return 0;
  // The numbers include both ends of the uint16_t range, so lookups reach the extremes whatever
  // numbers the fuzzed file holds.
  for (uint16_t number : {0, 1, 0x701, 0xEC01, 0xEFFE, 0xFFFF}) {
    help.message(number);
    help.text(number);
  }
  return 0;
}

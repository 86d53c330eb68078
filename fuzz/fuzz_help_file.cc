// The help and message file reader on arbitrary file contents.
#include <cstdint>

#include "fuzz/fuzz_scratch.h"
#include "ui/help_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qat::write_fuzz_file("QATSM.HLP", data, size);
  qat::HelpFile help;
  if (!help.open(qat::process_file_system(), path)) return 0;
  for (uint16_t number : {0, 1, 0x701, 0xEC01, 0xEFFE, 0xFFFF}) {
    help.message(number);
    help.text(number);
  }
  return 0;
}

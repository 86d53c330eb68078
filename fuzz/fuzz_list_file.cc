// The list file reader of the -A run on arbitrary bytes: every line it gives
// is short, not empty and not a comment.
#include <cstdint>
#include <cstdlib>

#include "manager/dupdb/list_file.h"
#include "platform/testing/scratch_drives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qat::ScratchDrives drives;
  drives.write_host("c/L.LST", std::string_view(reinterpret_cast<const char*>(data), size));
  auto list = drives.fs().open("C:\\L.LST", "rt", qat::Share::deny_write);
  if (!list) return 0;
  qat::ListLine line;
  int read_error = 0;
  while (qat::next_list_line(*list, &line, &read_error)) {
    if (line.text.empty() || line.text.size() > 78 || line.text[0] == ';' || line.text[0] == '%') {
      std::abort();
    }
  }
  return 0;
}

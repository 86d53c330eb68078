// The list file reader of the -A run on arbitrary bytes: every line it gives
// is short, not empty and not a comment.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_scratch.h"
#include "manager/dupdb/add_files.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qat::write_fuzz_file("L.LST", data, size);
  auto list = qat::open_file("C:\\L.LST", "rt", qat::Share::deny_write);
  if (!list) return 0;
  qat::ListLine line;
  while (qat::next_list_line(*list, &line)) {
    if (line.text.empty() || line.text.size() > 78 || line.text[0] == ';' || line.text[0] == '%') {
      std::abort();
    }
  }
  return 0;
}

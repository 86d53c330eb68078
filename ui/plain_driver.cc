/*
 * Converts each line from code page 437 to UTF-8, adds a newline and flushes it so it shows at
 * once.
 */
#include "ui/plain_driver.h"

#include <string>

#include "ui/cp437.h"

namespace qat::ui {

void PlainDriver::text_line(std::string_view line) {
  if (out_ == nullptr) return;
  const std::string text = cp437_to_utf8(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

}  // namespace qat::ui

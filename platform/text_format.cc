/*
 * Formats printf-style text in two passes: measure it, then write it into a string of exactly that
 * size.
 */
#include "platform/text_format.h"

#include <cstdio>

namespace qat {

std::string format_text(const char* format, va_list args) {
  va_list again;
  // Measuring reads a copy, so args stays unread for the real write.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (length <= 0) return "";
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace qat

// printf-style text into a std::string, whatever its length.
//
//   std::string text = format_text(format, args);   // in a function taking "..."
#ifndef QAT_PLATFORM_TEXT_FORMAT_H_
#define QAT_PLATFORM_TEXT_FORMAT_H_

#include <cstdarg>
#include <string>

namespace qat {

// The text vsnprintf makes of format and args (args is used up); "" when
// the format cannot be formatted.
std::string format_text(const char* format, va_list args);

}  // namespace qat

#endif  // QAT_PLATFORM_TEXT_FORMAT_H_

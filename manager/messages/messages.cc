#include "manager/messages/messages.h"

#include <cstring>
#include <string>

#include "manager/messages/message_numbers.h"

namespace qat {

namespace {

// Whether a text's printf conversions are exactly the arguments its callers
// pass ('s' a text, 'd' an int, 'l' a long), in order; "%%" is a percent sign.
bool conversions_match(std::string_view text, std::string_view arguments) {
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (++i < text.size() && text[i] == '%') continue;
    while (i < text.size() && std::strchr("-+ #0123456789.", text[i]) != nullptr) ++i;
    const bool is_long = i < text.size() && text[i] == 'l';
    if (is_long) ++i;
    if (i >= text.size() || next >= arguments.size()) return false;
    const char want = arguments[next++];
    const bool ok = text[i] == 's'                             ? want == 's' && !is_long
                    : std::strchr("diuxX", text[i]) != nullptr ? want == (is_long ? 'l' : 'd')
                                                               : false;
    if (!ok) return false;
  }
  return next == arguments.size();
}

}  // namespace

const char* message(const HelpFile& help, uint16_t number) {
  const char* text = help.message(number);
  // A site's own help file is outside input: a problem text whose
  // conversions do not fit its callers' arguments is shown literally
  // instead of being handed to printf.
  for (const MessageInfo& info : kMessageTable) {
    if (info.number != number || info.use != TextUse::report) continue;
    return conversions_match(text, info.arguments) ? text : help.literal_message(number);
  }
  return text;
}

}  // namespace qat

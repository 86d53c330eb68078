// Code page 437, the character set of every text on the screen, and its
// Unicode form for terminals and standard output.
//
//   cp437_to_unicode(0xC4) == U'─'
//   cp437_to_utf8("\xDA\xC4\xBF") == "┌─┐"
//   utf8_to_cp437("┌─┐") == "\xDA\xC4\xBF"   (text from a child program)
#ifndef QAT_UI_CP437_H_
#define QAT_UI_CP437_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace qat::ui {

// The glyph of a code page 437 byte; 0x00 is a blank.
char32_t cp437_to_unicode(uint8_t c);

// The code page 437 byte of a code point; control characters (below 0x20)
// stay as they are, code points without a glyph become '?'.
uint8_t unicode_to_cp437(char32_t c);

std::string cp437_to_utf8(std::string_view text);
// Malformed UTF-8 bytes become '?'.
std::string utf8_to_cp437(std::string_view text);

}  // namespace qat::ui

#endif  // QAT_UI_CP437_H_

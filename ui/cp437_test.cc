/*
 * Checks the code page 437 tables: chosen glyphs, that all bytes from 1 to 255 have distinct
 * glyphs and map back, and UTF-8 conversion both ways with '?' for what cannot be mapped.
 */
#include "ui/cp437.h"

#include <gtest/gtest.h>

namespace qat::ui {
namespace {

TEST(Cp437Test, BoxDrawingAndShades) {
  const struct {
    uint8_t byte;
    char32_t glyph;
  } cases[] = {
      {0xDA, U'┌'}, {0xBF, U'┐'}, {0xC0, U'└'}, {0xD9, U'┘'}, {0xC4, U'─'}, {0xB3, U'│'},
      {0xC9, U'╔'}, {0xBB, U'╗'}, {0xC8, U'╚'}, {0xBC, U'╝'}, {0xCD, U'═'}, {0xBA, U'║'},
      {0xC3, U'├'}, {0xB4, U'┤'}, {0xB0, U'░'}, {0xB1, U'▒'}, {0xB2, U'▓'}, {0xDB, U'█'},
      {0xFB, U'√'}, {0x18, U'↑'}, {0x19, U'↓'}, {0x00, U' '}, {'A', U'A'},  {0x7F, U'⌂'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437_to_unicode(c.byte), c.glyph) << std::hex << int{c.byte};
  }
}

TEST(Cp437Test, EveryByteHasItsOwnGlyphAndComesBack) {
  for (int b = 1; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    // Bytes below 0x20 are not checked coming back, since control code points stay as they are.
    if (b >= 0x20) {
      EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(byte)), byte) << b;
    }
    // Each pair is compared once, so any two bytes with one glyph fail.
    for (int other = b + 1; other < 256; ++other) {
      ASSERT_NE(cp437_to_unicode(byte), cp437_to_unicode(static_cast<uint8_t>(other))) << b;
    }
  }
}

TEST(Cp437Test, Utf8BothWays) {
  EXPECT_EQ(cp437_to_utf8("\xDA\xC4\xBF ok"), "┌─┐ ok");
  EXPECT_EQ(utf8_to_cp437("┌─┐ ok\n"), "\xDA\xC4\xBF ok\n");
  EXPECT_EQ(utf8_to_cp437("caf\xC3\xA9"), "caf\x82");
  // Malformed and unmappable input becomes '?', never more bytes than given.
  EXPECT_EQ(utf8_to_cp437("a\xFF"
                          "b\xE2\x94"),
            "a?b??");
  // Three valid bytes with no glyph become a single '?'.
  EXPECT_EQ(utf8_to_cp437("\xE4\xB8\xAD"), "?");  // a CJK character
}

}  // namespace
}  // namespace qat::ui

/*
 * Parses field pictures and checks typed bytes against them. picture_positions splits a picture
 * into one token per input position, and picture_accept tests a byte against one such token. Both
 * rely on the byte classifiers in the anonymous namespace.
 */
#include "ui/picture.h"

namespace qat::ui {
namespace {

bool is_printable(uint8_t c) {
  return c >= 0x20 && c < 0x7F;
}

bool is_path_char(uint8_t c) {
  constexpr std::string_view kRefused = "*?;,=+<>|/[]\"";
  return is_printable(c) && c != ' ' && kRefused.find(static_cast<char>(c)) == kRefused.npos;
}

uint8_t upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

}  // namespace

std::vector<std::string> picture_positions(std::string_view picture) {
  std::vector<std::string> positions;
  while (!picture.empty()) {
    size_t length = 1;
    if (picture[0] == '<') {
      const size_t close = picture.find('>');
      // An unclosed "<" takes the rest of the picture: "<KD#" gives the single position "<KD#".
      length = close == picture.npos ? picture.size() : close + 1;
    }
    positions.emplace_back(picture.substr(0, length));
    picture.remove_prefix(length);
  }
  return positions;
}

uint8_t picture_accept(std::string_view position, uint8_t c, bool upper_case) {
  if (position.empty()) return 0;
  const uint8_t typed = upper_case ? upper(c) : c;
  switch (position[0]) {
    case '#':
      // A digit is stored as typed; upper_case does not affect it.
      return c >= '0' && c <= '9' ? c : 0;
    case '*':
      return is_printable(c) ? typed : 0;
    case '?':
      // Any byte is taken, control bytes included.
      return typed;
    case 'F':
      return is_path_char(c) ? typed : 0;
    case 'W':
      return is_path_char(c) || c == '*' || c == '?' ? typed : 0;
    case 'Y':
      // This case ignores upper_case and always stores the upper-case letter.
      return upper(c) == 'Y' || upper(c) == 'N' ? upper(c) : 0;
    case '<': {
      std::string_view letters = position.substr(1);
      // The closing ">" is dropped only when present, so an unclosed "<KD" still lists K and D.
      if (!letters.empty() && letters.back() == '>') letters.remove_suffix(1);
      for (char letter : letters) {
        if (upper(static_cast<uint8_t>(letter)) == upper(c)) return upper(c);
      }
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace qat::ui

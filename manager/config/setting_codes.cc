/*
 * Searches the setting tables linearly in both directions: from a code to its entry or letter, and
 * from a letter or a word back to a code. Each search returns the first match, or the caller's
 * fallback when nothing matches.
 */
#include "manager/config/setting_codes.h"

#include <algorithm>
#include <cctype>

namespace qat {

const SettingCode* code_entry(std::span<const SettingCode> codes, int64_t code) {
  for (const SettingCode& entry : codes) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

char code_to_letter(std::span<const SettingCode> codes, int64_t code, char other) {
  const SettingCode* entry = code_entry(codes, code);
  return entry != nullptr ? entry->letter : other;
}

int letter_to_code(std::span<const SettingCode> codes, char letter, int other) {
  for (const SettingCode& entry : codes) {
    if (entry.letter == letter) return entry.code;
  }
  return other;
}

std::optional<int> code_of_word(std::span<const SettingCode> codes, std::string_view word) {
  // Bytes go through unsigned char before tolower, and ranges::equal also compares lengths, so
  // "Door" does not match "Door.sys".
  const auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  for (const SettingCode& entry : codes) {
    if (std::ranges::equal(entry.word, word, same)) return entry.code;
  }
  return std::nullopt;
}

}  // namespace qat

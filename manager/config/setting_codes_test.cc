#include "manager/config/setting_codes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace qat {
namespace {

TEST(SettingCodes, LettersWordsAndCodes) {
  EXPECT_EQ(code_to_letter(kSwapModeCodes, 240, 'A'), 'N');
  EXPECT_EQ(code_to_letter(kSwapModeCodes, 7, 'A'), 'A');
  EXPECT_EQ(letter_to_code(kSwapModeCodes, 'X', 255), 1);
  EXPECT_EQ(letter_to_code(kSwapModeCodes, '\0', 255), 255);
  EXPECT_EQ(code_entry(kAgeCheckingCodes, 2)->word, "Newest");
  EXPECT_EQ(code_entry(kAgeCheckingCodes, 4), nullptr);
  EXPECT_EQ(code_of_word(kDropFileCodes, "DOOR.SYS"), 2);
  EXPECT_EQ(code_of_word(kDropFileCodes, "Door"), std::nullopt);
}

// Each code of a setting has its own letter, word and number, and its letter
// is one of its word's, so the form and the text always mean the same code.
TEST(SettingCodes, EveryTableTellsItsCodesApart) {
  const std::span<const SettingCode> tables[] = {
      kSwapModeCodes,     kDispositionCodes, kLogModeCodes,     kDateOrderCodes,
      kRunTimeCodes,      kConversionCodes,  kDupCheckingCodes, kAgeCheckingCodes,
      kDescPriorityCodes, kTestModeCodes,    kDropFileCodes};
  for (std::span<const SettingCode> table : tables) {
    std::set<int> codes;
    std::set<char> letters;
    std::set<std::string> words;
    for (const SettingCode& c : table) {
      std::string word;
      for (char ch : c.word)
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(codes.insert(c.code).second) << c.word;
      EXPECT_TRUE(letters.insert(c.letter).second) << c.word;
      EXPECT_TRUE(words.insert(word).second) << c.word;
      EXPECT_NE(word.find(c.letter), std::string::npos) << c.word;
    }
  }
}

}  // namespace
}  // namespace qat

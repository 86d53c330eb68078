// The codes of the coded settings and what stands for each: the word of the
// setting's prompt, which qat-config writes, and the letter that the form
// takes for it. The forms and qat-config's text both read these tables.
//
//   code_to_letter(kDispositionCodes, c.error_disposition, 'K');   // 'D', 'R' or 'K'
//   code_of_word(kDispositionCodes, "rename");                     // 1
#ifndef QAT_MANAGER_CONFIG_SETTING_CODES_H_
#define QAT_MANAGER_CONFIG_SETTING_CODES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "formats/config_record.h"

namespace qat {

struct SettingCode {
  int code;
  char letter;            // the prompt's capital of the word: neWest is W
  std::string_view word;  // as the prompt lists it
};

// swap_mode.
inline constexpr SettingCode kSwapModeCodes[] = {
    {0, 'D', "Disk"}, {1, 'X', "Xms"}, {2, 'E', "Ems"}, {240, 'N', "None"}, {255, 'A', "Auto"}};
// error_disposition, virus_disposition, duplicate_disposition.
inline constexpr SettingCode kDispositionCodes[] = {
    {0, 'D', "Delete"}, {1, 'R', "Rename"}, {2, 'K', "Keep"}};
// log_verbose.
inline constexpr SettingCode kLogModeCodes[] = {{0, 'T', "Terse"}, {1, 'V', "Verbose"}};
// date_format: the order of the date pattern, by its first letter.
inline constexpr SettingCode kDateOrderCodes[] = {
    {0, 'M', "Month-Day-Year"}, {1, 'D', "Day-Month-Year"}, {2, 'Y', "Year-Month-Day"}};
// tester_run_time, gif_run_time, jpeg_run_time.
inline constexpr SettingCode kRunTimeCodes[] = {{kRunNever, 'N', "Never"},
                                                {kRunOnline, 'O', "Online"},
                                                {kRunEvent, 'E', "Event"},
                                                {kRunBoth, 'B', "Both"}};
// archiver_convert.
inline constexpr SettingCode kConversionCodes[] = {
    {0, 'D', "Default"}, {1, 'N', "Never"}, {2, 'A', "Always"}};
// dup_checking.
inline constexpr SettingCode kDupCheckingCodes[] = {{kDupCheckingNone, 'N', "None"},
                                                    {kDupCheckingInternal, 'I', "Internal"},
                                                    {kDupCheckingZdcs, 'Z', "Zdcs"}};
// age_checking.
inline constexpr SettingCode kAgeCheckingCodes[] = {
    {0, 'N', "None"}, {1, 'A', "Average"}, {2, 'W', "Newest"}, {3, 'S', "Statistical"}};
// desc_priority.
inline constexpr SettingCode kDescPriorityCodes[] = {{0, 'O', "Original"}, {1, 'I', "Internal"}};
// online_test_mode.
inline constexpr SettingCode kTestModeCodes[] = {
    {kTestModeFast, 'F', "Fast"}, {kTestModeNormal, 'N', "Normal"}, {kTestModeSlow, 'S', "Slow"}};
// drop_file_format.
inline constexpr SettingCode kDropFileCodes[] = {{1, 'P', "Pcboard.sys"}, {2, 'D', "Door.sys"}};

// The letter of a code; `other` for a code outside the table.
char code_to_letter(std::span<const SettingCode> codes, int64_t code, char other);
// The code of a letter; `other` for a letter outside the table.
int letter_to_code(std::span<const SettingCode> codes, char letter, int other);
// The entry of a code, nullptr for a code outside the table.
const SettingCode* code_entry(std::span<const SettingCode> codes, int64_t code);
// The code of a word in any case; nullopt for an unknown word.
std::optional<int> code_of_word(std::span<const SettingCode> codes, std::string_view word);

}  // namespace qat

#endif  // QAT_MANAGER_CONFIG_SETTING_CODES_H_

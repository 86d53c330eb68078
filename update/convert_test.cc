/*
 * Checks the converter byte by byte. Old headers and records are built in zeroed or filled arrays,
 * converted, and then read back both through named fields and as raw bytes. The tests cover fields
 * that move to new offsets, arrays with fewer old entries than new ones, texts cut for lack of a
 * terminator, and bytes that map to nothing staying zero.
 */
#include "update/convert.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace qat {
namespace {

using OldHeader = std::array<uint8_t, kOldHeaderSize>;

void put(OldHeader& old, size_t offset, std::string_view text) {
  std::memcpy(old.data() + offset, text.data(), text.size());
}
// Stores the value in host byte order, which the converter keeps unchanged; expectations such as
// bytes 0x00 then 0x20 for 8192 assume a little-endian host.
void put16(OldHeader& old, size_t offset, uint16_t value) {
  std::memcpy(old.data() + offset, &value, sizeof value);
}

// Copies raw bytes into a string with any NULs kept, so substr and find see the whole record.
std::string bytes_of(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

TEST(ConvertTest, HeaderFieldsMoveToTheirNewPlaces) {
  OldHeader old{};
  // Old magic with its NUL, five bytes; the output must carry the new magic instead.
  put(old, 0, std::string("C2B1\0", 5));
  old[5] = 240;
  put16(old, 10, 8192);
  put(old, 13, "C:\\QAT\\QAT.LOG");
  old[169] = '/';
  put16(old, 172, 0x1234);
  put16(old, 174, 0x5678);
  put16(old, 460, 5);
  // Fifth tester command: old entries lie 61 bytes apart from 462.
  put(old, 462 + 61 * 4, "SCAN @FILE@");
  // Fifth tester run time: 3998 + 2 * 4 = 4006.
  put16(old, 3998 + 2 * 4, 3);
  put16(old, 768, 7);
  old[778 + 4] = 1;
  put16(old, 3918, 1024);
  put(old, 3930, "JPEGTEST @FILE@");
  put(old, 898 + 4 * 9, "ZOO");
  put(old, 2818 + 61 * 9, "ZOO -T");
  // Stored as its 16-bit pattern and expected back as -3, so the field reads as signed.
  put16(old, 3594, static_cast<uint16_t>(-3));
  const uint32_t normal_max = 0x00123456;
  std::memcpy(old.data() + 3768, &normal_max, 4);
  put(old, 3886, "PCBFAIL.TXT");
  // Bytes that map to no field are not carried over.
  for (size_t unnamed : {9, 171, 3561, 3603, 3777, 3779, 4100}) old[unnamed] = 0xEE;

  // Packed fields are compared as values (+): a reference to one may be misaligned.
  const ConfigRecord config = convert_old_header(old);
  const std::string bytes = bytes_of(&config, sizeof config);
  EXPECT_EQ(bytes.substr(0, 5), std::string("C220\0", 5));
  EXPECT_EQ(+config.swap_mode, 240);
  // 8192 is 0x2000 and moves from old offset 10 to new offset 9, so byte 9 holds 0x00 and byte 10
  // holds 0x20.
  EXPECT_EQ(static_cast<uint8_t>(bytes[9]), 0x00);  // 8192 at offset 9
  EXPECT_EQ(static_cast<uint8_t>(bytes[10]), 0x20);
  EXPECT_STREQ(config.log_file, "C:\\QAT\\QAT.LOG");
  EXPECT_EQ(+config.date_separator, '/');
  // reserved_1115 receives the old bytes 172 to 175 exactly as they are.
  EXPECT_EQ(bytes.substr(1115, 4), std::string("\x34\x12\x78\x56", 4));
  EXPECT_EQ(+config.tester_count, 5);
  EXPECT_STREQ(config.tester_command[4], "SCAN @FILE@");
  EXPECT_EQ(+config.tester_run_time[4], 3);
  EXPECT_EQ(+config.tester_errorlevel[0], 7);
  EXPECT_EQ(+config.tester_window[4], 1);
  EXPECT_EQ(+config.jpeg_min_width, 1024);
  EXPECT_STREQ(config.jpeg_tester_command, "JPEGTEST @FILE@");
  EXPECT_STREQ(config.archiver_ext[9], "ZOO");
  EXPECT_STREQ(config.archiver_test[9], "ZOO -T");
  EXPECT_EQ(+config.default_age_limit, -3);
  EXPECT_EQ(+config.normal_mode_max_size, normal_max);
  EXPECT_STREQ(config.failed_semaphore, "PCBFAIL.TXT");
  EXPECT_EQ(+config.log_verbose, 0);
  // No 0xEE byte anywhere shows that the unmapped old bytes were skipped.
  EXPECT_EQ(bytes.find('\xEE'), std::string::npos);
}

// Testers 6 to 10 and the fields the old format lacks stay empty whatever the
// old header holds.
TEST(ConvertTest, FieldsTheOldFormatLacksStayZero) {
  OldHeader old;
  // With no NUL anywhere, every mapped text is as long as it can be and every number is nonzero.
  old.fill('A');
  const ConfigRecord config = convert_old_header(old);
  const std::string bytes = bytes_of(&config, sizeof config);
  for (int i = 5; i < 10; ++i) {
    EXPECT_EQ(bytes_of(config.tester_command[i], 61), std::string(61, '\0'));
    EXPECT_EQ(+config.tester_run_time[i], 0);
    EXPECT_EQ(+config.tester_errorlevel[i], 0);
    EXPECT_EQ(+config.tester_window[i], 0);
  }
  // No field taken from the old header lies at offset 4314 or later, so all of it must be zero.
  EXPECT_EQ(bytes.substr(4314), std::string(kConfigRecordSize - 4314, '\0'));
}

// An old text without a terminator is cut to fit and terminated; every text
// field of the new record ends in a NUL.
TEST(ConvertTest, UnterminatedTextsAreCut) {
  OldHeader old;
  old.fill('X');
  const ConfigRecord config = convert_old_header(old);
  // 30 X's: log_file keeps its last byte for the terminator.
  EXPECT_EQ(std::string(config.log_file), std::string(30, 'X'));
  EXPECT_EQ(std::string(config.archive_info_format), std::string(76, 'X'));
  // Three characters, so each archiver_ext entry is 4 bytes wide, matching the old step.
  EXPECT_EQ(std::string(config.archiver_ext[3]), "XXX");
  EXPECT_EQ(std::string(config.tester_command[0]), std::string(60, 'X'));
  EXPECT_EQ(config.magic[4], '\0');
}

TEST(ConvertTest, UploadDirRecord) {
  std::array<uint8_t, kOldUploadDirRecordSize> old;
  // Texts written below bring their own NUL; the others have none.
  old.fill(0xEE);  // no terminators, and bytes 194 to 203 are not read
  std::memcpy(old.data(), "C:\\UPLOAD\\", 11);
  std::memcpy(old.data() + 155, "C:\\FAIL.LST", 12);
  // Four 16-bit values in host order fill offsets 186 to 193.
  const int16_t numbers[] = {55, 80, 36, -1};
  std::memcpy(old.data() + 186, numbers, sizeof numbers);

  const UploadDirRecord dir = convert_old_upload_dir(old);
  EXPECT_STREQ(dir.source_dir, "C:\\UPLOAD\\");
  EXPECT_EQ(std::string(dir.source_list), std::string(30, '\xEE'));
  EXPECT_STREQ(dir.fail_list, "C:\\FAIL.LST");
  EXPECT_EQ(+dir.total_dup_limit, 55);
  EXPECT_EQ(+dir.exe_dup_limit, 80);
  EXPECT_EQ(+dir.age_limit, 36);
  EXPECT_EQ(+dir.conference, -1);
  EXPECT_EQ(bytes_of(dir.reserved, sizeof dir.reserved), std::string(12, '\0'));
  // conference is -1, so its two bytes at new offset 192 are both 0xFF.
  EXPECT_EQ(bytes_of(&dir, sizeof dir).substr(192, 2), "\xFF\xFF");
}

}  // namespace
}  // namespace qat

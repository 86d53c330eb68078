#include "formats/crc32.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

// The byte-by-byte table definition of the CRC.
uint32_t reference_crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFF;
}

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(Crc32Test, MemoryBlocks) {
  EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, "", 0), 0u);
  const std::string data = random_bytes(100000, 1);
  // Continuing over pieces gives the CRC of the whole.
  const uint32_t first = crc32_update(0, data.data(), 33333);
  EXPECT_EQ(crc32_update(first, data.data() + 33333, data.size() - 33333), reference_crc32(data));
}

class FileCrc32Test : public ::testing::Test, public ScratchDrives {};

TEST_F(FileCrc32Test, CountSemantics) {
  write_host("c/DIGITS.TXT", "123456789");
  write_host("c/EMPTY.DAT", "");
  struct Case {
    const char* path;
    uint32_t count;
    uint32_t expected;
  };
  const Case cases[] = {
      {"C:\\DIGITS.TXT", 0, 0xCBF43926},
      {"c:\\digits.txt", 9, 0xCBF43926},
      {"C:\\DIGITS.TXT", 1000, 0xCBF43926},  // past the end: the whole file
      {"C:\\DIGITS.TXT", 4, reference_crc32("1234")},
      {"C:\\DIGITS.TXT", 1, reference_crc32("1")},
      {"C:\\EMPTY.DAT", 0, 0},
      {"C:\\EMPTY.DAT", 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " count " + std::to_string(c.count));
    EXPECT_EQ(file_crc32(fs(), c.path, c.count), c.expected);
    char small[3];
    EXPECT_EQ(file_crc32(fs(), c.path, c.count, small), c.expected);
  }
  EXPECT_EQ(file_crc32(fs(), host("c/DIGITS.TXT"), 0), 0xCBF43926u);
  // A file that cannot be opened has no CRC (0 is the CRC of an empty file).
  for (const char* unreadable : {"C:\\MISSING.DAT", ""}) {
    EXPECT_EQ(file_crc32(fs(), unreadable, 0), std::nullopt);
    char small[3];
    EXPECT_EQ(file_crc32(fs(), unreadable, 0, small), std::nullopt);
  }
  // Nor one whose read fails part of the way: that CRC would be no file's.
  FaultyFileSystem faulty(fs());
  faulty.fail_reads_after(4);
  EXPECT_EQ(file_crc32(faulty, "C:\\DIGITS.TXT", 0), std::nullopt);
  faulty.fail_reads_after(4);
  char small[3];
  EXPECT_EQ(file_crc32(faulty, "C:\\DIGITS.TXT", 0, small), std::nullopt);
}

// Random data agrees with the table definition whatever the read size, and
// with a count that ends inside a read.
TEST_F(FileCrc32Test, AgreesWithTableDefinition) {
  const std::string data = random_bytes(3 * kCrcReadSize + 12345, 2);
  write_host("c/RANDOM.DAT", data);
  const uint32_t whole = reference_crc32(data);
  EXPECT_EQ(file_crc32(fs(), "C:\\RANDOM.DAT", 0), whole);
  std::vector<char> buffer(8192);
  EXPECT_EQ(file_crc32(fs(), "C:\\RANDOM.DAT", 0, buffer), whole);
  std::vector<char> odd(1000003);
  EXPECT_EQ(file_crc32(fs(), "C:\\RANDOM.DAT", 0, odd), whole);
  const uint32_t count = kCrcReadSize + 7;
  EXPECT_EQ(file_crc32(fs(), "C:\\RANDOM.DAT", count), reference_crc32(data.substr(0, count)));
  EXPECT_EQ(file_crc32(fs(), "C:\\RANDOM.DAT", count, buffer),
            reference_crc32(data.substr(0, count)));
}

TEST_F(FileCrc32Test, FileHeldByAnotherOpenHasNoCrc) {
  write_host("c/HELD.DAT", "123456789");
  for (Share share : {Share::deny_all, Share::deny_write}) {
    auto held = fs().open("C:\\HELD.DAT", "r+b", share);
    ASSERT_TRUE(held);
    EXPECT_EQ(file_crc32(fs(), "C:\\HELD.DAT", 0), std::nullopt);
  }
  EXPECT_EQ(file_crc32(fs(), "C:\\HELD.DAT", 0), 0xCBF43926u);
}

}  // namespace
}  // namespace qat

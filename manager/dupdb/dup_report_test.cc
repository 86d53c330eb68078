#include "manager/dupdb/dup_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qat {
namespace {

struct Place {
  const char* file;
  const char* member;
  uint32_t crc;
  int64_t size;
};

// The report on places given in walk order.
// With `dates`, those of repeated() are set from it, as the database would.
std::string report_on(const std::vector<Place>& places, DuplicateSummary* summary = nullptr,
                      const std::vector<std::optional<uint16_t>>& dates = {}) {
  DuplicateReport report;
  for (const Place& p : places) report.take({p.crc, p.size, 0, p.file, p.member});
  std::vector<LookupEntry> dated;
  if (!dates.empty()) dated = report.repeated();
  for (size_t i = 0; i < dated.size() && i < dates.size(); ++i) dated[i].date = dates[i];
  std::FILE* out = std::tmpfile();
  const DuplicateSummary written = report.write(out, dated);
  if (summary) *summary = written;
  std::string text(std::ftell(out), '\0');
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  return text;
}

// Members under other names, a plain file, an empty file and member, a
// fingerprint twice in one archive: the groups in walk order, the pairs with
// both counts, the archives whose members all lie elsewhere.
TEST(DuplicateReportTest, GroupsPairsAndCoveredArchives) {
  const std::vector<Place> walk = {
      {"C:\\A\\ONE.ZIP", "README.TXT", 0x11111111, 100},
      {"C:\\A\\ONE.ZIP", "GAME.EXE", 0x22222222, 5000},
      {"C:\\A\\ONE.ZIP", "EMPTY.TXT", 0x00000000, 0},
      {"C:\\A\\EMPTY.DAT", "", 0x00000000, 0},
      {"C:\\A\\GAME.EXE", "", 0x22222222, 5000},
      {"C:\\A\\SOLO.TXT", "", 0x33333333, 7},
      {"C:\\B\\TWO.ARJ", "READ.ME", 0x11111111, 100},
      {"C:\\B\\TWO.ARJ", "PLAY.EXE", 0x22222222, 5000},
      {"C:\\B\\TWO.ARJ", "NEW.TXT", 0x44444444, 9},
      {"C:\\B\\TWO.ARJ", "ZERO.TXT", 0x00000000, 0},
      {"C:\\B\\SELF.ZIP", "X", 0x55555555, 3},
      {"C:\\B\\SELF.ZIP", "Y", 0x55555555, 3},
      {"C:\\B\\LINE^JFEED.TXT", "", 0x11111111, 100},
      {"C:\\B\\SIZE.TXT", "", 0x11111111, 101},  // same CRC, other size
  };
  DuplicateSummary summary;
  EXPECT_EQ(report_on(walk, &summary),
            "same 11111111 100 C:\\A\\ONE.ZIP:README.TXT\n"
            "same 11111111 100 C:\\B\\TWO.ARJ:READ.ME\n"
            "same 11111111 100 C:\\B\\LINE^JFEED.TXT\n"
            "same 22222222 5000 C:\\A\\ONE.ZIP:GAME.EXE\n"
            "same 22222222 5000 C:\\A\\GAME.EXE\n"
            "same 22222222 5000 C:\\B\\TWO.ARJ:PLAY.EXE\n"
            "same 55555555 3 C:\\B\\SELF.ZIP:X\n"
            "same 55555555 3 C:\\B\\SELF.ZIP:Y\n"
            "pair 2/2 2/3 C:\\A\\ONE.ZIP\tC:\\B\\TWO.ARJ\n"
            "covered 2 C:\\A\\ONE.ZIP\n"
            "total 14 places, 3 fingerprints in more than one place, 10203 bytes in duplicates\n");
  EXPECT_EQ(summary.places, 14u);
  EXPECT_EQ(summary.fingerprints, 3u);
  EXPECT_EQ(summary.bytes, 2u * 100 + 2u * 5000 + 3u);
}

// The fingerprints to date are the groups', in their order, with the size as
// a record stores it; a group's date goes on each of its lines.
TEST(DuplicateReportTest, GroupsCarryTheirDatabaseDates) {
  const std::vector<Place> walk = {
      {"C:\\BIG.ZIP", "HUGE.ISO", 0x77777777, 0x100000005},
      {"C:\\A.TXT", "", 0x66666666, 9},
      {"C:\\B.TXT", "", 0x66666666, 9},
      {"C:\\HUGE.ISO", "", 0x77777777, 0x100000005},
  };
  DuplicateReport report;
  for (const Place& p : walk) report.take({p.crc, p.size, 0, p.file, p.member});
  const std::vector<LookupEntry> entries = report.repeated();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].crc, 0x77777777u);
  EXPECT_EQ(entries[0].size, 5);  // the low 32 bits, as the database keeps them
  EXPECT_EQ(entries[1].crc, 0x66666666u);

  const uint16_t march_2024 = ((2024 - 1980) << 9) | (3 << 5) | 1;
  EXPECT_EQ(report_on(walk, nullptr, {std::nullopt, march_2024}),
            "same 77777777 4294967301 C:\\BIG.ZIP:HUGE.ISO\n"
            "same 77777777 4294967301 C:\\HUGE.ISO\n"
            "same 66666666 9 2024-03 C:\\A.TXT\n"
            "same 66666666 9 2024-03 C:\\B.TXT\n"
            "covered 1 C:\\BIG.ZIP\n"
            "total 4 places, 2 fingerprints in more than one place, 4294967310 bytes in "
            "duplicates\n");
}

TEST(DuplicateReportTest, NothingTwiceGivesTheTotalAlone) {
  EXPECT_EQ(report_on({}),
            "total 0 places, 0 fingerprints in more than one place, 0 bytes in "
            "duplicates\n");
  EXPECT_EQ(report_on({{"C:\\A.ZIP", "X", 1, 10},
                       {"C:\\B.ZIP", "X", 2, 10},
                       {"C:\\E1", "", 0, 0},
                       {"C:\\E2", "", 0, 0}}),
            "total 4 places, 0 fingerprints in more than one place, 0 bytes in duplicates\n");
}

// A member held by more archives than pairs are counted for is grouped but
// pairs none of them; what else they share still pairs them.
TEST(DuplicateReportTest, AMemberInVeryManyArchivesPairsNone) {
  std::vector<std::string> names;
  for (size_t i = 0; i <= kMaxPairedArchives; ++i) names.push_back("C:\\U" + std::to_string(i));
  std::vector<Place> walk;
  for (size_t i = 0; i < names.size(); ++i) {
    walk.push_back({names[i].c_str(), "FILE_ID.DIZ", 9, 40});
    if (i < 2) walk.push_back({names[i].c_str(), i == 0 ? "A" : "B", 8, 1});
  }
  const std::string text = report_on(walk);
  EXPECT_NE(text.find("pair 1/2 1/2 C:\\U0\tC:\\U1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("pair", text.find("pair") + 1), std::string::npos) << "one pair alone";
  EXPECT_NE(text.find("covered 2 C:\\U0\n"), std::string::npos);
  EXPECT_NE(text.find("covered 1 C:\\U256\n"), std::string::npos);
}

}  // namespace
}  // namespace qat

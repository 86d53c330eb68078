#include "manager/dupdb/arj_decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "manager/dupdb/member_stream.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

using Bytes = std::string;

uint32_t crc_of(const Bytes& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Runs a command line in the scratch drive; its output and exit status.
std::pair<int, std::string> run(const ScratchDrives& dir, const std::string& command) {
  const std::string line = "cd '" + dir.host("c") + "' && " + command + " 2>&1 </dev/null";
  std::string output;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return {-1, ""};
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  return {pclose(pipe), output};
}

bool have_arj() {
  return std::system("command -v arj >/dev/null 2>&1") == 0;
}

StreamBudget roomy_budget() {
  StreamBudget budget;
  budget.bytes = int64_t{1} << 32;
  budget.nested_bytes = int64_t{1} << 20;
  budget.members = 1000;
  budget.depth = 1;
  budget.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  return budget;
}

// "NAME crc size", and the header's claim where the bytes give another.
std::vector<std::string> read_lines(const Bytes& archive, StreamEnd* end,
                                    const StreamBudget& budget = roomy_budget()) {
  std::vector<std::string> lines;
  MemorySource source(std::span(reinterpret_cast<const uint8_t*>(archive.data()), archive.size()));
  *end = read_member_stream(source, budget, [&](const StreamEntry& e) {
    char text[80];
    if (e.kind == StreamEntry::kUnchecked) {
      lines.push_back(std::string(e.path) + " unchecked " + std::string(e.why));
      return;
    }
    std::snprintf(text, sizeof text, " %08X %llu", e.crc, static_cast<unsigned long long>(e.size));
    std::string line = std::string(e.path) + text;
    for (const MemberClaim& claim : e.claims) {
      if (claim.crc == e.crc && claim.size == e.size) continue;
      std::snprintf(text, sizeof text, " claims %08X", claim.crc);
      line += text;
    }
    lines.push_back(line);
  });
  return lines;
}

std::string line(const std::string& name, const Bytes& data) {
  char text[40];
  std::snprintf(text, sizeof text, " %08X %zu", crc_of(data), data.size());
  return name + text;
}

// Contents that exercise each part of the codes: none, one byte, text,
// long runs, a block repeated at distances near the window's size, bytes of
// a few values (short literal codes, few matches), and random bytes, which
// arj stores.
std::vector<std::pair<std::string, Bytes>> contents() {
  std::mt19937 random(7);
  Bytes text;
  const char* words[] = {"upload ", "sysop ", "board ", "file ", "archive\r\n", "the "};
  while (text.size() < 300000) text += words[random() % 6];
  Bytes block(20000, '\0');
  for (char& c : block) c = static_cast<char>(random());
  Bytes repeated;
  for (int i = 0; i < 6; ++i) repeated += block + Bytes(i * 1000, static_cast<char>('a' + i));
  Bytes few(100000, '\0');
  for (char& c : few) c = "ab\x90\xFF"[random() % 4];
  Bytes noise(70000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  return {{"EMPTY.DAT", ""},      {"ONE.DAT", "x"},          {"TEXT.TXT", text},
          {"RUNS.DAT", Bytes(200000, 'z')}, {"REPEAT.DAT", repeated}, {"FEW.DAT", few},
          {"NOISE.DAT", noise}};
}

// arj's own archives, packed with each method: every member decodes to the
// bytes it was made from, which give the CRC its header holds and arj t
// accepts.
TEST(ArjDecodeTest, MembersOfEveryMethodAreTheirBytes) {
  if (!have_arj()) GTEST_SKIP() << "arj is not installed";
  ScratchDrives dir;
  std::vector<std::string> expected;
  std::string names;
  for (const auto& [name, data] : contents()) {
    dir.write_host("c/" + name, data);
    expected.push_back(line(name, data));
    names += " " + name;
  }
  for (const char* method : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(std::string("-m") + method);
    const std::string archive = std::string("M") + method + ".ARJ";
    ASSERT_EQ(run(dir, std::string("arj a -y -m") + method + " " + archive + names).first, 0);
    const auto [tested, said] = run(dir, "arj t " + archive);
    EXPECT_EQ(tested, 0) << said;
    StreamEnd end;
    EXPECT_EQ(read_lines(dir.read_host("c/" + archive), &end), expected);
    EXPECT_EQ(end, StreamEnd::kEnd);
  }
}

// A member whose packed bytes were changed decodes to other bytes, which
// the read gives beside its header's claim, or to codes no encoder writes,
// which leave it unchecked; the members after it are read all the same.
TEST(ArjDecodeTest, ChangedDataAreNotTheClaim) {
  if (!have_arj()) GTEST_SKIP() << "arj is not installed";
  ScratchDrives dir;
  const Bytes text = contents()[2].second;
  dir.write_host("c/TEXT.TXT", text);
  dir.write_host("c/ONE.DAT", "x");
  ASSERT_EQ(run(dir, "arj a -y -m1 GOOD.ARJ TEXT.TXT ONE.DAT").first, 0);
  const Bytes good = dir.read_host("c/GOOD.ARJ");
  // The first member's data begin past the main header, its own header
  // and the extended headers' end.
  const size_t main_end = 4 + (uint8_t(good[2]) | uint8_t(good[3]) << 8) + 4 + 2;
  const size_t data_at = main_end + 4 + (uint8_t(good[main_end + 2]) | uint8_t(good[main_end + 3]) << 8) + 4 + 2;
  int changed_bytes = 0, unchecked = 0;
  for (size_t offset : {size_t{40}, size_t{700}, size_t{3000}}) {
    Bytes bad = good;
    bad[data_at + offset] = static_cast<char>(bad[data_at + offset] ^ 0x5A);
    StreamEnd end;
    const std::vector<std::string> lines = read_lines(bad, &end);
    SCOPED_TRACE(offset);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], line("ONE.DAT", "x"));
    if (lines[0].find("unchecked defective") != std::string::npos) {
      ++unchecked;
    } else {
      EXPECT_NE(lines[0].find(" claims "), std::string::npos) << lines[0];
      ++changed_bytes;
    }
    EXPECT_EQ(end, StreamEnd::kEnd);
  }
  EXPECT_GT(changed_bytes + unchecked, 0);
}

// Crafted data: a member of no packed bytes that claims 4 GiB decodes to
// zeros (every code takes no bits), stopped by the budget, not the host;
// a distance past the window is defective.
TEST(ArjDecodeTest, BombsStopAtTheSink) {
  const Bytes nothing;
  MemorySource source(std::span(reinterpret_cast<const uint8_t*>(nothing.data()), 0));
  for (int method : {1, 4}) {
    SCOPED_TRACE(method);
    uint64_t decoded = 0;
    const ArjDecodeEnd end =
        decode_arj(source, 0, 0, uint64_t{0xFFFFFFFF}, method, [&](const uint8_t* data, size_t n) {
          for (size_t i = 0; i < n; ++i) EXPECT_EQ(data[i], 0);
          decoded += n;
          return decoded < (uint64_t{8} << 20);
        });
    EXPECT_EQ(end, ArjDecodeEnd::kSinkStopped);
    EXPECT_LT(decoded, uint64_t{9} << 20);
  }
  // A distance reaching before the window's start is defective: a block of
  // one code, the length code and the literal code of one symbol each (256:
  // a match of 3), the distance code of one symbol (16), then 15 one bits:
  // 65,535 back from the first byte.
  const Bytes far = [] {
    std::vector<int> bits;
    const auto put = [&bits](uint32_t value, int width) {
      for (int i = width - 1; i >= 0; --i) bits.push_back(value >> i & 1);
    };
    put(1, 16);
    put(0, 5), put(3, 5);
    put(0, 9), put(256, 9);
    put(0, 5), put(16, 5);
    put(0x7FFF, 15);
    Bytes out((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<char>(bits[i] << (7 - i % 8));
    return out;
  }();
  MemorySource far_source(std::span(reinterpret_cast<const uint8_t*>(far.data()), far.size()));
  const ArjDecodeEnd end = decode_arj(far_source, 0, static_cast<int64_t>(far.size()), 3, 1,
                                      [](const uint8_t*, size_t) { return true; });
  EXPECT_EQ(end, ArjDecodeEnd::kDefective);
}

}  // namespace
}  // namespace qat

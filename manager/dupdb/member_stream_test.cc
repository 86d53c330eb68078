#include "manager/dupdb/member_stream.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "manager/dupdb/arj_decode.h"
#include "manager/dupdb/member_reader.h"
#include "manager/dupdb/testing/arj_lzh_archives.h"
#include "platform/file.h"
#include "platform/stop_token.h"
#include "platform/testing/scratch_drives.h"
#include "platform/testing/wait.h"

namespace qat {
namespace {

using Bytes = std::string;

uint32_t crc_of(const Bytes& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

Bytes deflated(const Bytes& data) {
  z_stream z = {};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes bzip2_of(const Bytes& data) {
  Bytes out(data.size() + data.size() / 100 + 600, '\0');
  auto length = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                           static_cast<unsigned>(data.size()), 9, 0, 0);
  out.resize(length);
  return out;
}

// A ZIP's LZMA member data (method 14): its version, the size of the
// properties and the properties, then the stream, which ends with its end
// mark (flag 2).
Bytes lzma_of(const Bytes& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_stream z = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&z, &options), LZMA_OK);
  Bytes out(data.size() + data.size() / 2 + 1024, '\0');
  z.next_in = reinterpret_cast<const uint8_t*>(data.data());
  z.avail_in = data.size();
  z.next_out = reinterpret_cast<uint8_t*>(out.data());
  z.avail_out = out.size();
  EXPECT_EQ(lzma_code(&z, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(z.total_out);
  lzma_end(&z);
  // The .lzma file's header: 5 bytes of properties, 8 of size.
  return Bytes("\x10\x02\x05\x00", 4) + out.substr(0, 5) + out.substr(13);
}

// An XZ member's data (method 95): one .xz stream.
Bytes xz_of(const Bytes& data) {
  Bytes out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t size = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                    reinterpret_cast<uint8_t*>(out.data()), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

void put16(Bytes& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A ZIP member as written: its name, its bytes, how they are stored and what
// its headers claim (by default the truth).
struct ZipMember {
  Bytes name;
  Bytes data;
  bool deflate = true;
  bool descriptor = false;  // written as a stream: CRC and sizes after the data
  int64_t claimed_size = -1;
  Bytes stray_after = {};   // bytes between this member and the next
  Bytes packed = {};        // when not empty: its data as stored, by `method`
  unsigned method = 12;
  unsigned flags = 0;
  int64_t claimed_packed = -1;  // the compressed size claimed, when not the truth
};

// A ZIP with a central directory of every member.
Bytes zip_of(const std::vector<ZipMember>& members) {
  Bytes out, directory;
  for (const ZipMember& m : members) {
    const Bytes stored = !m.packed.empty() ? m.packed : m.deflate ? deflated(m.data) : m.data;
    const uint32_t crc = crc_of(m.data);
    const auto size = static_cast<uint32_t>(m.claimed_size >= 0 ? m.claimed_size : m.data.size());
    const auto packed_size =
        static_cast<uint32_t>(m.claimed_packed >= 0 ? m.claimed_packed : stored.size());
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const unsigned flags = (m.descriptor ? 8 : 0) | m.flags;
    Bytes header;
    put16(header, 20);
    put16(header, flags);
    put16(header, !m.packed.empty() ? m.method : m.deflate ? 8 : 0);
    put32(header, 0x5A210000);  // time and date
    out += "PK\x03\x04";
    out += header;
    put32(out, m.descriptor ? 0 : crc);
    put32(out, m.descriptor ? 0 : packed_size);
    put32(out, m.descriptor ? 0 : size);
    put16(out, static_cast<unsigned>(m.name.size()));
    put16(out, 0);
    out += m.name + stored;
    if (m.descriptor) {
      out += "PK\x07\x08";
      put32(out, crc);
      put32(out, packed_size);
      put32(out, size);
    }
    out += m.stray_after;
    directory += "PK\x01\x02";
    put16(directory, 20);
    directory += header;
    put32(directory, crc);
    put32(directory, packed_size);
    put32(directory, size);
    put16(directory, static_cast<unsigned>(m.name.size()));
    for (int i = 0; i < 4; ++i) put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += m.name;
  }
  const auto directory_at = static_cast<uint32_t>(out.size());
  out += directory + "PK\x05\x06";
  put32(out, 0);
  put16(out, static_cast<unsigned>(members.size()));
  put16(out, static_cast<unsigned>(members.size()));
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, directory_at);
  put16(out, 0);
  return out;
}

Bytes random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

struct Read {
  std::vector<std::string> lines;  // "path crc size [claims]" or "path unchecked why"
  StreamEnd end;
};

std::string line_of(const StreamEntry& e) {
  char text[64];
  if (e.kind == StreamEntry::kUnchecked) return std::string(e.path) + " unchecked " + std::string(e.why);
  std::snprintf(text, sizeof text, " %08X %llu", e.crc, static_cast<unsigned long long>(e.size));
  std::string line = std::string(e.path) + text;
  for (const MemberClaim& claim : e.claims) {
    if (claim.crc == e.crc && claim.size == e.size) continue;
    std::snprintf(text, sizeof text, " claims %08X %llu", claim.crc,
                  static_cast<unsigned long long>(claim.size));
    line += text;
  }
  return line;
}

StreamBudget roomy_budget() {
  StreamBudget budget;
  budget.bytes = int64_t{1} << 30;
  budget.nested_bytes = int64_t{1} << 26;
  budget.members = 1000;
  budget.depth = 4;
  budget.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  return budget;
}

Read read_bytes(const Bytes& archive, const StreamBudget& budget = roomy_budget()) {
  Read read;
  MemorySource source(std::span(reinterpret_cast<const uint8_t*>(archive.data()), archive.size()));
  read.end = read_member_stream(source, budget,
                                [&](const StreamEntry& e) { read.lines.push_back(line_of(e)); });
  return read;
}

std::string print(const std::string& path, const Bytes& data) {
  char text[64];
  std::snprintf(text, sizeof text, " %08X %zu", crc_of(data), data.size());
  return path + text;
}

// An archive, and the entries and end a read of it gives.
struct ReadCase {
  const char* what;
  Bytes archive;
  std::vector<std::string> lines;
  StreamEnd end;
};

void expect_reads(std::span<const ReadCase> cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = read_bytes(c.archive);
    EXPECT_EQ(read.lines, c.lines);
    EXPECT_EQ(read.end, c.end);
  }
}

// Every entry as the bytes it holds, whatever names and headers say.
TEST(MemberStreamTest, ZipMembersAreTheirBytes) {
  const Bytes known = random_bytes(40960, 1);
  const Bytes other = "other";
  char claim[64];
  std::snprintf(claim, sizeof claim, " claims %08X 1234", crc_of(known));
  Bytes cut = zip_of({{"GAME.DAT", known}});
  cut.resize(cut.size() / 2);
  const Bytes arj_basic = Bytes(1, 30) + Bytes(29, '\0');  // an ARJ main header, its CRC
  Bytes arj("\x60\xEA\x1E\0", 4);
  arj += arj_basic;
  put32(arj, crc_of(arj_basic));
  const ReadCase cases[] = {
      {"same names, a device name",
       zip_of({{"NUL.TXT", "x"}, {"GAME.DAT", known}, {"GAME.DAT", other}}),
       {print("NUL.TXT", "x"), print("GAME.DAT", known), print("GAME.DAT", other)},
       StreamEnd::kEnd},
      {"a header's size is a claim",
       zip_of({{"GAME.DAT", known, true, false, 1234}}),
       {print("GAME.DAT", known) + claim},
       StreamEnd::kEnd},
      {"written as a stream, stored and deflated",
       zip_of({{"A.DAT", known, true, true}, {"B.DAT", other, false, false}, {"C.DAT", known, true, true}}),
       {print("A.DAT", known), print("B.DAT", other), print("C.DAT", known)},
       StreamEnd::kEnd},
      {"a stray header between members",
       zip_of({{"GAME.DAT", known, true, false, -1, Bytes("PK\x03\x04\0\0\0\0", 8) + Bytes(40, 'z')},
               {"GAME.DAT", other}}),
       {print("GAME.DAT", known), print("GAME.DAT", other)},
       StreamEnd::kStopped},
      {"a nested archive", zip_of({{"IN.ZIP", zip_of({{"GAME.DAT", known}}), false}}),
       {print("IN.ZIP", zip_of({{"GAME.DAT", known}})), print("IN.ZIP:GAME.DAT", known)},
       StreamEnd::kEnd},
      {"cut short", cut, {"GAME.DAT unchecked defective"}, StreamEnd::kStopped},
      {"a nested archive no reader here takes, and bytes that only begin like one",
       zip_of({{"IN.ARJ", arj + known},
               {"A.TXT", Bytes("\x60\xEA", 2) + known},
               {"B.TXT", Bytes("\x1A\x05", 2) + known}}),
       {print("IN.ARJ", arj + known), "IN.ARJ unchecked format",
        print("A.TXT", Bytes("\x60\xEA", 2) + known), print("B.TXT", Bytes("\x1A\x05", 2) + known)},
       StreamEnd::kEnd},
      {"bzip2 to the end of its first stream, as extractors read it; an empty stream",
       zip_of({{"GAME.DAT", known, true, false, -1, {}, bzip2_of(known) + bzip2_of(other)},
               {"EMPTY.DAT", "", true, false, -1, {}, bzip2_of("")}}),
       {print("GAME.DAT", known), print("EMPTY.DAT", "")},
       StreamEnd::kEnd},
      {"compressed sizes claimed past the stream's end, over the next header or padding",
       zip_of({{"A.DAT", known, true, false, -1, {}, bzip2_of(known), 12, 0,
                static_cast<int64_t>(bzip2_of(known).size()) + 100},
               {"B.DAT", other, true, false, -1, Bytes(50, 'p'), lzma_of(other), 14, 2,
                static_cast<int64_t>(lzma_of(other).size()) + 50},
               {"C.DAT", known, true, false, -1, Bytes(9, '\0'), {}, 12, 0,
                static_cast<int64_t>(deflated(known).size()) + 9},
               {"D.DAT", other}}),
       {print("A.DAT", known), print("B.DAT", other), print("C.DAT", known),
        print("D.DAT", other)},
       StreamEnd::kEnd},
      {"LZMA to its end mark or to the size claimed; XZ to the end of its stream",
       zip_of({{"A.DAT", known, true, false, -1, {}, lzma_of(known), 14, 2},
               {"B.DAT", known, true, false, -1, {}, lzma_of(known), 14, 0},
               {"C.DAT", known, true, false, -1, {}, xz_of(known) + xz_of(other), 95},
               {"EMPTY.DAT", "", true, false, -1, {}, xz_of(""), 95}}),
       {print("A.DAT", known), print("B.DAT", known), print("C.DAT", known),
        print("EMPTY.DAT", "")},
       StreamEnd::kEnd},
      {"LZMA and XZ cut short or broken, a dictionary larger than may be held",
       zip_of({{"A.DAT", known, true, false, -1, {}, lzma_of(known).substr(0, 500), 14, 2},
               {"B.DAT", known, true, false, -1, {}, "\x10\x02\x04\x00" + lzma_of(known).substr(4), 14, 2},
               {"C.DAT", known, true, false, -1, {}, xz_of(known).substr(0, 500), 95},
               {"D.DAT", known, true, false, -1, {},
                lzma_of(known).replace(5, 4, "\xFF\xFF\xFF\xFF"), 14, 2},
               {"E.DAT", other}}),
       {"A.DAT unchecked defective", "B.DAT unchecked defective", "C.DAT unchecked defective",
        "D.DAT unchecked too-large", print("E.DAT", other)},
       StreamEnd::kStopped},
  };
  expect_reads(cases);
}

// An ARJ is read entry by entry from its main header, wherever arj finds
// it: stored members are their bytes, whatever their names; one of a
// method nothing here decodes is named with its header's claims. An LZH behind junk is read from its first
// header.
TEST(MemberStreamTest, ArjAndLzhBehindBytesInFront) {
  const Bytes known = random_bytes(40960, 1);
  const Bytes same_names = arj_archive({{"NUL.TXT", "x"}, {"GAME.DAT", known}, {"GAME.DAT", "other"}});
  Bytes cut = same_names;
  cut.resize(cut.size() - 10);
  const ReadCase cases[] = {
      {"same names, a device name", same_names,
       {print("NUL.TXT", "x"), print("GAME.DAT", known), print("GAME.DAT", "other")},
       StreamEnd::kEnd},
      {"behind junk", Bytes(100, 'J') + same_names,
       {print("NUL.TXT", "x"), print("GAME.DAT", known), print("GAME.DAT", "other")},
       StreamEnd::kEnd},
      {"behind a stub", "MZ" + Bytes(1998, '\0') + arj_archive({{"GAME.DAT", known}}),
       {print("GAME.DAT", known)}, StreamEnd::kEnd},
      {"behind zeros, which read as an empty tar",
       Bytes(100000, '\0') + arj_archive({{"GAME.DAT", known}}), {print("GAME.DAT", known)},
       StreamEnd::kEnd},
      {"zeros alone: an empty tar", Bytes(100000, '\0'), {}, StreamEnd::kEnd},
      {"a method nothing here decodes", arj_archive({{"GAME.DAT", known}}, 7),
       {"GAME.DAT unchecked method"},
       StreamEnd::kEnd},
      {"cut short", cut, {print("NUL.TXT", "x"), print("GAME.DAT", known)}, StreamEnd::kStopped},
      {"an LZH behind junk", Bytes(100, 'J') + lzh_archive("-lh0-", known),
       {print("A.TXT", known)}, StreamEnd::kEnd},
      {"an LZH past lhasa's reach", Bytes(70000, 'J') + lzh_archive("-lh0-", known), {},
       StreamEnd::kNotArchive},
  };
  expect_reads(cases);
}

// An ARC member: its name, bytes, method (1 and 2 store; 3 packs runs, none
// here) and the CRC-16 and size its header claims (by default the truth).
struct ArcMember {
  Bytes name;
  Bytes data;
  int method = 2;
  int crc_change = 0;
  int64_t claimed_size = -1;
};

Bytes arc_of(const std::vector<ArcMember>& members, bool end_mark = true) {
  Bytes out;
  for (const ArcMember& m : members) {
    unsigned crc = 0;
    for (const char c : m.data) {
      crc ^= static_cast<uint8_t>(c);
      for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    out += '\x1A';
    out += static_cast<char>(m.method);
    out += m.name + Bytes(13 - m.name.size(), '\0');
    put32(out, static_cast<uint32_t>(m.data.size()));
    put32(out, 0x5A210000);
    put16(out, (crc ^ static_cast<unsigned>(m.crc_change)) & 0xFFFF);
    if (m.method != 1) {
      put32(out, static_cast<uint32_t>(m.claimed_size >= 0 ? m.claimed_size : m.data.size()));
    }
    out += m.data;
  }
  return end_mark ? out + Bytes("\x1A\0", 2) : out;
}

// An ARC whose members are all stored is read entry by entry, each checked
// against its header's CRC-16 and size; one that holds another method is
// left whole to its archiver, nothing given.
TEST(MemberStreamTest, StoredArcMembersAreTheirBytes) {
  const Bytes known = random_bytes(40960, 1);
  Bytes cut = arc_of({{"GAME.DAT", known}, {"OTHER.DAT", "other"}});
  cut.resize(cut.size() - 10);
  const ReadCase cases[] = {
      {"same names, a device name, the oldest header",
       arc_of({{"NUL.TXT", "x"}, {"GAME.DAT", known, 1}, {"GAME.DAT", "other"}}),
       {print("NUL.TXT", "x"), print("GAME.DAT", known), print("GAME.DAT", "other")},
       StreamEnd::kEnd},
      {"no end mark", arc_of({{"GAME.DAT", known}}, false), {print("GAME.DAT", known)},
       StreamEnd::kEnd},
      {"another method", arc_of({{"GAME.DAT", known}, {"OTHER.DAT", "other", 3}}), {},
       StreamEnd::kNotArchive},
      {"a CRC-16 or a size that does not hold",
       arc_of({{"BAD.DAT", known, 2, 1}, {"SIZE.DAT", known, 2, 0, 1234}, {"GOOD.DAT", "x"}}),
       {"BAD.DAT unchecked defective", "SIZE.DAT unchecked defective", print("GOOD.DAT", "x")},
       StreamEnd::kEnd},
      {"cut short", cut, {print("GAME.DAT", known)}, StreamEnd::kStopped},
  };
  expect_reads(cases);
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
    expected.push_back(print(name, data));
    names += " " + name;
  }
  for (const char* method : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(std::string("-m") + method);
    const std::string archive = std::string("M") + method + ".ARJ";
    ASSERT_EQ(run(dir, std::string("arj a -y -m") + method + " " + archive + names).first, 0);
    const auto [tested, said] = run(dir, "arj t " + archive);
    EXPECT_EQ(tested, 0) << said;
    const Read read = read_bytes(dir.read_host("c/" + archive));
    EXPECT_EQ(read.lines, expected);
    EXPECT_EQ(read.end, StreamEnd::kEnd);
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
  const auto header_end = [&good](size_t at) {
    return at + 4 + (uint8_t(good[at + 2]) | uint8_t(good[at + 3]) << 8) + 4 + 2;
  };
  const size_t data_at = header_end(header_end(0));
  for (size_t offset : {size_t{40}, size_t{700}, size_t{3000}}) {
    Bytes bad = good;
    bad[data_at + offset] = static_cast<char>(bad[data_at + offset] ^ 0x5A);
    const Read read = read_bytes(bad);
    const std::vector<std::string>& lines = read.lines;
    SCOPED_TRACE(offset);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], print("ONE.DAT", "x"));
    if (lines[0].find("unchecked defective") == std::string::npos) {
      EXPECT_NE(lines[0].find(" claims "), std::string::npos) << lines[0];
    }
    EXPECT_EQ(read.end, StreamEnd::kEnd);
  }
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

// Budgets end a read, and say which.
TEST(MemberStreamTest, BudgetsEndTheRead) {
  const Bytes archive = zip_of({{"A.DAT", random_bytes(1000, 2)}, {"B.DAT", "b"}});
  StreamBudget budget = roomy_budget();
  budget.members = 1;
  EXPECT_EQ(read_bytes(archive, budget).end, StreamEnd::kMembers);
  budget = roomy_budget();
  budget.bytes = 999;
  EXPECT_EQ(read_bytes(archive, budget).end, StreamEnd::kBytes);
  // A bomb, whatever its method, stops at the budget of bytes.
  const Bytes zeros(4 << 20, '\0');
  budget = roomy_budget();
  budget.bytes = 1 << 20;
  for (const auto& [packed, method] :
       {std::pair{bzip2_of(zeros), 12u}, {lzma_of(zeros), 14u}, {xz_of(zeros), 95u}}) {
    SCOPED_TRACE(method);
    const Bytes bomb = zip_of({{"ZERO.DAT", zeros, true, false, -1, {}, packed, method, 2}});
    EXPECT_LT(bomb.size(), size_t{8192});
    EXPECT_EQ(read_bytes(bomb, budget).end, StreamEnd::kBytes);
  }
  budget = roomy_budget();
  budget.depth = 1;
  const Read deep = read_bytes(zip_of({{"IN.ZIP", archive, false}}), budget);
  EXPECT_EQ(deep.lines.back(), "IN.ZIP unchecked too-deep");
}

// The confined child reads what the process would, and a tar is read by
// libarchive, every member counted.
TEST(MemberStreamTest, ConfinedChildReadsTheArchive) {
  ScratchDrives drives;
  const std::string path = drives.host("c/T.TAR");
  const Bytes known = random_bytes(40960, 3);
  Bytes tar;
  for (const Bytes& data : {known, Bytes("other")}) {
    Bytes header(512, '\0');
    std::memcpy(header.data(), "GAME.DAT", 8);
    std::snprintf(header.data() + 100, 8, "%07o", 0644);
    std::snprintf(header.data() + 124, 12, "%011zo", data.size());
    std::snprintf(header.data() + 136, 12, "%011o", 0);
    header[156] = '0';
    std::memcpy(header.data() + 257, "ustar\00000", 8);
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    tar += header + data + Bytes((512 - data.size() % 512) % 512, '\0');
  }
  tar += Bytes(1024, '\0');
  drives.write_host("c/T.TAR", tar);
  std::unique_ptr<File> file = drives.fs().open_host(path, "rb", Share::deny_write);
  ASSERT_NE(file, nullptr);
  std::vector<std::string> lines;
  MemberReader reader;
  const ReaderEnd end = reader.read(*file, static_cast<int64_t>(tar.size()), roomy_budget(),
                                    StopToken(),
                                    [&](const StreamEntry& e) { lines.push_back(line_of(e)); });
  EXPECT_EQ(end.kind, ReaderEnd::kRead);
  EXPECT_EQ(end.end, StreamEnd::kEnd);
  EXPECT_EQ(lines, (std::vector<std::string>{print("GAME.DAT", known), print("GAME.DAT", "other")}));
}

// Archives read one after another by one MemberReader, as a run reads its
// uploads.
class ConfinedReaderTest : public ::testing::Test, public ScratchDrives {
 protected:
  // A ZIP of `count` stored members, each a byte of its own, written as
  // c/NAME and opened.
  std::unique_ptr<File> archive(const std::string& name, int count) {
    std::vector<ZipMember> members;
    for (int i = 0; i < count; ++i) {
      members.push_back({"M" + std::to_string(i), Bytes(1, static_cast<char>(i)), false});
    }
    write_host("c/" + name, zip_of(members));
    return fs().open_host(host("c/" + name), "rb", Share::deny_write);
  }

  // Reads `file` whole; `at_first` runs at its first entry.
  Read read(File& file, const StreamBudget& budget = roomy_budget(), StopToken stop = {},
            const std::function<void()>& at_first = {}) {
    Read result;
    const ReaderEnd end = reader_.read(file, file.size(), budget, stop, [&](const StreamEntry& e) {
      if (result.lines.empty() && at_first) at_first();
      result.lines.push_back(line_of(e));
    });
    result.end = end.kind == ReaderEnd::kRead ? end.end : StreamEnd::kUnreadable;
    kind_ = end.kind;
    return result;
  }

  // The files of the drives that the child holds open.
  std::vector<std::string> drive_files_child_holds() const {
    std::vector<std::string> held;
    const std::string folder = "/proc/" + std::to_string(reader_.child()) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(folder)) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
      if (target.starts_with(root())) held.push_back(target);
    }
    return held;
  }

  MemberReader reader_;
  ReaderEnd::Kind kind_ = ReaderEnd::kRead;
};

// One child reads archive after archive, and holds none of them, nor any
// file this program had open, once an archive is read.
TEST_F(ConfinedReaderTest, OneChildReadsEveryArchiveAndKeepsNoneOpen) {
  write_host("c/EARLIER.DAT", "open before the child started");
  const std::unique_ptr<File> earlier = fs().open_host(host("c/EARLIER.DAT"), "rb", Share::deny_write);
  ASSERT_NE(earlier, nullptr);
  pid_t first_child = 0;
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const std::unique_ptr<File> file = archive("A" + std::to_string(i) + ".ZIP", i);
    ASSERT_NE(file, nullptr);
    const Read got = read(*file);
    EXPECT_EQ(got.end, StreamEnd::kEnd);
    ASSERT_EQ(got.lines.size(), static_cast<size_t>(i));
    EXPECT_EQ(got.lines.back(), print("M" + std::to_string(i - 1), Bytes(1, static_cast<char>(i - 1))));
    if (first_child == 0) first_child = reader_.child();
    EXPECT_EQ(reader_.child(), first_child);
    EXPECT_EQ(drive_files_child_holds(), std::vector<std::string>());
  }
}

// A child that does not finish an archive fails only that archive: it is
// ended, and the next archive is read whole by a fresh child.
TEST_F(ConfinedReaderTest, AChildThatFailsAnArchiveIsReplacedForTheNext) {
  enum Mishap { kKilled, kPastItsTime, kRunStopped };
  const struct {
    const char* what;
    Mishap mishap;
    ReaderEnd::Kind kind;
    StreamEnd end;
  } cases[] = {
      {"dies while reading", kKilled, ReaderEnd::kChildFailed, StreamEnd::kUnreadable},
      {"runs past the upload's time", kPastItsTime, ReaderEnd::kRead, StreamEnd::kTime},
      {"is reading when the run is stopped", kRunStopped, ReaderEnd::kStopRequested,
       StreamEnd::kUnreadable},
  };
  // More entries than the socket holds: the child is still reading at the first.
  const std::unique_ptr<File> large = archive("LARGE.ZIP", 5000);
  const std::unique_ptr<File> small = archive("SMALL.ZIP", 2);
  ASSERT_NE(large, nullptr);
  ASSERT_NE(small, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(read(*small).end, StreamEnd::kEnd);
    const pid_t failing = reader_.child();
    StreamBudget budget = roomy_budget();
    budget.members = 10000;
    if (c.mishap == kPastItsTime) budget.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    StopSource stop;
    const Read failed = read(*large, budget, stop.token(), [&] {
      kill(failing, c.mishap == kKilled ? SIGKILL : SIGSTOP);
      if (c.mishap == kRunStopped) stop.request_stop(SIGTERM);
    });
    EXPECT_EQ(kind_, c.kind);
    EXPECT_EQ(failed.end, c.end);
    EXPECT_LT(failed.lines.size(), 5000u);
    EXPECT_EQ(kill(failing, 0), -1) << "the failing child was left";
    const Read next = read(*small);
    EXPECT_EQ(next.end, StreamEnd::kEnd);
    EXPECT_EQ(next.lines, (std::vector<std::string>{print("M0", Bytes(1, '\0')),
                                                    print("M1", Bytes(1, '\1'))}));
    EXPECT_NE(reader_.child(), failing);
  }
}

// The child dies with this program, even between archives.
TEST_F(ConfinedReaderTest, TheChildEndsWithThisProgram) {
  const std::unique_ptr<File> file = archive("A.ZIP", 1);
  ASSERT_NE(file, nullptr);
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  const pid_t runner = fork();
  if (runner == 0) {
    const bool read_whole = read(*file).end == StreamEnd::kEnd;
    const pid_t child = read_whole ? reader_.child() : 0;
    (void)!write(told[1], &child, sizeof child);
    pause();
    _exit(0);
  }
  ASSERT_GT(runner, 0);
  close(told[1]);
  pid_t child = 0;
  const ssize_t got = ::read(told[0], &child, sizeof child);
  close(told[0]);
  kill(runner, SIGKILL);
  waitpid(runner, nullptr, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof child));
  ASSERT_GT(child, 0) << "the runner's read failed";
  EXPECT_TRUE(wait_until([&] { return kill(child, 0) != 0; })) << "child " << child << " left";
}

}  // namespace
}  // namespace qat

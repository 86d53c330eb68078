/*
 * Builds archives in memory with the zlib, bzip2 and liblzma encoders and a ZIP writer of its own.
 * It reads them through read_member_stream and compares each entry, rendered as a text line, with
 * the expected lines and end. ZipMember lets a case make headers lie, put stray bytes between
 * members or store data packed beforehand by any method. That way the cases show that entries come
 * from the bytes and headers are only reported as claims. The budget cases shrink one limit of
 * roomy_budget at a time. The last case writes a tar to a scratch drive and reads it through the
 * confined reader.
 */
#include "manager/dupdb/member_stream.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "manager/dupdb/member_reader.h"
#include "manager/dupdb/testing/arj_lzh_archives.h"
#include "platform/file.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

using Bytes = std::string;

// The same CRC-32 the reader reports, starting from 0, so expected lines match read ones.
uint32_t crc_of(const Bytes& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

Bytes deflated(const Bytes& data) {
  // Negative window bits give raw deflate with no zlib wrapper, as a ZIP member of method 8 stores
  // it.
  z_stream z = {};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Sized by deflateBound, so the single Z_FINISH call below always finishes the stream.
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
  // Room for data that does not compress, plus slack; block size 9, no verbosity, default work
  // factor.
  Bytes out(data.size() + data.size() / 100 + 600, '\0');
  auto length = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                           static_cast<unsigned>(data.size()), 9, 0, 0);
  // length comes back as the compressed size.
  out.resize(length);
  return out;
}

// A ZIP's LZMA member data (method 14): its version, the size of the
// properties and the properties, then the stream, which ends with its end
// mark (flag 2).
Bytes lzma_of(const Bytes& data) {
  lzma_options_lzma options;
  // Preset 6 gives the properties the alone encoder writes into its header.
  lzma_lzma_preset(&options, 6);
  lzma_stream z = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&z, &options), LZMA_OK);
  Bytes out(data.size() + data.size() / 2 + 1024, '\0');
  z.next_in = reinterpret_cast<const uint8_t*>(data.data());
  z.avail_in = data.size();
  z.next_out = reinterpret_cast<uint8_t*>(out.data());
  z.avail_out = out.size();
  // Finishing makes the encoder write the stream's end mark, which the end-mark cases rely on.
  EXPECT_EQ(lzma_code(&z, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(z.total_out);
  lzma_end(&z);
  // The .lzma file's header: 5 bytes of properties, 8 of size.
  return Bytes("\x10\x02\x05\x00", 4) + out.substr(0, 5) + out.substr(13);
}

// An XZ member's data (method 95): one .xz stream.
Bytes xz_of(const Bytes& data) {
  // The buffer bound guarantees a single buffer encode has room.
  Bytes out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t size = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                    reinterpret_cast<uint8_t*>(out.data()), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

// Little-endian, as ZIP headers store their fields.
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
  // Cases build members by position, so a field's place in this order is part of every case: name,
  // data, deflate, descriptor, claimed_size, stray_after, packed, method, flags, claimed_packed.
  Bytes name;
  Bytes data;
  bool deflate = true;
  bool descriptor = false;  // written as a stream: CRC and sizes after the data
  // -1 means the header claims the true size.
  int64_t claimed_size = -1;
  Bytes stray_after = {};   // bytes between this member and the next
  Bytes packed = {};        // when not empty: its data as stored, by `method`
  // Written only when packed is not empty; otherwise the method is 8 or 0 by deflate.
  unsigned method = 12;
  unsigned flags = 0;
  int64_t claimed_packed = -1;  // the compressed size claimed, when not the truth
};

// A ZIP with a central directory of every member.
Bytes zip_of(const std::vector<ZipMember>& members) {
  // Each member's local header and its directory entry share one header string, so the two always
  // claim the same flags, method and time.
  Bytes out, directory;
  for (const ZipMember& m : members) {
    const Bytes stored = !m.packed.empty() ? m.packed : m.deflate ? deflated(m.data) : m.data;
    const uint32_t crc = crc_of(m.data);
    const auto size = static_cast<uint32_t>(m.claimed_size >= 0 ? m.claimed_size : m.data.size());
    const auto packed_size =
        static_cast<uint32_t>(m.claimed_packed >= 0 ? m.claimed_packed : stored.size());
    // Taken before the member is written, so the directory points at its local header.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const unsigned flags = (m.descriptor ? 8 : 0) | m.flags;
    Bytes header;
    put16(header, 20);
    put16(header, flags);
    put16(header, !m.packed.empty() ? m.method : m.deflate ? 8 : 0);
    put32(header, 0x5A210000);  // time and date
    out += "PK\x03\x04";
    out += header;
    // With a descriptor, the local header claims zeros and the true values follow the data.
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
    // Stray bytes follow the descriptor and are not recorded in the directory.
    out += m.stray_after;
    directory += "PK\x01\x02";
    put16(directory, 20);
    directory += header;
    put32(directory, crc);
    put32(directory, packed_size);
    put32(directory, size);
    put16(directory, static_cast<unsigned>(m.name.size()));
    // Extra length, comment length, disk and internal attributes, then 32 bits of external
    // attributes, all zero.
    for (int i = 0; i < 4; ++i) put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += m.name;
  }
  const auto directory_at = static_cast<uint32_t>(out.size());
  // The end record follows the directory and gives the member count twice, the directory's size
  // and where it starts.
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
  // Seeded, so every run builds the same bytes and expected CRCs stay fixed.
  std::mt19937 random(seed);
  Bytes out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

struct Read {
  std::vector<std::string> lines;  // "path crc size [claims]" or "path unchecked why"
  StreamEnd end;
};

// A claim equal to the bytes' CRC and size is left out, so a line shows claims only where a header
// lies. A claimed size of 1234 adds " claims <crc> 1234".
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

// Limits no case: 1 GiB of bytes, 64 MiB held, 1000 members, depth 4 and one minute, with no
// digest.
StreamBudget roomy_budget() {
  StreamBudget budget;
  budget.bytes = int64_t{1} << 30;
  budget.nested_bytes = int64_t{1} << 26;
  budget.members = 1000;
  budget.depth = 4;
  budget.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  return budget;
}

// The default budget is built anew at each call, so every read gets a fresh deadline.
Read read_bytes(const Bytes& archive, const StreamBudget& budget = roomy_budget()) {
  Read read;
  MemorySource source(std::span(reinterpret_cast<const uint8_t*>(archive.data()), archive.size()));
  read.end = read_member_stream(source, budget,
                                [&](const StreamEntry& e) { read.lines.push_back(line_of(e)); });
  return read;
}

// The line line_of gives for an honest member with this path and these bytes.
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
    // Names the failing case in gtest's output.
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
  // Half the archive is gone: the member's data is cut and the directory is lost, so it is
  // reported as defective and the read stops.
  cut.resize(cut.size() / 2);
  // A main header with its CRC, so arj_header_at accepts it. A.TXT carries only the first two
  // bytes of it and B.TXT only begins with the leading byte of an ARC, and both are reported as
  // plain members.
  const Bytes arj_basic = Bytes(1, 30) + Bytes(29, '\0');  // an ARJ main header, its CRC
  Bytes arj("\x60\xEA\x1E\0", 4);
  arj += arj_basic;
  put32(arj, crc_of(arj_basic));
  // A stray header ends the read with kStopped only after both real members are listed. A nested
  // ZIP is listed itself, then its member with an "IN.ZIP:" prefix. Packed sizes claimed past a
  // stream's end do not shift the members that follow. An LZMA dictionary larger than may be held
  // gives "too-large", while cut or broken streams give "defective", and E.DAT is still read after
  // them.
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
// it: stored members are their bytes, whatever their names; a packed one is
// named with its header's claims. An LZH behind junk is read from its first
// header.
TEST(MemberStreamTest, ArjAndLzhBehindBytesInFront) {
  const Bytes known = random_bytes(40960, 1);
  const Bytes same_names = arj_archive({{"NUL.TXT", "x"}, {"GAME.DAT", known}, {"GAME.DAT", "other"}});
  // Losing the last 10 bytes cuts off the third member, so only the first two are listed before
  // kStopped.
  Bytes cut = same_names;
  cut.resize(cut.size() - 10);
  // Method 1 is packed, so its member is unchecked "method" and the read still ends with kEnd.
  // 70000 bytes of junk put the LZH header past the search reach, so nothing is listed and the end
  // is kNotArchive.
  const ReadCase cases[] = {
      {"same names, a device name", same_names,
       {print("NUL.TXT", "x"), print("GAME.DAT", known), print("GAME.DAT", "other")},
       StreamEnd::kEnd},
      {"behind junk", Bytes(100, 'J') + same_names,
       {print("NUL.TXT", "x"), print("GAME.DAT", known), print("GAME.DAT", "other")},
       StreamEnd::kEnd},
      {"behind a stub", "MZ" + Bytes(1998, '\0') + arj_archive({{"GAME.DAT", known}}),
       {print("GAME.DAT", known)}, StreamEnd::kEnd},
      {"packed", arj_archive({{"GAME.DAT", known}}, 1), {"GAME.DAT unchecked method"},
       StreamEnd::kEnd},
      {"cut short", cut, {print("NUL.TXT", "x"), print("GAME.DAT", known)}, StreamEnd::kStopped},
      {"an LZH behind junk", Bytes(100, 'J') + lzh_archive("-lh0-", known),
       {print("A.TXT", known)}, StreamEnd::kEnd},
      {"an LZH past lhasa's reach", Bytes(70000, 'J') + lzh_archive("-lh0-", known), {},
       StreamEnd::kNotArchive},
  };
  expect_reads(cases);
}

// Budgets end a read, and say which.
TEST(MemberStreamTest, BudgetsEndTheRead) {
  const Bytes archive = zip_of({{"A.DAT", random_bytes(1000, 2)}, {"B.DAT", "b"}});
  StreamBudget budget = roomy_budget();
  // A.DAT counts as member 1; B.DAT would be member 2, so the read ends with kMembers.
  budget.members = 1;
  EXPECT_EQ(read_bytes(archive, budget).end, StreamEnd::kMembers);
  budget = roomy_budget();
  // A.DAT alone is 1000 bytes, so the read ends inside its data.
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
  // The upload's own nested ZIP is listed as a member, then reported too deep rather than read.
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
    // A hand-made header: name, octal mode, size and mtime, type '0' and the ustar mark at 257
    // that stream_reads checks.
    Bytes header(512, '\0');
    std::memcpy(header.data(), "GAME.DAT", 8);
    std::snprintf(header.data() + 100, 8, "%07o", 0644);
    std::snprintf(header.data() + 124, 12, "%011zo", data.size());
    std::snprintf(header.data() + 136, 12, "%011o", 0);
    header[156] = '0';
    std::memcpy(header.data() + 257, "ustar\00000", 8);
    // The checksum is summed with its own field as spaces, then written over them.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    // Data is padded to a whole 512-byte block.
    tar += header + data + Bytes((512 - data.size() % 512) % 512, '\0');
  }
  // Two zero blocks end the tar.
  tar += Bytes(1024, '\0');
  drives.write_host("c/T.TAR", tar);
  std::unique_ptr<File> file = drives.fs().open_host(path, "rb", Share::deny_write);
  ASSERT_NE(file, nullptr);
  std::vector<std::string> lines;
  // Goes through the confined reader, so the child must report both same-named members and the
  // plain end that an in-process read would give.
  const ReaderEnd end = read_members_confined(*file, static_cast<int64_t>(tar.size()),
                                              roomy_budget(), StopToken(),
                                              [&](const StreamEntry& e) { lines.push_back(line_of(e)); });
  EXPECT_EQ(end.kind, ReaderEnd::kRead);
  EXPECT_EQ(end.end, StreamEnd::kEnd);
  EXPECT_EQ(lines, (std::vector<std::string>{print("GAME.DAT", known), print("GAME.DAT", "other")}));
}

}  // namespace
}  // namespace qat

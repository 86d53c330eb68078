#include "manager/dupdb/archive_type.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "manager/dupdb/archive_marks.h"
#include "manager/dupdb/testing/arj_lzh_archives.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {

void PrintTo(const FileKind& kind, std::ostream* out) {
  *out << "{kind " << kind.kind << " archiver " << kind.archiver << " error " << kind.error
       << " type " << kind.type << "}";
}

namespace {

using namespace std::string_literals;

// Archiver table of the tests: the nine built-in types, then JAR (not built in).
enum { kArc, kArj, kHyp, kLzh, kPak, kRar, kSqz, kZip, kZoo, kJar };

FileKind archive(int archiver) {
  return {FileKind::kArchive, archiver};
}
const FileKind kNoType{};
const FileKind kGif87Image{FileKind::kGif87};
const FileKind kGif89Image{FileKind::kGif89};
const FileKind kJpegImage{FileKind::kJpeg};
const FileKind kUnreadableFile{FileKind::kUnreadable};

ConfigRecord make_config(const std::vector<std::string>& exts, uint16_t buffer_size = 8192) {
  static const std::vector<std::string> kBuiltIn = {"ARC", "ARJ", "HYP", "LZH", "PAK",
                                                    "RAR", "SQZ", "ZIP", "ZOO"};
  ConfigRecord config;
  std::memset(&config, 0, sizeof config);
  config.disk_buffer_size = buffer_size;
  config.archiver_count = static_cast<uint16_t>(exts.size());
  for (size_t i = 0; i < exts.size(); ++i) {
    std::strncpy(config.archiver_ext[i], exts[i].c_str(), sizeof config.archiver_ext[i] - 1);
    config.archiver_known[i] =
        std::find(kBuiltIn.begin(), kBuiltIn.end(), exts[i]) != kBuiltIn.end();
  }
  return config;
}

ConfigRecord full_config(uint16_t buffer_size = 8192) {
  return make_config({"ARC", "ARJ", "HYP", "LZH", "PAK", "RAR", "SQZ", "ZIP", "ZOO", "JAR"},
                     buffer_size);
}

class ArchiveType : public ::testing::Test, public ScratchDrives {
 protected:
  // "C:\NAME" of a file written into the root of drive C:.
  std::string put(const std::string& name, const std::string& bytes) {
    write_host("c/" + name, bytes);
    return "C:\\" + name;
  }
  FileKind archive_type(const ConfigRecord& config, std::string_view file_name) {
    return qat::archive_type(fs(), config, file_name);
  }
  // identify_file on a program whose first head_size bytes were read.
  FileKind identify(const ConfigRecord& config, const std::string& bytes, size_t head_size) {
    std::unique_ptr<File> file = fs().open(put("FILE.EXE", bytes), "rb", Share::deny_all);
    std::vector<uint8_t> head(head_size);
    head.resize(file->read(head.data(), head.size()).bytes());
    std::vector<uint8_t> buffer(config.disk_buffer_size);
    return identify_file(config, *file, "FILE.EXE", head, buffer);
  }
};

const std::string kZipHead = "PK\x03\x04\x14\x00"s;

TEST_F(ArchiveType, ContentAndExtensionTable) {
  struct Case {
    const char* name;
    std::string bytes;
    FileKind expected;
  };
  const std::string padding(20, 'x');
  const Case cases[] = {
      {"A.DAT", kZipHead + padding, archive(kZip)},
      // Extractors take a ZIP whatever its version bytes say.
      {"A.DAT", "PK\x03\x04\x00\x00"s + padding, archive(kZip)},
      {"A.DAT", "PK\x03\x04\x14\x0A"s + padding, archive(kZip)},
      {"A.DAT", "PK\x03\x04"s, archive(kZip)},
      {"A.DAT", "PK\x07\x08PK\x03\x04"s + padding, archive(kZip)},  // first segment of a split ZIP
      {"A.DAT", "PK\x07\x08PK\x05\x06"s + padding, kNoType},
      {"A.DAT", "\x60\xEA"s, archive(kArj)},
      {"A.DAT", "\x60\xEB"s + padding, kNoType},
      {"A.DAT", "\x1Ax-lh5-"s + padding, archive(kLzh)},  // -lh is tried before the 0x1A tests
      {"A.DAT", "Rar!\x1A\x07\x00"s + padding, archive(kRar)},
      {"A.DAT", "\x1A\x08NAME.TXT\x00"s + padding, archive(kArc)},
      {"A.DAT",
       "\x1A\x02"
       "ABCDEFGHIJKL\x00"s +
           padding,
       archive(kArc)},  // 12 characters, zero at h[14]
      {"A.DAT",
       "\x1A\x02"
       "ABCDEFGHIJKLM\x00"s +
           padding,
       kNoType},                                      // 13 characters
      {"A.DAT", "\x1A\x02\x00"s + padding, kNoType},  // empty name
      {"A.DAT",
       "\x1A\x02"
       "A B\x00"s +
           padding,
       kNoType},                                              // a blank in the name
      {"A.DAT", "\x1A\x02NAME"s, kNoType},                    // file ends before the zero
      {"A.DAT", "\x1A\x0ANAME.TXT\x00"s + padding, kNoType},  // ARC wants h[1] <= 9
      {"A.DAT", "\x1A\x0ANAME.TXT\x00"s + padding + "\xFE\x00"s, archive(kPak)},
      {"A.DAT", "\x1A\x08NAME.TXT\x00"s + padding + "\xFE\x00"s, archive(kPak)},  // PAK before ARC
      {"A.DAT", "\x1AHP"s + padding, archive(kHyp)},
      {"A.DAT", "\x1AST"s + padding, archive(kHyp)},
      {"A.DAT", "\x1A\x01HP"s + padding, kNoType},
      {"A.DAT", "\x1A"s, kNoType},
      {"A.DAT", "ZOO 2.10 Archive."s + padding, archive(kZoo)},
      {"A.DAT", "HLSQZ1"s + padding, archive(kSqz)},
      {"A.DAT", "GIF87a"s + padding, kGif87Image},
      {"A.DAT", "GIF89a"s + padding, kGif89Image},
      {"A.DAT", "GIF88a"s + padding, kNoType},
      {"A.DAT", "\xFF\xD8\xFF\xE0"s + padding, kJpegImage},
      {"A.DAT", "\xFF\xD8"s, kNoType},
      {"A.DAT", ""s, kNoType},
      {"README", "plain text"s + padding, kNoType},
      // The extension of a non-built-in archiver wins over the content...
      {"A.JAR", kZipHead + padding, archive(kJar)},
      {"A.JAR", "GIF89a"s + padding, archive(kJar)},
      {"a.jar", "text"s, archive(kJar)},
      {"A.JARX", "text"s, archive(kJar)},  // the first three characters decide
      {"A.JA", "text"s, kNoType},          // a shorter extension must match to its end
      {"A.B.JAR", "text"s, kNoType},       // the extension is the text after the first '.'
      // ...but a built-in type is never found by its extension.
      {"A.ARJ", kZipHead + padding, archive(kZip)},
      {"A.ZIP", "text"s, kNoType},
      // A program is judged by content first, then by a self-extractor scan.
      {"A.EXE", kZipHead + padding, archive(kZip)},
      {"A.EXE", "GIF87a"s + padding, kGif87Image},
  };
  const ConfigRecord config = full_config();
  for (const Case& c : cases) {
    EXPECT_EQ(archive_type(config, put(c.name, c.bytes)), c.expected)
        << c.name << " " << testing::PrintToString(c.bytes);
  }
}

TEST_F(ArchiveType, TypesWithoutArchiverAndBadTables) {
  const std::string arj = put("A.DAT", "\x60\xEA" + std::string(20, 0));
  const std::string zip = put("B.DAT", kZipHead + std::string(20, 0));
  // Named as archives no archiver reads, not as files of no type.
  EXPECT_EQ(archive_type(make_config({"ZIP"}), arj),
            (FileKind{FileKind::kNoArchiver, -1, 0, "ARJ"}));
  EXPECT_EQ(archive_type(make_config({"ZIP"}), zip), archive(0));
  EXPECT_EQ(archive_type(make_config({}), zip), (FileKind{FileKind::kNoArchiver, -1, 0, "ZIP"}));

  // A count beyond the table reads no further than its ten entries.
  ConfigRecord config = make_config({"LZH"});
  config.archiver_count = 60000;
  std::memcpy(config.archiver_ext[9], "ZIPX", 4);  // no NUL in the field
  EXPECT_EQ(archive_type(config, zip), archive(9));

  // An unused (empty) entry is no archiver, even for a name ending in '.'.
  config = make_config({"", "JAR"});
  config.archiver_known[0] = 0;
  // ("C." names the file C, as in DOS.)
  write_host("c/C", "text");
  EXPECT_EQ(archive_type(config, "C:\\C."), kNoType);

  EXPECT_EQ(archive_type(full_config(), "C:\\MISSING.ZIP"), kUnreadableFile);
}

TEST_F(ArchiveType, ArchiverByName) {
  ConfigRecord config = make_config({"LZH", "ZI", "ZIP", "ZIP", "arj", "RARE"});
  config.archiver_known[2] = 0;  // plays no part
  EXPECT_EQ(archiver_by_name(config, "ZIP"), 2);
  EXPECT_EQ(archiver_by_name(config, "ARJ"), 4);
  EXPECT_EQ(archiver_by_name(config, "RAR"), 5);
  EXPECT_EQ(archiver_by_name(config, "ZOO"), -1);
  config.archiver_count = 2;
  EXPECT_EQ(archiver_by_name(config, "ZIP"), -1);
}

// The names a walk that reads only what may hold a copy opens: an
// archiver's extension (any configured one, built in or not, in its first
// three characters, after the first dot as identify_file reads it or after
// the last) or a program's.
TEST_F(ArchiveType, MayBeArchiveByName) {
  const ConfigRecord config = make_config({"ZIP", "LZH", "JAR"});
  const struct {
    const char* name;
    bool may_be;
  } cases[] = {
      {"GAME.ZIP", true},     {"GAME.JAR", true},         {"C:\\A.B\\GAME.LZH", true},
      {"SETUP.EXE", true},    {"CMD.COM", true},          {"GAME.V2.ZIP", true},
      {"GAME.ZIPX", true},    {"GAME.ARJ", false},        {"README.TXT", false},
      {"GAME", false},        {"GAME.", false},           {"GAME.ZI", false},
      {"GAME.ZIP.TXT", true}, {"C:\\GAME.ZIP\\X", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_be_archive_by_name(config, c.name), c.may_be) << c.name;
}

// A program of `size` filler bytes with a marker at an offset.
std::string program_with(const std::string& marker, size_t offset, size_t size = 70000,
                         char filler = '\0') {
  std::string bytes(size, filler);
  bytes.replace(offset, marker.size(), marker);
  return bytes;
}

const std::string kZipMarker = "PK\x03\x04\x0A\x00"s;
const std::string kSqzMarker = "SQZ....SFX"s;

TEST_F(ArchiveType, SelfExtractorWindows) {
  struct Case {
    std::string marker;
    size_t offset;
    FileKind expected;
  };
  const Case cases[] = {
      {"aRJsfX", 0, archive(kArj)},
      {"aRJsfX", 1023, archive(kArj)},
      {"aRJsfX", 1024, kNoType},
      {"'s SFX", 99, archive(kLzh)},
      {"'s SFX", 100, kNoType},
      {"RSFX", 99, archive(kRar)},
      {"RSFX", 100, kNoType},
      {kZipMarker, 3499, archive(kZip)},
      {kZipMarker, 3500, kNoType},
      {kZipMarker, 5000, kNoType},
      {kZipMarker, 9500, kNoType},
      {kZipMarker, 9501, archive(kZip)},
      {"PK\x03\x04\x00\x00"s, 9501, kNoType},
      {"PK\x03\x04\x0A\x0A"s, 9501, kNoType},
      {kSqzMarker, 18000, kNoType},
      {kSqzMarker, 18001, archive(kSqz)},
      {"SQZ....SFY", 18001, kNoType},
      {kZipMarker, 40000, archive(kZip)},
      {kZipMarker, 40001, kNoType},
      {kZipMarker, 40500, kNoType},
      {kZipMarker, 40988, kNoType},
      {kZipMarker, 40989, archive(kZip)},
      {kZipMarker, 60000, archive(kZip)},
      {kZipMarker, 60001, kNoType},
  };
  for (uint16_t buffer_size : {8192, 16384, 40011}) {
    const ConfigRecord config = full_config(buffer_size);
    for (const Case& c : cases) {
      EXPECT_EQ(archive_type(config, put("FILE.EXE", program_with(c.marker, c.offset))), c.expected)
          << testing::PrintToString(c.marker) << " at " << c.offset << ", buffer " << buffer_size;
    }
  }
  // The same when the first read already holds what the scan examines (the
  // whole program, or more than its reach), among bytes that begin markers.
  for (const Case& c : cases) {
    for (const char filler : {'\0', 'P', 'S'}) {
      const std::string program = program_with(c.marker, c.offset, 70000, filler);
      for (const size_t head_size : {program.size(), size_t{60011}, size_t{60010}}) {
        EXPECT_EQ(identify(full_config(), program, head_size), c.expected)
            << testing::PrintToString(c.marker) << " at " << c.offset << ", filler " << filler
            << ", head " << head_size;
      }
    }
  }
}

// Markers lying across the end of a block, at every offset from the last
// examined position to the last byte of the block, are found in the next.
TEST_F(ArchiveType, SelfExtractorMarkerAcrossBlocks) {
  for (uint16_t buffer_size : {8192, 8193, 16384}) {
    const ConfigRecord config = full_config(buffer_size);
    int64_t block_start = 0;
    while (block_start < 40000 - buffer_size) {
      const int64_t block_end = block_start + buffer_size;
      for (int64_t offset = block_end - 12; offset < block_end; ++offset) {
        for (const auto& [marker, type] : {std::pair{kZipMarker, kZip}, {kSqzMarker, kSqz}}) {
          if (offset < 9501 || (type == kSqz && offset < 18001)) continue;
          EXPECT_EQ(archive_type(config, put("FILE.EXE", program_with(marker, offset))),
                    archive(type))
              << "offset " << offset << ", buffer " << buffer_size;
        }
      }
      block_start = block_end - 11;
    }
  }
}

TEST_F(ArchiveType, SelfExtractorEndOfFileAndBuffers) {
  const ConfigRecord config = full_config();
  // The last ten bytes of a file are never examined.
  EXPECT_EQ(archive_type(config, put("A.EXE", program_with("aRJsfX", 589, 600))), archive(kArj));
  EXPECT_EQ(archive_type(config, put("A.EXE", program_with("aRJsfX", 590, 600))), kNoType);
  // A read of fewer than 12 bytes ends the scan.
  EXPECT_EQ(archive_type(config, put("A.EXE", "aRJsfX" + std::string(6, 0))), archive(kArj));
  EXPECT_EQ(archive_type(config, put("A.EXE", "aRJsfX" + std::string(5, 0))), kNoType);
  EXPECT_EQ(archive_type(config, put("A.EXE", "")), kNoType);

  // A content type without an archiver leaves the result -1, so the scan runs.
  const std::string arj_then_zip = program_with(kZipMarker, 200, 1000).replace(0, 2, "\x60\xEA");
  EXPECT_EQ(archive_type(make_config({"ZIP"}), put("A.EXE", arj_then_zip)), archive(0));
  EXPECT_EQ(archive_type(make_config({"ZIP"}), put("A.EXE", program_with("RSFX", 10))),
            (FileKind{FileKind::kNoArchiver, -1, 0, "RAR"}));

  // Buffers too small for a block end the scan at once; the smallest block
  // that holds a marker still finds it, one position per read.
  const std::string marker_at_500 = program_with("aRJsfX", 500, 2000);
  for (uint16_t buffer_size : {0, 1, 11}) {
    EXPECT_EQ(archive_type(full_config(buffer_size), put("A.EXE", marker_at_500)), kNoType);
  }
  EXPECT_EQ(archive_type(full_config(12), put("A.EXE", marker_at_500)), archive(kArj));
  EXPECT_EQ(archive_type(full_config(65535), put("A.EXE", marker_at_500)), archive(kArj));
}

// A ZIP of one stored member "A", its offsets as written, and the end
// record's comment. Its version bytes are 0, which the self-extractor scan
// refuses.
std::string small_zip(const std::string& comment = "") {
  const auto le16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  const auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  const std::string stamps = le16(0) + le16(0) + le16(0) + le32(0x352441C2) + le32(3) + le32(3);
  const std::string local = "PK\x03\x04"s + le16(0) + stamps + le16(1) + le16(0) + "Aabc";
  const std::string entry = "PK\x01\x02"s + le16(10) + le16(10) + stamps + le16(1) + le16(0) +
                            le16(0) + le16(0) + le16(0) + le32(0) + le32(0) + "A";
  return local + entry + "PK\x05\x06"s + le16(0) + le16(0) + le16(1) + le16(1) +
         le32(static_cast<uint32_t>(entry.size())) + le32(static_cast<uint32_t>(local.size())) +
         le16(static_cast<uint16_t>(comment.size())) + comment;
}

// Extractors find a ZIP by its end records whatever lies in front of it; so
// does the identification, whether the file's bytes are all in head or not.
TEST_F(ArchiveType, ZipFoundByItsEndRecords) {
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    FileKind expected;
  };
  const std::string stub = "MZ" + std::string(69998, '\0');
  const Case cases[] = {
      {"one junk byte", "A.DAT", "J" + small_zip(), archive(kZip)},
      {"a stub past the self-extractor scan", "A.EXE", stub + small_zip(), archive(kZip)},
      {"behind an image", "A.GIF", "GIF89a"s + std::string(100, 'g') + small_zip(), archive(kZip)},
      {"a comment after the end record", "A.DAT", "J" + small_zip(std::string(1000, 'c')),
       archive(kZip)},
      {"an end record that points to no directory", "A.DAT",
       "text PK\x05\x06"s + std::string(18, '\0'), kNoType},
      {"an end record further back than extractors look", "A.DAT",
       "J" + small_zip() + std::string(65536, 'x'), kNoType},
  };
  const ConfigRecord config = full_config();
  for (const Case& c : cases) {
    EXPECT_EQ(archive_type(config, put(c.name, c.bytes)), c.expected) << c.what;
    EXPECT_EQ(identify(config, c.bytes, c.bytes.size()), c.expected) << c.what << ", whole";
  }
  EXPECT_EQ(archive_type(make_config({"ARJ"}), put("A.DAT", "J" + small_zip())), kNoType);
  // An archiver found by the extension keeps the file.
  EXPECT_EQ(archive_type(config, put("A.JAR", "J" + small_zip())), archive(kJar));
}

// A read that fails at any point of the identification makes the file
// unreadable, with the read's errno: it is neither taken for no archive nor
// for what the bytes before the failure suggested.
TEST_F(ArchiveType, AFailedReadIsNoAnswer) {
  const struct {
    const char* what;
    const char* name;
    std::string bytes;
    FileKind clean;
  } cases[] = {
      {"PAK by its second-to-last byte", "A.PAK", "\x1A\x02"s + std::string(40, 'p') + "\xFE\x00"s,
       archive(kPak)},
      {"self-extractor by its marker", "A.EXE",
       "MZ" + std::string(2998, '\0') + kZipMarker + std::string(100, '\0'), archive(kZip)},
      {"ZIP by its end records", "A.DAT", "J" + small_zip(), archive(kZip)},
      {"text looked at for end records", "A.TXT", std::string(100, 't'), kNoType},
  };
  FaultyFileSystem faulty(fs());
  const ConfigRecord config = full_config();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = put(c.name, c.bytes);
    const int64_t runs = faulty.sweep_reads([&] {
      const FileKind kind = qat::archive_type(faulty, config, path);
      const FileKind unreadable{FileKind::kUnreadable, -1, EIO};
      EXPECT_EQ(kind, faulty.read_failed() ? unreadable : c.clean);
    });
    EXPECT_GE(runs, 2);  // the head and a read of the test's own
  }
}

// A middle segment of a split ZIP is told by its name and size alone.
TEST_F(ArchiveType, ZipSegmentsByNameAndSize) {
  const struct {
    const char* name;
    int64_t size;
    bool segment;
  } cases[] = {
      {"SPLIT.Z02", 65536, true},
      {"split.z17", 1 << 20, true},
      {"A.B.Z99", 3 * 65536, true},
      {"SPLIT.Z02", 65535, false},
      {"SPLIT.Z02", 65536 + 1000, false},
      {"SPLIT.Z02", 32768, false},
      {"SPLIT.ZIP", 65536, false},
      {"SPLIT.Z2", 65536, false},
      {"SPLIT.Z002", 65536, false},
      {"SPLIT.ZA1", 65536, false},
      {"Z01", 65536, false},
      {"SPLIT.001", 65536, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_zip_segment(c.name, c.size), c.segment) << c.name << " " << c.size;
  }
}

}  // namespace
}  // namespace qat

namespace qat {
namespace {

// Archives that arj, unar and lhasa take behind bytes in front of them, and
// LZH methods that lhasa reads: found where they lie, within what the first
// read holds; a header whose check fails is no archive.
TEST_F(ArchiveType, ArchivesBehindBytesInFront) {
  const std::string arj = arj_archive({{"A.TXT", "the member"}});
  const std::string lzh = lzh_archive("-lh0-", "the member");
  const std::string mz = "MZ" + std::string(1998, '\0');
  std::string broken = arj_header("A.ARJ", 2, 0);
  broken[10] ^= 1;  // its CRC no longer holds
  struct Case {
    std::string bytes;
    FileKind expected;
  };
  const Case cases[] = {
      {std::string(100, 'J') + arj, archive(kArj)},
      {mz + arj, archive(kArj)},  // no self-extractor's mark
      {std::string(200000, 'J') + arj, archive(kArj)},
      {std::string(300000, 'J') + arj, kNoType},  // past the first read
      {std::string(100, 'J') + broken, kNoType},
      {std::string(100, 'J') + lzh, archive(kLzh)},
      {mz + lzh, archive(kLzh)},
      {std::string(65536, 'J') + lzh, archive(kLzh)},
      {std::string(70000, 'J') + lzh, kNoType},  // past lhasa's reach
      {lzh_archive("-pm0-", "x"), archive(kLzh)},
      {lzh_archive("-lz4-", "x"), archive(kLzh)},
      {std::string(100, 'J') + lzh_archive("-pm2-", "x"), archive(kLzh)},
      {"x-pm0-" + std::string(100, 'J'), kNoType},         // no header around it
      {std::string(100, 'J') + lzh + arj, archive(kLzh)},  // the nearer counts
  };
  const ConfigRecord config = full_config();
  for (const Case& c : cases) {
    EXPECT_EQ(identify(config, c.bytes, kCrcReadSize), c.expected) << c.bytes.size();
  }
  EXPECT_EQ(identify(make_config({"ZIP"}), "JJ" + arj, kCrcReadSize),
            (FileKind{FileKind::kNoArchiver, -1, 0, "ARJ"}));
}

// Past the first read, an ARJ is found as the read for the CRC passes the
// file's pieces, a header across two pieces too, as far as arj looks.
TEST(ArjScanTest, FindsAnArjAsFarAsArjLooks) {
  const std::string arj = arj_archive({{"A.TXT", "the member"}});
  std::string broken = arj_header("A.ARJ", 2, 0);
  broken[10] ^= 1;  // its CRC no longer holds
  struct Case {
    int64_t at;
    const std::string* bytes;
    bool found;
  };
  const int64_t piece = kCrcReadSize;
  const Case cases[] = {
      {300000, &arj, true},
      {2 * piece - 10, &arj, true},  // across two pieces
      {3 * piece - 2, &arj, true},
      {kArjReach - 100, &arj, true},
      {kArjReach + 10, &arj, false},  // arj does not look there
      {300000, &broken, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    std::string file(static_cast<size_t>(c.at), 'J');
    file += *c.bytes + std::string(100, 'J');
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    ArjScan scan(std::span(bytes, static_cast<size_t>(piece)));
    for (size_t at = static_cast<size_t>(piece); at < file.size(); at += static_cast<size_t>(piece)) {
      scan.take(std::span(bytes + at, std::min(file.size() - at, static_cast<size_t>(piece))));
    }
    EXPECT_EQ(scan.found(), c.found);
  }
}

}  // namespace
}  // namespace qat

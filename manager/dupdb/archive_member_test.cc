#include "manager/dupdb/archive_member.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "manager/dupdb/testing/rar_archives.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

using namespace std::string_literals;

enum { kZipArchiver = 0, kArjArchiver = 1, kLzhArchiver = 2 };

ConfigRecord make_config() {
  ConfigRecord config;
  std::memset(&config, 0, sizeof config);
  config.archiver_count = 3;
  std::strcpy(config.archiver_ext[kZipArchiver], "ZIP");
  std::strcpy(config.archiver_ext[kArjArchiver], "ARJ");
  std::strcpy(config.archiver_ext[kLzhArchiver], "LZH");
  return config;
}

struct Member {
  std::string name;
  uint32_t crc;
  uint64_t size;
  uint16_t date;
  std::string path = {};  // as the archive stores it: folder and case kept
  bool operator==(const Member&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Member& m) {
  return out << "{" << m.name << " (" << m.path << ") crc " << std::hex << m.crc << std::dec
             << " size " << m.size << " date " << m.date << "}";
}

struct Walk {
  std::vector<Member> members;
  MemberResult result;
};

Walk walk(FileSystem& fs, const std::string& path, int archiver) {
  Walk w;
  std::unique_ptr<File> archive = fs.open(path, "rb", Share::deny_write);
  EXPECT_TRUE(archive) << path;
  if (!archive) return w;
  w.result = read_archive_members(*archive, make_config(), archiver, [&](const ArchiveMember& m) {
    w.members.push_back({m.name, m.crc, m.size, m.date, m.path});
  });
  return w;
}

// Runs a command line of fixed words in a directory; its output.
std::string run(const ScratchDrives& dir, const std::string& command) {
  const std::string line = "cd '" + dir.host("c") + "' && " + command + " 2>&1";
  std::string output;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << line << "\n" << output;
  }
  return output;
}

std::string upper_base_name(std::string name) {
  name = name.substr(name.find_last_of('/') + 1);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// The members as `unzip -v` lists them (each path as stored, and its upper-case
// name), without its folder entries ("sub/"), which name no file.
std::vector<Member> unzip_listing(const ScratchDrives& dir, const std::string& archive) {
  std::istringstream lines(run(dir, "unzip -v " + archive));
  std::vector<Member> members;
  std::string line;
  int separators = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("--------")) {
      ++separators;
    } else if (separators == 1) {
      std::istringstream fields(line);
      std::string method, compressed, ratio, date, time, crc, name;
      uint64_t size = 0;
      fields >> size >> method >> compressed >> ratio >> date >> time >> crc;
      std::getline(fields >> std::ws, name);
      if (name.ends_with('/')) continue;
      members.push_back({upper_base_name(name), static_cast<uint32_t>(std::stoul(crc, nullptr, 16)),
                         size,
                         dos_date(std::stoi(date.substr(0, 4)), std::stoi(date.substr(5, 2)),
                                  std::stoi(date.substr(8, 2))),
                         name});
    }
  }
  return members;
}

// The members as `arj v` lists them (names, sizes, dates; ARJ lists no CRC,
// so the CRC is taken from the file with zlib).
std::vector<Member> arj_listing(const ScratchDrives& dir, const std::string& archive) {
  std::istringstream lines(run(dir, "arj v " + archive));
  std::vector<Member> members;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 6 || line[3] != ')' || !std::isdigit(static_cast<unsigned char>(line[0]))) {
      continue;
    }
    const std::string path = line.substr(5);
    std::string details;
    std::getline(lines, details);
    std::istringstream fields(details);
    std::string revision, host, compressed, ratio, date;
    uint32_t size = 0;
    fields >> revision >> host >> size >> compressed >> ratio >> date;
    const std::string bytes = dir.read_host("c/" + path);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    const int year = std::stoi(date.substr(0, 2));
    members.push_back({upper_base_name(path), crc, size,
                       dos_date(year < 80 ? 2000 + year : 1900 + year, std::stoi(date.substr(3, 2)),
                                std::stoi(date.substr(6, 2))),
                       path});
  }
  return members;
}

std::string random_bytes(std::mt19937& random, size_t size, bool text) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(text ? 'a' + random() % 8 : random());
  return bytes;
}

// A file area with every kind of member a walk meets: empty, small, text
// that compresses, random bytes that do not, a description file, lower-case
// names, a subdirectory, an old date.
void make_file_area(const ScratchDrives& dir) {
  std::mt19937 random(4);
  dir.write_host("c/empty.txt", "");
  dir.write_host("c/small.txt", "hello world\n");
  dir.write_host("c/text.doc", random_bytes(random, 70000, true));
  dir.write_host("c/random.bin", random_bytes(random, 20000, false));
  dir.write_host("c/FILE_ID.DIZ", "A program\n");
  std::filesystem::create_directory(dir.host("c/sub"));
  dir.write_host("c/sub/deep.dat", random_bytes(random, 3000, false));
  for (int i = 0; i < 30; ++i) {
    dir.write_host("c/n" + std::to_string(i) + ".x",
                   random_bytes(random, random() % 4000, i % 2 == 0));
  }
  const auto old =
      std::filesystem::last_write_time(dir.host("c/small.txt")) - std::chrono::hours(24 * 365 * 25);
  std::filesystem::last_write_time(dir.host("c/small.txt"), old);
}

TEST(ArchiveMember, ZipMembersAgreeWithUnzipAndZlib) {
  ScratchDrives dir;
  make_file_area(dir);
  run(dir, "zip -q -r AREA.ZIP . -x '*.ZIP'");
  run(dir, "zip -q -0 STORED.ZIP small.txt random.bin empty.txt");
  // Written to a pipe, zip puts CRC and sizes after the data (flag bit 3).
  run(dir, "zip -q - text.doc small.txt random.bin sub/deep.dat | cat > STREAM.ZIP");
  // ZIP64: zip -fz writes ZIP64 fields and end records. To a pipe it defers
  // the directory's offset without writing the ZIP64 end records (unzip
  // complains), so that archive is held against the listing of the same
  // files written to a file. Reading a pipe, zip and 7z write ZIP64 fields,
  // since the size is not known beforehand.
  const std::string files = " text.doc small.txt random.bin sub/deep.dat empty.txt";
  run(dir, "zip -q -fz ZIP64.ZIP" + files);
  run(dir, "zip -q -fz -" + files + " | cat > ZIP64_STREAM.ZIP");
  run(dir, "cat text.doc | zip -q STDIN.ZIP -");
  run(dir, "cat text.doc | zip -q - - | cat > STDIN_STREAM.ZIP");
  run(dir, "cat random.bin | 7z a -tzip -siRANDOM.BIN SEVEN.ZIP > /dev/null");
  struct Archive {
    const char* name;
    const char* listed;  // the archive unzip lists
  };
  const Archive archives[] = {
      {"AREA.ZIP", "AREA.ZIP"},
      {"STORED.ZIP", "STORED.ZIP"},
      {"STREAM.ZIP", "STREAM.ZIP"},
      {"ZIP64.ZIP", "ZIP64.ZIP"},
      {"ZIP64_STREAM.ZIP", "ZIP64.ZIP"},
      {"STDIN.ZIP", "STDIN.ZIP"},
      {"STDIN_STREAM.ZIP", "STDIN_STREAM.ZIP"},
      {"SEVEN.ZIP", "SEVEN.ZIP"},
  };
  for (const Archive& archive : archives) {
    const Walk w = walk(dir.fs(), dir.host("c/" + std::string(archive.name)), kZipArchiver);
    EXPECT_EQ(w.result, MemberResult::kEnd) << archive.name;
    EXPECT_EQ(w.members, unzip_listing(dir, archive.listed)) << archive.name;
  }
  // The CRCs are those of the files' contents.
  const Walk w = walk(dir.fs(), dir.host("c/STORED.ZIP"), kZipArchiver);
  ASSERT_EQ(w.members.size(), 3u);
  const std::string random = dir.read_host("c/random.bin");
  EXPECT_EQ(w.members[1].crc, crc32(0, reinterpret_cast<const Bytef*>(random.data()),
                                    static_cast<uInt>(random.size())));
  EXPECT_EQ(w.members[2], (Member{"EMPTY.TXT", 0, 0, w.members[2].date, "empty.txt"}));
}

// The central directory that members written as a stream need is read once
// a walk: the walk reads the archive about once however many such members
// it has (the scan, then the directory and its end record).
TEST(ArchiveMember, StreamedMembersReadTheCentralDirectoryOnce) {
  ScratchDrives dir;
  make_file_area(dir);
  run(dir, "zip -q -r - . -x STREAM.ZIP | cat > STREAM.ZIP");
  const int64_t size = static_cast<int64_t>(dir.read_host("c/STREAM.ZIP").size());
  FaultyFileSystem faulty(dir.fs());
  faulty.fail_reads_after(2 * size + 22 + 65535);  // the end record and the longest comment
  const Walk w = walk(faulty, dir.host("c/STREAM.ZIP"), kZipArchiver);
  EXPECT_EQ(w.result, MemberResult::kEnd);
  EXPECT_EQ(w.members, unzip_listing(dir, "STREAM.ZIP"));
  EXPECT_EQ(w.members.size(), 36u);
}

TEST(ArchiveMember, ArjMembersAgreeWithArjListingAndZlib) {
  ScratchDrives dir;
  make_file_area(dir);
  run(dir, "arj a -y -r AREA.ARJ '*' -x'*.ARJ' > /dev/null");
  // A main comment holding the bytes of a header mark must not be taken for one.
  dir.write_host("c/comment.txt", "Visit our board \x60\xEA\x35\x00 today\n");
  run(dir, "arj c -y -zcomment.txt AREA.ARJ > /dev/null");
  // ARJ in DOS mode stamps DOS dates; on UNIX it stamps seconds since 1970.
  run(dir, "arj a -y -2d -r DOSMODE.ARJ '*' -x'*.ARJ' -xcomment.txt > /dev/null");
  for (const char* archive : {"AREA.ARJ", "DOSMODE.ARJ"}) {
    const Walk w = walk(dir.fs(), dir.host("c/" + std::string(archive)), kArjArchiver);
    EXPECT_EQ(w.result, MemberResult::kEnd) << archive;
    const std::vector<Member> listed = arj_listing(dir, archive);
    EXPECT_EQ(listed.size(), 36u) << archive;
    EXPECT_EQ(w.members, listed) << archive;
  }
}

// Folder entries (zip -r; arj -a1 stores directories) are no members: the
// walk gives the files alone, as unpacking the archive finds them.
TEST(ArchiveMember, FolderEntriesAreNoMembers) {
  ScratchDrives dir;
  std::filesystem::create_directories(dir.host("c/game/data"));
  std::filesystem::create_directories(dir.host("c/game/empty"));
  dir.write_host("c/game/run.exe", "program");
  dir.write_host("c/game/data/level.dat", "");
  run(dir, "zip -q -r GAME.ZIP game");
  run(dir, "arj a -y -r -a1 GAME.ARJ game > /dev/null");
  for (const auto& [archive, archiver] :
       {std::pair{"GAME.ZIP", kZipArchiver}, std::pair{"GAME.ARJ", kArjArchiver}}) {
    const Walk w = walk(dir.fs(), dir.host("c/" + std::string(archive)), archiver);
    EXPECT_EQ(w.result, MemberResult::kEnd) << archive;
    std::vector<std::string> names;
    for (const Member& m : w.members) names.push_back(m.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"LEVEL.DAT", "RUN.EXE"})) << archive;
  }
  EXPECT_NE(run(dir, "arj v GAME.ARJ").find("game/empty"), std::string::npos)
      << "arj stored no directory";
}

TEST(ArchiveMember, RefusedMembersEndTheWalk) {
  ScratchDrives dir;
  dir.write_host("c/a.txt", "first");
  dir.write_host("c/con.txt", "device");
  dir.write_host("c/b.txt", "after");
  run(dir, "zip -q DEV.ZIP a.txt con.txt b.txt");
  run(dir, "arj a -y DEV.ARJ a.txt con.txt b.txt > /dev/null");
  run(dir, "zip -q -P secret CRYPT.ZIP a.txt b.txt");
  run(dir, "arj a -y -gsecret CRYPT.ARJ a.txt b.txt > /dev/null");
  run(dir, "cp DEV.ARJ DEV.EXE");
  struct Case {
    const char* archive;
    int archiver;
    size_t members;
    MemberResult result;
  };
  const Case cases[] = {
      {"DEV.ZIP", kZipArchiver, 1, MemberResult::kDeviceName},
      {"DEV.ARJ", kArjArchiver, 1, MemberResult::kDeviceName},
      {"CRYPT.ZIP", kZipArchiver, 0, MemberResult::kEncrypted},
      {"CRYPT.ARJ", kArjArchiver, 0, MemberResult::kEncrypted},
      {"DEV.EXE", kArjArchiver, 1, MemberResult::kDeviceName},  // read as any ARJ
      {"DEV.ZIP", kLzhArchiver, 0, MemberResult::kEnd},         // other archivers are not read
      {"DEV.ZIP", 10, 0, MemberResult::kEnd},
      {"DEV.ZIP", -1, 0, MemberResult::kEnd},
  };
  for (const Case& c : cases) {
    const Walk w = walk(dir.fs(), dir.host("c/" + std::string(c.archive)), c.archiver);
    EXPECT_EQ(w.members.size(), c.members) << c.archive;
    EXPECT_EQ(w.result, c.result) << c.archive;
  }
}

std::string le16(uint16_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string le32(uint32_t v) {
  return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}

struct ZipEntry {
  std::string name = "A.TXT";
  std::string data = "abc";
  uint16_t flags = 0;
  std::string extra;
  uint32_t crc = 0x12345678;
  uint32_t size = 77;
  int64_t compressed_size = -1;  // the data's size unless set
  int32_t name_length = -1;      // the name's length unless set
  int32_t extra_length = -1;
};

std::string zip_entry(const ZipEntry& e) {
  const uint32_t compressed = e.compressed_size >= 0 ? static_cast<uint32_t>(e.compressed_size)
                                                     : static_cast<uint32_t>(e.data.size());
  const auto name_length =
      static_cast<uint16_t>(e.name_length >= 0 ? e.name_length : e.name.size());
  const auto extra_length =
      static_cast<uint16_t>(e.extra_length >= 0 ? e.extra_length : e.extra.size());
  return "PK\x03\x04"s + le16(20) + le16(e.flags) + le16(8) + le16(0x6000) + le16(0x1E6F) +
         le32(e.crc) + le32(compressed) + le32(e.size) + le16(name_length) + le16(extra_length) +
         e.name + e.extra + e.data;
}

const std::string kCentral = "PK\x01\x02"s + std::string(42, '\0');

struct CentralEntry {
  uint32_t local_header = 0;
  uint32_t compressed_size = 3;
  uint32_t size = 3;
  uint32_t crc = 1;
  std::string extra;
  std::string name = "A.TXT";
  uint16_t flags = 0;
};

std::string central_entry(const CentralEntry& e) {
  return "PK\x01\x02"s + std::string(4, '\0') + le16(e.flags) + le16(8) + le16(0x6000) +
         le16(0x1E6F) + le32(e.crc) + le32(e.compressed_size) + le32(e.size) +
         le16(static_cast<uint16_t>(e.name.size())) + le16(static_cast<uint16_t>(e.extra.size())) +
         le16(0) + std::string(8, '\0') + le32(e.local_header) + e.name + e.extra;
}

std::string central_end(uint16_t entries, uint32_t offset, uint32_t directory_size = 0) {
  return "PK\x05\x06"s + std::string(6, '\0') + le16(entries) + le32(directory_size) +
         le32(offset) + le16(0);
}

struct ArjEntry {
  std::string name = "A.TXT";
  std::string data = "abc";
  uint8_t flags = 0;
  uint8_t first_header_size = 30;
  std::string comment;
  uint32_t crc = 0x12345678;
  uint32_t size = 77;
  int64_t compressed_size = -1;
  uint8_t file_type = 0;  // 3 directory, 4 volume label, 5 chapter label
  std::string extended;   // one extended header's bytes
};

std::string arj_header(uint8_t first_header_size, uint8_t flags, uint32_t compressed, uint32_t size,
                       uint32_t crc, const std::string& name, const std::string& comment,
                       uint8_t file_type = 0, const std::string& extended = "") {
  std::string first = std::string(1, static_cast<char>(first_header_size)) + "\x0B\x01\x00"s +
                      static_cast<char>(flags) + "\x00"s + static_cast<char>(file_type) + "\x00"s +
                      le16(0x6000) + le16(0x1E6F) + le32(compressed) + le32(size) + le32(crc) +
                      std::string(6, '\0');
  first.resize(first_header_size, '\0');
  const std::string basic = first + name + '\0' + comment + '\0';
  std::string extended_headers;
  if (!extended.empty()) {
    extended_headers = le16(static_cast<uint16_t>(extended.size())) + extended + le32(0);
  }
  return "\x60\xEA"s + le16(static_cast<uint16_t>(basic.size())) + basic +
         le32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(basic.data()),
                                          static_cast<uInt>(basic.size())))) +
         extended_headers + le16(0);
}

std::string arj_entry(const ArjEntry& e) {
  const uint32_t compressed = e.compressed_size >= 0 ? static_cast<uint32_t>(e.compressed_size)
                                                     : static_cast<uint32_t>(e.data.size());
  return arj_header(e.first_header_size, e.flags, compressed, e.size, e.crc, e.name, e.comment,
                    e.file_type, e.extended) +
         e.data;
}

// The smallest main header: 42 bytes.
const std::string kArjMain = arj_header(30, 0, 0, 0, 0, "", "");
const std::string kArjEnd = "\x60\xEA\x00\x00"s;

struct Case {
  const char* what;
  std::string bytes;
  std::vector<std::string> names;  // members read
  MemberResult result;
};

void check_cases(const std::vector<Case>& cases, const char* archive, int archiver) {
  ScratchDrives dir;
  for (const Case& c : cases) {
    dir.write_host("c/" + std::string(archive), c.bytes);
    const Walk w = walk(dir.fs(), dir.host("c/" + std::string(archive)), archiver);
    std::vector<std::string> names;
    for (const Member& m : w.members) names.push_back(m.name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(w.result, c.result) << c.what;
  }
}

// A ZIP's bytes and the members (with their stamps) a walk reads from them;
// their paths are held against the archivers' listings above.
struct MemberCase {
  const char* what;
  std::string bytes;
  std::vector<Member> members;
  MemberResult result;
};

void check_zip_members(const std::vector<MemberCase>& cases) {
  ScratchDrives dir;
  for (const MemberCase& c : cases) {
    dir.write_host("c/T.ZIP", c.bytes);
    Walk w = walk(dir.fs(), dir.host("c/T.ZIP"), kZipArchiver);
    for (Member& m : w.members) m.path.clear();
    EXPECT_EQ(w.members, c.members) << c.what;
    EXPECT_EQ(w.result, c.result) << c.what;
  }
}

TEST(ArchiveMember, ZipHandMadeAndBadInput) {
  const std::string long_dir(300, 'd');
  const std::string long_name(300, 'n');
  const std::string header = zip_entry({});
  check_cases(
      {
          {"empty file", "", {}, MemberResult::kEnd},
          {"no header", "PPPKKK\x03\x04 junk", {}, MemberResult::kEnd},
          {"members then central directory",
           zip_entry({.name = "dir/one.txt"}) + zip_entry({.name = "two", .data = ""}) + kCentral +
               zip_entry({.name = "AFTER"}),
           {"ONE.TXT", "TWO"},
           MemberResult::kEnd},
          {"header after a P", "P" + header, {"A.TXT"}, MemberResult::kEnd},
          {"members of no length at all, so without a name",
           std::string(3 * 30, '\0')
                   .replace(0, 4, "PK\x03\x04")
                   .replace(30, 4, "PK\x03\x04")
                   .replace(60, 4, "PK\x03\x04") +
               header,
           {"A.TXT"},
           MemberResult::kEnd},
          {"folder entries between members",
           zip_entry({.name = "GAME/", .data = "", .crc = 0, .size = 0}) +
               zip_entry({.name = "GAME/RUN.EXE"}) + zip_entry({.name = "CON/", .data = ""}) +
               zip_entry({.name = "GAME/DATA/B"}),
           {"RUN.EXE", "B"},
           MemberResult::kEnd},
          {"folder entries alone",
           zip_entry({.name = "A/", .data = ""}) + zip_entry({.name = "A/B/", .data = ""}) +
               kCentral,
           {},
           MemberResult::kEnd},
          {"data ending in P",
           zip_entry({.data = "xxP"}) + zip_entry({.name = "B"}),
           {"A.TXT", "B"},
           MemberResult::kEnd},
          {"extra field skipped",
           zip_entry({.extra = "PK\x03\x04PK\x01\x02"}) + zip_entry({.name = "B"}),
           {"A.TXT", "B"},
           MemberResult::kEnd},
          {"truncated header", header.substr(0, 20), {}, MemberResult::kDefective},
          {"negative name length",
           zip_entry({.name_length = 0x8000}) + std::string(40000, 'x'),
           {},
           MemberResult::kDefective},
          {"negative extra length",
           zip_entry({.extra_length = 0xFFFF}),
           {},
           MemberResult::kDefective},
          {"data of 2 GiB past the end",
           zip_entry({.compressed_size = 0x80000000}),
           {},
           MemberResult::kDefective},
          {"data past the end", zip_entry({.compressed_size = 4}), {}, MemberResult::kDefective},
          {"name past the end", zip_entry({.name_length = 200}), {}, MemberResult::kDefective},
          // Its CRC is not known: nothing is made up.
          {"streamed member without central directory",
           header + zip_entry({.flags = 8}),
           {"A.TXT"},
           MemberResult::kDefective},
          {"central directory lying about the data size",
           header + zip_entry({.flags = 8}) + central_entry({}) +
               central_entry({.local_header = static_cast<uint32_t>(header.size()),
                              .compressed_size = 5000,
                              .size = 5000}) +
               central_end(2, static_cast<uint32_t>(2 * header.size())),
           {"A.TXT"},
           MemberResult::kDefective},
          {"central directory cut short",
           zip_entry({.flags = 8}) + "PK\x05\x06"s,
           {},
           MemberResult::kDefective},
          // Extractors write a name ending in a backslash as a file.
          {"names ending in a backslash",
           zip_entry({.name = "KNOWN.DAT\\"}) + zip_entry({.name = "GAME\\DATA\\\\"}),
           {"KNOWN.DAT", "DATA"},
           MemberResult::kEnd},
          {"encrypted after a member",
           header + zip_entry({.flags = 1}),
           {"A.TXT"},
           MemberResult::kEncrypted},
          {"device name in a directory",
           header + zip_entry({.name = "x\\Con.Txt"}),
           {"A.TXT"},
           MemberResult::kDeviceName},
          {"device name without extension",
           zip_entry({.name = "nul"}),
           {},
           MemberResult::kDeviceName},
          {"device-like names",
           zip_entry({.name = "CONX.TXT"}) + zip_entry({.name = "COM5"}),
           {"CONX.TXT", "COM5"},
           MemberResult::kEnd},
          {"long directory dropped",
           zip_entry({.name = long_dir + "/x.txt"}),
           {"X.TXT"},
           MemberResult::kEnd},
          {"long name keeps its end",
           zip_entry({.name = long_name + ".txt"}),
           {std::string(269, 'N') + ".TXT"},
           MemberResult::kEnd},
          {"name ends at a NUL", zip_entry({.name = "AB\0/CD"s}), {"AB"}, MemberResult::kEnd},
      },
      "T.ZIP", kZipArchiver);
}

std::string le64(uint64_t v) {
  return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32));
}

constexpr uint32_t kDeferred = 0xFFFFFFFF;  // the value is in the ZIP64 field or end record

// A ZIP64 extra field holding these values.
std::string zip64_field(std::initializer_list<uint64_t> values) {
  std::string data;
  for (uint64_t v : values) data += le64(v);
  return le16(1) + le16(static_cast<uint16_t>(data.size())) + data;
}

// A ZIP64 end record at `at` for a directory at `offset`, and a locator
// pointing to `located` (which is `at` unless the locator lies).
std::string zip64_end(uint64_t entries, uint64_t offset, uint64_t at, uint64_t located) {
  return "PK\x06\x06"s + le64(44) + le16(45) + le16(45) + le32(0) + le32(0) + le64(entries) +
         le64(entries) + le64(at - offset) + le64(offset) + "PK\x06\x07"s + le32(0) +
         le64(located) + le32(1);
}

TEST(ArchiveMember, Zip64HandMadeAndBadInput) {
  const uint64_t k5GiB = (5ull << 30) + 7;
  const uint16_t kDate = 0x1E6F;  // as zip_entry writes it
  // As Python's zipfile writes with force_zip64, and 7z reading a pipe.
  const std::string local64 =
      zip_entry({.extra = zip64_field({77, 3}), .size = kDeferred, .compressed_size = kDeferred});
  // A directory that agrees with the one local header before it.
  const auto with_directory = [](const std::string& local) {
    return local + central_entry({.compressed_size = 3, .size = 77, .crc = 0x12345678}) +
           central_end(1, static_cast<uint32_t>(local.size()));
  };

  // Members written as streams: a ZIP64 field of zeros in the local header,
  // CRC and sizes after the data and in the directory, whose entries give
  // 64-bit sizes and offsets in their ZIP64 fields, found through the ZIP64
  // end record.
  const auto streamed = [](const std::string& name) {
    return zip_entry({.name = name,
                      .flags = 8,
                      .extra = zip64_field({0, 0}),
                      .crc = 0,
                      .size = kDeferred,
                      .compressed_size = kDeferred}) +
           "PK\x07\x08"s + le32(0) + le64(3) + le64(3);
  };
  const std::string members = streamed("A.TXT") + streamed("B.TXT");
  const uint64_t second = members.size() / 2;
  const std::string directory = central_entry({.local_header = kDeferred,
                                               .compressed_size = kDeferred,
                                               .size = kDeferred,
                                               .crc = 0xAAAA,
                                               .extra = zip64_field({k5GiB, 3, 0})}) +
                                central_entry({.local_header = kDeferred,
                                               .size = kDeferred,
                                               .crc = 0xBBBB,
                                               .extra = zip64_field({77, second}),
                                               .name = "B.TXT"});
  const uint64_t end_at = members.size() + directory.size();
  const auto ended = [&](uint64_t entries, uint64_t offset, uint64_t located) {
    return members + directory + zip64_end(entries, offset, end_at, located) +
           central_end(0xFFFF, kDeferred);
  };
  const std::vector<Member> both = {{"A.TXT", 0xAAAA, k5GiB, kDate}, {"B.TXT", 0xBBBB, 77, kDate}};

  // The plain end record points to a directory of a decoy that lies before
  // the known member, the ZIP64 records to the directory of the known one:
  // each extractor goes by one of them, so both are read.
  const std::string decoy = zip_entry({.name = "DECOY.TXT"});
  const std::string decoy_directory =
      central_entry({.size = 77, .crc = 0x12345678, .name = "DECOY.TXT"});
  const std::string known = zip_entry({.name = "KNOWN.DAT", .crc = 0xB34F9D6F});
  const auto known_at = static_cast<uint32_t>(decoy.size() + decoy_directory.size());
  const std::string known_directory =
      central_entry({.local_header = known_at, .size = 77, .crc = 0xB34F9D6F, .name = "KNOWN.DAT"});
  const uint64_t known_directory_at = known_at + known.size();
  const uint64_t zip64_at = known_directory_at + known_directory.size();
  const std::string two_directories = decoy + decoy_directory + known + known_directory +
                                      zip64_end(1, known_directory_at, zip64_at, zip64_at) +
                                      central_end(1, static_cast<uint32_t>(decoy.size()),
                                                  static_cast<uint32_t>(decoy_directory.size()));
  // A ZIP64 directory that agrees with the plain one is read once.
  const std::string agreeing = [] {
    const std::string local = zip_entry({});
    const std::string entry = central_entry({.size = 77, .crc = 0x12345678});
    const uint64_t at = local.size() + entry.size();
    return local + entry + zip64_end(1, local.size(), at, at) +
           central_end(1, static_cast<uint32_t>(local.size()), static_cast<uint32_t>(entry.size()));
  }();

  const std::vector<MemberCase> cases = {
      {"plain",
       with_directory(zip_entry({})),
       {{"A.TXT", 0x12345678, 77, kDate}},
       MemberResult::kEnd},
      {"ZIP64 field in the local header",
       with_directory(local64),
       {{"A.TXT", 0x12345678, 77, kDate}},
       MemberResult::kEnd},
      {"ZIP64 field after another field",
       zip_entry({.extra = "UT\x05\x00\x01\x00\x00\x00\x00"s + zip64_field({77, 3}),
                  .size = kDeferred,
                  .compressed_size = kDeferred}),
       {{"A.TXT", 0x12345678, 77, kDate}},
       MemberResult::kEnd},
      {"member of 4 GiB or more",
       zip_entry(
           {.extra = zip64_field({k5GiB, 3}), .size = kDeferred, .compressed_size = kDeferred}),
       {{"A.TXT", 0x12345678, k5GiB, kDate}},
       MemberResult::kEnd},
      {"only the size deferred",
       zip_entry({.extra = zip64_field({k5GiB}), .size = kDeferred}),
       {{"A.TXT", 0x12345678, k5GiB, kDate}},
       MemberResult::kEnd},
      {"streamed members, ZIP64 directory", ended(2, members.size(), end_at), both,
       MemberResult::kEnd},
      {"plain and ZIP64 end records pointing to different directories",
       two_directories,
       {{"DECOY.TXT", 0x12345678, 77, kDate}, {"KNOWN.DAT", 0xB34F9D6F, 77, kDate}},
       MemberResult::kEnd},
      {"ZIP64 end record that agrees",
       agreeing,
       {{"A.TXT", 0x12345678, 77, kDate}},
       MemberResult::kEnd},
      {"streamed members, 65535 entries without ZIP64 end record",
       members + directory + central_end(0xFFFF, static_cast<uint32_t>(members.size())), both,
       MemberResult::kEnd},
      {"compressed data of 4 GiB or more past the end",
       zip_entry({.extra = zip64_field({77, (4ull << 30) + 3}),
                  .size = kDeferred,
                  .compressed_size = kDeferred}) +
           zip_entry({.name = "B"}),
       {},
       MemberResult::kDefective},
      {"ZIP64 field with fewer values than deferred",
       zip_entry({.extra = zip64_field({77}), .size = kDeferred, .compressed_size = kDeferred}),
       {},
       MemberResult::kDefective},
      {"ZIP64 field longer than the extra field",
       zip_entry({.extra = zip64_field({77, 3}),
                  .size = kDeferred,
                  .compressed_size = kDeferred,
                  .extra_length = 12}),
       {},
       MemberResult::kDefective},
      {"cut short in the ZIP64 field", local64.substr(0, 45), {}, MemberResult::kDefective},
      {"locator pointing past the end",
       ended(2, members.size(), 1ull << 40),
       {},
       MemberResult::kDefective},
      {"locator pointing at no ZIP64 end record",
       ended(2, members.size(), 0),
       {},
       MemberResult::kDefective},
      {"ZIP64 entry count that does not fit",
       ended(1ull << 40, members.size(), end_at),
       {},
       MemberResult::kDefective},
      {"ZIP64 directory after its end record",
       ended(2, end_at + 1, end_at),
       {},
       MemberResult::kDefective},
      {"directory entry's ZIP64 field cut short",
       members +
           central_entry(
               {.local_header = kDeferred, .size = kDeferred, .extra = zip64_field({77})}) +
           central_end(1, static_cast<uint32_t>(members.size())),
       {},
       MemberResult::kDefective},
  };
  check_zip_members(cases);
}

// A segment of a split ZIP is named a volume: the first by the mark before
// its first local header, the last by the segment numbers in its end
// record, and in a ZIP64 locator by the number of segments. What it holds
// whole is read.
TEST(ArchiveMember, SegmentsOfASplitZipAreVolumes) {
  const uint16_t kDate = 0x1E6F;
  const std::string local = zip_entry({});
  const std::string entry = central_entry({.size = 77, .crc = 0x12345678});
  const auto end_of_segment = [&](uint16_t segment, uint16_t directory_segment) {
    return "PK\x05\x06"s + le16(segment) + le16(directory_segment) + le16(1) + le16(1) +
           le32(static_cast<uint32_t>(entry.size())) + le32(static_cast<uint32_t>(local.size())) +
           le16(0);
  };
  const uint64_t at = local.size() + entry.size();
  std::string located_in_two =
      local + entry + zip64_end(1, local.size(), at, at) +
      central_end(1, static_cast<uint32_t>(local.size()), static_cast<uint32_t>(entry.size()));
  located_in_two[at + 56 + 16] = 2;  // the locator's count of segments
  const std::vector<Member> a = {{"A.TXT", 0x12345678, 77, kDate}};
  check_zip_members({
      {"first segment", "PK\x07\x08"s + local, a, MemberResult::kVolume},
      {"last segment", local + entry + end_of_segment(1, 1), a, MemberResult::kVolume},
      {"directory in an earlier segment", local + entry + end_of_segment(1, 0), a,
       MemberResult::kVolume},
      {"ZIP64 locator counting two segments", located_in_two, a, MemberResult::kVolume},
      {"one segment of one", local + entry + end_of_segment(0, 0), a, MemberResult::kEnd},
  });
}

// What extractors write is what the central directory says: every entry
// the local scan did not give as it stands is a member too, bytes that look
// like the directory before it do not end the scan, and a stub in front of
// the archive (offsets left as written) loses nothing.
TEST(ArchiveMember, ZipDirectoryGivesEveryMemberExtractorsWrite) {
  const uint16_t kDate = 0x1E6F;  // as zip_entry and central_entry write it
  // A member written as a stream whose CRC, in its data descriptor, reads
  // as the directory's signature.
  const std::string streamed = zip_entry({.flags = 8, .crc = 0, .size = 0}) + "PK\x07\x08"s +
                               "PK\x01\x02"s + le32(3) + le32(3);
  const std::string known = zip_entry({.name = "KNOWN.DAT", .crc = 0xB34F9D6F, .size = 3});
  const auto directory = [&](const std::string& members, uint32_t shift,
                             std::vector<CentralEntry> entries) {
    std::string central;
    for (const CentralEntry& e : entries) central += central_entry(e);
    return members + central +
           central_end(static_cast<uint16_t>(entries.size()),
                       static_cast<uint32_t>(members.size()) - shift,
                       static_cast<uint32_t>(central.size()));
  };
  const CentralEntry streamed_entry = {.crc = 0x02014B50};
  const auto known_entry = [&](uint32_t at) {
    return CentralEntry{.local_header = at, .size = 3, .crc = 0xB34F9D6F, .name = "KNOWN.DAT"};
  };
  const uint32_t after_streamed = static_cast<uint32_t>(streamed.size());
  const std::string junk = "PK\x01\x02"s + std::string(4, '\0');
  const std::string stub(1000, 'S');
  const Member a = {"A.TXT", 0x02014B50, 3, kDate};
  const Member k = {"KNOWN.DAT", 0xB34F9D6F, 3, kDate};
  const std::vector<MemberCase> cases = {
      {"descriptor reading as the directory",
       directory(streamed + known, 0, {streamed_entry, known_entry(after_streamed)}),
       {a, k},
       MemberResult::kEnd},
      {"directory signature between members",
       directory(streamed + junk + known, 0, {streamed_entry, known_entry(after_streamed + 8)}),
       {a, k},
       MemberResult::kEnd},
      {"stub in front, offsets as written",
       stub + directory(streamed + known, 0, {streamed_entry, known_entry(after_streamed)}),
       {a, k},
       MemberResult::kEnd},
      {"entry whose local header is hidden in junk",
       directory(streamed + "P" + known.substr(1), 0,
                 {streamed_entry, known_entry(after_streamed)}),
       {a, k},
       MemberResult::kEnd},
      {"local header with another CRC: both",
       directory(zip_entry({.name = "KNOWN.DAT", .crc = 1, .size = 3}), 0, {known_entry(0)}),
       {{"KNOWN.DAT", 1, 3, kDate}, k},
       MemberResult::kEnd},
      {"local header with another name: both",
       directory(zip_entry({.name = "OTHER.DAT", .crc = 0xB34F9D6F, .size = 3}), 0,
                 {known_entry(0)}),
       {{"OTHER.DAT", 0xB34F9D6F, 3, kDate}, k},
       MemberResult::kEnd},
      {"agreeing headers: once", directory(known, 0, {known_entry(0)}), {k}, MemberResult::kEnd},
      {"folder entry of the directory alone",
       directory(known, 0, {known_entry(0), {.local_header = 99, .name = "GAME/"}}),
       {k},
       MemberResult::kEnd},
      {"encrypted entry of the directory alone",
       directory(known, 0, {known_entry(0), {.local_header = 99, .flags = 1}}),
       {k},
       MemberResult::kEncrypted},
      {"device name in the directory alone",
       directory(known, 0, {known_entry(0), {.local_header = 99, .name = "X/NUL.TXT"}}),
       {k},
       MemberResult::kDeviceName},
      {"directory of fewer entries than its end record counts",
       known + central_entry(known_entry(0)) +
           central_end(2, static_cast<uint32_t>(known.size()),
                       static_cast<uint32_t>(central_entry(known_entry(0)).size())),
       {k},
       MemberResult::kDefective},
  };
  check_zip_members(cases);
}

TEST(ArchiveMember, ArjHandMadeAndBadInput) {
  const std::string header = arj_entry({});
  check_cases(
      {
          {"empty file", "", {}, MemberResult::kDefective},
          {"main header only", kArjMain + kArjEnd, {}, MemberResult::kEnd},
          {"no end header", kArjMain, {}, MemberResult::kDefective},
          {"members then end",
           kArjMain + arj_entry({.name = "dir/one.txt"}) + arj_entry({.name = "two", .data = ""}) +
               kArjEnd + arj_entry({.name = "AFTER"}),
           {"ONE.TXT", "TWO"},
           MemberResult::kEnd},
          {"end header at the end of the file",
           kArjMain + header + kArjEnd,
           {"A.TXT"},
           MemberResult::kEnd},
          {"end header cut short",
           kArjMain + header + "\x60\xEA\x00"s,
           {"A.TXT"},
           MemberResult::kDefective},
          {"a byte between headers",
           kArjMain + "\x60" + header + kArjEnd,
           {},
           MemberResult::kDefective},
          {"members of no length at all",
           kArjMain + arj_entry({.name = "", .data = ""}) + arj_entry({.name = "", .data = ""}) +
               arj_entry({}) + kArjEnd,
           {"A.TXT"},
           MemberResult::kEnd},
          {"header CRC that does not hold",
           kArjMain + header.substr(0, 20) + "X" + header.substr(21) + kArjEnd,
           {},
           MemberResult::kDefective},
          // A header inside an extended header is its data, not a member.
          {"file header in the main header's extended header",
           arj_header(30, 0, 0, 0, 0, "", "", 2, arj_entry({.name = "FAKE"})) +
               arj_entry({.name = "REAL"}) + kArjEnd,
           {"REAL"},
           MemberResult::kEnd},
          {"file header in a file header's extended header",
           kArjMain + arj_entry({.extended = arj_entry({.name = "FAKE"})}) +
               arj_entry({.name = "B"}) + kArjEnd,
           {"A.TXT", "B"},
           MemberResult::kEnd},
          {"extended header cut short",
           kArjMain + arj_entry({.data = "", .extended = "x"}).substr(0, 50),
           {},
           MemberResult::kDefective},
          // Behind a self-extractor's program; 0x60 0xEA in the program
          // begins no header whose CRC holds.
          {"behind a program",
           "MZ\x60\xEA\x10\x00"s + std::string(300, 'p') + "aRJsfX" + kArjMain + header + kArjEnd,
           {"A.TXT"},
           MemberResult::kEnd},
          {"no main header at all", "MZ" + std::string(300, 'p'), {}, MemberResult::kDefective},
          {"header too short for its fixed fields",
           "\x60\xEA\x03\x00"s + "abc" +
               le32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("abc"), 3))) +
               le16(0) + kArjEnd,
           {},
           MemberResult::kDefective},
          // A volume: the member that goes on in the next volume (0x04) or
          // began in the one before (0x08) is no whole file.
          {"member split across volumes",
           kArjMain + arj_entry({.flags = 0x08}) + arj_entry({.name = "B"}) +
               arj_entry({.name = "C", .flags = 0x04}) + kArjEnd,
           {"B"},
           MemberResult::kVolume},
          {"volume by its main header",
           arj_header(30, 0x04, 0, 0, 0, "", "") + header + kArjEnd,
           {"A.TXT"},
           MemberResult::kVolume},
          {"comment and data holding header marks",
           kArjMain + arj_entry({.data = "\x60\xEA\x60\xEA", .comment = "\x60\xEA\x10\x00"}) +
               arj_entry({.name = "B"}) + kArjEnd,
           {"A.TXT", "B"},
           MemberResult::kEnd},
          {"directory, volume and chapter labels name no file",
           kArjMain + arj_entry({.name = "DISK1", .data = "", .file_type = 4}) +
               arj_entry({.name = "GAME", .data = "", .file_type = 3}) + arj_entry({.name = "B"}) +
               arj_entry({.name = "CHAPTER 1", .data = "", .file_type = 5}) + kArjEnd,
           {"B"},
           MemberResult::kEnd},
          {"extended first header",
           kArjMain + arj_entry({.first_header_size = 46}) + kArjEnd,
           {"A.TXT"},
           MemberResult::kEnd},
          {"truncated header", kArjMain + header.substr(0, 20), {}, MemberResult::kDefective},
          {"negative compressed size",
           kArjMain + arj_entry({.compressed_size = 0x80000000}),
           {},
           MemberResult::kDefective},
          {"data past the end",
           kArjMain + arj_entry({.compressed_size = 40}),
           {},
           MemberResult::kDefective},
          {"first header too short",
           kArjMain + arj_entry({.first_header_size = 20}),
           {},
           MemberResult::kDefective},
          {"name without its zero",
           kArjMain + header.substr(0, 4 + 30) + std::string(500, 'n'),
           {},
           MemberResult::kDefective},
          {"garbled after a member",
           kArjMain + header + arj_entry({.flags = 1}),
           {"A.TXT"},
           MemberResult::kEncrypted},
          {"device name",
           kArjMain + arj_entry({.name = "sub\\AUX.DOC"}),
           {},
           MemberResult::kDeviceName},
      },
      "T.ARJ", kArjArchiver);
}

// LZH members of level 0 and level 2 headers (name and folder in extended
// headers), stored, as lsar lists them.
std::string lzh_member(int level, const std::string& folder, const std::string& name,
                       const std::string& data) {
  const std::string sizes = le32(static_cast<uint32_t>(data.size())) +
                            le32(static_cast<uint32_t>(data.size())) + le32(0x2ACA0000);
  if (level == 0) {
    const std::string body = "-lh0-"s + sizes + "\x20\x00"s +
                             static_cast<char>(folder.size() + name.size()) + folder + name +
                             le16(0);
    int sum = 0;
    for (unsigned char c : body) sum += c;
    return static_cast<char>(body.size()) + std::string(1, static_cast<char>(sum)) + body + data;
  }
  const std::string ext_name = "\x01"s + name;
  const std::string ext_folder = "\x02"s + folder;
  const std::string header = "-lh0-"s + sizes + "\x20\x02"s + le16(0) + "U" +
                             le16(static_cast<uint16_t>(ext_name.size() + 2)) + ext_name +
                             le16(static_cast<uint16_t>(ext_folder.size() + 2)) + ext_folder +
                             le16(0);
  return le16(static_cast<uint16_t>(header.size() + 2)) + header + data;
}

TEST(ArchiveMember, RecurringLzhNames) {
  const std::string a = lzh_member(0, "", "GAME.DAT", "known");
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::string> recurring;
  } cases[] = {
      {"same name twice", a + lzh_member(0, "", "game.dat", "other") + '\0', "GAME.DAT"},
      {"each name once", a + lzh_member(0, "", "GAME.DOC", "other") + '\0', std::nullopt},
      {"same name in a folder", a + lzh_member(2, "SUB\xFF", "GAME.DAT", "x") + '\0', std::nullopt},
      {"level 2 twice",
       a + lzh_member(2, "SUB\xFF", "GAME.DAT", "x") + lzh_member(0, "SUB\\", "GAME.DAT", "y"),
       "SUB/GAME.DAT"},
      {"a folder without its trailing 0xFF",
       a + lzh_member(2, "SUB", "GAME.DAT", "x") + lzh_member(2, "SUB\xFF", "GAME.DAT", "y"),
       "SUB/GAME.DAT"},
      {"cut short", a + lzh_member(0, "", "GAME.DAT", "other").substr(0, 20), std::nullopt},
      {"data past the end", a + a.substr(0, a.size() - 1), std::nullopt},
      {"no LZH", "PK\x03\x04 not an LZH at all", std::nullopt},
  };
  ScratchDrives dir;
  for (const auto& c : cases) {
    dir.write_host("c/T.LZH", c.bytes);
    std::unique_ptr<File> archive = dir.fs().open(dir.host("c/T.LZH"), "rb");
    ASSERT_TRUE(archive);
    EXPECT_EQ(recurring_member_path(*archive, "LZH"), c.recurring) << c.what;
  }
  // A walk that stops at a header it cannot read, no end mark, says so.
  for (const auto& [bytes, early] : std::vector<std::pair<std::string, bool>>{
           {a + '\0', false},
           {a, false},
           {a + lzh_member(0, "", "GAME.DAT", "other").substr(0, 20), true},
           {a + "\x20\x00-lh9-" + std::string(40, 'z'), true}}) {
    dir.write_host("c/T.LZH", bytes);
    std::unique_ptr<File> archive = dir.fs().open(dir.host("c/T.LZH"), "rb");
    EXPECT_EQ(headers_stop_early(*archive, "LZH"), early) << bytes.size();
  }
  // The archive lsar reads is the one the cases are made of.
  dir.write_host("c/T.LZH", a + lzh_member(2, "SUB\xFF", "GAME.DAT", "x") + '\0');
  const std::string listed = run(dir, "lsar T.LZH");
  EXPECT_NE(listed.find("SUB/GAME.DAT"), std::string::npos) << listed;
}

// Names that unar writes to the one file of GAME.DAT: each archive is
// valid for lsar (empty members, whose CRC-16 is 0), and the alias is found
// recurring.
TEST(ArchiveMember, LzhPathAliasesRecur) {
  const std::string a = lzh_member(0, "", "GAME.DAT", "");
  const struct {
    const char* what;
    std::string member;
  } cases[] = {
      {"dot slash", lzh_member(0, "", "./GAME.DAT", "")},
      {"leading slash", lzh_member(0, "", "/GAME.DAT", "")},
      {"leading backslash", lzh_member(0, "", "\\GAME.DAT", "")},
      {"dot dot", lzh_member(0, "", "A\\..\\GAME.DAT", "")},
      {"cut at a NUL", lzh_member(0, "", "GAME.DAT\0X"s, "")},
      {"dot dot in a folder", lzh_member(2, "A\xFF..\xFF", "GAME.DAT", "")},
      {"above the folder", lzh_member(2, "..\xFF", "game.dat", "")},
  };
  ScratchDrives dir;
  for (const auto& c : cases) {
    dir.write_host("c/T.LZH", a + c.member + '\0');
    run(dir, "lsar -t T.LZH");
    std::unique_ptr<File> archive = dir.fs().open(dir.host("c/T.LZH"), "rb");
    ASSERT_TRUE(archive);
    EXPECT_EQ(recurring_member_path(*archive, "LZH"), "GAME.DAT") << c.what;
    EXPECT_EQ(recurring_member_path(*archive, "ZIP"), std::nullopt) << c.what;
  }
}

// A ZOO archive of empty stored members (whose CRC-16 is 0): type 1
// entries name a member by a short name alone; type 2 entries with a long
// name or a folder carry them in variable fields.
std::string zoo_archive(const std::vector<std::array<std::string, 3>>& members) {
  const std::string magic = le32(0xFDC4A7DC);
  std::string out = "ZOO 2.10 Archive.\x1A\0\0"s + magic + le32(34) + le32(-34u) + "\x02\x00"s;
  for (const auto& [short_name, long_name, folder] : members) {
    const bool type2 = !long_name.empty() || !folder.empty();
    std::string fields;
    if (type2) {
      fields = static_cast<char>(long_name.size()) +
               std::string(1, static_cast<char>(folder.size())) + long_name + folder +
               std::string(7, '\0');
    }
    const uint32_t next = static_cast<uint32_t>(out.size() + 56 + (type2 ? fields.size() : 0));
    std::string name = short_name;
    name.resize(13, '\0');
    out += magic + (type2 ? "\x02"s : "\x01"s) + '\0' + le32(next) + le32(next) + le16(0x2ACA) +
           le16(0) + le16(0) + le32(0) + le32(0) + (type2 ? "\x02"s : "\x01"s) +
           std::string(9, '\0') + name;
    out += type2 ? le16(static_cast<uint16_t>(fields.size())) + std::string(3, '\0') + fields
                 : std::string(5, '\0');
  }
  return out + magic + "\x01\x00"s + le32(0) + le32(0) + std::string(42, '\0');
}

// An ARC member: 0x1A, method 2 (stored), the name in 13 bytes, the sizes.
std::string arc_member(const std::string& name, const std::string& data) {
  std::string padded = name.substr(0, 13);
  padded.resize(13, '\0');
  const std::string size = le32(static_cast<uint32_t>(data.size()));
  return "\x1A\x02"s + padded + size + le16(0) + le16(0) + le16(0) + size + data;
}

// ARC names as unar writes them: 12 of the 13 bytes at most, trailing dots
// and blanks dropped.
TEST(ArchiveMember, RecurringArcNames) {
  const std::string a = arc_member("GAME.DAT", "known");
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::string> recurring;
  } cases[] = {
      {"a trailing dot", a + arc_member("GAME.DAT.", "other") + "\x1A\0"s, "GAME.DAT"},
      {"a trailing blank", a + arc_member("GAME.DAT ", "other") + "\x1A\0"s, "GAME.DAT"},
      {"13 name bytes", arc_member("ABCDEFGH.IJKL", "k") + arc_member("ABCDEFGH.IJK", "o"),
       "ABCDEFGH.IJK"},
      {"each name once", a + arc_member("GAME.DOC", "other"), std::nullopt},
  };
  ScratchDrives dir;
  for (const auto& c : cases) {
    dir.write_host("c/T.ARC", c.bytes);
    std::unique_ptr<File> archive = dir.fs().open(dir.host("c/T.ARC"), "rb");
    EXPECT_EQ(recurring_member_path(*archive, "ARC"), c.recurring) << c.what;
    EXPECT_FALSE(headers_stop_early(*archive, "ARC")) << c.what;
  }
}

TEST(ArchiveMember, RecurringZooNames) {
  const std::array<std::string, 3> game = {"GAME.DAT", "", ""};
  const struct {
    const char* what;
    std::vector<std::array<std::string, 3>> members;
    std::optional<std::string> recurring;
  } cases[] = {
      {"each name once", {game, {"GAME.DOC", "", ""}}, std::nullopt},
      {"same short name", {game, game}, "GAME.DAT"},
      {"long name", {game, {"X.DAT", "game.dat", ""}}, "GAME.DAT"},
      {"long name with a NUL", {game, {"X.DAT", "GAME.DAT\0"s, ""}}, "GAME.DAT"},
      {"dot dot folder", {game, {"GAME.DAT", "", "A/.."}}, "GAME.DAT"},
      {"in a folder", {game, {"GAME.DAT", "", "SUB"}, {"X", "game.dat", "SUB"}}, "SUB/GAME.DAT"},
  };
  ScratchDrives dir;
  for (const auto& c : cases) {
    dir.write_host("c/T.ZOO", zoo_archive(c.members));
    run(dir, "lsar -t T.ZOO");
    std::unique_ptr<File> archive = dir.fs().open(dir.host("c/T.ZOO"), "rb");
    ASSERT_TRUE(archive);
    EXPECT_EQ(recurring_member_path(*archive, "ZOO"), c.recurring) << c.what;
  }
}

// Names that unar writes to one file, in RAR 4 and RAR 5 archives that lsar
// tests whole; archives whose headers cannot be walked to their end name
// nothing.
TEST(ArchiveMember, RecurringRarNames) {
  const RarMember game = {"GAME.DAT", "known"};
  // The Unicode form, not the DOS form before its NUL, is the name unar
  // writes: "A.DAT", then GAME.DAT as four plain bytes, twice.
  const RarMember coded = {"A.DAT\0\0\0GAME\0.DAT"s, "other", kRarUnicodeName};
  const struct {
    const char* what;
    std::vector<RarMember> members;
    std::optional<std::string> recurring;
  } cases[] = {
      {"each name once", {game, {"GAME.DOC", "other"}, {"SUB/GAME.DAT", "x"}}, std::nullopt},
      {"same name, other case", {game, {"game.dat", "other"}}, "GAME.DAT"},
      {"dot slash", {game, {"./GAME.DAT", "other"}}, "GAME.DAT"},
      {"dot dot", {{"SUB\\GAME.DAT", "x"}, {"SUB\\A\\..\\game.dat", "y"}}, "SUB/GAME.DAT"},
      {"a folder of the name", {{"GAME.DAT", "", kRarFolder}, game}, std::nullopt},
      {"a stray byte and its escape", {{"\x82.DAT", "x"}, {"%82.DAT", "y"}}, "%82.DAT"},
  };
  ScratchDrives dir;
  for (const auto& c : cases) {
    for (const bool rar5 : {false, true}) {
      dir.write_host("c/T.RAR", rar5 ? rar5_archive(c.members) : rar4_archive(c.members));
      run(dir, "lsar -t T.RAR");
      std::unique_ptr<File> archive = dir.fs().open(dir.host("c/T.RAR"), "rb");
      ASSERT_TRUE(archive);
      EXPECT_EQ(recurring_member_path(*archive, "RAR"), c.recurring) << c.what << " " << rar5;
    }
  }
  dir.write_host("c/T.RAR", rar4_archive({game, coded}));
  EXPECT_NE(run(dir, "lsar T.RAR").find("\nGAME.DAT\nGAME.DAT"), std::string::npos);
  std::unique_ptr<File> archive = dir.fs().open(dir.host("c/T.RAR"), "rb");
  EXPECT_EQ(recurring_member_path(*archive, "RAR"), "GAME.DAT");
  // Behind a self-extractor's program, or with a header that fails its CRC
  // (unar unpacks it all the same), the name is found; cut short, the walk
  // ends without one.
  const std::string twice = rar5_archive({game, game});
  const std::string rar4_twice = rar4_archive({game, game});
  std::string bad_crc = rar4_twice;
  bad_crc[7 + 13 + 16] ^= 1;  // the first member's data CRC, in its header
  std::string no_data_flag = rar4_twice;
  no_data_flag[7 + 13 + 4] = '\0';  // unar skips a file's data all the same
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::string> recurring;
  } framed[] = {
      {"program in front", "MZ" + std::string(70000, 'x') + twice, "GAME.DAT"},
      {"header CRC fails", bad_crc, "GAME.DAT"},
      {"file header without its data flag", no_data_flag, "GAME.DAT"},
      {"cut in a header", rar4_twice.substr(0, rar4_twice.size() - 25), std::nullopt},
      {"RAR 5 cut in a header", twice.substr(0, 40), std::nullopt},
      {"no RAR", "PK\x03\x04 not a RAR", std::nullopt},
  };
  for (const auto& c : framed) {
    dir.write_host("c/T.RAR", c.bytes);
    archive = dir.fs().open(dir.host("c/T.RAR"), "rb");
    ASSERT_TRUE(archive);
    EXPECT_EQ(recurring_member_path(*archive, "RAR"), c.recurring) << c.what;
  }
}

// Whatever the bytes, every call moves the stream forward, so a walk ends.
// A read error ends the walk as unreadable, not as the archive's end: the
// members before it were read, the rest were not.
TEST(ArchiveMember, ReadErrorIsNotTheEnd) {
  const std::string junk(5000, 'x');
  struct Archive {
    int archiver;
    std::string bytes;
    int64_t readable;  // bytes read before the second member's header
  };
  // A ZIP's walk first looks for its directory at the end of the file; an
  // ARJ's walk reads its headers and passes over the data between them.
  const std::string zip = zip_entry({.name = "A.TXT"}) + junk + zip_entry({.name = "B.TXT"});
  const Archive cases[] = {
      {kZipArchiver, zip + kCentral,
       22 + static_cast<int64_t>(zip.size() + kCentral.size()) + 1000},
      {kArjArchiver,
       kArjMain + arj_entry({.name = "A.TXT", .data = junk}) + arj_entry({.name = "B.TXT"}) +
           kArjEnd,
       100},
  };
  ScratchDrives dir;
  FaultyFileSystem faulty(dir.fs());
  for (const Archive& c : cases) {
    dir.write_host("c/F.ARC", c.bytes);
    for (bool fault : {false, true}) {
      faulty.clear_faults();
      if (fault) faulty.fail_reads_after(c.readable);
      const Walk w = walk(faulty, dir.host("c/F.ARC"), c.archiver);
      std::vector<std::string> names;
      for (const Member& m : w.members) names.push_back(m.name);
      const std::vector<std::string> expected =
          fault ? std::vector<std::string>{"A.TXT"} : std::vector<std::string>{"A.TXT", "B.TXT"};
      EXPECT_EQ(names, expected) << c.archiver << " " << fault;
      EXPECT_EQ(w.result, fault ? MemberResult::kUnreadable : MemberResult::kEnd)
          << c.archiver << " " << fault;
    }
  }
}

// The header walks that look for recurring paths: a read that fails at any
// point is said with its errno, so that no walk cut short passes for one
// that met every path once.
TEST(ArchiveMember, HeaderWalksSayAFailedRead) {
  const RarMember game = {"GAME.DAT", "known"};
  const struct {
    const char* kind;
    std::string bytes;
  } cases[] = {
      {"LZH", lzh_member(0, "", "GAME.DAT", "a") + lzh_member(2, "", "GAME.DAT", "b") + '\0'},
      {"ZOO", zoo_archive({{"GAME.DAT", "", ""}, {"GAME.DAT", "", ""}})},
      {"RAR", rar4_archive({game, game})},
      {"RAR", "MZ stub" + rar5_archive({game, game})},
  };
  ScratchDrives dir;
  FaultyFileSystem faulty(dir.fs());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    dir.write_host("c/F.ARC", c.bytes);
    const int64_t runs = faulty.sweep_reads([&] {
      std::unique_ptr<File> archive = faulty.open(dir.host("c/F.ARC"), "rb");
      ASSERT_TRUE(archive);
      int read_error = -1;
      const std::optional<std::string> recurring =
          recurring_member_path(*archive, c.kind, &read_error);
      if (faulty.read_failed()) {
        EXPECT_EQ(read_error, EIO);
      } else {
        EXPECT_EQ(read_error, 0);
        EXPECT_EQ(recurring, "GAME.DAT");
      }
    });
    EXPECT_GE(runs, 2);
  }
}

TEST(ArchiveMember, ArbitraryBytesAlwaysAdvance) {
  ScratchDrives dir;
  std::mt19937 random(7);
  const std::string marks[] = {"PK\x03\x04"s,
                               "PK\x01\x02"s,
                               "\x60\xEA"s,
                               "\x00\x00"s,
                               "P"s,
                               "\x60"s,
                               "\x1A\x02"s,
                               "-lh0-"s,
                               "\xDC\xA7\xC4\xFD"s,
                               "Rar!\x1A\x07\x00"s,
                               "Rar!\x1A\x07\x01\x00"s};
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const size_t size = random() % 3000;
    while (bytes.size() < size) {
      bytes += random() % 3 == 0 ? marks[random() % std::size(marks)]
                                 : std::string(1, static_cast<char>(random()));
    }
    dir.write_host("c/F.ZIP", bytes);
    for (int archiver : {kZipArchiver, kArjArchiver}) {
      auto file = dir.fs().open(dir.host("c/F.ZIP"), "rb");
      ASSERT_TRUE(file);
      // Each member lies further on; a walk that stood still is stopped at
      // the end of the file.
      int64_t position = -1;
      size_t members = 0;
      read_archive_members(*file, make_config(), archiver, [&](const ArchiveMember& m) {
        EXPECT_GT(file->tell(), position) << "round " << round;
        EXPECT_LT(std::strlen(m.name), kMemberNameSize);
        position = file->tell();
        if (++members > bytes.size()) file->seek(0, SEEK_END);
      });
      EXPECT_LE(members, bytes.size()) << "round " << round;
    }
    // The LZH, ARC and ZOO header walks end too, whatever they find.
    auto file = dir.fs().open(dir.host("c/F.ZIP"), "rb");
    ASSERT_TRUE(file);
    for (const char* kind : {"LZH", "ARC", "ZOO", "RAR"}) (void)recurring_member_path(*file, kind);
  }
}

}  // namespace
}  // namespace qat

#include "manager/dupdb/dup_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qat {
namespace {

// A walk as the report is handed it, file by file. A file's host path is
// its DOS path unless given; its bytes follow from its fingerprint unless
// given, so that plain files of one fingerprint compare equal.
class WalkFeed {
 public:
  // A file met; inode 0 gives it an inode of its own. A file the walk read
  // has the key kWalkKey with its inode; one it only looked at, none, and
  // that key as its look's (no stamp: only a read stamps a file).
  WalkFeed& file(const char* name, uint64_t inode = 0, const char* host = nullptr,
                 bool opened = true) {
    host_ = host ? host : name;
    const uint64_t id = inode ? inode : ++last_inode_;
    const ContentKey walked{1, id, 0, kWalkKey.modified_ns, kWalkKey.changed_ns};
    report_.file_met(name, host_, FileId{1, id}, opened ? std::optional(walked) : std::nullopt,
                     opened ? std::nullopt : std::optional(walked));
    name_ = name;
    return *this;
  }
  // A plain file the walk only looked at, left without its CRC; a read
  // gives `crc` for it, and kReadKey.
  WalkFeed& only_looked_at(const char* name, const char* host, int64_t size, uint32_t crc) {
    file(name, 0, host, false);
    report_.take({0, size, 0, name_, "", false, false});
    return whole(static_cast<uint64_t>(size), crc);
  }
  // A member's path as its archive stores it follows its name when known.
  // A member is read, its bytes those of any place of its CRC and size.
  WalkFeed& place(uint32_t crc, int64_t size, const char* member = "", const char* stored = "") {
    const std::string bytes = std::to_string(crc) + "/" + std::to_string(size);
    if (*member != '\0') return member_holding(crc, size, member, bytes.c_str(), stored);
    report_.take({crc, size, 0, name_, member, false, true, stored});
    if (!bytes_.contains(host_)) bytes_[host_] = bytes;
    return *this;
  }
  // A member read, holding `bytes`.
  WalkFeed& member_holding(uint32_t crc, int64_t size, const char* member, const char* bytes,
                           const char* stored = "", std::span<const MemberClaim> claims = {}) {
    const MemberDigest digest = digest_of_bytes(bytes);
    report_.take({crc, size, 0, name_, member, false, true, stored, {}, claims, &digest});
    return *this;
  }
  // A member read from its archive's headers alone.
  WalkFeed& claimed(uint32_t crc, int64_t size, const char* member) {
    report_.take({crc, size, 0, name_, member, false, true, member});
    return *this;
  }
  // A plain file whose bytes are given ("" when it cannot be read again).
  WalkFeed& plain(const char* name, uint32_t crc, int64_t size, const char* bytes) {
    file(name);
    bytes_[host_] = bytes;
    return place(crc, size);
  }
  // The archive met last, as a whole file: its size and CRC.
  WalkFeed& whole(uint64_t size, uint32_t crc) {
    wholes_[host_] = {size, crc};
    bytes_[host_] = std::to_string(crc) + "/" + std::to_string(size);
    return *this;
  }
  // A plain file the walk left without its CRC; a read gives `crc` for it
  // (`head` for its first kHeadLength bytes, `crc` when 0), nothing when
  // `gone`.
  WalkFeed& unread(const char* name, int64_t size, uint32_t crc, bool gone = false,
                   uint32_t head = 0) {
    file(name);
    report_.take({0, size, 0, name_, "", false, false});
    if (!gone) whole(static_cast<uint64_t>(size), crc);
    if (head != 0) heads_[host_] = head;
    return *this;
  }
  // A member unpacked to `unpacked`, holding `bytes` while it is taken.
  WalkFeed& unpacked_member(uint32_t crc, int64_t size, const char* member, const char* unpacked,
                            const char* bytes) {
    bytes_[unpacked] = bytes;
    report_.take({crc, size, 0, name_, member, false, true, member, unpacked});
    bytes_.erase(unpacked);  // its work space is gone
    return *this;
  }
  // The file met last holds these bytes.
  WalkFeed& holding(const char* bytes) {
    bytes_[host_] = bytes;
    return *this;
  }
  WalkFeed& warn(const char* reason) {
    report_.read_in_part(reason);
    return *this;
  }
  DuplicateReport& report() { return report_; }

  std::string text(DuplicateSummary* summary = nullptr, std::string_view keep_area = {},
                   std::span<const LookupEntry> dated = {}, const ShownLines& shown = {}) {
    warnings = report_.weigh_files([this](std::span<FileRead> reads) { read_files(reads); },
                                   [this](std::span<AlikeFiles> batches) { read_alike(batches); });
    report_.plan([this](const char* a, const char* b) { return same_bytes(a, b); },
                 [this](const char* host) { return digest_of(host); }, keep_area);
    std::FILE* out = std::tmpfile();
    const DuplicateSummary written = report_.write(out, dated, shown);
    if (summary) *summary = written;
    std::string text(std::ftell(out), '\0');
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    return text;
  }

  int read = 0;                         // files read whole
  int looked_at = 0;                    // archives whose size was looked at
  int compared = 0;                     // comparisons of two files after the reads
  int hashed = 0;                       // files hashed
  std::vector<std::string> heads_read;  // files whose head alone was read
  std::vector<std::string> warnings;    // weigh_files's

 private:
  static MemberDigest digest_of_bytes(const std::string& bytes) {
    MemberDigest digest{};
    const size_t hash = std::hash<std::string>()(bytes);
    std::memcpy(digest.data(), &hash, sizeof hash);
    return digest;
  }
  std::optional<MemberDigest> digest_of(const char* host) {
    ++hashed;
    if (bytes_[host].empty()) return std::nullopt;
    return digest_of_bytes(bytes_[host]);
  }
  std::optional<bool> same_bytes(const char* a, const char* b) {
    ++compared;
    if (bytes_[a].empty() || bytes_[b].empty()) return std::nullopt;
    return bytes_[a] == bytes_[b];
  }
  void read_files(std::span<FileRead> reads) {
    for (FileRead& file : reads) {
      const auto found = wholes_.find(file.host);
      if (found == wholes_.end()) continue;
      file.got = found->second;
      if (file.length == 0) {
        ++looked_at;
      } else if (file.length < file.got->size) {
        heads_read.push_back(file.host);
        if (heads_.contains(file.host)) file.got->crc = heads_[file.host];
      } else {
        ++read;
      }
    }
  }

  // Every file read whole, its bytes giving its content.
  void read_alike(std::span<AlikeFiles> batches) {
    for (const AlikeFiles& batch : batches) {
      for (LockstepFile& file : batch.files) {
        const auto found = wholes_.find(file.host);
        file.failed = found == wholes_.end() || found->second.size != batch.size;
        if (file.failed) continue;
        ++read;
        file.crc = found->second.crc;
        file.key = kReadKey;
        file.content = contents_.emplace(bytes_[file.host], contents_.size()).first->second;
      }
    }
  }

  static constexpr ContentKey kWalkKey{1, 0, 0, 1'700'000'000'000'000'005,
                                       1'700'000'001'000'000'000};
  static constexpr ContentKey kReadKey{2, 99, 10, 1'800'000'000'000'000'000,
                                       1'800'000'000'000'000'001};

  DuplicateReport report_{[this](const char* host) { return digest_of(host); }};
  std::map<std::string, WholeFile> wholes_;
  std::map<std::string, uint32_t> heads_;
  std::map<std::string, uint32_t> contents_;
  std::string name_, host_;
  std::map<std::string, std::string> bytes_;
  uint64_t last_inode_ = 1000;
};

// Members under other names, a plain file, an empty file and member, a
// fingerprint twice in one archive: the groups, most bytes in copies first,
// each in walk order with the place it keeps (a plain file before a member
// read, before one read from headers), the pairs with both counts. The
// members read are "same", those read from headers "crc"; ONE.ZIP is
// covered, the others hold a kept place or one read from headers.
TEST(DuplicateReportTest, GroupsKeptPlacesAndPairs) {
  WalkFeed walk;
  walk.file("C:\\A\\ONE.ZIP")
      .place(0x11111111, 100, "README.TXT")
      .place(0x22222222, 5000, "GAME.EXE")
      .place(0, 0, "EMPTY.TXT");
  walk.file("C:\\A\\EMPTY.DAT").place(0, 0);
  walk.file("C:\\A\\GAME.EXE").place(0x22222222, 5000);
  walk.file("C:\\A\\SOLO.TXT").place(0x33333333, 7);
  walk.file("C:\\B\\TWO.ARJ")
      .claimed(0x11111111, 100, "READ.ME")
      .claimed(0x22222222, 5000, "PLAY.EXE")
      .claimed(0x44444444, 9, "NEW.TXT")
      .claimed(0, 0, "ZERO.TXT");
  walk.file("C:\\B\\SELF.ZIP").place(0x55555555, 3, "X").place(0x55555555, 3, "Y");
  walk.file("C:\\B\\LINE^JFEED.TXT").place(0x11111111, 100);
  walk.file("C:\\B\\SIZE.TXT").place(0x11111111, 101);  // same CRC, other size
  DuplicateSummary summary;
  EXPECT_EQ(walk.text(&summary),
            "same 22222222 5000 C:\\A\\ONE.ZIP:GAME.EXE\n"
            "same 22222222 5000 C:\\A\\GAME.EXE\n"
            "crc 22222222 5000 C:\\B\\TWO.ARJ:PLAY.EXE\n"
            "keep C:\\A\\GAME.EXE\n"
            "same 11111111 100 C:\\A\\ONE.ZIP:README.TXT\n"
            "crc 11111111 100 C:\\B\\TWO.ARJ:READ.ME\n"
            "same 11111111 100 C:\\B\\LINE^JFEED.TXT\n"
            "keep C:\\B\\LINE^JFEED.TXT\n"
            "same 55555555 3 C:\\B\\SELF.ZIP:X\n"
            "same 55555555 3 C:\\B\\SELF.ZIP:Y\n"
            "keep C:\\B\\SELF.ZIP:X\n"
            "pair 2/2 2/3 C:\\A\\ONE.ZIP\tC:\\B\\TWO.ARJ\n"
            "covered 2 C:\\A\\ONE.ZIP\n"
            "total 14 places, 3 fingerprints in more than one place, 10203 bytes in duplicates, 1 "
            "compared\n");
  EXPECT_EQ(summary.places, 14u);
  EXPECT_EQ(summary.fingerprints, 3u);
  EXPECT_EQ(summary.bytes, 2u * 100 + 2u * 5000 + 3u);
}

// Three archives each of whose members lies in another: each was reported
// covered, and deleting all three lost every member. Only the one whose
// members all lie in kept places is covered; the area to keep moves the
// kept places, and with them what can go.
TEST(DuplicateReportTest, ArchivesCoveringEachOtherKeepOneCopy) {
  const auto chain = [] {
    auto walk = std::make_unique<WalkFeed>();
    walk->file("C:\\A\\X.ZIP").place(1, 10, "ONE").place(2, 20, "TWO");
    walk->file("C:\\B\\Y.ZIP").place(2, 20, "TWO").place(3, 30, "THREE");
    walk->file("C:\\B\\Z.ZIP").place(3, 30, "THREE").place(1, 10, "ONE");
    return walk;
  };
  std::string text = chain()->text();
  EXPECT_NE(text.find("keep C:\\A\\X.ZIP:ONE\n"), std::string::npos) << text;
  EXPECT_NE(text.find("keep C:\\B\\Y.ZIP:THREE\n"), std::string::npos) << text;
  EXPECT_NE(text.find("covered 2 C:\\B\\Z.ZIP\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("covered 2 C:\\A"), std::string::npos) << text;
  EXPECT_EQ(text.find("covered 2 C:\\B\\Y"), std::string::npos) << text;

  text = chain()->text(nullptr, "c:\\b");  // a folder without its backslash, any case
  EXPECT_NE(text.find("keep C:\\B\\Z.ZIP:ONE\n"), std::string::npos) << text;
  EXPECT_NE(text.find("keep C:\\B\\Y.ZIP:TWO\n"), std::string::npos) << text;
  EXPECT_NE(text.find("covered 2 C:\\A\\X.ZIP\n"), std::string::npos) << text;
}

// The keep plan on random areas, some archives copies of others: deleting
// every covered archive and every grouped file but the kept ones leaves each
// fingerprint met at least once, and an archive is covered only when each of
// its members is grouped.
TEST(DuplicateReportTest, TheKeepPlanNeverLosesAFingerprint) {
  std::mt19937 random(37);
  for (int round = 0; round < 300; ++round) {
    WalkFeed walk;
    std::map<std::string, std::vector<uint32_t>> files;  // name, fingerprints (CRC = size)
    std::vector<std::string> archives;
    std::map<std::vector<uint32_t>, uint32_t> archive_crcs;  // by the members
    const int count = 2 + static_cast<int>(random() % 10);
    for (int f = 0; f < count; ++f) {
      const bool archive = random() % 3 != 0;
      const std::string name = "C:\\" + std::string(1, static_cast<char>('A' + random() % 3)) +
                               "\\F" + std::to_string(f) + (archive ? ".ZIP" : ".TXT");
      std::vector<uint32_t>& prints = files[name];
      walk.file(name.c_str());
      if (archive && !archives.empty() && random() % 3 == 0) {
        prints = files[archives[random() % archives.size()]];
      } else {
        const int members = archive ? 1 + static_cast<int>(random() % 4) : 1;
        for (int m = 0; m < members; ++m) prints.push_back(1 + random() % 6);
      }
      for (size_t m = 0; m < prints.size(); ++m) {
        const std::string member = "M" + std::to_string(m);
        walk.place(prints[m], prints[m], archive ? member.c_str() : "");
      }
      if (!archive) continue;
      archives.push_back(name);
      walk.whole(100 + prints.size(),
                 archive_crcs.emplace(prints, 100 + archive_crcs.size()).first->second);
      if (random() % 8 == 0) walk.warn("Defective archive");
    }
    const std::string area = random() % 2 ? "C:\\B\\" : "";
    const std::string text = walk.text(nullptr, area);
    std::set<std::string> gone;
    std::set<std::string> covered;
    std::set<std::string> kept;
    std::set<std::string> grouped;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const std::string name = line.substr(line.rfind(' ') + 1);
      if (line.starts_with("keep ")) kept.insert(name);
      if (line.starts_with("covered ")) covered.insert(name);
      if (line.starts_with("same ") || line.starts_with("crc ")) grouped.insert(name);
    }
    gone = covered;
    for (const std::string& place : grouped) {
      if (!kept.contains(place) && place.find(':', 2) == std::string::npos) gone.insert(place);
    }
    std::set<uint32_t> met, left;
    for (const auto& [name, prints] : files) {
      met.insert(prints.begin(), prints.end());
      if (!gone.contains(name)) left.insert(prints.begin(), prints.end());
      if (covered.contains(name)) {
        for (size_t m = 0; m < prints.size(); ++m) {
          EXPECT_TRUE(grouped.contains(name + ":M" + std::to_string(m))) << text;
        }
      }
    }
    ASSERT_EQ(left, met) << text;
  }
}

// An archive byte for byte alike another on disk, or lying inside another
// archive, is one group with it; the copy's members count once (no pair, no
// group of their own), the one inside another archive is no place to keep.
// An archive whose size no other place shares is not read.
TEST(DuplicateReportTest, WholeArchivesAlikeAreOneGroup) {
  WalkFeed walk;
  walk.file("C:\\A.ZIP").place(1, 10, "X").place(2, 20, "Y").whole(500, 100);
  walk.file("C:\\B.ZIP").place(1, 10, "X").place(2, 20, "Y").whole(500, 100);
  walk.file("C:\\C.ZIP").place(1, 10, "X").place(3, 30, "Z").whole(600, 101);
  walk.file("C:\\D.ZIP").place(100, 500, "A.ZIP").whole(700, 102);
  walk.file("C:\\E.ZIP").place(4, 40, "W").whole(500, 103);
  DuplicateSummary summary;
  EXPECT_EQ(walk.text(&summary),
            "same 00000064 500 C:\\D.ZIP:A.ZIP\n"
            "same 00000064 500 C:\\A.ZIP\n"
            "same 00000064 500 C:\\B.ZIP\n"
            "keep C:\\A.ZIP\n"
            "same 00000001 10 C:\\A.ZIP:X\n"
            "same 00000001 10 C:\\C.ZIP:X\n"
            "keep C:\\A.ZIP:X\n"
            "pair 1/2 1/2 C:\\A.ZIP\tC:\\C.ZIP\n"
            "covered 1 C:\\D.ZIP\n"
            "total 8 places, 2 fingerprints in more than one place, 1010 bytes in duplicates, 2 "
            "compared\n");
  EXPECT_EQ(walk.looked_at, 5);
  EXPECT_EQ(walk.read, 3);  // A, B, E: their size is shared; C and D are not read
}

// Plain files the walk left without a CRC are read once it is done, those
// alone whose size another place (a file, a member) shares; one that cannot
// be read then is named and left out of the groups.
TEST(DuplicateReportTest, OnlyFilesOfASharedSizeAreRead) {
  WalkFeed walk;
  walk.unread("C:\\A.TXT", 100, 7).unread("C:\\B.TXT", 100, 7).unread("C:\\C.TXT", 200, 8);
  walk.file("C:\\D.ZIP").place(9, 300, "M").unread("C:\\E.TXT", 300, 9);
  walk.unread("C:\\F.TXT", 100, 7, true);
  EXPECT_EQ(walk.text(),
            "same 00000009 300 C:\\D.ZIP:M\n"
            "same 00000009 300 C:\\E.TXT\n"
            "keep C:\\E.TXT\n"
            "same 00000007 100 C:\\A.TXT\n"
            "same 00000007 100 C:\\B.TXT\n"
            "keep C:\\A.TXT\n"
            "covered 1 C:\\D.ZIP\n"
            "incomplete C:\\F.TXT\tCan't read 'C:\\F.TXT'\n"
            "total 6 places, 2 fingerprints in more than one place, 400 bytes in duplicates, 2 "
            "compared\n");
  EXPECT_EQ(walk.read, 3);  // A, B and E (F is gone); not C
  EXPECT_EQ(walk.warnings, std::vector<std::string>{"Can't read 'C:\\F.TXT'"});
}

// Files longer than kHeadLength whose size only other such files share are
// read whole only when their heads match: one of a head its own holds no
// copy and stays out of the groups. A file of a member's size is read whole
// at once, whatever its head.
TEST(DuplicateReportTest, FilesOfOneSizeAreReadWholeWhenTheirHeadsMatch) {
  constexpr int64_t kLong = DuplicateReport::kHeadLength + 1;
  WalkFeed walk;
  walk.unread("C:\\A.DAT", kLong, 7, false, 70)
      .unread("C:\\B.DAT", kLong, 7, false, 70)
      .unread("C:\\C.DAT", kLong, 8, false, 80)   // a head its own
      .unread("C:\\D.DAT", kLong, 9, false, 70);  // a head alike, other bytes after it
  walk.file("C:\\E.ZIP").place(5, kLong + 1, "M");
  walk.unread("C:\\F.DAT", kLong + 1, 5, false, 50);
  walk.unread("C:\\G.DAT", kLong + 2, 6, false, 60).unread("C:\\H.DAT", kLong + 2, 6, true);
  EXPECT_EQ(walk.text(),
            "same 00000005 4098 C:\\E.ZIP:M\n"
            "same 00000005 4098 C:\\F.DAT\n"
            "keep C:\\F.DAT\n"
            "same 00000007 4097 C:\\A.DAT\n"
            "same 00000007 4097 C:\\B.DAT\n"
            "keep C:\\A.DAT\n"
            "covered 1 C:\\E.ZIP\n"
            "incomplete C:\\H.DAT\tCan't read 'C:\\H.DAT'\n"
            "total 8 places, 2 fingerprints in more than one place, 8195 bytes in duplicates, 2 "
            "compared\n");
  EXPECT_EQ(walk.heads_read, (std::vector<std::string>{"C:\\A.DAT", "C:\\B.DAT", "C:\\C.DAT",
                                                       "C:\\D.DAT", "C:\\G.DAT"}));
  EXPECT_EQ(walk.read, 4);  // A, B, D and F
}

// Files read whole together once the walk is done are told apart by their
// bytes as read then, a forged CRC too, and never compared again.
TEST(DuplicateReportTest, FilesReadTogetherAreNotComparedAgain) {
  WalkFeed walk;
  walk.unread("C:\\A.TXT", 100, 7).unread("C:\\B.TXT", 100, 7);
  walk.unread("C:\\C.TXT", 100, 7).holding("forged");
  EXPECT_EQ(walk.text(),
            "same 00000007 100 C:\\A.TXT\n"
            "same 00000007 100 C:\\B.TXT\n"
            "keep C:\\A.TXT\n"
            "total 3 places, 1 fingerprints in more than one place, 100 bytes in duplicates, 1 "
            "compared\n");
  EXPECT_EQ(walk.read, 3);
  EXPECT_EQ(walk.compared, 0);
}

// A file is one place however the walk reaches it: met twice (overlapping
// folders of a list file) or under another name (a hard link), its places
// count once and are no copies of themselves.
TEST(DuplicateReportTest, AFileReachedTwiceIsOnePlace) {
  WalkFeed walk;
  walk.file("C:\\OV\\SUB\\ONLY.ZIP", 7).place(1, 10, "A").place(2, 20, "B");
  walk.file("C:\\OV\\SUB\\ONLY.TXT", 8).place(3, 30);
  walk.file("C:\\OV\\SUB\\ONLY.ZIP", 7).place(1, 10, "A").place(2, 20, "B");
  walk.file("C:\\OV\\LINK.TXT", 8).place(3, 30);
  DuplicateSummary summary;
  EXPECT_EQ(walk.text(&summary),
            "total 3 places, 0 fingerprints in more than one place, 0 bytes in duplicates, 0 "
            "compared\n");
}

// Names that differ by case are two places, each shown by its host path,
// even met one after the other.
TEST(DuplicateReportTest, NamesThatDifferByCaseAreTwoPlaces) {
  WalkFeed walk;
  walk.file("C:\\A\\GAME.ZIP", 0, "/srv/a/GAME.ZIP").place(1, 10, "X").place(2, 20, "Y");
  walk.file("C:\\A\\GAME.ZIP", 0, "/srv/a/game.zip").place(1, 10, "X");
  walk.file("C:\\A\\README.TXT", 0, "/srv/a/README.TXT").place(3, 30);
  walk.file("C:\\A\\README.TXT", 0, "/srv/a/readme.txt").place(3, 30);
  EXPECT_EQ(walk.text(),
            "same 00000003 30 /srv/a/README.TXT\n"
            "same 00000003 30 /srv/a/readme.txt\n"
            "keep /srv/a/README.TXT\n"
            "same 00000001 10 /srv/a/GAME.ZIP:X\n"
            "same 00000001 10 /srv/a/game.zip:X\n"
            "keep /srv/a/GAME.ZIP:X\n"
            "pair 1/2 1/1 /srv/a/GAME.ZIP\t/srv/a/game.zip\n"
            "covered 1 /srv/a/game.zip\n"
            "total 5 places, 2 fingerprints in more than one place, 40 bytes in duplicates, 2 "
            "compared\n");
}

// An archive the walk read in part is named with the walk's warning and is
// never covered, though every member it gave lies elsewhere; so is one that
// gave no member at all.
TEST(DuplicateReportTest, AnArchiveReadInPartIsNeverCovered) {
  WalkFeed walk;
  walk.file("C:\\A\\GAME.EXE").place(1, 10);
  walk.file("C:\\A\\LOCKED.ZIP").place(1, 10, "GAME.EXE").warn("Can't read 'SECRET.DAT'");
  walk.file("C:\\A\\SHORT.ARJ").warn("Defective archive 'SHORT.ARJ'").warn("second");
  walk.file("C:\\A\\FULL.ZIP").place(1, 10, "GAME.EXE");
  EXPECT_EQ(walk.text(),
            "same 00000001 10 C:\\A\\GAME.EXE\n"
            "same 00000001 10 C:\\A\\LOCKED.ZIP:GAME.EXE\n"
            "same 00000001 10 C:\\A\\FULL.ZIP:GAME.EXE\n"
            "keep C:\\A\\GAME.EXE\n"
            "pair 1/1 1/1 C:\\A\\LOCKED.ZIP\tC:\\A\\FULL.ZIP\n"
            "covered 1 C:\\A\\FULL.ZIP\n"
            "incomplete C:\\A\\LOCKED.ZIP\tCan't read 'SECRET.DAT'\n"
            "incomplete C:\\A\\SHORT.ARJ\tDefective archive 'SHORT.ARJ'\n"
            "total 3 places, 1 fingerprints in more than one place, 20 bytes in duplicates, 1 "
            "compared\n");
}

// Plain files of one CRC and size are compared: equal bytes say "same";
// a forged CRC parts them; a member read joins the file whose bytes it
// holds (and is covered by it), a forged one stays alone; a file that
// cannot be read again stays on its CRC.
TEST(DuplicateReportTest, PlainFilesAreComparedByteForByte) {
  WalkFeed walk;
  walk.plain("C:\\A.TXT", 1, 4, "aaaa").plain("C:\\B.TXT", 1, 4, "aaaa");
  walk.plain("C:\\C.TXT", 1, 4, "forg");
  walk.plain("C:\\D.TXT", 2, 4, "dddd").plain("C:\\E.TXT", 2, 4, "dddx");
  walk.plain("C:\\F.TXT", 3, 4, "ffff").plain("C:\\G.TXT", 3, 4, "");
  walk.file("C:\\Z.ZIP").member_holding(2, 4, "D.TXT", "dddd");
  walk.file("C:\\Y.ZIP").member_holding(3, 4, "F.TXT", "forged");
  DuplicateSummary summary;
  EXPECT_EQ(walk.text(&summary),
            "same 00000001 4 C:\\A.TXT\n"
            "same 00000001 4 C:\\B.TXT\n"
            "keep C:\\A.TXT\n"
            "same 00000002 4 C:\\D.TXT\n"
            "same 00000002 4 C:\\Z.ZIP:D.TXT\n"
            "keep C:\\D.TXT\n"
            "crc 00000003 4 C:\\F.TXT\n"
            "crc 00000003 4 C:\\G.TXT\n"
            "keep C:\\F.TXT\n"
            "covered 1 C:\\Z.ZIP\n"
            "total 9 places, 3 fingerprints in more than one place, 12 bytes in duplicates, 2 "
            "compared\n");
  EXPECT_EQ(summary.compared, 2u);
}

// The fingerprints to date are the candidates', in their order, with the
// size as a record stores it; a group's date goes on each of its lines.
TEST(DuplicateReportTest, GroupsCarryTheirDatabaseDates) {
  WalkFeed walk;
  walk.file("C:\\BIG.ZIP").place(0x77777777, 0x100000005, "HUGE.ISO");
  walk.file("C:\\A.TXT").place(0x66666666, 9);
  walk.file("C:\\B.TXT").place(0x66666666, 9);
  walk.file("C:\\HUGE.ISO").place(0x77777777, 0x100000005);
  std::vector<LookupEntry> entries = walk.report().repeated();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].crc, 0x77777777u);
  EXPECT_EQ(entries[0].size, 5);  // the low 32 bits, as the database keeps them
  EXPECT_EQ(entries[1].crc, 0x66666666u);

  entries[1].date = ((2024 - 1980) << 9) | (3 << 5) | 1;
  EXPECT_EQ(walk.text(nullptr, {}, entries),
            "same 77777777 4294967301 C:\\BIG.ZIP:HUGE.ISO\n"
            "same 77777777 4294967301 C:\\HUGE.ISO\n"
            "keep C:\\HUGE.ISO\n"
            "same 66666666 9 2024-03 C:\\A.TXT\n"
            "same 66666666 9 2024-03 C:\\B.TXT\n"
            "keep C:\\A.TXT\n"
            "covered 1 C:\\BIG.ZIP\n"
            "total 4 places, 2 fingerprints in more than one place, 4294967310 bytes in "
            "duplicates, 2 compared\n");
}

TEST(DuplicateReportTest, NothingTwiceGivesTheTotalAlone) {
  EXPECT_EQ(WalkFeed().text(),
            "total 0 places, 0 fingerprints in more than one place, 0 bytes in "
            "duplicates, 0 compared\n");
  WalkFeed walk;
  walk.file("C:\\A.ZIP").place(1, 10, "X");
  walk.file("C:\\B.ZIP").place(2, 10, "X");
  walk.file("C:\\E1").place(0, 0);
  walk.file("C:\\E2").place(0, 0);
  EXPECT_EQ(walk.text(),
            "total 4 places, 0 fingerprints in more than one place, 0 bytes in "
            "duplicates, 0 compared\n");
}

// A member held by more archives than pairs are counted for is grouped but
// pairs none of them; what else they share still pairs them.
TEST(DuplicateReportTest, AMemberInVeryManyArchivesPairsNone) {
  WalkFeed walk;
  for (size_t i = 0; i <= kMaxPairedArchives; ++i) {
    const std::string name = "C:\\U" + std::to_string(i);
    walk.file(name.c_str()).place(9, 40, "FILE_ID.DIZ");
    if (i < 2) walk.place(8, 1, i == 0 ? "A" : "B");
  }
  const std::string text = walk.text();
  EXPECT_NE(text.find("pair 1/2 1/2 C:\\U0\tC:\\U1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("pair", text.find("pair") + 1), std::string::npos) << "one pair alone";
  EXPECT_NE(text.find("covered 2 C:\\U1\n"), std::string::npos);
  EXPECT_NE(text.find("covered 1 C:\\U256\n"), std::string::npos);
}

// The lines shown: groups of content as long as the least size, pairs that
// share as many members as the least count and as much of one archive's
// members as the least share; the plan and the total stay whole.
TEST(DuplicateReportTest, TheLeastSizeAndShareLeaveLinesOut) {
  const auto walk = [] {
    auto feed = std::make_unique<WalkFeed>();
    feed->file("C:\\A.ZIP").place(1, 10, "X").place(2, 200, "Y").place(3, 300, "Z");
    feed->file("C:\\B.ZIP").place(1, 10, "X").place(2, 200, "Y").place(3, 300, "Z");
    feed->file("C:\\C.ZIP").place(1, 10, "X").place(4, 40, "V").place(5, 50, "W");
    return feed;
  };
  const std::string all_pairs =
      "pair 3/3 3/3 C:\\A.ZIP\tC:\\B.ZIP\n"
      "pair 1/3 1/3 C:\\A.ZIP\tC:\\C.ZIP\n"
      "pair 1/3 1/3 C:\\B.ZIP\tC:\\C.ZIP\n";
  const std::string one_pair = "pair 3/3 3/3 C:\\A.ZIP\tC:\\B.ZIP\n";
  struct Case {
    ShownLines shown;
    std::string pairs;
    long groups;
  } cases[] = {
      {{}, all_pairs, 3},
      {{.min_shared = 2}, one_pair, 3},
      {{.min_share_percent = 34}, one_pair, 3},
      {{.min_share_percent = 33}, all_pairs, 3},
      {{.min_size = 200}, all_pairs, 2},
  };
  for (const Case& c : cases) {
    const std::string text = walk()->text(nullptr, {}, {}, c.shown);
    EXPECT_NE(text.find(c.pairs + "covered 3 C:\\B.ZIP\n"
                                  "total 9 places, 3 fingerprints in more than one place, 520 "
                                  "bytes in duplicates, 3 compared\n"),
              std::string::npos)
        << text;
    size_t keeps = 0;
    for (size_t at = 0; (at = text.find("keep ", at)) != std::string::npos; ++at) ++keeps;
    EXPECT_EQ(keeps, static_cast<size_t>(c.groups)) << text;
  }
}

// JSON Lines: an object for each group (every place with its DOS and host
// paths, member and the member's path as its archive stores it, where
// known), pair, covered archive, incomplete file and the total; names
// escaped as JSON; a name that is no UTF-8 with U+FFFD for each stray byte
// and its bytes in base64 beside it.
TEST(DuplicateReportTest, JsonLinesNameEachPlaceByDosAndHostPath) {
  WalkFeed walk;
  walk.file("C:\\A\\GAME.ZIP", 0, "/a/GAME.ZIP").place(1, 10, "DIR\\X.EXE");
  walk.file("C:\\A\\GAME.ZIP", 0, "/a/game.zip").place(1, 10, "X.EXE", "Game/x.exe");
  walk.file("C:\\A\\Q\"^J\xC3\xA9\xE9", 0, "/a/q\"\n\xC3\xA9\xE9").place(1, 10);
  walk.file("C:\\A\\BAD.ARJ", 0, "/a/BAD.ARJ").warn("Defective archive 'BAD.ARJ'");
  EXPECT_EQ(walk.text(nullptr, {}, {}, {.format = ReportFormat::kJsonLines}),
            "{\"type\":\"group\",\"crc\":\"00000001\",\"size\":10,\"compared\":true,\"places\":[{"
            "\"dos\":\"C:\\\\A\\\\GAME.ZIP\",\"host\":\"/a/"
            "GAME.ZIP\",\"member\":\"DIR\\\\X.EXE\",\"same\":true,\"kept\":false},{\"dos\":\"C:"
            "\\\\A\\\\GAME.ZIP\",\"host\":\"/a/game.zip\",\"member\":\"X.EXE\",\"path\":\"Game/"
            "x.exe\",\"same\":true,\"kept\":false},{\"dos\":\"C:\\\\A\\\\Q\\\"^J\xC3\xA9\\ufffd\","
            "\"dos_bytes\":\"QzpcQVxRIl5Kw6np\",\"host\":\"/a/"
            "q\\\"\\u000a\xC3\xA9\\ufffd\",\"host_bytes\":\"L2EvcSIKw6np\",\"same\":true,\"kept\":"
            "true}]}\n"
            "{\"type\":\"pair\",\"first\":{\"dos\":\"C:\\\\A\\\\GAME.ZIP\",\"host\":\"/a/"
            "GAME.ZIP\",\"held\":1,\"members\":1},\"second\":{\"dos\":\"C:\\\\A\\\\GAME.ZIP\","
            "\"host\":\"/a/game.zip\",\"held\":1,\"members\":1}}\n"
            "{\"type\":\"covered\",\"dos\":\"C:\\\\A\\\\GAME.ZIP\",\"host\":\"/a/"
            "GAME.ZIP\",\"members\":1}\n"
            "{\"type\":\"covered\",\"dos\":\"C:\\\\A\\\\GAME.ZIP\",\"host\":\"/a/"
            "game.zip\",\"members\":1}\n"
            "{\"type\":\"incomplete\",\"dos\":\"C:\\\\A\\\\BAD.ARJ\",\"host\":\"/a/"
            "BAD.ARJ\",\"warning\":\"Defective archive 'BAD.ARJ'\"}\n"
            "{\"type\":\"total\",\"places\":3,\"groups\":1,\"bytes\":20,\"compared\":1}\n");
}

// The removal script names every copy compared with its group's kept place
// and every covered archive, each line one sh word an argument: the real
// path of its folder, its name, its name as shown, the stamp it must still
// have, the kept copy it must equal ('' for an archive), then each file
// holding a kept place it relies on, with its stamp. A stamp is the file as
// the first read of its bytes found it: the walk's, or for a file the walk
// only looked at, the read that compared it. A place known by its CRC alone
// is never named; a file no read stamped, whose folder cannot be looked at,
// or whose kept copy cannot be, is left out, named in a comment that a line
// break in its name cannot end.
TEST(DuplicateReportTest, TheRemovalScriptNamesWhatCanGo) {
  WalkFeed walk;
  walk.file("C:\\A\\KEEP.TXT", 1, "/a/KEEP.TXT").place(1, 10);
  walk.file("C:\\A\\IT'S.TXT", 7, "/a/it's.txt").place(1, 10);
  walk.only_looked_at("C:\\A\\LATE.TXT", "/a/LATE.TXT", 10, 1);
  walk.file("C:\\A\\X.ZIP", 8, "/a/X.ZIP").place(1, 10, "M").place(3, 10, "N");
  walk.file("C:\\A\\Y.ARJ", 0, "/a/Y.ARJ").claimed(1, 10, "M");
  walk.file("C:\\A\\NEW^JLINE", 0, "/a/NEW\nLINE", false).place(1, 10);
  walk.file("C:\\B\\GONE.TXT", 0, "/gone/GONE.TXT").place(1, 10);
  walk.file("C:\\A\\N.TXT", 9, "/a/N.TXT").place(3, 10);
  walk.file("C:\\A\\UNSTAMPED.TXT", 0, "/a/UNSTAMPED.TXT", false).place(4, 10);
  walk.file("C:\\A\\Z.ZIP", 0, "/a/Z.ZIP").place(4, 10, "U");
  walk.file("C:\\A\\SOLO.TXT", 0, "/a/SOLO.TXT").place(2, 10);
  walk.text();
  const std::string script = walk.report().removal_script([](const std::string& dir) {
    return dir == "/gone" ? std::nullopt : std::optional<std::string>("/real" + dir);
  });
  const std::string keep = "'/real/a/KEEP.TXT' '1 1 0 1700000000.000000005 1700000001.000000000'";
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n")) << script;
  EXPECT_TRUE(script.ends_with(
      "go '/real/a' 'it'\\''s.txt' 'C:\\A\\IT'\\''S.TXT' "
      "'1 7 0 1700000000.000000005 1700000001.000000000' '/real/a/KEEP.TXT' " +
      keep +
      "\n"
      "go '/real/a' 'LATE.TXT' 'C:\\A\\LATE.TXT' "
      "'2 99 10 1800000000.000000000 1800000000.000000001' '/real/a/KEEP.TXT' " +
      keep +
      "\n"
      "go '/real/a' 'X.ZIP' 'C:\\A\\X.ZIP' '1 8 0 1700000000.000000005 1700000001.000000000' '' " +
      keep +
      " '/real/a/N.TXT' '1 9 0 1700000000.000000005 1700000001.000000000'\n"
      "# left out, no read stamped it: C:\\A\\NEW^JLINE\n"
      "# left out, its folder cannot be looked at: C:\\B\\GONE.TXT\n"
      "# left out, its kept copy cannot be looked at: C:\\A\\Z.ZIP\n"
      "exit $status\n"))
      << script;
  for (const char* kept : {"KEEP.TXT", "N.TXT", "UNSTAMPED.TXT", "Y.ARJ"}) {
    EXPECT_EQ(script.find("go '/real/a' '" + std::string(kept)), std::string::npos) << script;
  }
}

// A member unpacked is hashed while its unpacked file is there, and joins
// the plain files whose bytes hash alike, met before it or after: both are
// "same"; a forged CRC parts them; one read from headers, or a file that
// cannot be read again, stays "crc", and covers nothing.
TEST(DuplicateReportTest, UnpackedMembersAreComparedWithTheFilesMetBefore) {
  WalkFeed walk;
  walk.file("C:\\A\\EARLY.LZH").unpacked_member(2, 20, "README.TXT", "/w/1/README.TXT", "read");
  walk.plain("C:\\A\\GAME.EXE", 1, 10, "game");
  walk.plain("C:\\A\\REAL.EXE", 3, 30, "real");
  walk.plain("C:\\A\\GONE.TXT", 4, 40, "");
  walk.unread("C:\\A\\OTHER.DAT", 300000, 6).unread("C:\\A\\BIG.DAT", 300000, 5);
  walk.file("C:\\A\\GAME.LZH")
      .unpacked_member(5, 300000, "BIG.DAT", "/w/2/BIG.DAT", "5/300000")
      .unpacked_member(1, 10, "GAME.EXE", "/w/2/GAME.EXE", "game")
      .unpacked_member(3, 30, "FORGED.EXE", "/w/2/FORGED.EXE", "forged")
      .unpacked_member(4, 40, "GONE.TXT", "/w/2/GONE.TXT", "gone");
  walk.plain("C:\\A\\README.TXT", 2, 20, "read");
  walk.plain("C:\\A\\COPY.EXE", 3, 30, "real");
  walk.file("C:\\A\\HEADERS.ZIP").claimed(4, 40, "GONE.TXT");
  EXPECT_EQ(walk.text(),
            "same 00000005 300000 C:\\A\\BIG.DAT\n"
            "same 00000005 300000 C:\\A\\GAME.LZH:BIG.DAT\n"
            "keep C:\\A\\BIG.DAT\n"
            "crc 00000004 40 C:\\A\\GONE.TXT\n"
            "crc 00000004 40 C:\\A\\HEADERS.ZIP:GONE.TXT\n"
            "keep C:\\A\\GONE.TXT\n"
            "same 00000003 30 C:\\A\\REAL.EXE\n"
            "same 00000003 30 C:\\A\\COPY.EXE\n"
            "keep C:\\A\\REAL.EXE\n"
            "same 00000002 20 C:\\A\\EARLY.LZH:README.TXT\n"
            "same 00000002 20 C:\\A\\README.TXT\n"
            "keep C:\\A\\README.TXT\n"
            "same 00000001 10 C:\\A\\GAME.EXE\n"
            "same 00000001 10 C:\\A\\GAME.LZH:GAME.EXE\n"
            "keep C:\\A\\GAME.EXE\n"
            "covered 1 C:\\A\\EARLY.LZH\n"
            "total 13 places, 5 fingerprints in more than one place, 300100 bytes in duplicates, 4 "
            "compared\n");
  EXPECT_EQ(walk.read, 2);  // OTHER.DAT and BIG.DAT, once, when a member of their size came
}

// However many files of its size the walk left without their CRC, a
// forged member unpacked stays apart from the file of its CRC, and its
// archive is never covered by that file; one read from headers covers
// nothing.
TEST(DuplicateReportTest, AMemberIsComparedWithTheFileOfItsCrcAmongManyUnread) {
  WalkFeed walk;
  for (const char* name : {"C:\\A\\1.DAT", "C:\\A\\2.DAT", "C:\\A\\3.DAT", "C:\\A\\4.DAT"}) {
    walk.unread(name, 50, 8);
  }
  walk.unread("C:\\A\\TWIN.DAT", 50, 7);
  walk.file("C:\\A\\UP.LZH").unpacked_member(7, 50, "FORGED.DAT", "/w/1/FORGED.DAT", "forged");
  walk.file("C:\\A\\HEADERS.ZIP").claimed(7, 50, "T");
  EXPECT_EQ(walk.text(),
            "same 00000008 50 C:\\A\\1.DAT\n"
            "same 00000008 50 C:\\A\\2.DAT\n"
            "same 00000008 50 C:\\A\\3.DAT\n"
            "same 00000008 50 C:\\A\\4.DAT\n"
            "keep C:\\A\\1.DAT\n"
            "crc 00000007 50 C:\\A\\TWIN.DAT\n"
            "crc 00000007 50 C:\\A\\HEADERS.ZIP:T\n"
            "keep C:\\A\\TWIN.DAT\n"
            "total 7 places, 2 fingerprints in more than one place, 200 bytes in duplicates, 1 "
            "compared\n");
}

// A run that was stopped: its report, in either form, ends with a line
// that says so, after the total, and its removal script removes nothing.
// The files the walk left without a CRC stay unread, in no group and named
// nowhere, however many share their size.
TEST(DuplicateReportTest, AStoppedRunSaysSoLast) {
  const struct {
    ReportFormat format;
    const char* text;
  } forms[] = {
      {ReportFormat::kText,
       "same 00000001 10 C:\\A\\ONE.TXT\n"
       "same 00000001 10 C:\\A\\TWO.TXT\n"
       "keep C:\\A\\ONE.TXT\n"
       "total 4 places, 1 fingerprints in more than one place, 10 bytes in duplicates, 1 "
       "compared\nstopped the run was stopped before its end: this report is partial\n"},
      {ReportFormat::kJsonLines,
       "{\"type\":\"group\",\"crc\":\"00000001\",\"size\":10,\"compared\":true,\"places\":["
       "{\"dos\":\"C:\\\\A\\\\ONE.TXT\",\"host\":\"C:\\\\A\\\\ONE.TXT\",\"same\":true,"
       "\"kept\":true},{\"dos\":\"C:\\\\A\\\\TWO.TXT\",\"host\":\"C:\\\\A\\\\TWO.TXT\","
       "\"same\":true,\"kept\":false}]}\n"
       "{\"type\":\"total\",\"places\":4,\"groups\":1,\"bytes\":10,\"compared\":1}\n"
       "{\"type\":\"stopped\"}\n"},
  };
  for (const auto& form : forms) {
    WalkFeed walk;
    walk.file("C:\\A\\ONE.TXT").place(1, 10);
    walk.file("C:\\A\\TWO.TXT").place(1, 10);
    walk.unread("C:\\A\\BIG1.DAT", 300000, 7).unread("C:\\A\\BIG2.DAT", 300000, 7);
    walk.report().stopped();
    DuplicateSummary summary;
    EXPECT_EQ(walk.text(&summary, {}, {}, {.format = form.format}), form.text);
    EXPECT_TRUE(summary.stopped);
    EXPECT_LE(walk.read, 1);
    const std::string script = walk.report().removal_script(
        [](const std::string& dir) { return std::optional<std::string>(dir); });
    EXPECT_EQ(script.find("go '"), std::string::npos) << script;
    EXPECT_TRUE(script.ends_with("exit 1\n")) << script;
  }
}

}  // namespace
}  // namespace qat

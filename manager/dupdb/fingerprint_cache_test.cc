/*
 * Tests the cache on its own and through whole runs. The first tests build FingerprintCache
 * objects directly with a fixed run start. They check key matching, the racy window, the merging
 * of facts, the byte format's round trip and refusals, reading version 1 bytes, and dropping
 * records of files gone from walked folders. The run tests do look-ups (-K) and reports (-D) over
 * a small host area through a wrapper that counts opens of the area's files, so a run answered
 * wholly from the cache shows zero opens.
 */
#include "manager/dupdb/fingerprint_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "manager/dupdb/archive_type.h"
#include "manager/dupdb/dup_report.h"
#include "manager/dupdb/dup_test_fixture.h"
#include "manager/dupdb/lookup.h"
#include "platform/file_system_wrapper.h"

namespace qat {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
// A fixed run start in nanoseconds, so the keys' times fall on chosen sides of the racy window.
constexpr int64_t kRunStart = 1'700'000'000 * kSecond;

// Device 7; the modification time is one second before the change time, which by default is 60 s
// before the run, well outside the 2 s window.
ContentKey key_of(uint64_t inode, int64_t size = 10, int64_t changed = kRunStart - 60 * kSecond) {
  return {7, inode, size, changed - kSecond, changed};
}

// A print whose CRC and kind are known, with the kind left at 0.
CachedPrint crc_print(uint32_t crc) {
  return {.known = CachedPrint::kCrc | CachedPrint::kKind, .kind = 0, .crc = crc};
}

TEST(FingerprintCacheTest, AFileIsKnownOnlyUnderTheKeyItWasReadWith) {
  FingerprintCache cache({}, 1, kRunStart);
  const ContentKey read = key_of(5);
  cache.note(read, crc_print(0xAB));
  ASSERT_EQ(cache.find(read), crc_print(0xAB));
  struct Case {
    const char* what;
    ContentKey key;
  } changes[] = {
      {"another device", {8, 5, 10, read.modified_ns, read.changed_ns}},
      {"another inode", key_of(6)},
      {"another size", key_of(5, 11)},
      {"its time set", {7, 5, 10, read.modified_ns + 1, read.changed_ns}},
      {"written to", {7, 5, 10, read.modified_ns, read.changed_ns + 1}},
  };
  for (const Case& c : changes) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(cache.find(c.key));
  }
  // A file changed just before the run began may change again unseen
  // within the clock's granularity: it is not noted.
  for (const int64_t changed : {kRunStart - kRacyWindowNs, kRunStart, kRunStart + kSecond}) {
    cache.note(key_of(9, 10, changed), crc_print(1));
    EXPECT_FALSE(cache.find(key_of(9, 10, changed)));
  }
}

TEST(FingerprintCacheTest, WhatRunsLearnAddsUpAndSurvivesTheFile) {
  FingerprintCache first({}, 1, kRunStart);
  first.note(key_of(5), crc_print(0xAB));
  // A second read of the same key adds the head CRC to the CRC and kind already noted.
  first.note(key_of(5), {.known = CachedPrint::kHeadCrc, .head_crc = 0xCD});
  first.note(key_of(3), crc_print(0x33));
  ASSERT_TRUE(first.changed());
  const std::vector<uint8_t> bytes = fingerprint_cache_bytes(first.contents());
  // Two records, not three: both notes of inode 5 merged into one, 24 + 2 * 92 + 4 = 212 bytes.
  ASSERT_EQ(bytes.size(), kCacheHeaderSize + 2 * kCacheRecordSize + 4);

  std::optional<CacheContents> loaded = parse_fingerprint_cache(bytes);
  ASSERT_TRUE(loaded);
  FingerprintCache second(*loaded, 1, kRunStart);
  // A cache built from what was parsed, with nothing noted, writes exactly what it loaded.
  EXPECT_FALSE(second.changed());
  const std::optional<CachedPrint> known = second.find(key_of(5));
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->has(CachedPrint::kCrc | CachedPrint::kHeadCrc | CachedPrint::kKind));
  EXPECT_EQ(known->head_crc, 0xCDu);
  // A file written since replaces its record; what is noted again of it
  // changes nothing.
  second.note(key_of(3), crc_print(0x33));
  EXPECT_FALSE(second.changed());
  // A new size is a new key: the noted record replaces the loaded one of inode 3, which still
  // sorts first, before inode 5.
  second.note(key_of(3, 12), crc_print(0x34));
  EXPECT_TRUE(second.changed());
  const CacheContents after = second.contents();
  ASSERT_EQ(after.records.size(), 2u);
  EXPECT_EQ(after.records[0].key, key_of(3, 12));
  // Under another configuration a kind is not known, the CRCs are.
  FingerprintCache reconfigured(*loaded, 2, kRunStart);
  EXPECT_FALSE(reconfigured.find(key_of(5))->has(CachedPrint::kKind));
  EXPECT_TRUE(reconfigured.find(key_of(5))->has(CachedPrint::kCrc));
}

TEST(FingerprintCacheTest, BytesThatAreNoWholeCacheAreRefused) {
  FingerprintCache cache({}, 1, kRunStart);
  cache.note(key_of(5), crc_print(0xAB));
  cache.note(key_of(6), crc_print(0xAC));
  const std::vector<uint8_t> good = fingerprint_cache_bytes(cache.contents());
  ASSERT_TRUE(parse_fingerprint_cache(good));
  // Each damage made with the trailing CRC made anew, where it needs one, so
  // that the check it meets is the one named.
  const auto resealed = [](std::vector<uint8_t> bytes) {
    const uint32_t crc = crc32_update(0, bytes.data(), bytes.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(crc >> 8 * i);
    return bytes;
  };
  const auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return resealed(bytes);
  };
  // Offset of the second record: 24 + 92 = 116.
  const size_t second = kCacheHeaderSize + kCacheRecordSize;
  // How each case fails: version 3 has no record size; version 1 with a size field of 92 disagrees
  // with 84; byte 23 is the top byte of the count, making it far larger than the bytes; second + 8
  // sets inode 6 to 4, below the first record's 5; 0x10 is outside the known bits; second + 23 is
  // the top byte of the size, making it negative.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"a byte flipped",
       [&] {
         std::vector<uint8_t> bytes = good;
         // Not resealed: a bit of the second record's CRC flipped, so only the trailing CRC check
         // fails.
         bytes[second + 44] ^= 1;
         return bytes;
       }()},
      {"another magic", with(0, 'X')},
      {"another version", with(4, 3)},
      {"the version before with this one's records", with(4, 1)},
      {"another record size", with(8, 80)},
      {"more records than bytes", with(23, 0x80)},
      {"records out of order", with(second + 8, 4)},
      {"an unknown fact", with(second + 40, 0x10)},
      {"an archive's kind", with(second + 41, FileKind::kArchive)},
      {"a negative size", with(second + 23, 0x80)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(parse_fingerprint_cache(c.bytes));
  }
}

TEST(FingerprintCacheTest, AFirstVersionCacheIsReadWithoutItsFoldersOrKinds) {
  FingerprintCache cache({}, 1, kRunStart);
  cache.note(key_of(5), crc_print(0xAB));
  cache.note(key_of(6), crc_print(0xAC));
  const std::vector<uint8_t> now = fingerprint_cache_bytes(cache.contents());
  // The same records as the first version wrote them: without their last
  // eight bytes.
  std::vector<uint8_t> first(now.begin(), now.begin() + kCacheHeaderSize);
  first[4] = 1;
  first[8] = kCacheRecordSizeV1;
  // Steps over the 92-byte records; the trailing 4-byte CRC is left behind because at 208 the next
  // record would end past 212.
  for (size_t at = kCacheHeaderSize; at + kCacheRecordSize <= now.size(); at += kCacheRecordSize) {
    first.insert(first.end(), now.begin() + at, now.begin() + at + kCacheRecordSizeV1);
  }
  // The trailing CRC is computed over the rebuilt bytes and appended low byte first.
  const uint32_t crc = crc32_update(0, first.data(), first.size());
  for (int i = 0; i < 4; ++i) first.push_back(static_cast<uint8_t>(crc >> 8 * i));
  const std::optional<CacheContents> read = parse_fingerprint_cache(first);
  ASSERT_TRUE(read);
  // Its kinds were found before ARJ was looked for as far as arj looks.
  std::vector<CacheRecord> expected = cache.contents().records;
  for (CacheRecord& record : expected) record.print.known &= ~CachedPrint::kKind;
  EXPECT_EQ(read->records, expected);
}

TEST(FingerprintCacheTest, RecordsOfFilesGoneFromAFolderWalkedWholeAreDropped) {
  constexpr uint64_t kWalked = 100;
  constexpr uint64_t kNotWalked = 200;
  const auto record = [](uint64_t inode, uint64_t folder) {
    return CacheRecord{key_of(inode), crc_print(static_cast<uint32_t>(inode)), folder};
  };
  // Four records in folder kWalked, one in kNotWalked, and one whose folder is not known.
  const CacheContents loaded{1,
                             {record(1, kWalked), record(2, kWalked), record(3, kWalked),
                              record(4, kNotWalked), record(5, 0), record(6, kWalked)}};
  FingerprintCache cache(loaded, 1, kRunStart);
  cache.met(key_of(1), kWalked);                 // met where it was
  cache.met(key_of(3), kNotWalked);              // moved to another folder
  cache.met(key_of(6, 11), kWalked);             // met changed, not read again
  cache.note(key_of(7), crc_print(7));           // new, read
  cache.met(key_of(7), kWalked);
  cache.folder_walked(7, kWalked);               // 2 is gone from it
  ASSERT_TRUE(cache.changed());
  // Record 2 is dropped, since its folder was walked and it was not met there. Record 6 is
  // dropped, since it was met under another key. Record 3 moves to kNotWalked; 4 and 5 stay as
  // loaded; 7 is added with the folder it was met in.
  const std::vector<CacheRecord> expected = {record(1, kWalked), record(3, kNotWalked),
                                             record(4, kNotWalked), record(5, 0),
                                             record(7, kWalked)};
  EXPECT_EQ(cache.contents().records, expected);
  // A run that meets every file where it was changes nothing.
  FingerprintCache again(loaded, 1, kRunStart);
  // Each file met under its own key and folder only sets its flag, so walking both folders drops
  // nothing.
  for (const CacheRecord& r : loaded.records) again.met(r.key, r.folder);
  again.folder_walked(7, kWalked);
  again.folder_walked(7, kNotWalked);
  EXPECT_FALSE(again.changed());
}

// Counts the opens of the area's files.
class CountingFileSystem : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // Only paths under a FILES folder are counted, so the cache, database and index opens do not
  // count.
  std::unique_ptr<File> open_host(const std::string& host_path, const char* mode,
                                  Share share) override {
    if (host_path.find("/FILES/") != std::string::npos) ++opens;
    return FileSystemWrapper::open_host(host_path, mode, share);
  }
  // Atomic because runs use two threads.
  std::atomic<int> opens = 0;
};

class FingerprintCacheRunTest : public DupTest {
 protected:
  // The cache file beside the database.
  static constexpr char kCache[] = "c/QAT/QATDB.FPC";

  void SetUp() override {
    DupTest::SetUp();
    make_host_dir("c/FILES");
    write_host("c/FILES/A.TXT", "same bytes");
    write_host("c/FILES/B.TXT", "same bytes");
    write_host("c/FILES/C.TXT", "diff bytes");
    write_host("c/FILES/BIG.DAT", std::string(9000, 'x'));
    write_host("c/FILES/BIG2.DAT", std::string(9000, 'x'));
    write_host("c/FILES/BIG3.DAT", std::string(8999, 'x') + "y");
    const std::string known = "same bytes";
    const uint32_t crc =
        crc32_update(0, reinterpret_cast<const uint8_t*>(known.data()), known.size());
    const TestDatabase files = compiled({{crc, 10, month_date(1997, 11)}});
    write_host(kDatabase, files.db);
    write_host(kIndex, files.index);
    // The files were written a while before the runs.
    clock_.set_now(local_date_time(std::time(nullptr) + 60));
  }

  struct Run {
    std::string lines;
    int opens;
  };
  // Does a look-up or a report of `target` with the cache on or off, and returns the output (up to
  // the 4096-byte buffer) and the count of file opens.
  Run run(bool report, bool cache = true, const char* target = "C:\\FILES\\") {
    SessionEngineContext session(session_);
    CountingFileSystem counting(fs());
    EngineContext op = with(session, &counting);
    op.settings.fingerprint_cache = cache;
    op.settings.threads = 2;
    std::FILE* out = std::tmpfile();
    if (report) {
      DuplicateSummary summary;
      EXPECT_TRUE(report_duplicates(op, {}, target, {}, out, &summary).ok());
    } else {
      LookupSummary summary;
      EXPECT_TRUE(look_up_files(op, {}, target, {}, out, &summary).ok());
    }
    std::rewind(out);
    char buffer[4096] = {};
    Run done{std::string(buffer, std::fread(buffer, 1, sizeof buffer, out)), counting.opens};
    std::fclose(out);
    return done;
  }
};

TEST_F(FingerprintCacheRunTest, ASecondRunOfAnAreaUnchangedReadsNoFile) {
  for (const bool report : {false, true}) {
    SCOPED_TRACE(report ? "-D" : "-K");
    // Each mode starts with no cache: the uncached run writes none, the first cached run reads
    // files and writes one, and the second reads none with the same output.
    std::filesystem::remove(host(kCache));
    const Run uncached = run(report, false);
    EXPECT_FALSE(exists(kCache));
    const Run first = run(report);
    EXPECT_EQ(first.lines, uncached.lines);
    EXPECT_GT(first.opens, 0);
    ASSERT_TRUE(exists(kCache));
    const Run second = run(report);
    EXPECT_EQ(second.lines, uncached.lines);
    EXPECT_EQ(second.opens, 0);
  }
}

TEST_F(FingerprintCacheRunTest, AnyChangeToAFileHasItReadAgain) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    const char* bytes_after;
  } cases[] = {
      {"the same bytes written", [&](const std::string& p) { write_host(p, "same bytes"); },
       "same bytes"},
      {"other bytes of its size", [&](const std::string& p) { write_host(p, "SAME BYTES"); },
       "SAME BYTES"},
      {"its time set back",
       [&](const std::string& p) {
         std::filesystem::last_write_time(host(p), std::filesystem::file_time_type{});
       },
       "same bytes"},
      {"another file renamed over it",
       [&](const std::string& p) {
         write_host("c/OTHER.TXT", "SAME BYTES");
         std::filesystem::rename(host("c/OTHER.TXT"), host(p));
       },
       "SAME BYTES"},
  };
  for (const bool report : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(report ? "-D, " : "-K, ") + c.what);
      // Each case restores A.TXT and the clock, then fills the cache and checks that a second run
      // opens nothing.
      write_host("c/FILES/A.TXT", "same bytes");
      clock_.set_now(local_date_time(std::time(nullptr) + 60));
      run(report);
      ASSERT_EQ(run(report).opens, 0);
      c.change("c/FILES/A.TXT");
      // The uncached run gives the output expected after the change; the cached run must match it
      // and must open files again.
      const Run uncached = run(report, false);
      const Run after = run(report);
      EXPECT_EQ(after.lines, uncached.lines);
      EXPECT_GT(after.opens, 0);
      EXPECT_EQ(read_host("c/FILES/A.TXT"), c.bytes_after);
    }
  }
}

TEST_F(FingerprintCacheRunTest, FilesGoneFromAFolderWalkedWholeLeaveTheCache) {
  // The number of records in the cache file, or 0 when the file is refused.
  const auto cached_files = [&] {
    const std::string bytes = read_host(kCache);
    const std::optional<CacheContents> contents =
        parse_fingerprint_cache({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    return contents ? contents->records.size() : size_t{0};
  };
  make_host_dir("c/OTHER");
  write_host("c/OTHER/D.TXT", "other bytes");
  run(false, true, "C:\\OTHER\\");
  run(false);
  // One record from OTHER and six from FILES.
  ASSERT_EQ(cached_files(), 7u);
  std::filesystem::remove(host("c/FILES/C.TXT"));
  // A walk of some of the folder's names does not tell what has gone.
  run(false, true, "C:\\FILES\\*.DAT");
  EXPECT_EQ(cached_files(), 7u);
  // A report of the whole folder walks it whole, so the record of the removed C.TXT is dropped.
  run(true);
  EXPECT_EQ(cached_files(), 6u);
  // The area whose folder was not walked keeps its record; the others are
  // still known.
  EXPECT_EQ(run(false).opens, 0);
  EXPECT_EQ(run(false, true, "C:\\OTHER\\").opens, 0);
}

TEST_F(FingerprintCacheRunTest, ACacheThatCannotBeReadIsSaidAndMadeAnew) {
  const Run uncached = run(false, false);
  // Starts with the magic but holds no valid cache, so parsing fails and the warning below is
  // logged.
  write_host(kCache, "QFPC and then nothing a cache holds");
  const Run damaged = run(false);
  EXPECT_EQ(damaged.lines, uncached.lines);
  EXPECT_NE(log_text().find("'C:\\QAT\\QATDB.FPC' is no fingerprint cache this QAT can read: "
                            "it is made anew"),
            std::string::npos)
      << log_text();
  const std::string bytes = read_host(kCache);
  EXPECT_TRUE(
      parse_fingerprint_cache({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
  // The cache made anew by the damaged run answers the next run without opening a file.
  EXPECT_EQ(run(false).opens, 0);
}

// The cache's work file that a killed run left is replaced by the next run's
// save, and the cache it puts in place is whole.
TEST_F(FingerprintCacheRunTest, AKilledRunsWorkFileGoesWithTheNextSave) {
  // Left as if a run had died mid-save.
  write_host("c/QAT/$QATFPC.WRK", "QFPC and part of a cache");
  run(false);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/$QATFPC.WRK")));
  const std::string bytes = read_host(kCache);
  EXPECT_TRUE(
      parse_fingerprint_cache({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
}

}  // namespace
}  // namespace qat

#include "manager/dupdb/lookup.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "manager/dupdb/block_sums.h"
#include "manager/dupdb/dup_test_fixture.h"
#include "platform/testing/board_process.h"
#include "platform/testing/faulty_file_system.h"

namespace qat {
namespace {

uint32_t zlib_crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Distinct records spread over all buckets, sorted and dated as a compile
// leaves them.
std::vector<DupRecord> random_records(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<DupRecord> records;
  for (size_t i = 0; i < count; ++i) {
    records.push_back({static_cast<uint32_t>(random()), static_cast<int32_t>(random() % 100000),
                       month_date(1990 + static_cast<int>(i % 20), 1 + static_cast<int>(i % 12))});
  }
  return records;
}

// The date of every entry as the file's records give it, in file order,
// deleted ones skipped: what a look-up must answer for a database whose
// records (compiled and appended) hold each crc and size once.
std::vector<std::optional<uint16_t>> dates_in_file(const std::string& db,
                                                   const std::vector<LookupEntry>& entries) {
  std::map<std::pair<uint32_t, int32_t>, uint16_t> first;
  for (const DupRecord& r : records_of(db)) {
    // Copies: the packed record's fields bind to no reference.
    if ((r.date & 1) == 0) first.try_emplace({uint32_t{r.crc}, int32_t{r.size}}, uint16_t{r.date});
  }
  std::vector<std::optional<uint16_t>> dates;
  for (const LookupEntry& e : entries) {
    const auto it = first.find({e.crc, e.size});
    dates.push_back(it == first.end() ? std::nullopt : std::optional<uint16_t>(it->second));
  }
  return dates;
}

class LookupTest : public DupTest {
 protected:
  static constexpr char kSums[] = "c/QAT/QATDB.SUM";

  // find_in_database over the files as they are, the block sums read as
  // the look-up reads them.
  IndexUse find(std::vector<LookupEntry>& entries) {
    std::unique_ptr<File> db = fs().open("C:\\QAT\\DATABASE.DB", "rb", Share::deny_write);
    std::unique_ptr<File> idx = fs().open("C:\\QAT\\DATABASE.IDX", "rb", Share::deny_write);
    const std::optional<BlockSums> sums = read_block_sums(fs(), "C:\\QAT\\QATDB.SUM");
    std::vector<uint8_t> buffer(64);  // a few records a read
    return find_in_database(*db, idx.get(), sums ? &*sums : nullptr, high_perf(), entries, buffer);
  }

  // The block sums a compile writes for a compiled database and its index.
  static BlockSums sums_of(const TestDatabase& files, bool high_perf) {
    BlockSums sums;
    std::memcpy(&sums.index, files.index.data() + index_layout(high_perf).validation_offset,
                sizeof sums.index);
    BlockSummer summer;
    summer.add({reinterpret_cast<const uint8_t*>(files.db.data()) + kDupMagicSize,
                files.db.size() - kDupMagicSize});
    sums.crcs = summer.finish();
    return sums;
  }
  void write_sums(const BlockSums& sums) {
    const std::vector<uint8_t> bytes = block_sums_bytes(sums);
    write_host(kSums, std::string(bytes.begin(), bytes.end()));
  }

  // ZIP as the one archiver, its members read from its headers, and a
  // compiled database that holds `known` (dated 1997-11): its record.
  DupRecord zip_site_knowing(const std::string& known) {
    ConfigRecord& config = session_.config;
    config.archiver_count = 1;
    std::strcpy(config.archiver_ext[0], "ZIP");
    config.archiver_known[0] = 1;
    const DupRecord record{zlib_crc(known), static_cast<int32_t>(known.size()),
                           month_date(1997, 11)};
    const TestDatabase files = compiled({record});
    write_host(kDatabase, files.db);
    write_host(kIndex, files.index);
    return record;
  }

  // look_up_files on a target: the lines written and the summary.
  WalkResult look_up(const std::string& target, std::string* lines, LookupSummary* summary,
                     FileSystem* file_system = nullptr) {
    SessionEngineContext op(session_);
    std::FILE* out = std::tmpfile();
    const WalkResult result =
        look_up_files(with(op, file_system), ArchiverCommands{}, target, {}, out, summary);
    std::rewind(out);
    char buffer[4096] = {};
    lines->assign(buffer, std::fread(buffer, 1, sizeof buffer, out));
    std::fclose(out);
    return result;
  }
};

// Records in the compiled part are found through the index, those appended
// since by reading them; without a valid index the whole file is read, with
// the same answers.
TEST_F(LookupTest, FindsEveryRecordWhereverItLies) {
  const uint16_t may_1999 = month_date(1999, 5), june_2001 = month_date(2001, 6);
  // Buckets: 0x12 and 0xF0 hold records, 0x80 none (its entry points back).
  const DupRecord compiled_a{0x12000001, 100, may_1999}, compiled_b{0xF0000000, 7, may_1999};
  const DupRecord appended_c{0x80000005, 9, june_2001};
  const DupRecord deleted_d{0x33000000, 3, static_cast<uint16_t>(june_2001 | 1)};
  const DupRecord again_a{0x12000001, 100, june_2001};  // the compiled one's date wins
  struct Case {
    const char* what;
    bool high_perf;
    int index;  // 0 valid, 1 none, 2 another database's, 3 a table pointing between records
    IndexUse use;
  } cases[] = {
      {"indexed", false, 0, IndexUse::kIndexed},
      {"indexed, high performance", true, 0, IndexUse::kIndexed},
      {"no index", false, 1, IndexUse::kNoIndex},
      {"index of another database", true, 2, IndexUse::kInvalid},
      {"table between records", false, 3, IndexUse::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_high_perf(c.high_perf);
    TestDatabase files = compiled({compiled_a, compiled_b});
    std::filesystem::remove(host(kIndex));
    if (c.index == 2) files.index = compiled({compiled_b}).index;
    if (c.index == 3) {
      // The first non-empty bucket's entry moved by 5 bytes, the CRCs made anew.
      uint32_t entry = 4 + 5;
      files.index.replace(4 + 4 * bucket_of(compiled_a.crc, c.high_perf), 4,
                          reinterpret_cast<const char*>(&entry), 4);
      const IndexLayout& layout = index_layout(c.high_perf);
      const uint32_t crc = crc32_update(0, files.index.data(), layout.index_crc_span);
      files.index.replace(layout.index_crc_span, 4, reinterpret_cast<const char*>(&crc), 4);
    }
    write_host(kDatabase, files.db + record_bytes({appended_c, deleted_d, again_a}));
    if (c.index != 1) write_host(kIndex, files.index);
    const std::string db_before = database();

    std::vector<LookupEntry> entries = {
        {0x12000001, 100, {}}, {0xF0000000, 7, {}}, {0x80000005, 9, {}},   {0x33000000, 3, {}},
        {0x12000001, 101, {}}, {0x80000000, 9, {}}, {0x12000001, 100, {}},  // asked twice: both
                                                                            // answered
    };
    EXPECT_EQ(find(entries), c.use);
    const std::optional<uint16_t> expected[] = {may_1999,     may_1999,     june_2001, std::nullopt,
                                                std::nullopt, std::nullopt, may_1999};
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].date, expected[i]) << i;
    EXPECT_EQ(database(), db_before);
  }
}

TEST_F(LookupTest, OneLineAFileAndTheDatabaseStaysAsItWas) {
  make_host_dir("c/files");
  write_host("c/files/OLD.TXT", "on the board");
  write_host("c/files/ADDED.TXT", "added since the compile");
  write_host("c/files/new.txt", "never seen");
  const std::string old_text = "on the board", added_text = "added since the compile";
  const DupRecord old_record{zlib_crc(old_text), static_cast<int32_t>(old_text.size()),
                             month_date(1997, 11)};
  const DupRecord added_record{zlib_crc(added_text), static_cast<int32_t>(added_text.size()),
                               month_date(2001, 6)};
  const TestDatabase files = compiled({old_record});
  write_host(kDatabase, files.db + record_bytes({added_record}));
  write_host(kIndex, files.index);

  std::string lines;
  LookupSummary summary;
  ASSERT_TRUE(look_up("C:\\FILES\\*.TXT", &lines, &summary).ok()) << log_text();
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "known %08X 23 2001-06 C:\\FILES\\ADDED.TXT\n"
                "new %08X 10 C:\\FILES\\NEW.TXT\n"
                "known %08X 12 1997-11 C:\\FILES\\OLD.TXT\n",
                added_record.crc, zlib_crc("never seen"), old_record.crc);
  // The walk's order is the directory's.
  EXPECT_EQ(sorted_lines(lines), sorted_lines(expected));
  EXPECT_EQ(summary.known, 2);
  EXPECT_EQ(summary.index, IndexUse::kIndexed);
  EXPECT_EQ(database(), files.db + record_bytes({added_record}));
  EXPECT_EQ(index(), files.index);
}

// Files whose names differ only by case share their DOS path: each line
// names such a file by its host path, its members and what was not checked
// whole too; the other files keep their DOS paths.
TEST_F(LookupTest, FilesThatShareADosPathAreNamedByTheirHostPaths) {
  make_host_dir("c/files");
  write_host("c/files/GAME.TXT", "on the board");
  write_host("c/files/game.txt", "never seen");
  write_host("c/files/OTHER.TXT", "on the board");
  ASSERT_EQ(std::system(("cd '" + host("c/files") +
                         "' && python3 -c \"import zipfile\n"
                         "for name in ('EMPTY.ZIP', 'Empty.zip'):\n"
                         "  with zipfile.ZipFile(name, 'w') as z: z.writestr('DIR/', '')\n"
                         "with zipfile.ZipFile('pack.zip', 'w') as z: z.writestr('IN.TXT', 'x')\n"
                         "with zipfile.ZipFile('PACK.ZIP', 'w') as z: z.writestr('IN.TXT', 'y')\"")
                            .c_str()),
            0);
  const DupRecord known_record = zip_site_knowing("on the board");

  std::string lines;
  LookupSummary summary;
  EXPECT_EQ(look_up("C:\\FILES\\", &lines, &summary).outcome, WalkOutcome::kIncomplete);
  const std::string dir = host("c/files/");
  char expected[2048];
  std::snprintf(expected, sizeof expected,
                "unchecked no-member %sEMPTY.ZIP\n"
                "unchecked no-member %sEmpty.zip\n"
                "known %08X 12 1997-11 %sGAME.TXT\n"
                "new %08X 10 %sgame.txt\n"
                "known %08X 12 1997-11 C:\\FILES\\OTHER.TXT\n"
                "new %08X 1 %sPACK.ZIP:IN.TXT\n"
                "new %08X 1 %spack.zip:IN.TXT\n",
                dir.c_str(), dir.c_str(), known_record.crc, dir.c_str(), zlib_crc("never seen"),
                dir.c_str(), known_record.crc, zlib_crc("y"), dir.c_str(), zlib_crc("x"),
                dir.c_str());
  EXPECT_EQ(sorted_lines(lines), sorted_lines(expected)) << log_text();
}

// A database that is not there or breaks the size rule answers nothing.
// -K answers for every file it was given: a description member is looked
// up like any other, and what it did not check whole gets a line that says
// why, in its place, and fails the look-up.
TEST_F(LookupTest, EveryFileGetsALineAndWhatWasNotCheckedSaysWhy) {
  make_host_dir("c/files");
  make_host_dir("outside");
  write_host("outside/secret", "a host file");
  const std::string known = "on the board";
  ASSERT_EQ(std::system(("cd '" + host("c/files") +
                         "' && python3 -c \"import zipfile\n"
                         "with zipfile.ZipFile('EMPTY.ZIP', 'w') as z: z.writestr('DIR/', '')\n"
                         "with zipfile.ZipFile('DIZ.ZIP', 'w') as z: z.writestr('FILE_ID.DIZ', "
                         "'on the board')\" && unzip -tqq DIZ.ZIP")
                            .c_str()),
            0);
  std::filesystem::create_symlink(host("outside/secret"), host("c/files/SHADOW"));
  const DupRecord known_record = zip_site_knowing(known);

  std::string lines;
  LookupSummary summary;
  EXPECT_EQ(look_up("C:\\FILES\\", &lines, &summary).outcome, WalkOutcome::kIncomplete);
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "known %08X 12 1997-11 C:\\FILES\\DIZ.ZIP:FILE_ID.DIZ\n"
                "unchecked no-member C:\\FILES\\EMPTY.ZIP\n"
                "unchecked link C:\\FILES\\SHADOW\n",
                known_record.crc);
  EXPECT_EQ(sorted_lines(lines), sorted_lines(expected)) << log_text();
  EXPECT_EQ(summary.known, 1);
}

TEST_F(LookupTest, DatabaseProblemsAnswerNothing) {
  make_host_dir("c/files");
  write_host("c/files/A.TXT", "a");
  struct Case {
    const char* database;  // nullptr: none
    Status::Code code;
  } cases[] = {{nullptr, Status::kNotFound}, {"DB02xyz", Status::kBadSize}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database ? c.database : "none");
    std::filesystem::remove(host(kDatabase));
    if (c.database) write_host(kDatabase, c.database);
    std::string lines;
    LookupSummary summary;
    EXPECT_EQ(look_up("C:\\FILES\\", &lines, &summary).status.code(), c.code);
    EXPECT_EQ(lines, "");
    EXPECT_EQ(c.database ? database() : "", c.database ? c.database : "");
  }
  EXPECT_FALSE(exists(kIndex));

  // Past 2 GiB, whatever its remainder: refused as the compile refuses it
  // (a sparse file: nothing is read).
  write_host(kDatabase, "DB02");
  std::filesystem::resize_file(host(kDatabase), 2147483654);
  std::string lines;
  LookupSummary summary;
  EXPECT_EQ(look_up("C:\\FILES\\", &lines, &summary).status.code(), Status::kBadSize);
  EXPECT_EQ(lines, "");
  std::filesystem::remove(host(kDatabase));
}

// A read of the database that fails part of the way, through the index or
// without one, is no end of its records: the look-up says it could not
// read it (errno EIO), never that the entries are new.
TEST_F(LookupTest, AFailedReadOfTheDatabaseIsNoEndOfItsRecords) {
  const std::string old_text = "on the board";
  const DupRecord old_record{zlib_crc(old_text), static_cast<int32_t>(old_text.size()),
                             month_date(1997, 11)};
  const TestDatabase files = compiled({{1, 1, month_date(1990, 1)}});
  write_host(kDatabase, files.db + record_bytes({old_record}));
  make_host_dir("c/files");
  write_host("c/files/OLD.TXT", old_text);
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "no index");
    if (indexed) write_host(kIndex, files.index);
    FaultyFileSystem faulty(fs());
    std::unique_ptr<File> db = faulty.open("C:\\QAT\\DATABASE.DB", "rb", Share::deny_write);
    std::unique_ptr<File> idx = fs().open("C:\\QAT\\DATABASE.IDX", "rb", Share::deny_write);
    // Past the compiled part: within the record appended since.
    faulty.fail_reads_after(static_cast<int64_t>(files.db.size()) + 5);
    std::vector<LookupEntry> entries = {{old_record.crc, old_record.size}};
    std::vector<uint8_t> buffer(files.db.size() + 64);
    errno = 0;
    EXPECT_EQ(find_in_database(*db, idx.get(), nullptr, high_perf(), entries, buffer),
              IndexUse::kUnreadable);
    EXPECT_EQ(errno, EIO);
  }
  // The run says its step's message, then the file and the reason, and
  // answers no line.
  FaultyFileSystem faulty(fs());
  faulty.fail_reads_after(static_cast<int64_t>(files.db.size()) + 5);
  std::string lines;
  LookupSummary summary;
  const Status failed = look_up("C:\\FILES\\", &lines, &summary, &faulty).status;
  EXPECT_EQ(failed.code(), Status::kCannotOpen);
  EXPECT_EQ(failed.what(), "C:\\QAT\\DATABASE.DB");
  EXPECT_EQ(failed.detail(), EIO);
  EXPECT_EQ(lines, "");
  // The walk's read of the file may fail as well, said before.
  const std::vector<std::string> said = problems();
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(said.end() - 2, said.end()),
            (std::vector<std::string>{
                error_line("Can't open a duplication database file (lookup)"),
                error_line("Can't read 'C:\\QAT\\DATABASE.DB' (Input/output error)")}));
}

// A database that ends in part of a record because the board is writing it
// is no broken one: the look-up waits for the board, then takes its whole
// records.
TEST_F(LookupTest, ADatabaseTheBoardIsWritingIsWaitedFor) {
  make_host_dir("c/files");
  write_host("c/files/A.TXT", "on the board");
  const std::string text = "on the board";
  const DupRecord record{zlib_crc(text), static_cast<int32_t>(text.size()), month_date(1999, 3)};
  const TestDatabase files = compiled({{1, 1, 0}});
  write_host(kDatabase, files.db + record_bytes({record}));
  write_host(kIndex, files.index);
  session_.settings.board_wait_seconds = 1;
  {
    // Half of its record on the disk: the board closes the file while the
    // look-up waits.
    BoardProcess board(host(kDatabase), record_bytes({{2, 2, 0}}), 5);
    clock_.on_sleep = [&] { board.close(); };
    std::string lines;
    LookupSummary summary;
    ASSERT_TRUE(look_up("C:\\FILES\\A.TXT", &lines, &summary).ok()) << log_text();
    clock_.on_sleep = nullptr;
    EXPECT_EQ(summary.known, 1);
    EXPECT_EQ(summary.index, IndexUse::kIndexed);
  }
  // The board keeps the file open past the wait: its whole records count.
  BoardProcess board(host(kDatabase), record_bytes({{3, 3, 0}}), 5);
  std::string lines;
  LookupSummary summary;
  ASSERT_TRUE(look_up("C:\\FILES\\A.TXT", &lines, &summary).ok()) << log_text();
  EXPECT_EQ(summary.known, 1);
  EXPECT_TRUE(board.close());
}

// The block sums vouch for the pair they were made with: through them a
// look-up reads only the buckets it needs, and what it reads is the compile's
// own bytes. Any other index, a database whose read blocks differ, or sums
// that are not whole and sound leave the look-up to validate the whole
// compiled part first, with the same answers as without sums; so does a
// look-up that needs most of the compiled part, in one pass.
TEST_F(LookupTest, BlockSumsAreTrustedOnlyForThePairTheyWereMadeFor) {
  // Three blocks of records, so that buckets straddle block boundaries, and
  // two records appended since the compile.
  const std::vector<DupRecord> records = random_records(2 * kSumBlockRecords + 700, 1);
  const std::vector<DupRecord> others = random_records(records.size(), 2);
  const std::vector<DupRecord> appended = {{0x12345678, 5, month_date(2020, 2)},
                                           {0xFEDCBA98, 6, month_date(2021, 3)}};
  enum Change {
    kAsCompiled,
    kNoSums,
    kSumsCutShort,
    kSumsTooLong,
    kSumsByteChanged,
    kSumsGarbage,
    kSumWrong,
    kOtherIndex,
    kOtherDatabase,
    kRecordChanged,
    kOtherPair,
  };
  struct Case {
    const char* what;
    Change change;
    bool high_perf;
    bool spread;  // a seventh of all records looked up, not those around the first block's end
    IndexUse use;
  } cases[] = {
      {"as compiled", kAsCompiled, false, false, IndexUse::kSummed},
      {"as compiled, high performance", kAsCompiled, true, false, IndexUse::kSummed},
      {"as compiled, records of every bucket", kAsCompiled, false, true, IndexUse::kIndexed},
      {"no sums", kNoSums, false, false, IndexUse::kIndexed},
      {"sums cut short", kSumsCutShort, false, false, IndexUse::kIndexed},
      {"sums too long", kSumsTooLong, false, false, IndexUse::kIndexed},
      {"a byte of the sums changed", kSumsByteChanged, false, false, IndexUse::kIndexed},
      {"sums of garbage", kSumsGarbage, false, false, IndexUse::kIndexed},
      {"a sum wrong, the file sound", kSumWrong, true, false, IndexUse::kIndexed},
      {"index of another database, of the same size", kOtherIndex, false, false,
       IndexUse::kInvalid},
      {"database replaced by another of the same size", kOtherDatabase, true, false,
       IndexUse::kInvalid},
      {"a record changed in place", kRecordChanged, false, false, IndexUse::kInvalid},
      {"a record changed in place, records of every bucket", kRecordChanged, false, true,
       IndexUse::kInvalid},
      {"database and index of another board", kOtherPair, false, false, IndexUse::kIndexed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_high_perf(c.high_perf);
    const TestDatabase files = compiled(records);
    const TestDatabase other = compiled(others);
    BlockSums sums = sums_of(files, c.high_perf);
    std::vector<uint8_t> sum_bytes = block_sums_bytes(sums);
    std::string db = files.db, index = files.index;
    switch (c.change) {
      case kSumsCutShort:
        sum_bytes.resize(sum_bytes.size() - 4);
        break;
      case kSumsTooLong:
        sum_bytes.insert(sum_bytes.end(), 4, 0);
        break;
      case kSumsByteChanged:
        sum_bytes[30] ^= 1;
        break;
      case kSumsGarbage:
        sum_bytes.assign(sum_bytes.size(), 7);
        break;
      case kSumWrong:
        sums.crcs[0] ^= 1;
        sum_bytes = block_sums_bytes(sums);
        break;
      case kOtherIndex:
        index = other.index;
        break;
      case kOtherDatabase:
        db = other.db;
        break;
      case kRecordChanged:
        db[4 + 10 * kSumBlockRecords - 2] ^= 2;
        break;  // a date
      case kOtherPair:
        db = other.db, index = other.index;
        break;
      default:
        break;
    }
    write_host(kSums, std::string(sum_bytes.begin(), sum_bytes.end()));
    if (c.change == kNoSums) std::filesystem::remove(host(kSums));
    db += record_bytes(appended);
    write_host(kDatabase, db);
    write_host(kIndex, index);

    // The records of both databases around the end of the first block (or a
    // seventh of them all), the appended ones and one never seen.
    std::vector<LookupEntry> entries;
    for (const std::string* bytes : {&files.db, &other.db}) {
      const std::vector<DupRecord> sorted = records_of(*bytes);
      const size_t from = c.spread ? 0 : kSumBlockRecords - 1000;
      const size_t to = c.spread ? sorted.size() : kSumBlockRecords + 1000;
      for (size_t r = from; r < to; r += c.spread ? 7 : 1) {
        entries.push_back({sorted[r].crc, sorted[r].size, {}});
      }
    }
    for (const DupRecord& r : appended) entries.push_back({r.crc, r.size, {}});
    entries.push_back({0x12345678, 6, {}});
    EXPECT_EQ(find(entries), c.use);
    const std::vector<std::optional<uint16_t>> expected = dates_in_file(db, entries);
    size_t wrong = 0;
    for (size_t e = 0; e < entries.size(); ++e) wrong += entries[e].date != expected[e];
    EXPECT_EQ(wrong, 0u);
  }
}

// The compile writes the block sums of the pair it puts in place, and the
// look-up (-K) takes them from beside the database; those of an earlier
// compile are never taken for a later pair.
TEST_F(LookupTest, TheCompileWritesTheSumsTheLookUpTakes) {
  make_host_dir("c/files");
  const std::string text = "on the board";
  write_host("c/files/A.TXT", text);
  const DupRecord record{zlib_crc(text), static_cast<int32_t>(text.size()), month_date(1999, 3)};
  std::vector<DupRecord> records = random_records(3000, 3);
  records.push_back(record);
  write_database(records);
  compile_ok();
  ASSERT_TRUE(exists(kSums));
  const std::string first_sums = read_host(kSums);
  const auto look_up_a = [&](IndexUse use) {
    std::string lines;
    LookupSummary summary;
    ASSERT_TRUE(look_up("C:\\FILES\\A.TXT", &lines, &summary).ok()) << log_text();
    EXPECT_EQ(summary.known, 1);
    EXPECT_EQ(summary.index, use);
  };
  look_up_a(IndexUse::kSummed);

  // Records added and compiled in: new sums; the old ones put back are not
  // taken, and the look-up validates the whole compiled part.
  write_host(kDatabase, database() + record_bytes(random_records(10, 4)));
  compile_ok();
  EXPECT_NE(read_host(kSums), first_sums);
  look_up_a(IndexUse::kSummed);
  write_host(kSums, first_sums);
  look_up_a(IndexUse::kIndexed);
}

}  // namespace
}  // namespace qat

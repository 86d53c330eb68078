#include "manager/dupdb/lookup.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "manager/dupdb/dup_test_fixture.h"
#include "platform/testing/board_process.h"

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

class LookupTest : public DupTest {
 protected:
  // find_in_database over the files as they are.
  IndexUse find(std::vector<LookupEntry>& entries) {
    std::unique_ptr<File> db = fs().open("C:\\QAT\\DATABASE.DB", "rb", Share::deny_write);
    std::unique_ptr<File> idx = fs().open("C:\\QAT\\DATABASE.IDX", "rb", Share::deny_write);
    std::vector<uint8_t> buffer(64);  // a few records a read
    return find_in_database(*db, idx.get(), high_perf(), entries, buffer);
  }

  // look_up_files on a target: the lines written and the summary.
  Status look_up(const std::string& target, std::string* lines, LookupSummary* summary) {
    SessionOperation op(session_);
    std::FILE* out = std::tmpfile();
    const Status result =
        look_up_files(op.context(), ArchiverCommands{}, target, false, false, out, summary);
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

// A database that is not there or breaks the size rule answers nothing.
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
    EXPECT_EQ(look_up("C:\\FILES\\", &lines, &summary).code(), c.code);
    EXPECT_EQ(lines, "");
    EXPECT_EQ(c.database ? database() : "", c.database ? c.database : "");
  }
  EXPECT_FALSE(exists(kIndex));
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

}  // namespace
}  // namespace qat

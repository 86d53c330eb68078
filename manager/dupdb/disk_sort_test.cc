#include "manager/dupdb/disk_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "manager/dupdb/testing/disk_sort_check.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

using Bytes = std::vector<unsigned char>;

// The duplication database's order: crc unsigned, then size signed; the date
// (bytes 8 and 9) takes no part.
uint64_t dup_key(const void* record) {
  uint32_t crc;
  int32_t size;
  std::memcpy(&crc, record, 4);
  std::memcpy(&size, static_cast<const char*>(record) + 4, 4);
  // The crc fills the high 32 bits, so it decides first, and flipping the size's sign bit makes
  // signed order unsigned: size -1 becomes 0x7FFFFFFF, 0 becomes 0x80000000 and 1 becomes
  // 0x80000001.
  return uint64_t{crc} << 32 | (static_cast<uint32_t>(size) ^ 0x80000000u);
}

// The order of memcmp over the first four bytes.
uint64_t first4_key(const void* record) {
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  // Only bytes[0] is widened to 64 bits, because 0xFF << 24 would overflow int while the other
  // shifts fit. Putting byte 0 highest makes numeric order equal byte-by-byte order.
  return uint64_t{bytes[0]} << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// Limits so small that a few dozen records take several runs and merge passes.
constexpr SortProfile kTiny = {32, 32, 16, 32, 3, 10000, 5};

// Starts from kTiny and changes only the last three fields, so the other limits stay tiny.
SortProfile with_limits(int merge_order, int max_runs, int records_per_run) {
  SortProfile profile = kTiny;
  profile.merge_order = merge_order;
  profile.max_runs = max_runs;
  profile.records_per_run = records_per_run;
  return profile;
}

// Fields are copied in host byte order. Where the low byte comes first, an odd date sets bit 0 of
// byte 8, the deleted mark that expect_sorted tests.
Bytes dup_record(uint32_t crc, int32_t size, uint16_t date) {
  Bytes record(10);
  std::memcpy(record.data(), &crc, 4);
  std::memcpy(record.data() + 4, &size, 4);
  std::memcpy(record.data() + 8, &date, 2);
  return record;
}

void append(Bytes& to, const Bytes& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Random records with many equal keys, crcs above 2^31, negative sizes and
// about one in eight records deleted (records longer than 8 bytes).
Bytes random_records(size_t count, size_t record_size, std::mt19937& rng) {
  Bytes records(count * record_size);
  // Every byte starts random, so the header-free tail of each record and the date hold noise that
  // a sort must carry but not compare.
  for (unsigned char& byte : records) byte = static_cast<unsigned char>(rng());
  for (size_t i = 0; i < count; ++i) {
    unsigned char* record = records.data() + i * record_size;
    // Only count/3 + 1 distinct indices exist, so each crc is shared by about three records. The
    // constant is odd, so multiplying modulo 2^32 maps distinct indices to distinct crcs, spread
    // across the top bit.
    const uint32_t crc = static_cast<uint32_t>(rng() % (count / 3 + 1)) * 0x9E3779B1u;
    // Sizes are only -1, 0 or 1, which tests the sign-bit flip in dup_key and creates further
    // equal keys.
    const int32_t size = static_cast<int32_t>(rng() % 3) - 1;
    std::memcpy(record, &crc, 4);
    if (record_size >= 8) std::memcpy(record + 4, &size, 4);
    // Clears bit 0 of byte 8 and sets it again with probability 1/8, leaving the other seven bits
    // random.
    if (record_size > 8)
      record[8] = static_cast<unsigned char>((record[8] & ~1) | (rng() % 8 == 0));
  }
  return records;
}

// Records as strings: short ones live inside the string, so a check of
// 100,000 records allocates nothing per record.
std::vector<std::string> split_records(const Bytes& bytes, size_t offset, size_t record_size) {
  std::vector<std::string> records;
  // The loop condition stops before a trailing piece shorter than record_size, which is left out.
  for (size_t at = offset; at + record_size <= bytes.size(); at += record_size) {
    records.emplace_back(bytes.begin() + at, bytes.begin() + at + record_size);
  }
  return records;
}

// Checks that `output` is `input` sorted: the header copied, the live records
// in ascending order, equal neighbours dropped with `unique`, and every record
// written taken from the input's live records.
void expect_sorted(const Bytes& input, const Bytes& output, size_t record_size, size_t header_size,
                   bool unique, SortKey key) {
  ASSERT_GE(output.size(), header_size);
  // The header must be copied byte for byte; this reads input past header_size only because every
  // caller builds input with its header first.
  EXPECT_TRUE(std::equal(output.begin(), output.begin() + header_size, input.begin()));
  ASSERT_EQ((output.size() - header_size) % record_size, 0u);

  std::vector<std::string> live;
  for (std::string& record : split_records(input, header_size, record_size)) {
    // Records of 8 bytes or fewer have no byte 8, so all of them count as live.
    if (record_size <= 8 || (record[8] & 1) == 0) live.push_back(std::move(record));
  }
  auto less = [key](const std::string& a, const std::string& b) {
    return key(a.data()) < key(b.data());
  };
  auto equal = [&less](const std::string& a, const std::string& b) {
    return !less(a, b) && !less(b, a);
  };
  std::vector<std::string> expected = live;
  std::stable_sort(expected.begin(), expected.end(), less);
  // The stable order keeps input order among equal keys, and std::unique then keeps the first of
  // each group. This is only a reference for keys; which record actually survives is checked by
  // key alone below.
  if (unique) expected.erase(std::unique(expected.begin(), expected.end(), equal), expected.end());

  const std::vector<std::string> written = split_records(output, header_size, record_size);
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < written.size(); ++i) {
    // Comparing by key, not bytes, lets the sort pick any of several equal records. The multiset
    // check below makes sure each one written is real.
    ASSERT_TRUE(equal(written[i], expected[i])) << "record " << i;
  }
  // Each live input record can match only one written record, so a record written twice, or a
  // deleted one, fails here.
  std::multiset<std::string> available(live.begin(), live.end());
  for (const std::string& record : written) {
    auto found = available.find(record);
    ASSERT_NE(found, available.end()) << "a record that is not a live input record";
    available.erase(found);
  }
}

// Scratch drives whose C:\ is current; sorts keep their scratch files there
// unless a test names another directory.
class DiskSortTest : public ::testing::Test, public ScratchDrives {
 protected:
  void write(const std::string& name, const Bytes& bytes) {
    // The default ofstream mode truncates, so each write replaces the whole file.
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  Bytes read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_ / name); }
  // Names in the directory, so that a test can see what a sort left behind.
  std::set<std::string> files(const std::string& sub = "") {
    std::set<std::string> names;
    // Lists only the named directory, not its subdirectories. A missing directory throws.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / sub)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // dir_ is declared before ops_, so it is initialised first. Both come from the ScratchDrives
  // base.
  std::filesystem::path dir_ = host("c");
  StreamFileOps ops_{fs()};
};

struct RandomCase {
  const char* name;
  size_t record_size;
  size_t header_size;
  bool unique;
  SortProfile profile;
  size_t count;
  SortKey key;
};

TEST_F(DiskSortTest, SortsRandomInputsThroughRunsAndMergePasses) {
  const RandomCase cases[] = {
      {"many passes", 10, 4, true, kTiny, 2000, dup_key},
      {"keeping duplicates", 10, 4, false, kTiny, 1000, dup_key},
      {"merge order 2", 10, 4, true, with_limits(2, 10000, 7), 500, dup_key},
      {"one run", 10, 4, true, with_limits(3, 10, 5000), 2000, dup_key},
      {"no header, 16-byte records", 16, 0, true, kTiny, 700, dup_key},
      {"6-byte records carry no deleted mark", 6, 2, true, kTiny, 300, first4_key},
      {"small profile, two passes", 10, 4, true, kSmallSortProfile, 30000, dup_key},
      {"large profile, K + 1 runs", 10, 4, true, kLargeSortProfile, 100000, dup_key},
  };
  // A single seeded generator feeds every case in order, so each case gets different but
  // repeatable data.
  std::mt19937 rng(4);
  for (const RandomCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input(c.header_size);
    for (unsigned char& byte : input) byte = static_cast<unsigned char>(rng());
    append(input, random_records(c.count, c.record_size, rng));
    write("IN.DB", input);

    // The empty string before ops_ is the scratch directory, so scratch files go in the current
    // directory, C:\.
    ASSERT_EQ(disk_sort(fs(), "IN.DB", "OUT.DB", "", ops_, c.key, c.record_size, c.header_size,
                        c.unique, c.profile),
              kSortDone);
    expect_sorted(input, read("OUT.DB"), c.record_size, c.header_size, c.unique, c.key);
    EXPECT_EQ(read("IN.DB"), input);
    // Only the input and output remain, so every run and pass file has been deleted.
    EXPECT_EQ(files(), (std::set<std::string>{"IN.DB", "OUT.DB"}));
  }
}

TEST_F(DiskSortTest, ProfileFromFreeMemorySortsToo) {
  std::mt19937 rng(7);
  Bytes input = {'D', 'B', '0', '2'};
  append(input, random_records(5000, 10, rng));
  write("IN.DB", input);
  // With no profile argument the sort chooses its own. The check is still exact, with a text
  // header and 5000 records.
  ASSERT_EQ(disk_sort(fs(), "IN.DB", "OUT.DB", "", ops_, dup_key, 10, 4, true), kSortDone);
  expect_sorted(input, read("OUT.DB"), 10, 4, true, dup_key);
}

TEST(ChooseSortProfile, SmallAtSeventyFiveKOrLessElseTheHosts) {
  // Addresses are compared, so choose_sort_profile must return the shared profile objects
  // themselves, not copies.
  EXPECT_EQ(&choose_sort_profile(0), &kSmallSortProfile);
  // 75 * 1024 + 1023 = 77823 is the largest value giving the small profile; the next test shows
  // 77824 gives the host profile.
  EXPECT_EQ(&choose_sort_profile(75 * 1024 + 1023), &kSmallSortProfile);
  EXPECT_EQ(&choose_sort_profile(76 * 1024), &kHostSortProfile);
  EXPECT_EQ(&choose_sort_profile(uint64_t{8} << 30), &kHostSortProfile);
}

// A profile without a limit on runs gives the bytes of the fixed profile with
// the same runs and merge order wherever that one succeeds (equal keys in the
// same order, the same survivors), and sorts the inputs it refuses.
TEST_F(DiskSortTest, NoRunLimitSortsAsTheFixedProfileWhereverThatSucceeds) {
  // 40 runs of 5 records is 200 records at most.
  const SortProfile fixed = with_limits(3, 40, 5);  // at most 200 records
  // Same merge order (3) and run length (5) as fixed, so both form the same runs and merge them
  // the same way.
  const SortProfile unlimited = {64, 48, 40, 96, 3, kNoRunLimit, 5};
  const struct {
    const char* name;
    SortProfile fixed;
    SortProfile unlimited;
    size_t count;
    bool unique;
  } cases[] = {
      {"one run", fixed, unlimited, 4, true},
      {"40 runs: four passes", fixed, unlimited, 200, true},
      {"keeping duplicates", fixed, unlimited, 200, false},
      {"beyond the limit: 400 runs", fixed, unlimited, 2000, true},
      {"the large profile and the host's: 13 runs", kLargeSortProfile, kHostSortProfile, 100000,
       true},
  };
  std::mt19937 rng(21);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Many equal keys with other dates, which meet in runs and in passes.
    Bytes input = {'D', 'B', '0', '2'};
    append(input, random_records(c.count, 10, rng));
    write("IN.DB", input);
    // The result is kept, not asserted, since the fixed profile is expected to refuse the
    // 2000-record case.
    const int fixed_result =
        disk_sort(fs(), "IN.DB", "FIXED.DB", "", ops_, dup_key, 10, 4, c.unique, c.fixed);
    ASSERT_EQ(disk_sort(fs(), "IN.DB", "OUT.DB", "", ops_, dup_key, 10, 4, c.unique, c.unlimited),
              kSortDone);
    expect_sorted(input, read("OUT.DB"), 10, 4, c.unique, dup_key);
    // Ceiling division: 200 records make 40 runs, within the limit, while 2000 make 400, beyond
    // it.
    const size_t runs = (c.count + c.fixed.records_per_run - 1) / c.fixed.records_per_run;
    if (runs <= static_cast<size_t>(c.fixed.max_runs)) {
      ASSERT_EQ(fixed_result, kSortDone);
      // Byte equality, not just key order, shows both profiles pick the same survivors and order
      // equal keys the same way.
      EXPECT_TRUE(read("OUT.DB") == read("FIXED.DB"));
    } else {
      EXPECT_EQ(fixed_result, kSortTooManyRuns);
    }
    // Removing a file that does not exist returns false without throwing, so this also covers a
    // refused fixed sort.
    std::filesystem::remove(dir_ / "FIXED.DB");
    EXPECT_EQ(files(), (std::set<std::string>{"IN.DB", "OUT.DB"}));
  }
}

// Which of several equal records survives follows the merge: the cursors
// stand in descending order, equal ones in run order, and a cursor that
// advances stays behind those whose record equals its new one.
TEST_F(DiskSortTest, SurvivorOfEqualRecordsFollowsTheMerge) {
  // Two records per run and one final pass; the date tells records apart.
  const uint32_t w = 1, x = 2, z = 3;
  struct Case {
    const char* name;
    std::vector<Bytes> input;
    std::vector<Bytes> expected;
  };
  // Case one traced: run 1 is (x,2),(z,2) and run 2 is (x,4),(z,4). Run 2's x,4 is taken first and
  // kept. Run 1's x,2 is then a duplicate, and run 1 advances to z,2, which waits behind run 2's
  // z,4, so z,2 is taken next and kept.
  const Case cases[] = {
      {"both runs start equal: the later run's record first",
       {dup_record(x, 0, 2), dup_record(z, 0, 2), dup_record(x, 0, 4), dup_record(z, 0, 4)},
       {dup_record(x, 0, 4), dup_record(z, 0, 2)}},
      {"the run that just advanced wins the tie",
       {dup_record(w, 0, 2), dup_record(x, 0, 2), dup_record(x, 0, 4), dup_record(z, 0, 4)},
       {dup_record(w, 0, 2), dup_record(x, 0, 2), dup_record(z, 0, 4)}},
      {"a deleted record taken first does not take its equal with it",
       {dup_record(0, 0, 4), dup_record(z, 0, 2), dup_record(0, 0, 3), dup_record(z, 0, 4)},
       {dup_record(0, 0, 4), dup_record(z, 0, 2)}},
  };
  // Case three: dates 3 and the others differ in bit 0 of byte 8, so (0,0,3) is deleted. It is
  // taken first and skipped, and the live (0,0,4) still follows it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input = {'D', 'B', '0', '2'};
    for (const Bytes& record : c.input) append(input, record);
    Bytes expected = {'D', 'B', '0', '2'};
    for (const Bytes& record : c.expected) append(expected, record);
    write("IN.DB", input);
    // Merge order 4, at most 10 runs, 2 records per run: four records make 2 runs, merged in one
    // final pass.
    ASSERT_EQ(
        disk_sort(fs(), "IN.DB", "OUT.DB", "", ops_, dup_key, 10, 4, true, with_limits(4, 10, 2)),
        kSortDone);
    EXPECT_EQ(read("OUT.DB"), expected);
  }
}

// Within a run, records with equal keys stand in the order std::sort gives
// them, which decides the survivor; a compile keeps giving the same database.
TEST_F(DiskSortTest, EqualKeysWithinARunKeepTheOrderOfStdSort) {
  // One run of 200 records over five keys, every record dated differently.
  Bytes input = {'D', 'B', '0', '2'};
  std::vector<std::string> records;
  for (uint16_t i = 0; i < 200; ++i) {
    // i * 7919 % 5 spreads the 200 records evenly over crcs 0 to 4, forty each. The dates 0, 2 …
    // 398 are all even, so no record is deleted.
    const Bytes record = dup_record(i * 7919 % 5, 0, static_cast<uint16_t>(2 * i));
    append(input, record);
    records.emplace_back(record.begin(), record.end());
  }
  write("IN.DB", input);
  const auto by_key = [](const std::string& a, const std::string& b) {
    return dup_key(a.data()) < dup_key(b.data());
  };
  // The reference uses std::sort with the same comparator over the same input order, so equal keys
  // land where the sort's own std::sort puts them.
  std::sort(records.begin(), records.end(), by_key);
  for (bool unique : {false, true}) {
    SCOPED_TRACE(unique);
    std::vector<std::string> expected = records;
    if (unique) {
      // On sorted data a never exceeds b, so !(a < b) means equal keys, and std::unique keeps the
      // first of each group.
      expected.erase(std::unique(expected.begin(), expected.end(),
                                 [&](const auto& a, const auto& b) { return !by_key(a, b); }),
                     expected.end());
    }
    ASSERT_EQ(disk_sort(fs(), "IN.DB", "OUT.DB", "", ops_, dup_key, 10, 4, unique,
                        with_limits(3, 10, 1000)),
              kSortDone);
    // The output is compared by bytes, so both the order of equal keys and the survivor must
    // match.
    EXPECT_EQ(split_records(read("OUT.DB"), 4, 10), expected);
  }
}

TEST_F(DiskSortTest, RunsLeftEmptyByDeletedRecordsMergeAsEmpty) {
  // Four runs of two, merged two at a time: the first pass turns the two
  // deleted runs into an empty run, which the final pass merges like any other.
  Bytes input = {'D', 'B', '0', '2'};
  // Crcs 8 down to 5 with an odd date, all deleted where the low byte comes first. They fill the
  // first two runs, (8,7) and (6,5).
  for (uint32_t crc = 8; crc > 4; --crc) append(input, dup_record(crc, 1, 0x1E21));
  // Crcs 4 down to 1 are live, in runs (4,3) and (2,1). Their reverse order makes every run sort
  // its records.
  for (uint32_t crc = 4; crc > 0; --crc) append(input, dup_record(crc, 1, 0x1E20));
  write("IN.DB", input);
  ASSERT_EQ(
      disk_sort(fs(), "IN.DB", "OUT.DB", "", ops_, dup_key, 10, 4, true, with_limits(2, 10, 2)),
      kSortDone);
  Bytes expected = {'D', 'B', '0', '2'};
  // Only the four live records remain, in ascending crc order.
  for (uint32_t crc = 1; crc <= 4; ++crc) append(expected, dup_record(crc, 1, 0x1E20));
  EXPECT_EQ(read("OUT.DB"), expected);
}

TEST_F(DiskSortTest, HeaderAndEmptyInputs) {
  const Bytes header = {'D', 'B', '0', '2'};
  struct Case {
    const char* name;
    Bytes input;
    int result;
    std::optional<Bytes> output;
  };
  Bytes partial_record = header;
  append(partial_record, dup_record(5, 5, 0));
  append(partial_record, dup_record(3, 3, 0));
  // The header plus two records is 24 bytes, less 3 leaves 21: one whole record and 7 bytes of the
  // next, so the input does not end on a whole record.
  partial_record.resize(partial_record.size() - 3);
  const Case cases[] = {
      {"empty input gives empty output", {}, kSortDone, Bytes{}},
      {"header only", header, kSortDone, header},
      {"partial header", {'D', 'B'}, kSortInputRead, std::nullopt},
      {"partial trailing record", partial_record, kSortInputRead, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("IN.DB", c.input);
    // Each case checks the code and, where no output is expected, that OUT.DB was not created. The
    // input must always be left unchanged.
    EXPECT_EQ(disk_sort(fs(), "IN.DB", "OUT.DB", "", ops_, dup_key, 10, 4, true, kTiny), c.result);
    if (c.output) {
      EXPECT_EQ(read("OUT.DB"), *c.output);
    } else {
      EXPECT_FALSE(exists("OUT.DB"));
    }
    EXPECT_EQ(read("IN.DB"), c.input);
    std::filesystem::remove(dir_ / "OUT.DB");
    EXPECT_EQ(files(), std::set<std::string>{"IN.DB"});
  }
}

TEST_F(DiskSortTest, MaximumNumberOfRuns) {
  std::mt19937 rng(9);
  // Merge order 3, at most 3 runs, 2 records per run: 6 records fill three runs exactly and 7
  // would need a fourth.
  const SortProfile three_runs_of_two = with_limits(3, 3, 2);
  const struct {
    size_t records;
    int result;
  } cases[] = {{6, kSortDone}, {7, kSortTooManyRuns}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    Bytes input = {'D', 'B', '0', '2'};
    append(input, random_records(c.records, 10, rng));
    write("IN.DB", input);
    EXPECT_EQ(
        disk_sort(fs(), "IN.DB", "OUT.DB", "", ops_, dup_key, 10, 4, false, three_runs_of_two),
        c.result);
    EXPECT_EQ(exists("OUT.DB"), c.result == kSortDone);
    std::filesystem::remove(dir_ / "OUT.DB");
    EXPECT_EQ(files(), std::set<std::string>{"IN.DB"});
  }
}

TEST_F(DiskSortTest, FilesThatCannotBeOpenedOrWouldOverwriteTheInput) {
  // A 4-byte header and one 10-byte record, so the sort would need only a single run.
  const Bytes input = {'D', 'B', '0', '2', 1, 2, 3, 4, 5, 6, 7, 8, 0, 0};
  const struct {
    const char* input;
    const char* output;
    int result;
  } cases[] = {
      {"MISSING.DB", "OUT.DB", kSortInputOpen}, {"IN.DB", "C:\\NODIR\\OUT.DB", kSortPassCreate},
      {"IN.DB", "c:\\in.db", kSortPassCreate},  {"$SMRG.A", "OUT.DB", kSortRunFileCreate},
      {"$SMRG.B", "OUT.DB", kSortPassCreate},   {"IN.DB", "$smrg.b", kSortPassCreate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    // For the missing-input case a different file, IN.DB, is stored, so the directory is not empty
    // and must stay that way.
    const std::string stored = c.result == kSortInputOpen ? "IN.DB" : c.input;
    write(stored, input);
    EXPECT_EQ(disk_sort(fs(), c.input, c.output, "", ops_, dup_key, 10, 4, true, kTiny), c.result);
    // Whichever name causes the failure, no file is created and no scratch file is left.
    EXPECT_EQ(files(), std::set<std::string>{stored});
    EXPECT_EQ(read(stored), input);
    std::filesystem::remove(dir_ / stored);
  }
}

// File operations that record what the sort opens and can fail one call.
enum class Op { open, close, read, write };
struct Fault {
  Op op;
  std::string name;
  int mode;
  int skip;             // matching calls that succeed before the one that fails
  int64_t read_result;  // what the failing read gives
};
struct Opened {
  std::string name;
  int mode;
};
std::optional<Fault> g_fault;
std::map<SortStream*, Opened> g_open_streams;
std::vector<Opened> g_opens;
std::function<void(const char* name, int mode)> g_on_open;

// Every call matching op, name and mode counts down skip, and only the call that finds it at 0
// fails, so skip = 3 fails the fourth. Later matching calls push skip below -1, which the fault
// test detects.
bool fails(Op op, const std::string& name, int mode) {
  if (!g_fault || g_fault->op != op || g_fault->name != name || g_fault->mode != mode) return false;
  return g_fault->skip-- == 0;
}

class RecordingOps : public StreamFileOps {
 public:
  using StreamFileOps::StreamFileOps;

  // Every attempt is recorded and the hook runs before the fault check, even for an open that is
  // made to fail. Only streams that really opened are tracked for later calls.
  SortStream* open(const char* name, int mode, size_t buffer_size) override {
    g_opens.push_back({name, mode});
    if (g_on_open) g_on_open(name, mode);
    if (fails(Op::open, name, mode)) return nullptr;
    SortStream* stream = StreamFileOps::open(name, mode, buffer_size);
    if (stream != nullptr) g_open_streams[stream] = {name, mode};
    return stream;
  }

  int close(SortStream* stream) override {
    // at() throws for a stream this object never opened. The real close runs before the failure is
    // reported, so no file stays open.
    const Opened opened = g_open_streams.at(stream);
    g_open_streams.erase(stream);
    const int result = StreamFileOps::close(stream);
    return fails(Op::close, opened.name, opened.mode) ? -1 : result;
  }

  int64_t read(void* buffer, size_t size, SortStream* stream) override {
    const Opened& opened = g_open_streams.at(stream);
    // An injected read returns read_result without reading, either -2 for an error or 0 for an
    // early end of file.
    if (fails(Op::read, opened.name, opened.mode)) return g_fault->read_result;
    return StreamFileOps::read(buffer, size, stream);
  }

  int write(const void* buffer, size_t size, SortStream* stream) override {
    const Opened& opened = g_open_streams.at(stream);
    // An injected write returns -1 without writing anything.
    if (fails(Op::write, opened.name, opened.mode)) return -1;
    return StreamFileOps::write(buffer, size, stream);
  }
};

class DiskSortOpsTest : public DiskSortTest {
 protected:
  void SetUp() override {
    DiskSortTest::SetUp();
    // The globals outlive each test, so every test begins with no fault, no streams and no hook.
    g_fault.reset();
    g_open_streams.clear();
    g_opens.clear();
    g_on_open = nullptr;
  }
  void TearDown() override {
    // The hook may capture a finished test's locals by reference, so it is cleared before they go.
    g_on_open = nullptr;
    DiskSortTest::TearDown();
  }

  // Keeps the order of g_opens and includes failed opens, so a test sees every file the sort tried
  // to create.
  std::vector<std::string> opened_for_writing() const {
    std::vector<std::string> names;
    for (const Opened& opened : g_opens) {
      if (opened.mode == kSortWrite) names.push_back(opened.name);
    }
    return names;
  }

  RecordingOps recording_{fs()};
};

TEST_F(DiskSortOpsTest, EveryFailureGivesItsCodeAndLeavesOnlyTheInput) {
  // 40 records in runs of 5 merged 3 at a time: 8 runs, a pass into $SMRG.B,
  // then the final pass.
  std::mt19937 rng(11);
  Bytes input = {'D', 'B', '0', '2'};
  append(input, random_records(40, 10, rng));
  // skip counts the matching calls that succeed first: "run stream open" fails the second open of
  // $SMRG.A for reading, and "merge write" fails the second write to OUT.DB.
  const struct {
    const char* name;
    Fault fault;
    int result;
  } cases[] = {
      {"input open", {Op::open, "IN.DB", kSortRead, 0, 0}, kSortInputOpen},
      {"input read error", {Op::read, "IN.DB", kSortRead, 3, -2}, kSortInputRead},
      {"input close", {Op::close, "IN.DB", kSortRead, 0, 0}, kSortInputClose},
      {"run file create", {Op::open, "$SMRG.A", kSortWrite, 0, 0}, kSortRunFileCreate},
      {"run write", {Op::write, "$SMRG.A", kSortWrite, 7, 0}, kSortRunWrite},
      {"run file close", {Op::close, "$SMRG.A", kSortWrite, 0, 0}, kSortRunFileClose},
      {"pass output create", {Op::open, "$SMRG.B", kSortWrite, 0, 0}, kSortPassCreate},
      {"final output create", {Op::open, "OUT.DB", kSortWrite, 0, 0}, kSortPassCreate},
      {"run stream open", {Op::open, "$SMRG.A", kSortRead, 1, 0}, kSortRunOpen},
      {"run read error", {Op::read, "$SMRG.A", kSortRead, 5, -2}, kSortRunRead},
      {"run file ends early", {Op::read, "$SMRG.A", kSortRead, 5, 0}, kSortRunShort},
      {"pass output close", {Op::close, "$SMRG.B", kSortWrite, 0, 0}, kSortPassClose},
      {"final output close", {Op::close, "OUT.DB", kSortWrite, 0, 0}, kSortPassClose},
      {"header write", {Op::write, "OUT.DB", kSortWrite, 0, 0}, kSortHeaderWrite},
      {"merge write", {Op::write, "OUT.DB", kSortWrite, 1, 0}, kSortMergeWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("IN.DB", input);
    g_fault = c.fault;
    EXPECT_EQ(disk_sort(fs(), "IN.DB", "OUT.DB", "", recording_, dup_key, 10, 4, true, kTiny),
              c.result);
    // Exactly skip + 1 matching calls happened, so the fault was reached and there was no further
    // call of that kind on that file after it.
    EXPECT_EQ(g_fault->skip, -1) << "the fault was not reached";
    EXPECT_TRUE(g_open_streams.empty()) << "a stream was left open";
    EXPECT_EQ(files(), std::set<std::string>{"IN.DB"});
    EXPECT_EQ(read("IN.DB"), input);
  }
}

TEST_F(DiskSortOpsTest, PassesAlternateBetweenScratchFilesInTheScratchDirectory) {
  std::filesystem::create_directories(dir_ / "WORK");
  std::filesystem::create_directories(dir_ / "DATA");
  ASSERT_TRUE(fs().set_current_directory("C:\\DATA"));  // not where the scratch files go
  // At each open for writing, the scratch files that exist in the scratch directory.
  std::vector<std::set<std::string>> seen;
  // Lists WORK before each open for writing, showing which scratch file still exists when the next
  // one is created.
  g_on_open = [&](const char*, int mode) {
    if (mode == kSortWrite) seen.push_back(files("WORK"));
  };
  const std::string kRunFile = "C:\\WORK\\$SMRG.A";
  const std::string kOtherFile = "C:\\WORK\\$SMRG.B";
  // Runs are of 2 records merged 3 at a time: 0 or 6 records go straight from $SMRG.A to the
  // output. 8 records make 4 runs and need one pass into $SMRG.B. 40 records make 20 runs, then
  // ceil(20/3) = 7, then 3.
  const struct {
    size_t records;
    std::vector<std::string> written;
    std::vector<std::set<std::string>> seen;
  } cases[] = {
      {0, {kRunFile, "C:\\DATA\\OUT.DB"}, {{}, {"$SMRG.A"}}},
      {6, {kRunFile, "C:\\DATA\\OUT.DB"}, {{}, {"$SMRG.A"}}},
      // K + 1 runs: two passes.
      {8, {kRunFile, kOtherFile, "C:\\DATA\\OUT.DB"}, {{}, {"$SMRG.A"}, {"$SMRG.B"}}},
      // 20 runs, then 7, then 3.
      {40,
       {kRunFile, kOtherFile, kRunFile, "C:\\DATA\\OUT.DB"},
       {{}, {"$SMRG.A"}, {"$SMRG.B"}, {"$SMRG.A"}}},
  };
  std::mt19937 rng(13);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    // Each case records its own opens and snapshots only.
    g_opens.clear();
    seen.clear();
    Bytes input = {'D', 'B', '0', '2'};
    append(input, random_records(c.records, 10, rng));
    write("DATA/IN.DB", input);
    ASSERT_EQ(disk_sort(fs(), "C:\\DATA\\IN.DB", "C:\\DATA\\OUT.DB", "C:\\WORK\\", recording_,
                        dup_key, 10, 4, false, with_limits(3, 100, 2)),
              kSortDone);
    // The names are compared exactly, so scratch paths must be the given directory joined with the
    // file name. Each file a pass writes alternates with the one it reads.
    EXPECT_EQ(opened_for_writing(), c.written);
    EXPECT_EQ(seen, c.seen);
    // Each pass's input file is gone by the next creation, and none remains at the end.
    EXPECT_TRUE(files("WORK").empty());
    expect_sorted(input, read("DATA/OUT.DB"), 10, 4, false, dup_key);
  }
}

// File operations that ask the sort to stop at their nth question.
class StoppingOps : public StreamFileOps {
 public:
  StoppingOps(FileSystem& fs, int questions_before_stop)
      : StreamFileOps(fs), left_(questions_before_stop) {}
  // Returns true at question number n + 1: n = 0 stops at the first question.
  bool stop_requested() override { return left_-- == 0; }
  // left_ goes negative only once the question that returned true has been asked.
  bool asked_to_stop() const { return left_ < 0; }

 private:
  int left_;
};

TEST_F(DiskSortTest, StopsWhenAskedAndLeavesOnlyTheInput) {
  // 40 records in runs of 5 merged 3 at a time: 8 runs asked before each,
  // then a block of 16 bytes (one record) asked for at a time in two passes.
  std::mt19937 rng(25);
  Bytes input = {'D', 'B', '0', '2'};
  append(input, random_records(40, 10, rng));
  write("IN.DB", input);
  // The counts reach into different phases: before and during the 8 run files, and at blocks in
  // the merge passes.
  for (int questions : {0, 5, 8, 30, 60}) {
    SCOPED_TRACE(questions);
    StoppingOps ops(fs(), questions);
    EXPECT_EQ(disk_sort(fs(), "IN.DB", "OUT.DB", "", ops, dup_key, 10, 4, true, kTiny),
              kSortStopped);
    EXPECT_TRUE(ops.asked_to_stop());
    EXPECT_EQ(files(), std::set<std::string>{"IN.DB"});
    EXPECT_EQ(read("IN.DB"), input);
  }
}

TEST_F(DiskSortTest, SelfCheckHoldsForArbitraryBytes) {
  std::mt19937 rng(17);
  // Sizes 3 and 15 fail as a partial header and a partial record, which points to a 4-byte header
  // and 10-byte records. 8193 records are refused as too many runs.
  const struct {
    size_t size;
    int result;
  } cases[] = {{0, kSortDone},       {3, kSortInputRead}, {4, kSortDone},
               {15, kSortInputRead}, {1004, kSortDone},   {4 + 10 * 8193, kSortTooManyRuns}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes data(c.size);
    // Byte values 0 to 3 create many equal keys and many set deleted bits.
    for (unsigned char& byte : data) byte = static_cast<unsigned char>(rng() % 4);
    EXPECT_EQ(disk_sort_self_check(fs(), data.data(), data.size()), c.result);
    // The self check leaves nothing in C:\, not even a scratch file.
    EXPECT_TRUE(files().empty());
  }
}

// Elements of `size` bytes: a one-byte key, then the element's first position.
int compare_key(const void* a, const void* b) {
  // Both bytes are promoted to int, so the difference lies within -255 to 255 and cannot overflow.
  return *static_cast<const unsigned char*>(a) - *static_cast<const unsigned char*>(b);
}

TEST(ShellSort, SortsByKeyKeepingEveryElement) {
  std::mt19937 rng(19);
  for (size_t size : {1u, 3u, 10u}) {
    for (size_t count : {0u, 1u, 2u, 4u, 5u, 13u, 14u, 100u, 1000u}) {
      SCOPED_TRACE(std::to_string(count) + " elements of " + std::to_string(size));
      Bytes elements(count * size);
      for (size_t i = 0; i < count; ++i) {
        // Keys 0 to 19 repeat often among up to 1000 elements.
        elements[i * size] = static_cast<unsigned char>(rng() % 20);
        for (size_t b = 1; b < size; ++b)
          elements[i * size + b] = static_cast<unsigned char>(i >> (8 * ((b - 1) % 4)));
      }
      std::vector<std::string> expected = split_records(elements, 0, size);
      // No stability is asked: the sort is checked only for key order and for keeping the same
      // multiset of elements.
      shell_sort(elements.data(), count, size, compare_key);
      const std::vector<std::string> sorted = split_records(elements, 0, size);
      EXPECT_TRUE(
          std::is_sorted(sorted.begin(), sorted.end(),
                         [](const std::string& a, const std::string& b) { return a[0] < b[0]; }));
      // Sorting both sides by full bytes compares them as multisets, so any element lost,
      // duplicated or damaged fails.
      std::sort(expected.begin(), expected.end());
      std::vector<std::string> same_elements = sorted;
      std::sort(same_elements.begin(), same_elements.end());
      EXPECT_EQ(same_elements, expected);
    }
  }
}

std::vector<ptrdiff_t> g_gaps;

int compare_recording_gap(const void* a, const void* b) {
  // With 1-byte elements this byte distance is the gap, which is positive only if each call gets
  // two array elements, the earlier first.
  const ptrdiff_t gap = static_cast<const unsigned char*>(b) - static_cast<const unsigned char*>(a);
  // Only changes are pushed, so a whole pass at one gap adds one entry.
  if (g_gaps.empty() || g_gaps.back() != gap) g_gaps.push_back(gap);
  return compare_key(a, b);
}

TEST(ShellSort, GapsAreTheMembersOfOneFourThirteenBelowCount) {
  // Each count sits at a boundary of 1, 4, 13: gap 4 first appears at 5 elements and 13 at 14. One
  // element needs no comparison.
  const struct {
    size_t count;
    std::vector<ptrdiff_t> gaps;
  } cases[] = {{1, {}}, {2, {1}}, {4, {1}}, {5, {4, 1}}, {14, {13, 4, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Bytes elements(c.count);
    // Strictly descending values make each gap's pass compare, and the final check sees them
    // sorted.
    for (size_t i = 0; i < c.count; ++i) elements[i] = static_cast<unsigned char>(c.count - i);
    g_gaps.clear();
    shell_sort(elements.data(), elements.size(), 1, compare_recording_gap);
    EXPECT_EQ(g_gaps, c.gaps);
    EXPECT_TRUE(std::is_sorted(elements.begin(), elements.end()));
  }
}

}  // namespace
}  // namespace qat

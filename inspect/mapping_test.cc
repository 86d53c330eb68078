// The database as qat-inspect reads it: mapped, or read where it cannot be
// mapped, and cut short by another program right after it was mapped. This
// test is linked with --wrap=mmap, so that the mmap calls of the code under
// test go through __wrap_mmap below.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "inspect/inspect.h"
#include "inspect/test_database.h"
#include "inspect/validation.h"
#include "platform/testing/scratch_drives.h"

namespace {

// What the next mmap of a file does: it may fail, and the file may be cut
// short (to cut_size bytes) by the time it returns.
struct MapEvent {
  bool fail = false;
  bool cut = false;
};
MapEvent next_map_event;
std::string cut_path;
off_t cut_size = 0;

}  // namespace

extern "C" void* __real_mmap(void* address, size_t length, int protection, int flags, int fd,
                             off_t offset);

extern "C" void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd,
                             off_t offset) {
  if (fd < 0) return __real_mmap(address, length, protection, flags, fd, offset);
  const MapEvent event = next_map_event;
  next_map_event = {};
  void* mapped =
      event.fail ? MAP_FAILED : __real_mmap(address, length, protection, flags, fd, offset);
  if (event.cut && truncate(cut_path.c_str(), cut_size) != 0) abort();
  if (event.fail) errno = ENODEV;
  return mapped;
}

namespace qat {
namespace {

// A compiled database of some megabytes, so that a cut can fall on a page
// boundary well inside it.
std::vector<DupRecord> many_records() {
  std::vector<DupRecord> records(300000);
  std::mt19937 random(7);
  for (DupRecord& r : records) r = {static_cast<uint32_t>(random()), 100, 0x1E60};
  return records;
}

class MappingTest : public ::testing::Test, public ScratchDrives {
 protected:
  void SetUp() override {
    write_host("c/DATABASE.DB", files_.db);
    write_host("c/DATABASE.IDX", files_.index);
    cut_path = host("c/DATABASE.DB");
  }
  void TearDown() override { next_map_event = {}; }

  Validation validate() {
    return validate_database(fs(), "C:\\DATABASE.DB", "C:\\DATABASE.IDX", false, buffer_);
  }

  const TestDatabase files_ = build_test_database(many_records(), false);
  std::vector<char> buffer_ = std::vector<char>(8192);
};

TEST_F(MappingTest, MappedOrReadTheCheckIsTheSame) {
  for (bool fail : {false, true}) {
    next_map_event = {.fail = fail};
    const Validation v = validate();
    EXPECT_EQ(v.status, ValidationStatus::checked);
    EXPECT_TRUE(v.passed);
    EXPECT_EQ(v.computed_db_crc, crc32_update(0, files_.db.data(), files_.db.size()));
  }
}

// Cut short right after it was mapped, or just before the reading that
// stands in for a mapping: no verdict, and no crash. A cut at a page boundary
// faults on the first page past it; one inside the last page faults nowhere.
TEST_F(MappingTest, DatabaseCutShortWhileReadGivesNoVerdict) {
  const off_t size = static_cast<off_t>(files_.db.size());
  struct Case {
    bool mapped;
    off_t cut;
  };
  const Case cases[] = {{true, 0}, {true, 1 << 20}, {true, size - 3}, {false, size / 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mapped ? "mapped" : "read") + ", cut to " + std::to_string(c.cut));
    write_host("c/DATABASE.DB", files_.db);
    next_map_event = {.fail = !c.mapped, .cut = true};
    cut_size = c.cut;
    EXPECT_EQ(validate().status, ValidationStatus::database_cut_short);
  }
}

TEST_F(MappingTest, InspectReportsTheCutAndLogsNoVerdict) {
  std::vector<std::string> args = {"qat-inspect", "-DC:\\DATABASE.DB", "-IC:\\DATABASE.IDX", "-TN",
                                   "-LC:\\QAT.LOG"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  next_map_event = {.cut = true};
  cut_size = 4096;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int exit_code = run_inspect(fs(), static_cast<int>(argv.size()), argv.data());
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(exit_code, kInspectNotCarriedOut);
  EXPECT_TRUE(out.ends_with("   Validating database files...\n")) << out;
  EXPECT_EQ(err,
            "   ERROR: Can't read main database file\n"
            "   C:\\DATABASE.DB: cut short or unreadable during validation\n");
  EXPECT_EQ(read_host("c/QAT.LOG"),
            "INSPECT: C:\\DATABASE.DB: cut short or unreadable during validation\r\n"
            "   Validation not carried out\r\n");
}

}  // namespace
}  // namespace qat

// qat-update over a file system that fails on demand: a read of the old file
// that fails leaves no new file, whatever record it hits.
#include "update/update.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/faulty_file_system.h"
#include "update/update_test_fixture.h"

namespace qat {
namespace {

// A read that fails in the header, in each record or at the part record is
// no end of the file: the run says so and writes nothing.
TEST_F(UpdateTest, AFailedReadIsNoEndOfTheFile) {
  const std::string old = old_config();
  write_host("c/OLD.CFG", old);
  for (const size_t failing_byte : {size_t{0}, kOldHeader - 1, kOldHeader, kOldHeader + kOldDir + 7,
                                    kOldHeader + 2 * kOldDir, kOldHeader + 3 * kOldDir}) {
    SCOPED_TRACE(failing_byte);
    FaultyFileSystem faulty(fs());
    faulty.fail_reads_after(static_cast<int64_t>(failing_byte));
    std::string out;
    EXPECT_EQ(update(faulty, &out), kUpdateCantOpenOld);
    EXPECT_NE(out.find("   Can't read 'C:\\OLD.CFG' (Input/output error)\n"
                       "ERROR: Can't read configuration file\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(read_host("c/OLD.CFG"), old);
    // No new file, and no work file left.
    for (const auto& entry : std::filesystem::directory_iterator(host("c"))) {
      EXPECT_EQ(entry.path().filename(), "OLD.CFG");
    }
  }
}

}  // namespace
}  // namespace qat

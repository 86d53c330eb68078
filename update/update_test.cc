// qat-update over a file system that fails on demand: a read of the old file
// that fails leaves no new file, whatever record it hits.
#include "update/update.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/crash_check.h"
#include "platform/testing/fault_sweep.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

constexpr size_t kOldHeader = 4120;
constexpr size_t kOldDir = 204;

// A "C2B1" file: the header, three upload directory records, a part record.
std::string old_config() {
  std::string old(kOldHeader, '\0');
  old.replace(0, 5, std::string("C2B1\0", 5));
  for (char dir = '1'; dir <= '3'; ++dir)
    old += std::string("C:\\UP") + dir + std::string(kOldDir - 6, '\0');
  return old + std::string(100, '\x55');
}

class UpdateTest : public ::testing::Test, public ScratchDrives {
 protected:
  // Runs qat-update from C:\OLD.CFG to C:\NEW.CFG; the exit code, and what it
  // printed in out.
  int update(FileSystem& fs, std::string* out) {
    std::string args[] = {"qat-update", "-CC:\\OLD.CFG", "-NC:\\NEW.CFG"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    testing::internal::CaptureStdout();
    const int code = run_update(fs, static_cast<int>(argv.size()), argv.data());
    *out = testing::internal::GetCapturedStdout();
    return code;
  }
};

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

// Every file operation of a run fails in turn (fault_sweep.h), and a power
// cut comes at every point of it (crash_check.h), over a new file that
// exists and over none: the old new file or the whole converted one, a
// failed run says so, and a run that said it converted is not lost.
TEST_F(UpdateTest, EveryFaultOrPowerCutLeavesTheOldFileOrTheWholeNewOne) {
  for (const bool new_file_exists : {false, true}) {
    SCOPED_TRACE(new_file_exists);
    const auto set_up = [&] {
      std::filesystem::remove(host("c/NEW.CFG"));
      write_host("c/OLD.CFG", old_config());
      if (new_file_exists) write_host("c/NEW.CFG", "the sysop's earlier file");
    };
    const auto convert = [&](FileSystem& on) {
      std::string out;
      const int code = update(on, &out);
      return SweptJob::Outcome{code == kUpdateDone, out};
    };
    FaultSweep(*this).run(
        {"update", {"c/OLD.CFG", "c/NEW.CFG"}, {"c"}, set_up, convert, {"OLD.CFG", "NEW.CFG"}});
    CrashCheck(*this).run({"update",
                           {"c/OLD.CFG", "c/NEW.CFG"},
                           set_up,
                           [&](FileSystem& on) { return convert(on).ok; },
                           [] { return true; }});
  }
}

}  // namespace
}  // namespace qat

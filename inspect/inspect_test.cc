// qat-inspect's verdicts on files that another program holds, and on paths
// that lie on no drive: run in this process over scratch drives, on a clock
// that takes no real time.
#include "inspect/inspect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "inspect/test_database.h"
#include "platform/clock.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

const std::vector<DupRecord> kRecords = {{0xCBF43926, 9, 0x1E60}, {0x00000001, 100, 0x1E60}};

// A fake clock that lets go of a held file after some ticks, as the board
// closes a file when it is done with it.
class ReleasingClock : public FakeClock {
 public:
  void release_after(int ticks, std::unique_ptr<File>* held) {
    ticks_left_ = ticks;
    held_ = held;
  }
  void sleep_a_tick() override {
    FakeClock::sleep_a_tick();
    if (held_ != nullptr && --ticks_left_ == 0) held_->reset();
  }

 private:
  int ticks_left_ = 0;
  std::unique_ptr<File>* held_ = nullptr;
};

class InspectTest : public ::testing::Test, public ScratchDrives {
 protected:
  InspectTest() : ScratchDrives(&clock_) {}
  void SetUp() override {
    const TestDatabase files = build_test_database(kRecords, false);
    write_host("c/DATABASE.DB", files.db);
    write_host("c/DATABASE.IDX", files.index);
  }

  // Runs qat-inspect on the arguments (over `on`, or the scratch drives);
  // the exit code, what it printed on standard output after the banner in
  // out, and on standard error in err_.
  int inspect(std::vector<std::string> args, std::string* out, FileSystem* on = nullptr) {
    args.insert(args.begin(), "qat-inspect");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int exit_code =
        run_inspect(on != nullptr ? *on : fs(), static_cast<int>(argv.size()), argv.data());
    err_ = testing::internal::GetCapturedStderr();
    *out = testing::internal::GetCapturedStdout();
    out->erase(0, out->find("Version 2.25 \n") + 14);
    return exit_code;
  }
  int inspect_files(std::string* out, FileSystem* on = nullptr) {
    return inspect({"-DC:\\DATABASE.DB", "-IC:\\DATABASE.IDX", "-TN", "-LC:\\QAT.LOG"}, out,
                   on);
  }

  ReleasingClock clock_;
  std::string err_;
};

// A file held for the whole run is waited for (QAT_RUN_WAIT seconds, an
// attempt every 27 ticks; standard error says so), then gives no verdict:
// never a failed validation. The log names the file and why. A log held
// so takes no verdict: it waits in the pending file beside it (exit code 3).
TEST_F(InspectTest, FileHeldThroughoutIsNotValidated) {
  setenv("QAT_RUN_WAIT", "20", 1);
  struct Case {
    const char* held;
    const char* problem;  // on standard error
    const char* log;
    int code = kInspectNotCarriedOut;
    const char* pending = "";
    const char* verdict = "";  // on standard output
  } cases[] = {
      {"C:\\DATABASE.IDX",
       "   ERROR: Can't open/lock database index file\n"
       "   C:\\DATABASE.IDX: held by another program\n",
       "INSPECT: C:\\DATABASE.IDX: held by another program\r\n"
       "   Validation not carried out\r\n"},
      {"C:\\DATABASE.DB",
       "   ERROR: Can't open/lock main database file\n"
       "   C:\\DATABASE.DB: held by another program\n",
       "INSPECT: C:\\DATABASE.DB: held by another program\r\n"
       "   Validation not carried out\r\n"},
      {"C:\\QAT.LOG",
       "   ERROR: Can't open/lock log file\n"
       "   C:\\QAT.LOG: held by another program\n",
       "", kInspectLogPending, "   Validation passed\r\n",
       "   Duplication database file passed validation checks\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    write_host("c/QAT.LOG", "");
    auto held = fs().open(c.held, "rb", Share::deny_all);
    ASSERT_TRUE(held);
    const uint32_t start = clock_.ticks();
    std::string out;
    std::filesystem::remove(host("c/QAT.PND"));
    EXPECT_EQ(inspect_files(&out), c.code);
    EXPECT_EQ(out, "   Validating database files...\n" + std::string(c.verdict));
    EXPECT_NE(err_.find(c.problem), std::string::npos) << err_;
    EXPECT_EQ(read_host("c/QAT.LOG"), c.log);
    EXPECT_TRUE(read_host("c/QAT.PND").ends_with(c.pending)) << read_host("c/QAT.PND");
    EXPECT_EQ(clock_.ticks() - start, 14u * 27);  // the first attempt at or past 20 s
  }
  unsetenv("QAT_RUN_WAIT");
}

// A log whose sync fails gives the verdict back: it waits in the pending
// file alone (exit code 3), and the next run appends it once, before its
// own. A sync that fails once or for good alike.
TEST_F(InspectTest, AVerdictTheLogCannotSyncWaitsInOnePlace) {
  using Lasts = FaultyFileSystem::FaultLasts;
  for (const Lasts lasts : {Lasts::kOnce, Lasts::kForGood}) {
    SCOPED_TRACE(lasts == Lasts::kOnce ? "once" : "for good");
    write_host("c/QAT.LOG", "board 1\r\n");
    std::filesystem::remove(host("c/QAT.PND"));
    FaultyFileSystem faulty(fs());
    faulty.fail_syncs(EIO, lasts, "C:\\QAT.LOG");
    std::string out;
    EXPECT_EQ(inspect_files(&out, &faulty), kInspectLogPending);
    EXPECT_NE(err_.find("Input/output error"), std::string::npos) << err_;
    EXPECT_EQ(read_host("c/QAT.LOG"), "board 1\r\n");
    // One verdict, the next run's the same.
    const std::string verdict = read_host("c/QAT.PND");
    EXPECT_TRUE(verdict.starts_with("INSPECT: ")) << verdict;
    EXPECT_TRUE(verdict.ends_with("\r\n   Validation passed\r\n")) << verdict;
    EXPECT_EQ(verdict.find("INSPECT: ", 1), std::string::npos) << verdict;
    EXPECT_EQ(inspect_files(&out), kInspectPassed);
    EXPECT_EQ(read_host("c/QAT.LOG"), "board 1\r\n" + verdict + verdict);
    EXPECT_FALSE(std::filesystem::exists(host("c/QAT.PND")));
  }
}

TEST_F(InspectTest, FileReleasedWhileWaitedForIsValidated) {
  auto held = fs().open("C:\\DATABASE.DB", "rb", Share::deny_all);
  ASSERT_TRUE(held);
  clock_.release_after(100, &held);
  std::string out;
  EXPECT_EQ(inspect_files(&out), kInspectPassed);
  EXPECT_EQ(out,
            "   Validating database files...\n"
            "   Duplication database file passed validation checks\n");
  EXPECT_NE(read_host("c/QAT.LOG").find("   Validation passed\r\n"), std::string::npos);
}

// Whatever the outcome, the log's block is a line "INSPECT: " and the
// verdict line: a line break in a path from the command line cannot make
// the verdict a line further down.
TEST_F(InspectTest, AnIndexPathWithALineBreakKeepsTheBlockTwoLines) {
  std::string out;
  EXPECT_EQ(inspect({"-DC:\\DATABASE.DB", "-IC:\\DATA\nBASE.IDX", "-TN", "-LC:\\QAT.LOG"}, &out),
            kInspectNotCarriedOut);
  const std::string log = read_host("c/QAT.LOG");
  EXPECT_TRUE(log.starts_with("INSPECT: C:\\DATA?BASE.IDX: ")) << log;
  EXPECT_TRUE(log.ends_with("\r\n   Validation not carried out\r\n")) << log;
  EXPECT_EQ(log.find("\r\n"), log.rfind("\r\n", log.size() - 3)) << log;
}

// A path on no mapped drive is refused before anything is read or written.
TEST_F(InspectTest, PathOnNoDriveIsRefused) {
  const std::string outside = root() + "/QAT.LOG";  // beside the drives, on none
  struct Case {
    std::vector<std::string> args;
    std::string refused;
  } cases[] = {
      {{"-DC:\\DATABASE.DB", "-IC:\\DATABASE.IDX", "-L" + outside}, outside},
      {{"-D/etc/passwd", "-IC:\\DATABASE.IDX", "-LC:\\QAT.LOG"}, "/etc/passwd"},
      {{"-DC:\\DATABASE.DB", "-IQ:\\DATABASE.IDX", "-LC:\\QAT.LOG"}, "Q:\\DATABASE.IDX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    std::string out;
    EXPECT_EQ(inspect(c.args, &out), kInspectBadOption);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err_, "\n\nERROR: " + c.refused + " lies on no drive of QAT_DRIVES\n");
  }
  EXPECT_EQ(read_host("QAT.LOG"), "");
  EXPECT_EQ(read_host("c/QAT.LOG"), "");
}

}  // namespace
}  // namespace qat

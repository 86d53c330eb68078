// qat-update over a file system that fails on demand: a read of the old file
// that fails leaves no new file, whatever record it hits.
#include "update/update.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system_wrapper.h"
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

// A file system on which the run is killed once its new file is written,
// before the file is renamed into place.
class KilledBeforeRename : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::unique_ptr<FileReplacement> replace_file(std::string_view target, std::string_view work_name,
                                                std::string_view model = {}) override {
    return std::make_unique<Replacement>(FileSystemWrapper::replace_file(target, work_name, model));
  }

 private:
  class Replacement : public FileReplacement {
   public:
    explicit Replacement(std::unique_ptr<FileReplacement> base) : base_(std::move(base)) {}
    File* file() override { return base_->file(); }
    const std::string& work_path() const override { return base_->work_path(); }
    bool release_file() override { return base_->release_file(); }
    bool remove_target() override { return base_->remove_target(); }
    bool commit() override {
      raise(SIGKILL);
      return false;
    }
    const ReplacementProblem& problem() const override { return base_->problem(); }

   private:
    std::unique_ptr<FileReplacement> base_;
  };
};

// The work file of a killed run is removed by the next run, which names it.
TEST_F(UpdateTest, TheNextRunRemovesAKilledRunsWorkFile) {
  write_host("c/OLD.CFG", old_config());
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    KilledBeforeRename killed(fs());
    std::string out;
    update(killed, &out);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(host("c/$UPD0000.TMP")));
  ASSERT_FALSE(std::filesystem::exists(host("c/NEW.CFG")));

  std::string out;
  EXPECT_EQ(update(fs(), &out), kUpdateDone);
  EXPECT_NE(out.find("   Removed C:\\$UPD0000.TMP, left by a run that ended early\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(host("c/$UPD0000.TMP")));
  EXPECT_TRUE(std::filesystem::exists(host("c/NEW.CFG")));
}

}  // namespace
}  // namespace qat

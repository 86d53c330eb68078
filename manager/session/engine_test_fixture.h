// Test fixture for the engines that take an EngineContext: scratch drives,
// the built QATSM.HLP, a fake clock (retry pauses take no time), and a plain
// reporter and progress whose output the test reads back: problems as
// "QATSM ERROR: text" lines, progress as written, log lines as logged.
#ifndef QAT_MANAGER_SESSION_ENGINE_TEST_FIXTURE_H_
#define QAT_MANAGER_SESSION_ENGINE_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "formats/config_record.h"
#include "manager/messages/help_file.h"
#include "manager/messages/messages.h"
#include "manager/session/engine_context.h"
#include "platform/clock.h"
#include "platform/testing/scratch_drives.h"

namespace qat {

class EngineTest : public ::testing::Test, public ScratchDrives {
 protected:
  EngineTest() : ScratchDrives(&clock_) {}
  void SetUp() override {
    make_host_dir("c/QAT");
    std::filesystem::copy_file(QATSM_HLP_PATH, host("c/QAT/QATSM.HLP"));
    ASSERT_TRUE(help_.open(fs(), "C:\\QAT\\QATSM.HLP"));
    problems_ = open_memstream(&problems_text_, &problems_size_);
    progress_out_ = open_memstream(&progress_text_, &progress_size_);
    log_ = fs().open("C:\\OP.LOG", "wb");
    reporter_ = std::make_unique<PlainReporter>(clock_, problems_, log_.get());
    progress_ = std::make_unique<PlainProgress>(fs(), help_, progress_out_);
  }

  void TearDown() override {
    reporter_.reset();
    progress_.reset();
    std::fclose(problems_);
    std::fclose(progress_out_);
    std::free(problems_text_);
    std::free(progress_text_);
  }

  // The context of an operation on a file system (the scratch drives, or a
  // FaultyFileSystem over them).
  EngineContext context(FileSystem& on) { return {on, config_, *reporter_, *progress_, help_}; }
  EngineContext context() { return context(fs()); }

  std::string problems() {
    std::fflush(problems_);
    return std::string(problems_text_, problems_size_);
  }
  std::string progress() {
    std::fflush(progress_out_);
    return std::string(progress_text_, progress_size_);
  }
  std::string log() {
    log_->flush();
    return read_host("c/OP.LOG");
  }

  ConfigRecord config_{};
  HelpFile help_;

 private:
  FakeClock clock_;
  std::FILE* problems_ = nullptr;
  char* problems_text_ = nullptr;
  size_t problems_size_ = 0;
  std::FILE* progress_out_ = nullptr;
  char* progress_text_ = nullptr;
  size_t progress_size_ = 0;
  std::unique_ptr<File> log_;
  std::unique_ptr<PlainReporter> reporter_;
  std::unique_ptr<PlainProgress> progress_;
};

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_ENGINE_TEST_FIXTURE_H_

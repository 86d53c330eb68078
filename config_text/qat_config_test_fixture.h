// What qat-config's tests and its writer (qat_config_writers.h) start
// from: a configuration, a work directory and an edited text on the
// scratch drives, and a run of the program.
#ifndef QAT_CONFIG_TEXT_QAT_CONFIG_TEST_FIXTURE_H_
#define QAT_CONFIG_TEXT_QAT_CONFIG_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config_text/qat_config.h"
#include "formats/config_record.h"
#include "manager/session/run_settings.h"
#include "platform/clock.h"
#include "platform/testing/scratch_drives.h"

namespace qat {

class QatConfigTest : public ::testing::Test, public ScratchDrives {
 public:
  QatConfigTest() : ScratchDrives(&clock_) {}
  void SetUp() override {
    ConfigRecord c{};
    std::memcpy(c.magic, kConfigMagic, sizeof kConfigMagic);
    std::strcpy(c.archive_work_dir, "C:\\WORK\\");
    original_.assign(reinterpret_cast<const char*>(&c), sizeof c);
    write_host("c/QAT.CFG", original_);
    make_host_dir("c/WORK");
    write_host("c/EDIT.TOML", "[configuration]\nlog_file = 'C:\\NEW.LOG'\n");
  }
  // The exit code; what went to standard error in *err.
  int run(FileSystem& on, std::vector<std::string> args, std::string* err,
          const RunSettings& settings = RunSettings()) {
    args.insert(args.begin(), "qat-config");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    ::testing::internal::CaptureStderr();
    const int code = run_qat_config(on, settings, static_cast<int>(argv.size()), argv.data());
    *err = ::testing::internal::GetCapturedStderr();
    return code;
  }

  FakeClock clock_;
  std::string original_;
};

}  // namespace qat

#endif  // QAT_CONFIG_TEXT_QAT_CONFIG_TEST_FIXTURE_H_

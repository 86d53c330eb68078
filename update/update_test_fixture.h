// What qat-update's tests and its writer (update_writers.h) start from: an
// old configuration file and a run of the converter on the scratch drives.
#ifndef QAT_UPDATE_UPDATE_TEST_FIXTURE_H_
#define QAT_UPDATE_UPDATE_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/scratch_drives.h"
#include "update/update.h"

namespace qat {

inline constexpr size_t kOldHeader = 4120;
inline constexpr size_t kOldDir = 204;

// A "C2B1" file: the header, three upload directory records, a part record.
inline std::string old_config() {
  std::string old(kOldHeader, '\0');
  old.replace(0, 5, std::string("C2B1\0", 5));
  for (char dir = '1'; dir <= '3'; ++dir)
    old += std::string("C:\\UP") + dir + std::string(kOldDir - 6, '\0');
  return old + std::string(100, '\x55');
}

class UpdateTest : public ::testing::Test, public ScratchDrives {
 public:
  // Runs qat-update from C:\OLD.CFG to C:\NEW.CFG; the exit code, and in
  // out what it printed on standard output, then on standard error.
  int update(FileSystem& fs, std::string* out) {
    std::string args[] = {"qat-update", "-CC:\\OLD.CFG", "-NC:\\NEW.CFG"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = run_update(fs, static_cast<int>(argv.size()), argv.data());
    const std::string err = testing::internal::GetCapturedStderr();
    *out = testing::internal::GetCapturedStdout() + err;
    return code;
  }
};

}  // namespace qat

#endif  // QAT_UPDATE_UPDATE_TEST_FIXTURE_H_

// The checks of the configuration on arbitrary record bytes: the record,
// then up to eight upload directory records, over scratch drives. Every
// finding must give its message exactly the arguments the message takes,
// as its text is formatted with them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "manager/config/config_checks.h"
#include "manager/messages/message_numbers.h"
#include "platform/testing/scratch_drives.h"

namespace {

bool arguments_fit(const qat::ConfigProblem& problem) {
  for (const qat::MessageInfo& info : qat::kMessageTable) {
    if (info.number == problem.message) {
      return std::string(info.arguments) == std::string(problem.args.size(), 's');
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qat::ScratchDrives drives;
  static const bool made = [] {
    drives.make_host_dir("c/UP");
    drives.write_host("c/UP.LST", "");
    return true;
  }();
  (void)made;
  qat::ConfigRecord config{};
  std::memcpy(&config, data, std::min(size, sizeof config));
  std::vector<qat::UploadDirRecord> directories;
  for (size_t at = sizeof config; at < size && directories.size() < 8;
       at += sizeof(qat::UploadDirRecord)) {
    qat::UploadDirRecord& r = directories.emplace_back();
    std::memcpy(&r, data + at, std::min(size - at, sizeof r));
  }
  const qat::HelpFile help;
  for (const qat::ConfigProblem& p : qat::check_configuration(drives.fs(), config, directories)) {
    if (!arguments_fit(p)) std::abort();
    (void)qat::problem_text(help, p);
  }
  return 0;
}

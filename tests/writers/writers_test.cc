// Every writer of QAT's files, room by room, meets a fault at each of its
// file operations, once and for good, and a power cut at every point
// (platform/testing/writer_registry.h): each file is left old or new, or
// as the next run settles it; a failure is said, naming the file; no work
// file stays; nothing a run reported as written is lost.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config_text/qat_config_writers.h"
#include "inspect/inspect_writers.h"
#include "manager/ads/ad_writers.h"
#include "manager/app/session_log_writers.h"
#include "manager/config/configuration_writers.h"
#include "manager/dupdb/dup_writers.h"
#include "manager/procdata/process_data_writers.h"
#include "platform/board_share_writers.h"
#include "platform/folder_writers.h"
#include "platform/testing/writer_registry.h"
#include "update/update_writers.h"

namespace qat {
namespace {

// The power cuts are the crash model's: the host's syncs only cost time
// (minutes on a disk), so the scratch drives lie in memory where the host
// has such a folder and TMPDIR names none.
const bool kDrivesInMemory = [] {
  return std::filesystem::is_directory("/dev/shm") && setenv("TMPDIR", "/dev/shm", 0) == 0;
}();

// The one list of writers.
std::vector<Writer> every_writer() {
  std::vector<Writer> all;
  for (std::vector<Writer> room :
       {board_share_writers(), configuration_writers(), dup_writers(), process_data_writers(),
        ad_writers(), update_writers(), qat_config_writers(), session_log_writers(),
        inspect_writers(), folder_writers()}) {
    all.insert(all.end(), room.begin(), room.end());
  }
  return all;
}

class EveryWriter : public ::testing::TestWithParam<Writer> {};

TEST_P(EveryWriter, LeavesTheOldFilesOrTheNewOnes) {
  sweep_and_crash(GetParam());
}

std::string test_name(const ::testing::TestParamInfo<Writer>& info) {
  std::string name;
  for (const char c : info.param.what)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Writers, EveryWriter, ::testing::ValuesIn(every_writer()), test_name);

}  // namespace
}  // namespace qat

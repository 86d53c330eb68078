// Every writer of QAT's files, room by room, meets a fault at each of its
// file operations, once and for good, and a power cut at every point
// (platform/testing/writer_registry.h): each file is left old or new, or
// as the next run settles it; a failure is said, naming the file; no work
// file stays; nothing a run reported as written is lost.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "config_text/qat_config_writers.h"
#include "manager/ads/ad_writers.h"
#include "manager/app/session_log_writers.h"
#include "manager/config/configuration_writers.h"
#include "manager/dupdb/dup_writers.h"
#include "manager/procdata/process_data_writers.h"
#include "platform/board_share_writers.h"
#include "platform/testing/writer_registry.h"
#include "update/update_writers.h"

namespace qat {
namespace {

// The one list of writers.
std::vector<Writer> every_writer() {
  std::vector<Writer> all;
  for (std::vector<Writer> room :
       {board_share_writers(), configuration_writers(), dup_writers(), process_data_writers(),
        ad_writers(), update_writers(), qat_config_writers(), session_log_writers()}) {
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

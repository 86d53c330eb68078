// What the BBS ad database's tests and its writers (ad_writers.h) lay out:
// databases as the format describes them, and a configuration that names
// one on the scratch drives.
#ifndef QAT_MANAGER_ADS_AD_TEST_FIXTURE_H_
#define QAT_MANAGER_ADS_AD_TEST_FIXTURE_H_

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "manager/ads/ad_database.h"
#include "manager/ads/ad_update.h"
#include "manager/session/engine_test_fixture.h"

namespace qat {

inline constexpr char kAdDatabase[] = "c/QAT/BBSADS.DB";

inline uint32_t zlib_crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline std::string le32(uint32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), 4);
}

inline std::string record_bytes(const std::vector<AdRecord>& records) {
  std::string bytes;
  for (const AdRecord& r : records) {
    bytes += le32(r.crc);
    bytes += static_cast<char>(r.size & 0xFF);
    bytes += static_cast<char>(r.size >> 8);
  }
  return bytes;
}

// A database as the format describes it, records as given (in any order).
inline std::string database_bytes(const std::vector<AdRecord>& records) {
  const std::string body = "AD03" + record_bytes(records);
  return body + le32(zlib_crc(body));
}

class AdUpdateTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    std::strcpy(config_.bbs_ad_database, "C:\\QAT\\BBSADS.DB");
    for (const char* dir : {"c/ADS", "c/IN", "c/OTHER"}) make_host_dir(dir);
  }

  AdUpdateResult add(std::string_view target) {
    return update_ad_database(context(), {}, target, true);
  }
  AdUpdateResult merge(std::string_view source) {
    return update_ad_database(context(), {}, source, false);
  }
  std::string database() { return read_host(kAdDatabase); }
  bool work_files_left() {
    for (const auto& entry : std::filesystem::directory_iterator(host("c/QAT"))) {
      if (entry.path().filename().string().rfind("$ADS", 0) == 0) return true;
    }
    return false;
  }
};

}  // namespace qat

#endif  // QAT_MANAGER_ADS_AD_TEST_FIXTURE_H_

// What the configuration's tests and its writers (configuration_writers.h)
// start from: a session whose configuration file lies on the scratch
// drives, and a record that loads.
#ifndef QAT_MANAGER_CONFIG_CONFIGURATION_TEST_FIXTURE_H_
#define QAT_MANAGER_CONFIG_CONFIGURATION_TEST_FIXTURE_H_

#include <cstring>
#include <string>

#include "formats/config_record.h"
#include "manager/session/session_test_fixture.h"

namespace qat {

class ConfigurationTest : public SessionTest {
 public:
  void SetUp() override {
    SessionTest::SetUp();
    Session& s = session_;
    s.config_path = "C:\\QAT\\QAT.CFG";
    s.pause_length_ticks = 0;
  }

  static std::string record_bytes(const ConfigRecord& c) {
    return std::string(reinterpret_cast<const char*>(&c), sizeof c);
  }
  static ConfigRecord good_record() {
    ConfigRecord c{};
    std::memcpy(c.magic, kConfigMagic, 5);
    std::strcpy(c.archive_work_dir, "C:\\WORK\\");
    return c;
  }
};

}  // namespace qat

#endif  // QAT_MANAGER_CONFIG_CONFIGURATION_TEST_FIXTURE_H_

#include "config_text/qat_config_writers.h"

#include <memory>
#include <string>

#include "config_text/qat_config_test_fixture.h"

namespace qat {
namespace {

// The old configuration or the whole new one, the message naming it. The
// session log that held the site stays when its delete fails; the next run
// makes it afresh and deletes it.
class ImportBench : public FixtureBench<QatConfigTest> {
 public:
  SweptJob swept() override {
    SweptJob job{"import",
                 {"c/QAT.CFG"},
                 {"c", "c/WORK"},
                 [this] { write_host("c/QAT.CFG", original_); },
                 [this](FileSystem& on) {
                   std::string err;
                   const int code = run(on, {"import", "C:\\QAT.CFG", "C:\\EDIT.TOML"}, &err);
                   return SweptJob::Outcome{code == kConfigDone, err};
                 },
                 {"QAT.CFG", "EDIT.TOML"}};
    job.may_remain = {"c/WORK/$QATSM.LOG"};
    return job;
  }
};

}  // namespace

std::vector<Writer> qat_config_writers() {
  return {{"qat-config: import", [] { return std::make_unique<ImportBench>(); }}};
}

}  // namespace qat

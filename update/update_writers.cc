/*
 * Registers two writer jobs for the test that sweeps writers. Both run qat-update from C:\OLD.CFG
 * to C:\NEW.CFG through UpdateTest's update, and differ only in whether NEW.CFG exists before the
 * run.
 */
#include "update/update_writers.h"

#include <filesystem>
#include <memory>
#include <string>

#include "update/update_test_fixture.h"

namespace qat {
namespace {

// The old file or the whole converted one; a failed run says so.
class UpdateBench : public FixtureBench<UpdateTest> {
 public:
  explicit UpdateBench(bool new_file_exists) : new_file_exists_(new_file_exists) {}

  // Each setup removes NEW.CFG and writes a fresh old file; the job counts as passed only on
  // kUpdateDone and reports everything the run printed.
  SweptJob swept() override {
    return {new_file_exists_ ? "update over a new file" : "update",
            {"c/OLD.CFG", "c/NEW.CFG"},
            {"c"},
            [this] {
              std::filesystem::remove(host("c/NEW.CFG"));
              write_host("c/OLD.CFG", old_config());
              if (new_file_exists_) write_host("c/NEW.CFG", "the sysop's earlier file");
            },
            [this](FileSystem& on) {
              std::string out;
              const int code = update(on, &out);
              return SweptJob::Outcome{code == kUpdateDone, out};
            },
            {"OLD.CFG", "NEW.CFG"}};
  }

 private:
  bool new_file_exists_;
};

}  // namespace

std::vector<Writer> update_writers() {
  return {
      {"qat-update: new file", [] { return std::make_unique<UpdateBench>(false); }},
      {"qat-update: over a new file", [] { return std::make_unique<UpdateBench>(true); }},
  };
}

}  // namespace qat

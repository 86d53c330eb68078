// The writers of QAT's files as one test walks them (tests/writers): each
// room that writes files lists its writers (a replacement, an append, a file
// made whole, a carry of what an earlier run left), each on scratch drives of
// its own, and the test sweeps every one with faults once and for good
// (fault_sweep.h) and cuts its power at every point (crash_check.h).
//
//   std::vector<Writer> process_data_writers();  // in the room's *_writers.h
//
// For tests only (it checks with GoogleTest).
#ifndef QAT_PLATFORM_TESTING_WRITER_REGISTRY_H_
#define QAT_PLATFORM_TESTING_WRITER_REGISTRY_H_

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/testing/crash_check.h"
#include "platform/testing/fault_sweep.h"
#include "platform/testing/scratch_drives.h"

namespace qat {

// One writer, set up on its drives.
class WriterBench {
 public:
  virtual ~WriterBench() = default;
  virtual ScratchDrives& drives() = 0;
  // Its files, their set-up, the run and what a failure names.
  virtual SweptJob swept() = 0;
  // The same for the power cuts: by default the swept job's files, set-up
  // and run, and no next start that recovers anything; nullopt for a
  // writer whose power cuts are not checked (said where it is listed).
  virtual std::optional<CrashedJob> crashed(const SweptJob& swept) {
    CrashedJob job{swept.what, swept.files, swept.set_up,
                   [run = swept.run](FileSystem& on) { return run(on).ok; }, [] { return true; }};
    job.record_size = swept.record_size;
    return job;
  }
};

// A room's test fixture (a ::testing::Test that is its ScratchDrives) set
// up as a bench: the room's writer benches derive from it.
template <typename Fixture>
class FixtureBench : public Fixture, public WriterBench {
 public:
  FixtureBench() { this->SetUp(); }
  ~FixtureBench() override { this->TearDown(); }
  void TestBody() override {}
  ScratchDrives& drives() override { return *this; }
};

struct Writer {
  std::string what;
  std::function<std::unique_ptr<WriterBench>()> bench;
};
// A failed test names the writer.
inline void PrintTo(const Writer& writer, std::ostream* out) {
  *out << writer.what;
}

// Sweeps a writer with faults, then cuts its power at every point.
inline void sweep_and_crash(const Writer& writer) {
  SCOPED_TRACE(writer.what);
  const std::unique_ptr<WriterBench> bench = writer.bench();
  const SweptJob swept = bench->swept();
  FaultSweep(bench->drives()).run(swept);
  if (const std::optional<CrashedJob> crashed = bench->crashed(swept)) {
    CrashCheck(bench->drives()).run(*crashed);
  }
}

}  // namespace qat

#endif  // QAT_PLATFORM_TESTING_WRITER_REGISTRY_H_

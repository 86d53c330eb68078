#include "manager/procdata/process_data_writers.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "manager/procdata/process_data.h"
#include "manager/procdata/process_data_test_fixture.h"

namespace qat {
namespace {

class ProcessDataBench : public FixtureBench<ProcessDataTest> {
 public:
  // `lay_out` writes the files before each run; `run` is the job, true when
  // it succeeded.
  ProcessDataBench(std::string what, std::function<void(ProcessDataBench&)> lay_out,
                   std::function<bool(const EngineContext&)> run)
      : what_(std::move(what)), lay_out_(std::move(lay_out)), run_(std::move(run)) {
    write_host("c/UP1/ONE.ZIP", "1");
    write_host("c/UP2/TWO.ARJ", "2");
    write_config({"C:\\UP1\\", "C:\\UP2\\"});
  }

  // The next run lists the file for the edit: it carries what an old file
  // left under its second name holds and removes it.
  bool list() {
    std::vector<ProcessDataRecord> listed;
    return load_process_data_for_edit(context(), &listed).ok();
  }

  SweptJob swept() override {
    SweptJob job{what_,
                 {kProcessData},
                 {"c/QAT"},
                 [this] { lay_out_(*this); },
                 [this](FileSystem& on) {
                   const size_t before = problems().size();
                   const bool succeeded = run_(context(on));
                   return SweptJob::Outcome{succeeded, problems().substr(before)};
                 },
                 {"process data file", "QAT.PDT", "configuration file"}};
    // A carry cut short is finished by the next one.
    job.settle = [this] { return list(); };
    return job;
  }
  std::optional<CrashedJob> crashed(const SweptJob& swept) override {
    CrashedJob job = *WriterBench::crashed(swept);
    // The old file's second name is gone once the next run has carried it.
    job.files = {kProcessData, kOldName, kReadFlags};
    job.next_start = [this] { return list(); };
    return job;
  }

 private:
  std::string what_;
  std::function<void(ProcessDataBench&)> lay_out_;
  std::function<bool(const EngineContext&)> run_;
};

void five_records_only(ProcessDataBench& bench) {
  bench.write_host(kProcessData, bench.five_records());
}

}  // namespace

std::vector<Writer> process_data_writers() {
  std::vector<Writer> writers;
  for (const ProcessDataJob& job : kReplacingJobs) {
    writers.push_back({std::string("process data file: ") + job.what, [job] {
                         return std::make_unique<ProcessDataBench>(
                             job.what, five_records_only,
                             [job](const EngineContext& op) { return job.run(op).ok(); });
                       }});
  }
  // The board set a flag and appended a record in the old file of a run
  // killed after its rename; the carry writes them into the file in place,
  // and a carry cut short is finished by the next run.
  writers.push_back({"process data file: carry", [] {
                       auto lay_out = [](ProcessDataBench& bench) {
                         bench.write_host(kProcessData, bench.five_records());
                         bench.write_host(kOldName, bench.five_records().replace(19, 1, "\7") +
                                                        record("NEW.ZIP", "ZIP", 1));
                         bench.write_host(kReadFlags, std::string("\1\2\4\0\5", 5));
                       };
                       auto bench = std::make_unique<ProcessDataBench>(
                           "carry", lay_out, [](const EngineContext& op) {
                             std::vector<ProcessDataRecord> listed;
                             return load_process_data_for_edit(op, &listed).ok();
                           });
                       return bench;
                     }});
  return writers;
}

}  // namespace qat

/*
 * Registers an add bench and a merge bench for the writer sweep. The constructor lays down the ad
 * files and the merge source once. Before each run, the job rewrites the database with the same
 * two records. The run calls update_ad_database on the file system it is handed and reports
 * success plus the problem text that run added.
 */
#include "manager/ads/ad_writers.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "manager/ads/ad_test_fixture.h"

namespace qat {
namespace {

// A database of two ads; ad files to add, one database to merge.
class AdBench : public FixtureBench<AdUpdateTest> {
 public:
  AdBench(std::string what, std::string source, bool adding)
      : what_(std::move(what)), source_(std::move(source)), adding_(adding) {
    write_host("c/ADS/A.TXT", std::string(20, 'a'));
    write_host("c/ADS/B.TXT", std::string(300, 'b'));
    write_host("c/IN/MORE.DB", "AD03" + record_bytes({{3, 30}, {4, 30}, {5, 30}}));
  }

  SweptJob swept() override {
    return {what_,
            {kAdDatabase},
            {"c/QAT"},
            [this] {
              // Every run starts from identical database bytes, whatever the previous run left.
              write_host(kAdDatabase, database_bytes({{1, 30}, {2, 30}}));
            },
            [this](FileSystem& on) {
              // Problem text builds up across runs, so only the part after this point belongs to
              // this run.
              const size_t before = problems().size();
              const AdUpdateResult result = update_ad_database(context(on), {}, source_, adding_);
              return SweptJob::Outcome{result.ok(), problems().substr(before)};
            },
            {"BBSADS.DB", "ad database", source_},
            {"'A.TXT': skipped", "'B.TXT': skipped"}};
  }

 private:
  std::string what_;
  std::string source_;
  bool adding_;
};

}  // namespace

std::vector<Writer> ad_writers() {
  return {
      {"ad database: add", [] { return std::make_unique<AdBench>("add", "C:\\ADS\\*.*", true); }},
      {"ad database: merge",
       [] { return std::make_unique<AdBench>("merge", "C:\\IN\\MORE.DB", false); }},
  };
}

}  // namespace qat

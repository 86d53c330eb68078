// What the process data file's tests and its writers (process_data_writers.h)
// lay out: the file's records as bytes, and a configuration whose upload
// directories lie on the scratch drives.
#ifndef QAT_MANAGER_PROCDATA_PROCESS_DATA_TEST_FIXTURE_H_
#define QAT_MANAGER_PROCDATA_PROCESS_DATA_TEST_FIXTURE_H_

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "formats/config_record.h"
#include "manager/procdata/process_data.h"
#include "manager/session/engine_test_fixture.h"

namespace qat {

inline constexpr char kProcessData[] = "c/QAT/QAT.PDT";
// The old file under its second name while it is replaced, and the flags read from it.
inline constexpr char kOldName[] = "c/QAT/$PDTOLD.TMP";
inline constexpr char kReadFlags[] = "c/QAT/$PDTOLD.FLG";

// A record as the format lays it out: name (13), old extension (4),
// directory (2, little-endian), flags (1).
inline std::string record(const std::string& name, const std::string& extension, int directory,
                          int flags = 0) {
  std::string bytes = name + std::string(13 - name.size(), '\0');
  bytes += extension + std::string(4 - extension.size(), '\0');
  bytes += static_cast<char>(directory & 0xFF);
  bytes += static_cast<char>(directory >> 8);
  bytes += static_cast<char>(flags);
  return bytes;
}

class ProcessDataTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    std::strcpy(config_.process_data_file, "C:\\QAT\\QAT.PDT");
    for (const char* dir : {"c/UP1", "c/UP2", "c/UP3"}) make_host_dir(dir);
  }

  // The configuration file: the record, then one directory record per source.
  void write_config(const std::vector<std::string>& sources) {
    std::string bytes(sizeof(ConfigRecord), '\0');
    for (const std::string& source : sources) {
      UploadDirRecord dir{};
      std::strcpy(dir.source_dir, source.c_str());
      bytes += std::string(reinterpret_cast<const char*>(&dir), sizeof dir);
    }
    write_host("c/QAT/QAT.CFG", bytes);
  }

  std::string process_data() { return read_host(kProcessData); }
  bool there(const char* file) { return std::filesystem::exists(host(file)); }
  bool work_files_left() {
    for (const auto& entry : std::filesystem::directory_iterator(host("c/QAT"))) {
      if (entry.path().filename().string().rfind("$PDT", 0) == 0) return true;
    }
    return false;
  }

  std::string five_records() {
    return record("A.ZIP", "ZIP", 1, 1) + record("B.ZIP", "ZIP", 1, 2) +
           record("C.ARJ", "ARJ", 2, 4) + record("README", "", 2) + record("E.LZH", "LZH", 3, 5);
  }
};

// The jobs that replace the process data file: on five_records(), with
// C:\UP1\ONE.ZIP and C:\UP2\TWO.ARJ in the configuration's directories.
struct ProcessDataJob {
  const char* what;
  std::function<Status(const EngineContext&)> run;
};
inline const ProcessDataJob kReplacingJobs[] = {
    {"initialize",
     [](const EngineContext& op) { return initialize_process_data(op, "C:\\QAT\\QAT.CFG"); }},
    {"remove",
     [](const EngineContext& op) {
       return remove_process_data_records(op, {0, 2});
     }},
};

}  // namespace qat

#endif  // QAT_MANAGER_PROCDATA_PROCESS_DATA_TEST_FIXTURE_H_

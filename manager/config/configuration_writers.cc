#include "manager/config/configuration_writers.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "manager/config/configuration.h"
#include "manager/config/configuration_test_fixture.h"
#include "manager/config/upload_directories.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr char kConfig[] = "c/QAT/QAT.CFG";
constexpr char kDefaultFile[] = "c/QAT/PROC.LST";

// The configuration file of a session, as the save and the rewrites take it.
ConfigurationFile file_of(Session& s, ProblemReporter& reporter) {
  return {*s.fs, reporter, s.help, s.config_path};
}

// A batch run's session with its log open; the writer runs on the session.
class ConfigurationBench : public FixtureBench<ConfigurationTest> {
 public:
  using Run = std::function<bool(Session&)>;
  // `file` is the file written, laid out by set_up before each run.
  ConfigurationBench(std::string what, std::string file,
                     std::function<void(ConfigurationBench&)> set_up, Run run,
                     std::vector<std::string> names)
      : what_(std::move(what)),
        file_(std::move(file)),
        set_up_(std::move(set_up)),
        run_(std::move(run)),
        names_(std::move(names)) {
    session_.interactive_mode = false;
    open_session_log();
  }

  SweptJob swept() override {
    return {what_,
            {file_},
            {"c/QAT"},
            [this] { set_up_(*this); },
            [this](FileSystem& on) {
              const size_t before = session_log_text().size();
              session_.fs = &on;
              const bool done = run_(session_);
              session_.fs = &fs();
              return SweptJob::Outcome{done, session_log_text().substr(before)};
            },
            names_};
  }

 private:
  std::string what_;
  std::string file_;
  std::function<void(ConfigurationBench&)> set_up_;
  Run run_;
  std::vector<std::string> names_;
};

// The configuration file as a save finds it: a record and 206 bytes of
// directories.
void lay_out_configuration(ConfigurationBench& bench) {
  bench.write_host(kConfig, ConfigurationTest::record_bytes(ConfigurationTest::good_record()) +
                                std::string(206, 'D'));
}

std::unique_ptr<WriterBench> configuration_file_bench(const char* what,
                                                      ConfigurationBench::Run run) {
  return std::make_unique<ConfigurationBench>(
      what, kConfig, lay_out_configuration, std::move(run),
      std::vector<std::string>{"QAT.CFG", "configuration file"});
}

}  // namespace

std::vector<Writer> configuration_writers() {
  return {
      {"configuration: save",
       [] {
         return configuration_file_bench("save", [](Session& s) {
           ConfigRecord config = ConfigurationTest::good_record();
           std::strcpy(config.text_editor, "EDITED");
           SessionReporter reporter(s);
           return save_configuration(file_of(s, reporter), &config, true).ok();
         });
       }},
      // The record as it lies on disk, then the used directories.
      {"configuration: File directories write",
       [] {
         return configuration_file_bench("File directories write", [](Session& s) {
           UploadDirRecord directory = new_upload_directory();
           std::strcpy(directory.source_dir, "C:\\UP\\");
           const ConfigRecord record = ConfigurationTest::good_record();
           SessionReporter reporter(s);
           return rewrite_configuration(
                      file_of(s, reporter), "write", true,
                      [&](File*, File& out) {
                        return write_configuration_file(out, record, {&directory, 1});
                      })
               .ok();
         });
       }},
      // Made whole or not at all, so that a later run makes it again rather
      // than take a part for a made one.
      {"configuration: default companion file",
       [] {
         return std::make_unique<ConfigurationBench>(
             "default file", kDefaultFile,
             [](ConfigurationBench& bench) { std::filesystem::remove(bench.host(kDefaultFile)); },
             [](Session& s) {
               SessionReporter reporter(s);
               return create_default_file(file_of(s, reporter), "C:\\QAT\\",
                                          {"C:\\QAT\\PROC.LST", kMsgFileSpecialProcess}) !=
                      DefaultFileMade::kFailed;
             },
             std::vector<std::string>{"PROC.LST"});
       }},
  };
}

}  // namespace qat

// qat-config as a whole program: exit codes, the text it writes and the
// configuration file it rewrites or leaves alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/config_record.h"
#include "platform/testing/scratch_drives.h"
#include "tests/program_runner.h"

namespace qat {
namespace {

// A configuration: a record with a few settings and an archiver, then two
// upload directories.
std::string configuration() {
  ConfigRecord c{};
  std::memcpy(c.magic, kConfigMagic, sizeof kConfigMagic);
  std::strcpy(c.log_file, "C:\\QAT\\QAT.LOG");
  c.online_test_mode = kTestModeNormal;
  c.disk_buffer_size = 8192;
  c.archiver_count = 1;
  std::strcpy(c.archiver_ext[0], "ZIP");
  std::strcpy(c.archiver_unpack[0], "UNZIP -o @ARC@");
  c.reserved_4441[7] = 0x42;
  std::string bytes(reinterpret_cast<const char*>(&c), sizeof c);
  for (const char* source : {"C:\\UP1\\", "C:\\UP2\\"}) {
    UploadDirRecord d{};
    std::strcpy(d.source_dir, source);
    d.conference = -1;
    d.total_dup_limit = 50;
    bytes.append(reinterpret_cast<const char*>(&d), sizeof d);
  }
  return bytes;
}

class ConfigProgramTest : public ::testing::Test, public ScratchDrives {
 protected:
  ProgramRun qat_config(const std::vector<std::string>& args) {
    return run_program(QAT_CONFIG_EXE, args, host("c"), "C=" + host("c"));
  }
  std::vector<std::string> files() const { return file_names(host("c")); }
  mode_t mode(const char* relative) const {
    struct stat st {};
    stat(host(relative).c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(ConfigProgramTest, ExportThenImportChangesNoByteAndKeepsTheMode) {
  const std::string original = configuration();
  write_host("c/QAT.CFG", original);
  chmod(host("c/QAT.CFG").c_str(), 0640);
  const ProgramRun exported = qat_config({"export", "C:\\QAT.CFG"});
  ASSERT_EQ(exported.exit_code, 0);
  EXPECT_NE(exported.out.find("online_test_mode = 'Normal'\n"), std::string::npos);
  EXPECT_NE(exported.out.find("[[archiver]]\n# E - Archivers: Extension\next = 'ZIP'\n"),
            std::string::npos);
  EXPECT_NE(exported.out.find("\nreserved_4441 = [0, 0, 0, 0, 0, 0, 0, 66, 0,"), std::string::npos);
  write_host("c/QAT.TOML", exported.out);

  EXPECT_EQ(qat_config({"import", host("c/QAT.CFG"), "qat.toml"}).exit_code, 0);
  EXPECT_EQ(read_host("c/QAT.CFG"), original);
  EXPECT_EQ(mode("c/QAT.CFG"), 0640u);
  EXPECT_EQ(files(), (std::vector<std::string>{"QAT.CFG", "QAT.TOML"}));

  // A text of one field changes that field alone.
  write_host("c/EDIT.TOML", "[configuration]\nlog_file = 'C:\\NEW.LOG'\n");
  EXPECT_EQ(qat_config({"import", "C:\\QAT.CFG", "C:\\EDIT.TOML"}).exit_code, 0);
  std::string edited = original;
  std::memset(&edited[offsetof(ConfigRecord, log_file)], 0, 31);
  std::memcpy(&edited[offsetof(ConfigRecord, log_file)], "C:\\NEW.LOG", 10);
  EXPECT_EQ(read_host("c/QAT.CFG"), edited);
}

TEST_F(ConfigProgramTest, ARefusedTextLeavesTheFileAsItWas) {
  const std::string original = configuration();
  write_host("c/QAT.CFG", original);
  write_host("c/BAD.TOML", "[configuration]\nlog_file = 'C:\\NEW.LOG'\ndisk_buffer_size = 'big'\n");
  EXPECT_EQ(qat_config({"import", "C:\\QAT.CFG", "BAD.TOML"}).exit_code, 1);
  EXPECT_EQ(read_host("c/QAT.CFG"), original);
  EXPECT_EQ(files(), (std::vector<std::string>{"BAD.TOML", "QAT.CFG"}));
}

// Into a closed pipe (`| head -1`) an export fails, as its text is its work,
// and says so; an import, which writes nothing there, is done all the same.
TEST_F(ConfigProgramTest, AClosedOutput) {
  write_host("c/QAT.CFG", configuration());
  write_host("c/EMPTY.TOML", "");
  const auto run = [this](const std::vector<std::string>& args) {
    return run_program_into_closed_pipe(QAT_CONFIG_EXE, args, host("c"), "C=" + host("c"));
  };
  const ProgramRun exported = run({"export", "C:\\QAT.CFG"});
  EXPECT_EQ(exported.exit_code, 3);
  EXPECT_EQ(exported.out, "qat-config: can't write the text on standard output (Broken pipe)\n");
  const ProgramRun imported = run({"import", "C:\\QAT.CFG", "EMPTY.TOML"});
  EXPECT_EQ(imported.exit_code, 0);
  EXPECT_EQ(read_host("c/QAT.CFG"), configuration());
  EXPECT_EQ(files(), (std::vector<std::string>{"EMPTY.TOML", "QAT.CFG"}));
}

TEST_F(ConfigProgramTest, ExitCodes) {
  write_host("c/QAT.CFG", configuration());
  write_host("c/OLD.CFG", std::string("C2B1\0", 5) + std::string(5000, '\0'));
  write_host("c/EMPTY.TOML", "");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{}, 99},
      {{"export"}, 99},
      {{"export", "QAT.CFG", "extra"}, 99},
      {{"convert", "QAT.CFG"}, 99},
      {{"export", "/nowhere/QAT.CFG"}, 101},
      {{"export", "E:\\QAT.CFG"}, 101},
      {{"export", "MISSING.CFG"}, 2},
      {{"export", "OLD.CFG"}, 2},
      {{"import", "QAT.CFG", "MISSING.TOML"}, 2},
      {{"import", "QAT.CFG", "/nowhere/QAT.TOML"}, 2},
      {{"import", "MISSING.CFG", "EMPTY.TOML"}, 2},
      {{"import", "QAT.CFG", "EMPTY.TOML"}, 0},
      {{"--version"}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qat_config(c.args).exit_code, c.exit_code) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(read_host("c/QAT.CFG"), configuration());
  EXPECT_FALSE(std::filesystem::exists(host("c/MISSING.CFG")));
}

}  // namespace
}  // namespace qat

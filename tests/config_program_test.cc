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
  c.dup_records_per_read = 512;  // as General options derives it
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

// A text that changes a form is stored as the form stores it when kept.
TEST_F(ConfigProgramTest, AChangedFormIsStoredAsTheFormKeepsIt) {
  write_host("c/QAT.CFG", configuration());
  write_host("c/EDIT.TOML",
             "[configuration]\ndisk_buffer_size = 16384\ndata_work_dir = 'C:\\WORK'\n");
  EXPECT_EQ(qat_config({"import", "C:\\QAT.CFG", "EDIT.TOML"}).exit_code, 0);
  ConfigRecord c;
  std::memcpy(&c, read_host("c/QAT.CFG").data(), sizeof c);
  EXPECT_EQ(c.dup_records_per_read, 1024);
  EXPECT_STREQ(c.data_work_dir, "C:\\WORK\\");
}

TEST_F(ConfigProgramTest, ARefusedTextLeavesTheFileAsItWas) {
  const std::string original = configuration();
  write_host("c/QAT.CFG", original);
  write_host("c/BAD.TOML", "[configuration]\nlog_file = 'C:\\NEW.LOG'\ndisk_buffer_size = 'big'\n");
  EXPECT_EQ(qat_config({"import", "C:\\QAT.CFG", "BAD.TOML"}).exit_code, 1);
  EXPECT_EQ(read_host("c/QAT.CFG"), original);
  EXPECT_EQ(files(), (std::vector<std::string>{"BAD.TOML", "QAT.CFG"}));
}

// What is no regular file is named so, as CONFIG and as FILE.
TEST_F(ConfigProgramTest, AFifoIsNoConfigurationAndNoText) {
  write_host("c/QAT.CFG", configuration());
  write_host("c/EDIT.TOML", "");
  ASSERT_EQ(mkfifo(host("c/PIPE").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"import", "PIPE", "EDIT.TOML"}}, {{"import", "QAT.CFG", "PIPE"}}, {{"export", "PIPE"}}};
  for (const auto& c : cases) {
    const ProgramRun run = qat_config(c.args);
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(c.args);
    EXPECT_NE(run.err.find("'PIPE' (not a regular file)\n"), std::string::npos) << run.err;
  }
  EXPECT_EQ(read_host("c/QAT.CFG"), configuration());
}

// The findings after an import are in the words of QATSM's forms, from the
// message file QATSM finds (the site's own beside CONFIG first), each naming
// its field; without a text a finding gives its message number. They do not
// fail the import.
TEST_F(ConfigProgramTest, ImportWarnsInTheFormsWords) {
  write_host("c/QAT.CFG", configuration());
  make_host_dir("c/UP1");
  write_host("c/UP1.LST", "");
  write_host("c/EDIT.TOML",
             "[configuration]\nprivileged_user_list = 'C:\\NOPE.LST'\n"
             "[[directory]]\nsource_dir = 'C:\\UP1\\'\nsource_list = 'C:\\UP1.LST'\n"
             "[[directory]]\nsource_dir = 'C:\\GONE\\'\nsource_list = 'C:\\UP1.LST'\n");
  const std::string list = "qat-config: warning: privileged_user_list: ";
  const std::string source = "qat-config: warning: directory 2: source_dir: ";
  const auto has_line = [](const std::string& err, const std::string& line) {
    return err.find(line + "\n") != std::string::npos;
  };

  const ProgramRun built = qat_config({"import", "C:\\QAT.CFG", "EDIT.TOML"});
  EXPECT_EQ(built.exit_code, 0);
  EXPECT_TRUE(has_line(built.err, list + "Can't find the list file 'C:\\NOPE.LST'")) << built.err;
  EXPECT_TRUE(has_line(built.err, source + "Can't find the source subdirectory 'C:\\GONE\\'"))
      << built.err;
  EXPECT_FALSE(has_line(built.err, "qat-config: warning: directory 1: source_dir: "));

  // A program without a message file beside it or in its share folder.
  const std::string alone = host("bin/qat-config");
  std::filesystem::create_directories(host("bin"));
  std::filesystem::copy_file(QAT_CONFIG_EXE, alone);
  const ProgramRun bare =
      run_program(alone, {"import", "C:\\QAT.CFG", "EDIT.TOML"}, host("c"), "C=" + host("c"));
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_EQ(bare.err.rfind("qat-config: warning: no message file QATSM.HLP in QAT_HOME", 0), 0u)
      << bare.err;
  EXPECT_TRUE(has_line(bare.err, list + "message E130 'C:\\NOPE.LST'")) << bare.err;
  EXPECT_TRUE(has_line(bare.err, source + "message E120 'C:\\GONE\\'")) << bare.err;

  // The site's own message file, beside CONFIG; a text it lacks gives the number.
  write_host("c/QATSM.HLP", "@0xE130\nNo list %s here\n");
  const ProgramRun site =
      run_program(alone, {"import", "C:\\QAT.CFG", "EDIT.TOML"}, host("c"), "C=" + host("c"));
  EXPECT_EQ(site.exit_code, 0);
  EXPECT_EQ(site.err.find("not found"), std::string::npos) << site.err;
  EXPECT_TRUE(has_line(site.err, list + "No list C:\\NOPE.LST here")) << site.err;
  EXPECT_TRUE(has_line(site.err, source + "message E120 'C:\\GONE\\'")) << site.err;
}

// Output nobody reads any more, as after `| head -1` or `2>&1 | head -1` in a
// cron job: an export fails, as its text is its work, and says so; an import
// is done all the same, its warnings lost.
TEST_F(ConfigProgramTest, AClosedPipeEndsNoRun) {
  write_host("c/QAT.CFG", configuration());
  write_host("c/EDIT.TOML", "[configuration]\nlog_file = 'C:\\NEW.LOG'\n");
  const auto closed = [&](const std::vector<std::string>& args, bool errors_too) {
    return run_program_into_closed_pipe(QAT_CONFIG_EXE, args, host("c"), "C=" + host("c"),
                                        errors_too);
  };
  const ProgramRun exported = closed({"export", "C:\\QAT.CFG"}, false);
  EXPECT_EQ(exported.exit_code, 3);
  EXPECT_EQ(exported.err, "qat-config: can't write the text on standard output (Broken pipe)\n");
  EXPECT_EQ(closed({"export", "C:\\QAT.CFG"}, true).exit_code, 3);
  EXPECT_EQ(closed({"import", "C:\\QAT.CFG", "EDIT.TOML"}, true).exit_code, 0);
  EXPECT_NE(read_host("c/QAT.CFG").find("C:\\NEW.LOG"), std::string::npos);
  EXPECT_EQ(files(), (std::vector<std::string>{"EDIT.TOML", "QAT.CFG"}));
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

// The command lines of the programs: --help and --version answered on
// standard output, exit code 0, and nothing else done; a command line or a
// file refused said on standard error alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/scratch_drives.h"
#include "tests/program_runner.h"

namespace qat {
namespace {

const char kHelpEnd[] =
    "\n   --help     show this help and exit\n   --version  show the version and exit\n"
    "\nThe manual page tells more: man ";
const char kVersionEnd[] =
    "Copyright (c) 2026 QAT developers\nReleased under the MIT licence; there is NO WARRANTY.\n";

class GnuOptionsProgramTest : public ::testing::Test, public ScratchDrives {
 protected:
  ProgramRun run(const char* program, const std::vector<std::string>& args) {
    return run_program(program, args, host("c"), "C=" + host("c"));
  }
};

TEST_F(GnuOptionsProgramTest, EachProgramAnswersHelpAndVersion) {
  struct Case {
    const char* program;
    const char* executable;
    std::string banner_and_syntax;  // the beginning of --help
    const char* version;            // the beginning of --version
    std::vector<std::string> bad;   // 101 as ever: a word that is not exactly one of them
  } cases[] = {
      {QATSM_EXE,
       "qatsm",
       "\nQATSM - Qat System Manager - Version 2.28  (16-bit DOS)\n"
       "\nSyntax:  QATSM -Cd:\\path\\config.cfg [-Ad:\\path\\<file.ext>] [-U] [-R] [-S]\n",
       "qatsm (QAT) 2.28\nQATSM 2.28\n",
       {"--helpme"}},
      {QAT_INSPECT_EXE,
       "qat-inspect",
       "\nINSPECT  - External QAT Database Validation Utility - Version 2.25 \n"
       "Command-line syntax:\n",
       "qat-inspect (QAT) 2.28\nINSPECT 2.25\n",
       {"-Da", "-Ib", "--version2"}},
      {QAT_UPDATE_EXE,
       "qat-update",
       "\nUPDATE - Configuration File Update Utility - Version 2.20\n\n"
       "   Command-line syntax:\n",
       "qat-update (QAT) 2.28\nUPDATE 2.20\n",
       {"--HELP", "-Nb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    // Wherever they stand, before any DOS-style option is looked at.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-X", "--help", "--version"}}) {
      const ProgramRun help = run(c.program, args);
      EXPECT_EQ(help.exit_code, 0);
      EXPECT_EQ(help.out.rfind(c.banner_and_syntax, 0), 0u) << help.out;
      const std::string end = kHelpEnd + std::string(c.executable) + "\n";
      ASSERT_GE(help.out.size(), end.size());
      EXPECT_EQ(help.out.substr(help.out.size() - end.size()), end);
    }
    const ProgramRun version = run(c.program, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, c.version + std::string(kVersionEnd));
    EXPECT_EQ(run(c.program, c.bad).exit_code, 101);
  }
}

// A refused option and a missing file, as cron meets them: standard output
// holds the banner and the progress at most (nothing where it carries an
// answer), standard error names the problem: the option, or the file and
// the system's reason.
TEST_F(GnuOptionsProgramTest, EachProgramSaysItsProblemsOnStandardError) {
  const std::string qatsm = "\nQATSM - Qat System Manager - Version 2.28  (16-bit DOS)\n";
  const std::string inspect =
      "\nINSPECT  - External QAT Database Validation Utility - Version 2.25 \n";
  const std::string update = "\nUPDATE - Configuration File Update Utility - Version 2.20\n\n";
  const std::string missing = "MISSING.CFG' (No such file or directory)";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int exit_code;
    std::string out;   // all of standard output
    std::string said;  // found on standard error
  } cases[] = {
      {QATSM_EXE, {"-CQAT.CFG", "-S", "-h"}, 101, qatsm, "parameter '-h'"},
      {QATSM_EXE, {"-CQAT.CFG", "-KC:\\", "-h"}, 101, "", "parameter '-h'"},
      {QATSM_EXE, {"-CMISSING.CFG", "-S"}, 103, qatsm + "QAT System Manager 2.28\n", missing},
      {QATSM_EXE, {"-CMISSING.CFG", "-KC:\\"}, 103, "", missing},
      {QAT_INSPECT_EXE, {"-DA.DB", "-IA.IDX", "-LQAT.LOG", "-Q"}, 101, inspect, "parameter '-Q'"},
      {QAT_INSPECT_EXE,
       {"-DMISSING.DB", "-IA.IDX", "-LQAT.LOG"},
       1,
       inspect,
       "MISSING.DB: No such file or directory"},
      {QAT_UPDATE_EXE, {"-COLD.CFG", "-Q"}, 101, update, "parameter '-Q'"},
      {QAT_UPDATE_EXE,
       {"-CMISSING.CFG", "-NNEW.CFG"},
       103,
       update + "   Reading old configuration file 'MISSING.CFG'...\n",
       missing},
      {QAT_CONFIG_EXE, {"expert", "QAT.CFG"}, 99, "", "Usage: qat-config export CONFIG"},
      {QAT_CONFIG_EXE, {"export", "MISSING.CFG"}, 2, "", missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args.front() + " " + c.args.back());
    const ProgramRun r = run(c.program, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  EXPECT_EQ(file_names(host("c")), std::vector<std::string>{});
}

// A batch run that would make the process data file makes nothing.
TEST_F(GnuOptionsProgramTest, AnsweringRunsNothingElse) {
  std::string config = std::string("C220", 5) + std::string(4691, '\0');
  config[10] = 0x20;  // disk_buffer_size 8192
  write_host("c/QAT.CFG", config);
  EXPECT_EQ(run(QATSM_EXE, {"-CQAT.CFG", "-I", "-T0", "--version"}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT.PDT")));
  EXPECT_EQ(run(QATSM_EXE, {"-CQAT.CFG", "-I", "-T0", "-+"}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(host("c/QAT.PDT")));  // the check above can fail
}

}  // namespace
}  // namespace qat

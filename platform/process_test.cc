/*
 * Tests the process helpers that translate DOS habits to the host: option and argument splitting,
 * the reported system kind, environment variables, free memory, program lookup on PATH, spawning
 * with DOS arguments and working directories, and the command interpreter. The plain tests call
 * the helpers directly. ProcessTest adds scratch drives, a rewritten PATH and shell scripts
 * standing in for DOS programs.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/host_command.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

// The first character after the leading '-' or '/' comes back upper-cased, and the rest is the
// value: "/tH" gives 'T' and "H". An argument with no character after the switch gives letter 0.
TEST(SplitOption, LetterInUpperCaseAndTheValueAfterIt) {
  struct Case {
    const char* argument;
    char letter;
    const char* value;
  } cases[] = {
      {"-cC:\\QAT\\QAT.CFG", 'C', "C:\\QAT\\QAT.CFG"},
      {"/tH", 'T', "H"},
      {"-+", '+', ""},
      {"-", 0, ""},
      {"", 0, ""},
      {"-\xE9x", '\xE9', "x"},  // a byte above 127 stays as it is
  };
  for (const Case& c : cases) {
    const Option option = split_option(c.argument);
    EXPECT_EQ(option.letter, c.letter) << c.argument;
    EXPECT_EQ(option.value, c.value) << c.argument;
  }
}

// Quotes group spaces and vanish even mid-word, as in x"A B"y, which gives xA By. A backslash
// keeps a quote literal, an unclosed quote runs to the end, and a backslash before a space stays
// as it is.
TEST(SplitDosArguments, UndoesDosQuoting) {
  struct Case {
    const char* tail;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"-x  C:\\FILES\\A.ZIP\t*.*", {"-x", "C:\\FILES\\A.ZIP", "*.*"}},
      {"\"C:\\MY FILES\\A B.ZIP\" next", {"C:\\MY FILES\\A B.ZIP", "next"}},
      {"x\"A B\"y", {"xA By"}},
      {"\"\" empty", {"", "empty"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"\"unclosed quote", {"unclosed quote"}},
      {"C:\\DIR\\ end", {"C:\\DIR\\", "end"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_dos_arguments(c.tail), c.args) << c.tail;
}

TEST(SystemKind, IsDosFiveOnTheHost) {
  EXPECT_EQ(detect_os(), kDos5);
  const char* names[] = {"DOS v3-4", "OS/2", "DESQview", "Windows", "DOS v5+"};
  for (int kind = 0; kind <= kDos5; ++kind) EXPECT_STREQ(os_kind_name(kind), names[kind]);
  // Kinds outside the table give an empty name, not a crash.
  EXPECT_STREQ(os_kind_name(-1), "");
  EXPECT_STREQ(os_kind_name(5), "");
}

TEST(Environment, SetGetAndRemove) {
  set_env("QAT_TEST_VARIABLE", "C:\\TMP");
  EXPECT_EQ(get_env("QAT_TEST_VARIABLE"), "C:\\TMP");
  // Setting a variable to the empty string removes it, so get_env reports nullopt rather than "".
  set_env("QAT_TEST_VARIABLE", "");
  EXPECT_EQ(get_env("QAT_TEST_VARIABLE"), std::nullopt);
}

TEST(Memory, ComesFromTheSystem) {
  uint64_t free_bytes = free_memory_bytes();
  // These are only plausibility bounds: more than 1 MiB and less than 2^50 bytes.
  EXPECT_GT(free_bytes, 1024u * 1024);
  EXPECT_LT(free_bytes, uint64_t{1} << 50);
}

class ProcessTest : public ::testing::Test, public ScratchDrives {
 protected:
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    make_host_dir("bin");
    make_host_dir("other");
    make_host_dir("c/work");
    // The leading "relative" entry lets the test check that a relative PATH entry is never
    // resolved. "other" comes before "bin", so a non-executable copy there must be skipped.
    setenv("PATH", ("relative:" + host("other") + ":" + host("bin") + ":/bin:/usr/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    // COMSPEC is cleared because CommandInterpreter sets it.
    unsetenv("COMSPEC");
  }

  // Runs unconfined in the file system's current DOS directory.
  SpawnResult spawn(std::string_view program, const std::vector<std::string>& args) {
    return fs().spawn(program, args, Confinement::kNone, fs().current_directory());
  }

  // The default mode makes the script executable; passing 0644 makes a file that lookup must pass
  // over.
  void script(const std::string& relative, const std::string& body, int mode = 0755) {
    write_host(relative, "#!/bin/sh\n" + body + "\n");
    chmod(host(relative).c_str(), mode);
  }

  std::string saved_path_;
};

TEST_F(ProcessTest, FindsProgramsOnPathIgnoringCase) {
  script("bin/pkunzip", "exit 0");
  script("other/pkunzip", "exit 0", 0644);  // not executable: passed over
  script("bin/Tool.exe", "exit 0");
  script("c/work/qattool", "exit 0");
  // Lookup ignores case and drops a .EXE or .COM the host file lacks, but never adds one: "TOOL"
  // does not find Tool.exe, and .ZIP is not dropped.
  EXPECT_EQ(find_program(fs(), "PKUNZIP"), host("bin/pkunzip"));
  EXPECT_EQ(find_program(fs(), "PKUNZIP.EXE"), host("bin/pkunzip"));
  EXPECT_EQ(find_program(fs(), "pkunzip.com"), host("bin/pkunzip"));
  EXPECT_EQ(find_program(fs(), "TOOL.EXE"), host("bin/Tool.exe"));
  EXPECT_EQ(find_program(fs(), "SH"), "/bin/sh");
  EXPECT_FALSE(find_program(fs(), "TOOL"));
  EXPECT_FALSE(find_program(fs(), "PKUNZIP.ZIP"));
  EXPECT_FALSE(find_program(fs(), ""));
  // The current directory is not searched, whatever PATH says.
  ASSERT_TRUE(fs().set_current_directory("C:\\WORK"));
  std::filesystem::create_directory(host("c/work/relative"));
  script("c/work/relative/qattool", "exit 0");
  // The script exists at C:\WORK\relative, which only the relative PATH entry would reach.
  EXPECT_FALSE(find_program(fs(), "QATTOOL"));
  // Paths are DOS or host paths.
  EXPECT_EQ(find_program(fs(), "C:\\WORK\\QATTOOL.EXE"), host("c/work/qattool"));
  // A bare name is not looked up in the current directory even when the file is there.
  EXPECT_EQ(find_program(fs(), "qattool"), std::nullopt);
  EXPECT_EQ(find_program(fs(), host("c/work/QATTOOL")), host("c/work/qattool"));
  EXPECT_EQ(find_program(fs(), host("bin/pkunzip")), host("bin/pkunzip"));  // off the drives
  EXPECT_FALSE(find_program(fs(), "C:\\WORK\\NONE"));
}

TEST_F(ProcessTest, SpawnReturnsTheErrorlevel) {
  script("bin/seven", "exit 7");
  script("bin/killed", "kill -9 $$");
  EXPECT_EQ(spawn("SEVEN.EXE", {}), SpawnResult::exited(7));
  EXPECT_EQ(spawn("TRUE", {}), SpawnResult::exited(0));
  EXPECT_EQ(spawn("/bin/false", {}), SpawnResult::exited(1));
  // A child ended by a signal and a program that is not found both give the default result, not an
  // exit code.
  EXPECT_EQ(spawn("KILLED", {}), SpawnResult());
  EXPECT_EQ(spawn("NO_SUCH_PROGRAM", {}), SpawnResult());
  // Ctrl-C reaches the child's whole process group; this program waits on.
  script("bin/interrupt", "kill -INT $PPID; exit 3");
  // The script sends SIGINT to the test process itself. The test holds only if that process
  // survives and still collects exit code 3.
  EXPECT_EQ(spawn("INTERRUPT", {}), SpawnResult::exited(3));
}

TEST_F(ProcessTest, ChildGetsDosArgumentsAsAHostProgram) {
  // Each argument on a line of its own, and the directory the child ran in.
  script("bin/show", "for a in \"$@\"; do echo \"[$a]\"; done > \"$OUT\"; pwd >> \"$OUT\"");
  make_host_dir("c/files");
  write_host("c/files/a b.zip", "");
  setenv("OUT", host("out.txt").c_str(), 1);
  ASSERT_TRUE(fs().set_current_directory("C:\\WORK"));
  const SpawnResult result = spawn("SHOW", {"-o", "\"C:\\FILES\\A B.ZIP\"", "x\"1 2\"y", "*.*", "$(reboot)",
                              "..\\FILES\\NEW.TXT", "/D"});
  // Unset before the assertions, so a failing ASSERT cannot leave OUT set.
  unsetenv("OUT");
  ASSERT_EQ(result, SpawnResult::exited(0));
  EXPECT_EQ(read_host("out.txt"), "[-o]\n[" + host("c/files/a b.zip") + "]\n[x1 2y]\n[*.*]\n" +
                                      "[$(reboot)]\n[" + host("c/files/NEW.TXT") + "]\n[/D]\n" +
                                      host("c/work") + "\n");
}

// A child starts in the working directory it is given, whatever the current
// directories are, ours or the file system's.
TEST_F(ProcessTest, ChildRunsInItsWorkingDirectory) {
  script("bin/where", "pwd > \"$OUT\"");
  make_host_dir("d/files");
  setenv("OUT", host("out.txt").c_str(), 1);
  const std::filesystem::path ours = std::filesystem::current_path();
  using Run = std::function<SpawnResult(std::string_view working_directory)>;
  const std::pair<const char*, Run> runs[] = {
      {"spawn",
       [&](std::string_view dir) { return fs().spawn("WHERE", {}, Confinement::kNone, dir); }},
      {"spawn_with_output",
       [&](std::string_view dir) {
         // Rows 9 and columns 78 size the terminal. Output is discarded and the run is never
         // interrupted.
         return fs().spawn_with_output(
             "WHERE", {}, 9, 78, [](std::string_view) {}, [] { return false; }, Confinement::kNone,
             dir);
       }},
  };
  for (const auto& [name, run] : runs) {
    SCOPED_TRACE(name);
    // Removing the file ensures the content read belongs to this run.
    std::filesystem::remove(host("out.txt"));
    // The drive letter may be lower case.
    EXPECT_EQ(run("d:\\files"), SpawnResult::exited(0));
    EXPECT_EQ(read_host("out.txt"), host("d/files") + "\n");
    EXPECT_EQ(run("D:\\MISSING"), SpawnResult());
    // A missing directory and an unmapped drive both fail before the child runs.
    EXPECT_EQ(run("Q:\\"), SpawnResult());
  }
  unsetenv("OUT");
  EXPECT_EQ(fs().current_directory(), "C:\\");
  EXPECT_EQ(std::filesystem::current_path(), ours);
}

TEST_F(ProcessTest, CommandInterpreter) {
  setenv("COMSPEC", "/bin/bash", 1);
  EXPECT_EQ(command_interpreter(), "/bin/bash");
  unsetenv("COMSPEC");
  const char* shell = std::getenv("SHELL");
  // COMSPEC wins. Without it, a non-empty SHELL is used, else /bin/sh.
  EXPECT_EQ(command_interpreter(), shell != nullptr && *shell ? shell : "/bin/sh");
}

}  // namespace
}  // namespace qat

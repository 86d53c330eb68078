// qat-update as a whole program: console texts, exit codes and the files it
// writes or leaves alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/config_record.h"
#include "platform/testing/scratch_drives.h"
#include "tests/program_runner.h"

namespace qat {
namespace {

// Printed first on standard output by every run, whatever follows.
const char kTitle[] = "\nUPDATE - Configuration File Update Utility - Version 2.20\n\n";
// Printed for a wrong number of arguments or a repeated letter, with exit code 99.
const char kSyntax[] =
    "   Command-line syntax:\n\n"
    "   UPDATE -C<d:\\path\\>config.ext -N<d:\\path\\>config.ext\n\n"
    "      -C  complete path and filename of the configuration file.\n"
    "      -N  complete path and filename of the new configuration file.\n";

// An old configuration: the header with a few settings, then dirs old upload
// directory records and a trailing piece.
std::string old_config(const char* magic, int dirs, size_t tail) {
  // The old header is 4120 zero bytes; each field below is written at its fixed offset.
  std::string old(4120, '\0');
  // The magic is copied with its NUL, which the "tag without its NUL" case overwrites.
  std::memcpy(old.data(), magic, std::strlen(magic) + 1);
  const uint16_t disk_buffer_size = 10240, tester_count = 5;
  std::memcpy(&old[10], &disk_buffer_size, 2);
  std::memcpy(&old[460], &tester_count, 2);
  // 12 bytes take the 11 characters and their NUL, as 19 do for the database path below.
  std::memcpy(&old[462], "SCAN @FILE@", 12);
  std::memcpy(&old[3498], "C:\\QAT\\DATABASE.DB", 19);
  // Each old upload directory record is 204 bytes.
  for (int i = 0; i < dirs; ++i) {
    std::string dir(204, '\0');
    const std::string source = "C:\\UP" + std::to_string(i) + "\\";
    std::memcpy(dir.data(), source.c_str(), source.size() + 1);
    // The first record gets conference -1, so a signed field that comes through as unsigned shows
    // up.
    const int16_t conference = static_cast<int16_t>(i - 1);
    std::memcpy(&dir[192], &conference, 2);
    // Bytes 194 to 203 are filled with nonzero bytes; the conversion is expected to leave the new
    // reserved bytes all zero.
    std::memset(&dir[194], 0x77, 10);
    old += dir;
  }
  // The tail never reaches the new file: with 3 records and a tail of 100 the output is still 4696
  // + 3 * 206 = 5314 bytes.
  return old + std::string(tail, '\x55');
}

// What a failed run says, as standard output and standard error give it:
// the progress lines ("...") on the one, the problem on the other.
struct Said {
  std::string out, err;
};
Said progress_and_problem(const std::string& said) {
  Said split;
  // Each pass takes one whole line up to its '\n'; every message given here ends with one.
  for (size_t begin = 0, end; begin < said.size(); begin = end) {
    end = said.find('\n', begin) + 1;
    // Lines ending in "...\n" go to out, the rest to err: "Configuration file already
    // updated...nothing to do\n" ends otherwise and lands in err.
    const std::string line = said.substr(begin, end - begin);
    (line.ends_with("...\n") ? split.out : split.err) += line;
  }
  return split;
}

class UpdateProgramTest : public ::testing::Test, public ScratchDrives {
 protected:
  ProgramRun update(const std::vector<std::string>& args) {
    return run_program(QAT_UPDATE_EXE, args, host("c"), "C=" + host("c"));
  }
  // Sorted names are compared against whole lists, so any stray work file fails a test.
  std::vector<std::string> files() const { return file_names(host("c")); }
};

TEST_F(UpdateProgramTest, ConvertsHeaderAndUploadDirectories) {
  const std::string old = old_config("C2B1", 3, 100);
  write_host("c/OLD.CFG", old);
  const ProgramRun run = update({"-Cold.cfg", "-Nnew.cfg"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string(kTitle) +
                         "   Reading old configuration file 'OLD.CFG'...\n"
                         "   Translating old configuration file...\n"
                         "   Writing new configuration file 'NEW.CFG'...\n");
  // OLD.CFG must be untouched, and no other file may be left beside the two.
  EXPECT_EQ(files(), (std::vector<std::string>{"NEW.CFG", "OLD.CFG"}));
  EXPECT_EQ(read_host("c/OLD.CFG"), old);

  const std::string converted = read_host("c/NEW.CFG");
  // The new header is 4696 bytes and each new directory record is 206.
  ASSERT_EQ(converted.size(), 4696u + 3 * 206);
  // Packed fields are compared as values (+): a reference to one may be misaligned.
  ConfigRecord config;
  // Copying into a ConfigRecord reads the fields without aliasing the buffer.
  std::memcpy(&config, converted.data(), sizeof config);
  EXPECT_EQ(converted.substr(0, 5), std::string("C220\0", 5));
  // 10240 is 0x2800, stored low byte first as 00 28.
  EXPECT_EQ(converted.substr(9, 2),
            std::string("\x00\x28", 2));  // 10240, moved from offset 10 to 9
  EXPECT_EQ(+config.tester_count, 5);
  EXPECT_STREQ(config.tester_command[0], "SCAN @FILE@");
  // The five entries from index 5 on, 61 bytes each, must be all zero.
  EXPECT_EQ(std::string(config.tester_command[5], 61 * 5), std::string(61 * 5, '\0'));
  EXPECT_STREQ(config.dup_database, "C:\\QAT\\DATABASE.DB");
  for (int i = 0; i < 3; ++i) {
    UploadDirRecord dir;
    std::memcpy(&dir, converted.data() + 4696 + 206 * i, sizeof dir);
    EXPECT_EQ(std::string(dir.source_dir), "C:\\UP" + std::to_string(i) + "\\");
    EXPECT_EQ(+dir.conference, i - 1);
    // The 0x77 fill of the old reserved bytes must not come through.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dir.reserved), 12), std::string(12, '\0'));
  }
}

TEST_F(UpdateProgramTest, ArgumentsInEitherOrderAndCase) {
  write_host("c/OLD.CFG", old_config("C2B1", 2, 0));
  ASSERT_EQ(update({"-Cold.cfg", "-Nnew.cfg"}).exit_code, 0);
  const std::string first = read_host("c/NEW.CFG");
  std::filesystem::remove(host("c/NEW.CFG"));
  // Slashes and lower-case letters work as well; DOS names are upper-cased, so new.cfg writes
  // NEW.CFG again.
  const ProgramRun run = update({"/nnew.cfg", "/cold.cfg"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_host("c/NEW.CFG"), first);
  // Host paths are not upper-cased: an existing target keeps its name.
  write_host("c/Other.cfg", "");
  EXPECT_EQ(update({"-C" + host("c/OLD.CFG"), "-N" + host("c/Other.cfg")}).exit_code, 0);
  EXPECT_EQ(read_host("c/Other.cfg"), first);
  EXPECT_FALSE(std::filesystem::exists(host("c/OTHER.CFG")));
  // With 2 records: 4696 + 2 * 206 = 5108 bytes.
  EXPECT_EQ(first.size(), 4696u + 2 * 206);
}

TEST_F(UpdateProgramTest, HeaderOnlyFileAndReplacedTarget) {
  write_host("c/OLD.CFG", old_config("C2B1", 0, 0));
  // An existing target is replaced, not refused.
  write_host("c/NEW.CFG", "an older attempt");
  EXPECT_EQ(update({"-CC:\\OLD.CFG", "-NC:\\NEW.CFG"}).exit_code, 0);
  EXPECT_EQ(read_host("c/NEW.CFG").size(), 4696u);
  // 203 of a record's 204 bytes: the incomplete record is dropped, leaving the header alone at
  // 4696 bytes.
  write_host("c/SHORT.CFG", old_config("C2B1", 1, 0).substr(0, 4120 + 203));
  EXPECT_EQ(update({"-Cshort.cfg", "-Nshort.new"}).exit_code, 0);
  EXPECT_EQ(read_host("c/SHORT.NEW").size(), 4696u);
}

// Output into a closed pipe (`| head -1`) ends nothing: the conversion is
// finished as without the pipe, and the exit code is the conversion's.
TEST_F(UpdateProgramTest, AClosedOutputEndsNothing) {
  write_host("c/OLD.CFG", old_config("C2B1", 3, 100));
  // The first run gives the reference file that the piped run must match.
  ASSERT_EQ(update({"-Cold.cfg", "-Nexpected.cfg"}).exit_code, 0);
  const ProgramRun run = run_program_into_closed_pipe(QAT_UPDATE_EXE, {"-Cold.cfg", "-Nnew.cfg"},
                                                      host("c"), "C=" + host("c"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(files(), (std::vector<std::string>{"EXPECTED.CFG", "NEW.CFG", "OLD.CFG"}));
  EXPECT_EQ(read_host("c/NEW.CFG"), read_host("c/EXPECTED.CFG"));
  // A second, refused run into a closed pipe keeps its own exit code.
  EXPECT_EQ(run_program_into_closed_pipe(QAT_UPDATE_EXE, {"-Cnew.cfg", "-Nother.cfg"}, host("c"),
                                         "C=" + host("c"))
                .exit_code,
            104);  // already updated
}

TEST_F(UpdateProgramTest, RefusedInputLeavesEverythingAsItWas) {
  struct Case {
    const char* what;
    std::string old;  // contents of OLD.CFG
    std::vector<std::string> args;
    int exit_code;
    const char* message;  // said after the reading line (progress and problem together)
  };
  const char* reading = "   Reading old configuration file 'OLD.CFG'...\n";
  // Each case ends with OLD.CFG unchanged and no new file; codes 104 to 106 separate updated,
  // unknown and unwritable input.
  const Case cases[] = {
      {"already updated",
       std::string("C220\0", 5) + std::string(5000, 'x'),
       {"-Cold.cfg", "-Nnew.cfg"},
       104,
       "Configuration file already updated...nothing to do\n"},
      {"other tag",
       old_config("C2B2", 1, 0),
       {"-Cold.cfg", "-Nnew.cfg"},
       105,
       "ERROR: Cannot update...invalid source format\n"},
      {"tag without its NUL",
       "C2B1x" + old_config("C2B1", 0, 0).substr(5),
       {"-Cold.cfg", "-Nnew.cfg"},
       105,
       "ERROR: Cannot update...invalid source format\n"},
      {"empty file",
       "",
       {"-Cold.cfg", "-Nnew.cfg"},
       105,
       "ERROR: Cannot update...invalid source format\n"},
      {"new file in a missing directory",
       old_config("C2B1", 1, 0),
       {"-Cold.cfg", "-NC:\\NODIR\\NEW.CFG"},
       106,
       "   Translating old configuration file...\n"
       "   Writing new configuration file 'C:\\NODIR\\NEW.CFG'...\n"
       "   C:\\NODIR takes no new file (No such file or directory)\n"
       "ERROR: Can't open new configuration file\n"},
      {"new file names a directory",
       old_config("C2B1", 2, 0),
       {"-Cold.cfg", "-Nsub"},
       106,
       "   Translating old configuration file...\n"
       "   Writing new configuration file 'SUB'...\n"
       "   Won't replace C:\\SUB (Is a directory)\n"
       "ERROR: Can't open new configuration file\n"},
      {"new file names a FIFO",
       old_config("C2B1", 1, 0),
       {"-Cold.cfg", "-Npipe.cfg"},
       106,
       "   Translating old configuration file...\n"
       "   Writing new configuration file 'PIPE.CFG'...\n"
       "   Won't replace C:\\PIPE.CFG (not a regular file)\n"
       "ERROR: Can't open new configuration file\n"},
  };
  // The directory and FIFO targets are made once and must survive every case unchanged.
  std::filesystem::create_directory(host("c/SUB"));
  ASSERT_EQ(mkfifo(host("c/PIPE.CFG").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_host("c/OLD.CFG", c.old);
    const ProgramRun run = update(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // The reading line comes first in every case and is split with the message.
    const Said said = progress_and_problem(reading + std::string(c.message));
    EXPECT_EQ(run.out, kTitle + said.out);
    EXPECT_EQ(run.err, said.err);
    EXPECT_EQ(read_host("c/OLD.CFG"), c.old);
    // No case may leave NEW.CFG or a work file behind.
    EXPECT_EQ(files(), (std::vector<std::string>{"OLD.CFG", "PIPE.CFG", "SUB"}));
    EXPECT_TRUE(std::filesystem::is_empty(host("c/SUB")));
  }
}

TEST_F(UpdateProgramTest, CommandLineErrors) {
  write_host("c/OLD.CFG", old_config("C2B1", 0, 0));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const auto invalid = [](const char* arg) {
    return std::string("ERROR: Invalid command-line parameter '") + arg + "' (--help lists them)\n";
  };
  const std::string match = "ERROR: Configuration filenames match\n";
  // 99 is for the count or a repeated letter, 101 for an unknown or unmapped argument, 102 for one
  // file named twice, 103 for an unreadable old file.
  const Case cases[] = {
      {{}, 99, kSyntax},
      {{"-Cold.cfg"}, 99, kSyntax},
      {{"-Cold.cfg", "-Nnew.cfg", "-Nx.cfg"}, 99, kSyntax},
      {{"-Cold.cfg", "-Cnew.cfg"}, 99, kSyntax},
      {{"-Nold.cfg", "-Nnew.cfg"}, 99, kSyntax},
      {{"-Cold.cfg", "-Xnew.cfg"}, 101, invalid("-Xnew.cfg")},
      {{"-Xold.cfg", "-Nnew.cfg"}, 101, invalid("-Xold.cfg")},
      {{"-Cold.cfg", ""}, 101, invalid("")},
      {{"-Cold.cfg", "-NOLD.CFG"}, 102, match},
      {{"-Cold.cfg", "-NC:\\OLD.CFG"}, 102, match},
      {{"-Cold.cfg", "-N" + host("c/OLD.CFG")}, 102, match},
      {{"-Cmissing.cfg", "-Nnew.cfg"},
       103,
       "   Reading old configuration file 'MISSING.CFG'...\n"
       "   Can't open 'MISSING.CFG' (No such file or directory)\n"
       "ERROR: Can't open configuration file\n"},
      // A path on no mapped drive is refused before anything is read or written.
      {{"-Cold.cfg", "-N" + root() + "/NEW.CFG"},
       101,
       "ERROR: " + root() + "/NEW.CFG lies on no drive of QAT_DRIVES\n"},
      {{"-C/etc/passwd", "-Nnew.cfg"}, 101, "ERROR: /etc/passwd lies on no drive of QAT_DRIVES\n"},
      {{"-nq:\\new.cfg", "-Cold.cfg"}, 101, "ERROR: Q:\\NEW.CFG lies on no drive of QAT_DRIVES\n"},
  };
  const std::string old = read_host("c/OLD.CFG");
  for (const Case& c : cases) {
    // The trace names a case by its first and last arguments.
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0] + " " + c.args.back());
    const ProgramRun run = update(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    const Said said = progress_and_problem(c.message);
    EXPECT_EQ(run.out, kTitle + said.out);
    EXPECT_EQ(run.err, said.err);
    EXPECT_EQ(files(), std::vector<std::string>{"OLD.CFG"});
    EXPECT_EQ(read_host("c/OLD.CFG"), old);
  }
  // Refused before writing: no file appears at the unmapped root.
  EXPECT_FALSE(std::filesystem::exists(root() + "/NEW.CFG"));
}

// The new file named through a link (the board's real copy kept elsewhere):
// the link stays and its file gets the new configuration with its mode. A
// new file another program holds is not replaced.
TEST_F(UpdateProgramTest, ANewFileBehindALinkOrHeldByAnotherProgram) {
  write_host("c/OLD.CFG", old_config("C2B1", 1, 0));
  std::filesystem::create_directories(root() + "/real");
  const std::string real = root() + "/real/NEW.CFG";
  { std::ofstream(real) << "an older attempt"; }
  std::filesystem::permissions(real, std::filesystem::perms(0640));
  // NEW.CFG is a symbolic link to the real file under root().
  std::filesystem::create_symlink(real, host("c/NEW.CFG"));
  EXPECT_EQ(update({"-Cold.cfg", "-Nnew.cfg"}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(host("c/NEW.CFG")));
  // The link's target now holds a header and one record, and keeps its 0640 mode.
  EXPECT_EQ(std::filesystem::file_size(real), 4696u + 206u);
  EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms(0640));

  // Even a deny_none hold keeps the file from being replaced.
  auto held = fs().open("C:\\NEW.CFG", "rb", Share::deny_none);
  ASSERT_TRUE(held);
  const ProgramRun run = update({"-Cold.cfg", "-Nnew.cfg"});
  EXPECT_EQ(run.exit_code, 106);
  EXPECT_EQ(run.err,
            "   Can't open 'NEW.CFG' (held by another program)\n"
            "ERROR: Can't open new configuration file\n");
  // The size from the first run shows the held file is unchanged.
  EXPECT_EQ(std::filesystem::file_size(real), 4696u + 206u);
}

TEST_F(UpdateProgramTest, OldFileHeldByAnotherProgram) {
  write_host("c/OLD.CFG", old_config("C2B1", 0, 0));
  // A deny_write hold on the old file makes it unopenable for the program (103), and nothing is
  // written.
  auto held = fs().open("C:\\OLD.CFG", "rb", Share::deny_write);
  ASSERT_TRUE(held);
  const ProgramRun run = update({"-Cold.cfg", "-Nnew.cfg"});
  EXPECT_EQ(run.exit_code, 103);
  EXPECT_EQ(run.err,
            "   Can't open 'OLD.CFG' (held by another program)\n"
            "ERROR: Can't open configuration file\n");
  EXPECT_EQ(files(), std::vector<std::string>{"OLD.CFG"});
}

}  // namespace
}  // namespace qat

/*
 * Tests parse_command_line and print_usage: the help text, how options land in CommandLine's
 * fields, which run wins when several are asked for, the errorlevel and exact text of each refused
 * line, the hint for a -C path that lost its backslashes, and how host paths map to the DOS paths
 * of the mapped drives. Each case parses a fresh CommandLine against the file system of a
 * ScratchDrives. Messages go to stdout or to a tmpfile that is rewound and read back so the text
 * can be compared.
 */
#include "manager/app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

// --help lists every option the command line takes, one line each.
TEST(CommandLineTest, HelpListsEveryOption) {
  // The usage text is written to a temporary file, rewound, and read back one character at a time
  // into a string.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  print_usage(out);
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text += static_cast<char>(c);
  std::fclose(out);
  // Each option letter, '+' included, must start a help line of the form newline, three blanks,
  // dash, letter, two blanks.
  for (const char letter : std::string("CAUKDMRSPIETVQ+")) {
    EXPECT_NE(text.find(std::string("\n   -") + letter + "  "), std::string::npos) << letter;
  }
}

// Options may start with '-' or '/' and may be in either case. DOS path values come back
// upper-cased (c:\qat\qat.cfg becomes C:\QAT\QAT.CFG), while the -o script path keeps its case.
TEST(CommandLineTest, OptionsAndTheirValues) {
  ScratchDrives drives;
  FileSystem& fs = drives.fs();
  CommandLine line;
  ASSERT_EQ(parse_command_line(fs,
                               {"-cc:\\qat\\qat.cfg",
                                "/a*.zip",
                                "-u",
                                "-R",
                                "-t30",
                                "-q",
                                "-+",
                                "-P6",
                                "-s",
                                "-i",
                                "-e",
                                "-kc:\\files\\*.zip",
                                "-dc:\\files\\",
                                "-m",
                                "-wc:\\cdrom",
                                "-o/tmp/Remove.sh",
                                "-j",
                                "-z1000",
                                "-n3",
                                "-n50%"},
                               &line, stdout),
            0);
  EXPECT_EQ(line.config_path, "C:\\QAT\\QAT.CFG");
  // -k gives the run kind here even though -d, -s, -i and -P6 are also on the line, as the next
  // test's order of precedence requires.
  EXPECT_EQ(line.run_kind, RunKind::kLookUp);
  EXPECT_EQ(line.add_target, "*.ZIP");
  EXPECT_TRUE(line.unpack_all && line.recurse && line.quiet && line.no_session_log);
  EXPECT_TRUE(line.operation_errorlevel);
  EXPECT_EQ(line.lookup_target, "C:\\FILES\\*.ZIP");
  EXPECT_EQ(line.duplicates_target, "C:\\FILES\\");
  EXPECT_TRUE(line.dates);
  EXPECT_EQ(line.keep_area, "C:\\CDROM");
  EXPECT_EQ(line.script, "/tmp/Remove.sh");
  EXPECT_EQ(line.shown.format, ReportFormat::kJsonLines);
  EXPECT_EQ(line.shown.min_size, 1000u);
  // -n sets two fields: a bare number sets min_shared, and a number with '%' sets
  // min_share_percent, so both survive on one line.
  EXPECT_EQ(line.shown.min_shared, 3u);
  EXPECT_EQ(line.shown.min_share_percent, 50u);
  EXPECT_EQ(line.purge_months, 6);
  EXPECT_EQ(line.pause_seconds, 10);
  EXPECT_FALSE(line.interactive());

  CommandLine later;
  // A repeated -C keeps only the last value. This line asks for no run kind, so it counts as
  // interactive.
  ASSERT_EQ(parse_command_line(fs, {"-CA.CFG", "-CB.CFG", "-T", "-Tx"}, &later, stdout), 0);
  EXPECT_EQ(later.config_path, "B.CFG");
  EXPECT_EQ(later.pause_seconds, 0);
  EXPECT_TRUE(later.interactive());

  CommandLine negative;
  // A negative pause value is taken as written rather than refused.
  ASSERT_EQ(parse_command_line(fs, {"-T-4"}, &negative, stdout), 0);
  EXPECT_EQ(negative.pause_seconds, -4);
}

// Of several runs asked for, one is done, whatever the order.
TEST(CommandLineTest, OneRunKindWinsWhateverTheOrder) {
  ScratchDrives drives;
  // Each argument list is also parsed in reverse. The expected winners give -V over -K, -K over
  // -D, -D over -I, -I over -A, -A over -S, and -P over -S; -Q alone is interactive.
  const struct {
    std::vector<std::string_view> args;
    RunKind run_kind;
  } cases[] = {
      {{"-Q"}, RunKind::kInteractive},
      {{"-P6", "-S"}, RunKind::kPurge},
      {{"-S", "-Ax"}, RunKind::kAdd},
      {{"-Ax", "-I"}, RunKind::kInitialize},
      {{"-Dx", "-I"}, RunKind::kReportDuplicates},
      {{"-Kx", "-Dx"}, RunKind::kLookUp},
      {{"-Vx", "-Kx"}, RunKind::kViewTemplate},
  };
  for (const auto& c : cases) {
    for (const bool reversed : {false, true}) {
      std::vector<std::string_view> args = c.args;
      if (reversed) std::reverse(args.begin(), args.end());
      CommandLine line;
      ASSERT_EQ(parse_command_line(drives.fs(), args, &line, stdout), 0);
      // The first argument is streamed with the failure so the message shows which order failed.
      EXPECT_EQ(line.run_kind, c.run_kind) << args[0];
    }
  }
}

// No arguments give 99 with the syntax text. Unknown options, stray words and values split from
// their letter give 101. A purge value outside 6 to 32767, or not a number, gives 200.
TEST(CommandLineTest, BadLinesEndWithTheirErrorlevel) {
  ScratchDrives drives;
  FileSystem& fs = drives.fs();
  struct Case {
    std::vector<std::string_view> args;
    int errorlevel;
    const char* text;
  } cases[] = {
      {{}, 99, "\nSyntax:  QATSM -Cd:\\path\\config.cfg"},
      {{"-X"}, 101, "\nERROR: Invalid command-line parameter '-X' (--help lists them)\n"},
      {{"-h"}, 101, "\nERROR: Invalid command-line parameter '-h' (--help lists them)\n"},
      {{"-CQAT.CFG", "BBS.CFG"},
       101,
       "\nERROR: Invalid command-line parameter 'BBS.CFG' (--help lists them)\n"},
      {{"-"}, 101, "\nERROR: Invalid command-line parameter '-' (--help lists them)\n"},
      {{""}, 101, "\nERROR: Invalid command-line parameter '' (--help lists them)\n"},
      {{"-P5"}, 200, "\nERROR: Invalid purge value '-P5' (the age in months, 6 to 32767)\n"},
      {{"-P0"}, 200, "\nERROR: Invalid purge value '-P0' (the age in months, 6 to 32767)\n"},
      {{"-Pabc"}, 200, "\nERROR: Invalid purge value '-Pabc' (the age in months, 6 to 32767)\n"},
      {{"-P-7"}, 200, "\nERROR: Invalid purge value '-P-7' (the age in months, 6 to 32767)\n"},
      {{"/p40000"},
       200,
       "\nERROR: Invalid purge value '/p40000' (the age in months, 6 to 32767)\n"},
      // A value written apart from its letter: the note shows the form read.
      {{"-C", "C:\\PCB\\QAT.CFG"},
       101,
       "\nERROR: Invalid command-line parameter 'C:\\PCB\\QAT.CFG' (--help lists them)\n"
       "NOTE: a value follows its letter without a blank: '-CC:\\PCB\\QAT.CFG'\n"},
      {{"-CQAT.CFG", "/k", "~/UPLOAD.ZIP"},
       101,
       "\nERROR: Invalid command-line parameter '~/UPLOAD.ZIP' (--help lists them)\n"
       "NOTE: a value follows its letter without a blank: '/k~/UPLOAD.ZIP'\n"},
      // A host path read as options would run a compile (-S) or a pause (-T).
      {{"-C", "/srv/bbs/QAT.CFG", "-T0"},
       101,
       "\nERROR: Invalid command-line parameter '/srv/bbs/QAT.CFG' (--help lists them)\n"
       "NOTE: a value follows its letter without a blank: '-C/srv/bbs/QAT.CFG'\n"},
      {{"-CQAT.CFG", "-A", "/tmp/UPLOADS/"},
       101,
       "\nERROR: Invalid command-line parameter '/tmp/UPLOADS/' (--help lists them)\n"
       "NOTE: a value follows its letter without a blank: '-A/tmp/UPLOADS/'\n"},
      {{"-CQAT.CFG", "-S", "BBS.CFG"},
       101,
       "\nERROR: Invalid command-line parameter 'BBS.CFG' (--help lists them)\n"},
      {{"-P6", "-Z", "-P5"},
       101,
       "\nERROR: Invalid command-line parameter '-Z' (--help lists them)\n"},
      {{"-Z1k"}, 101, "\nERROR: Invalid command-line parameter '-Z1k' (--help lists them)\n"},
      {{"-N101%"}, 101, "\nERROR: Invalid command-line parameter '-N101%' (--help lists them)\n"},
      {{"-N-1"}, 101, "\nERROR: Invalid command-line parameter '-N-1' (--help lists them)\n"},
      // -E changes the errorlevel of a batch operation and of nothing else.
      {{"-CQAT.CFG", "-E"}, 101, "\nERROR: -E goes with -A, -S, -P or -I\n"},
      {{"-CQAT.CFG", "-E", "-VHISPEED"}, 101, "\nERROR: -E goes with -A, -S, -P or -I\n"},
      {{"-CQAT.CFG", "-E", "-KX.ZIP"}, 101, "\nERROR: -E goes with -A, -S, -P or -I\n"},
      {{"-CQAT.CFG", "-E", "-DX.ZIP"}, 101, "\nERROR: -E goes with -A, -S, -P or -I\n"},
  };
  for (const Case& c : cases) {
    std::FILE* out = std::tmpfile();
    CommandLine line;
    EXPECT_EQ(parse_command_line(fs, c.args, &line, out), c.errorlevel);
    std::rewind(out);
    // The buffer is zeroed and read to one byte short of its size, so it always ends in a
    // terminator and converts to a string.
    char buffer[2048] = {};
    EXPECT_GT(std::fread(buffer, 1, sizeof buffer - 1, out), 0u);
    std::fclose(out);
    // For the usage case only the start of the output is compared, since the full syntax text
    // follows the prefix.
    if (c.errorlevel == 99) {
      EXPECT_EQ(std::string(buffer).rfind(c.text, 0), 0u) << buffer;
    } else {
      EXPECT_EQ(std::string(buffer), c.text);
    }
  }
  CommandLine big;
  // 32767, the upper end of the purge range, is accepted.
  EXPECT_EQ(parse_command_line(fs, {"-P32767"}, &big, stdout), 0);
  EXPECT_EQ(big.purge_months, 32767);
}

// A -C path that a shell stripped of its backslashes gets a hint to quote
// it; a path with its folders, or a drive-relative file that exists, none.
TEST(CommandLineTest, AConfigPathThatLostItsBackslashesGetsAHint) {
  ScratchDrives drives;
  // HERE.CFG is made in drive C's host folder, so -CC:HERE.CFG names a drive-relative file that
  // exists and gets no hint.
  drives.write_host("c/HERE.CFG", "");
  const struct {
    std::string_view arg;
    bool hint;
  } cases[] = {
      {"-CC:PCBQATQAT.CFG", true}, {"-Cc:pcbqatqat.cfg", true}, {"-CC:\\PCB\\QAT\\QAT.CFG", false},
      {"-CC:HERE.CFG", false},     {"-CQAT.CFG", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    std::FILE* out = std::tmpfile();
    CommandLine line;
    // The hint is only advice: every case still parses with errorlevel 0.
    EXPECT_EQ(parse_command_line(drives.fs(), {c.arg}, &line, out), 0);
    std::rewind(out);
    char buffer[512] = {};
    (void)!std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer).find("put the option in quotes ('-CC:\\PCB\\QAT.CFG')") !=
                  std::string::npos,
              c.hint)
        << buffer;
  }
}

// PCBTEST.BAT and the status line show -C to the board: a host path becomes
// the DOS path of its drive.
TEST(CommandLineTest, HostConfigPathBecomesTheDosPathOfItsDrive) {
  ScratchDrives drives;
  CommandLine line;
  // drives.host gives the host path of a file under drive D's folder. The parser turns it into the
  // upper-cased DOS path on D.
  ASSERT_EQ(parse_command_line(drives.fs(), {"-C" + drives.host("d/Qat/New.cfg")}, &line, stdout),
            0);
  EXPECT_EQ(line.config_path, "D:\\QAT\\NEW.CFG");

  // Run from the folder that holds the drives' folders: a relative host path.
  PosixFileSystem off_the_drives(DriveMap::parse(drives.drive_map_text()), drives.root());
  CommandLine relative;
  ASSERT_EQ(parse_command_line(off_the_drives, {"-Cd/Qat/New.cfg"}, &relative, stdout), 0);
  EXPECT_EQ(relative.config_path, "D:\\QAT\\NEW.CFG");
}

// Every path option on no mapped drive is refused with the same text:
// a host path outside every drive, or a drive letter the map leaves out.
TEST(CommandLineTest, PathOptionsOnNoDriveAreRefused) {
  ScratchDrives drives;
  struct Case {
    std::string arg;
    std::string refused;
  } cases[] = {
      {"-C/nowhere/qat.cfg", "/nowhere/qat.cfg"}, {"-Cq:\\qat.cfg", "q:\\qat.cfg"},
      {"-V/etc/passwd", "/etc/passwd"},           {"-A/etc/*.*", "/etc/*.*"},
      {"-A@/tmp/files.lst", "/tmp/files.lst"},    {"-A!Q:\\FILES.LST", "Q:\\FILES.LST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    std::FILE* out = std::tmpfile();
    CommandLine line;
    // Each bad path is parsed between a valid -C and -S, so the refusal comes from the path option
    // itself.
    EXPECT_EQ(parse_command_line(drives.fs(), {"-CC:\\QAT.CFG", c.arg, "-S"}, &line, out),
              kExitBadOption);
    std::rewind(out);
    char buffer[256] = {};
    EXPECT_GT(std::fread(buffer, 1, sizeof buffer - 1, out), 0u);
    std::fclose(out);
    // The refused path is quoted as written, in its own case, whether it is a host path or a DOS
    // path on an unmapped letter.
    EXPECT_EQ(std::string(buffer), "\nERROR: " + c.refused + " lies on no drive of QAT_DRIVES\n");
  }
  // On a drive, host or DOS, they are taken.
  CommandLine line;
  // A host list file for -A, a DOS path for -V and a DOS -C on mapped drives all parse with 0.
  EXPECT_EQ(parse_command_line(drives.fs(),
                               {"-A@" + drives.host("d/files.lst"), "-VD:\\HISPEED", "-CC:\\Q.CFG"},
                               &line, stdout),
            0);
}

}  // namespace
}  // namespace qat

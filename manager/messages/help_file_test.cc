/*
 * Checks HelpFile against files written to a scratch drive: the fixture writes content as
 * c/QATSM.HLP and opens it by its host path, and each test then looks entries up by number. The
 * cases cover both number forms, line decoding, the two length limits and the reporting of bad
 * input. They also cover reads that fail or fall short after a successful open, made with
 * FaultyFileSystem and truncate().
 */
#include "manager/messages/help_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

class HelpFileTest : public ::testing::Test, public ScratchDrives {
 protected:
  void write(const std::string& content) { write_host("c/QATSM.HLP", content); }
  // Writes the content and opens it by its host path; the open must succeed.
  void load(const std::string& content) {
    write(content);
    ASSERT_TRUE(help_.open(fs(), host("c/QATSM.HLP")));
  }

  HelpFile help_;
};

TEST_F(HelpFileTest, ReadsEntriesByDecimalAndHexNumber) {
  // 0xEC01 is 60417 and 61438 is 0xEFFE, so the lookups below cross number forms; a label after a
  // number is ignored and a '#' line ends an entry.
  load(
      "# QATSM.HLP for tests\n"
      "\n"
      "@0xEC01  configuration file\n"
      "Can't open the configuration file (%s)\n"
      "\n"
      "@61438\n"
      "H228\n"
      "# between entries\n"
      "@1\n"
      "First line\n"
      "\n"
      "  indented third line\n");
  // Texts asked one after another stay apart (two arguments of one report).
  const char* configuration = help_.message(60417);
  const char* h228 = help_.message(0xEFFE);
  EXPECT_STREQ(configuration, "Can't open the configuration file (%s)");
  EXPECT_STREQ(h228, "H228");
  EXPECT_STREQ(help_.literal_message(0xEC01), "Can't open the configuration file (%%s)");
  // The blank line inside the entry stays, and the text ends at its last non-blank line.
  EXPECT_STREQ(help_.message(1), "First line\n\n  indented third line");
  EXPECT_TRUE(help_.has(0xEC01));
  EXPECT_FALSE(help_.has(2));
  EXPECT_STREQ(help_.message(2), HelpFile::kNotFound);
  EXPECT_EQ(help_.text(2), std::nullopt);
  EXPECT_TRUE(help_.problems().empty());
}

TEST_F(HelpFileTest, DecodesLineBreaksAndLeadingBackslashes) {
  // CRLF lines: '\r' is dropped, and a leading backslash lets a line begin with '@', '#' or a
  // backslash without being taken for an entry or a comment.
  load(
      "@0xCF10\r\n"
      "\r\n"
      "\\@ECHO OFF\r\n"
      "\\# not a comment\r\n"
      "\\\\SERVER\\SHARE\r\n"
      "C:\\QAT\\\r\n"
      "\\\r\n"
      "\r\n"
      "@0xC01D\n"
      "\\\n"
      "@0xC000\n"
      " Default Configuration \n");
  // Blank lines around a text are dropped; a lone backslash keeps an empty line.
  EXPECT_EQ(help_.text(0xCF10), "@ECHO OFF\n# not a comment\n\\SERVER\\SHARE\nC:\\QAT\\\n");
  // The entry's only line is a lone backslash, decoded to an empty text rather than kNotFound.
  EXPECT_STREQ(help_.message(0xC01D), "");
  // Spaces at both ends survive because the span runs from the first byte of its first non-blank
  // line.
  EXPECT_STREQ(help_.message(0xC000), " Default Configuration ");
  EXPECT_TRUE(help_.problems().empty());
}

TEST_F(HelpFileTest, MessageIsCutButTextIsWhole) {
  std::string line(100, 'x');
  // Three 100-character lines decode to 302 characters, over kMessageLimit but under kTextLimit.
  load("@0x0101\n" + line + "\n" + line + "\n" + line + "\n@0x0102\nnext\n");
  std::string message = help_.message(0x0101);
  EXPECT_EQ(message.size(), HelpFile::kMessageLimit);
  EXPECT_EQ(message, (line + "\n" + line + "\n" + line).substr(0, 254));
  EXPECT_EQ(help_.text(0x0101), line + "\n" + line + "\n" + line);
  EXPECT_STREQ(help_.message(0x0102), "next");
}

TEST_F(HelpFileTest, WithoutFileEveryLookupIsNotFound) {
  EXPECT_FALSE(help_.is_open());
  EXPECT_STREQ(help_.message(61438), HelpFile::kNotFound);
  EXPECT_FALSE(help_.open(fs(), host("c/MISSING.HLP")));
  EXPECT_FALSE(help_.is_open());
  EXPECT_STREQ(help_.message(61438), HelpFile::kNotFound);
  EXPECT_FALSE(help_.open(fs(), host("c")));  // a directory
  EXPECT_STREQ(help_.message(61438), HelpFile::kNotFound);

  // An open after failed ones works, and close() drops the cached texts too.
  load("@61438\nH228\n");
  EXPECT_STREQ(help_.message(61438), "H228");
  help_.close();
  EXPECT_STREQ(help_.message(61438), HelpFile::kNotFound);
}

TEST_F(HelpFileTest, OpensDosPath) {
  write("@61438\nH228\n");
  // The file system resolves this DOS path, in another case, to the file written as c/QATSM.HLP.
  EXPECT_TRUE(help_.open(fs(), "C:\\qatsm.hlp"));
  EXPECT_STREQ(help_.message(61438), "H228");
}

// Each bad file opens, keeps the entries that are sound and lists a problem
// that names the line.
TEST_F(HelpFileTest, BadInputIsSkippedAndReported) {
  struct Case {
    const char* name;
    std::string content;
    std::string problem;  // part of the first problem
    uint16_t number;      // an entry to look up
    const char* expected;
  };
  // An empty problem means the file must open with no problem at all.
  const Case cases[] = {
      {"entry without text", "@5\n\n\n@6\nsix\n", "line 1: entry 0x0005 has no text", 5,
       HelpFile::kNotFound},
      {"entry without text at the end", "@6\nsix\n@5", "line 3: entry 0x0005 has no text", 6,
       "six"},
      {"entry ended by a comment", "@5\n# nothing\n@6\nsix\n", "entry 0x0005 has no text", 5,
       HelpFile::kNotFound},
      {"duplicate number", "@0x10\nfirst\n@16\nsecond\n", "line 3: entry 0x0010 repeats", 16,
       "first"},
      {"number out of range", "@7\nseven\n@65536\nlost\n", "line 3: entry number out of range", 7,
       "seven"},
      {"hex out of range", "@0x10000\nlost\n@7\nseven\n", "out of range", 7, "seven"},
      {"huge number", "@7\nseven\n@123456789012345678901234567890\nlost\n", "out of range", 7,
       "seven"},
      {"no number", "@7\nseven\n@FOO\nlost\n", "line 3: no entry number", 7, "seven"},
      {"bare at sign", "@\nlost\n@7\nseven\n", "line 1: no entry number", 7, "seven"},
      {"number with garbage", "@12abc\nlost\n@7\nseven\n", "no entry number", 12,
       HelpFile::kNotFound},
      {"negative number", "@-1\nlost\n@7\nseven\n", "no entry number", 7, "seven"},
      {"text before the first entry", "stray\nlines\n@7\nseven\n", "line 1: text outside", 7,
       "seven"},
      {"text after a comment", "@7\nseven\n#\nstray\n", "line 4: text outside", 7, "seven"},
      {"empty file", "", "no entries", 7, HelpFile::kNotFound},
      {"binary garbage", std::string("\x00\xff\x01@\x00\n\x80\x81\n", 8), "text outside", 7,
       HelpFile::kNotFound},
      {"truncated in a text", "@7\nsev", "", 7, "sev"},
      {"truncated in a number", "@7\nseven\n@0xE", "entry 0x000E has no text", 7, "seven"},
  };
  // One reader serves every case: load() reopens it, and open() closes the previous file and
  // clears its problems.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.content);
    if (c.problem.empty()) {
      EXPECT_TRUE(help_.problems().empty());
    } else {
      ASSERT_FALSE(help_.problems().empty());
      EXPECT_NE(help_.problems()[0].find(c.problem), std::string::npos) << help_.problems()[0];
    }
    EXPECT_STREQ(help_.message(c.number), c.expected);
  }
}

TEST_F(HelpFileTest, ManyProblemsAreCountedButFewKept) {
  std::string content;
  // Every number from 70000 up is out of range: 500 problems plus "no entries", of which only the
  // first 100 are kept.
  for (int i = 0; i < 500; ++i) content += "@" + std::to_string(70000 + i) + "\nlost\n";
  load(content);
  EXPECT_EQ(help_.problem_count(), 501u);  // every bad entry, then "no entries"
  EXPECT_EQ(help_.problems().size(), 100u);
}

TEST_F(HelpFileTest, LongLinesAndManyEntries) {
  std::string content;
  std::string long_line(200000, 'a');
  content += "@1\n" + long_line + "\n";
  // All 65536 numbers are valid, and 0 comes last in the file, so sorting must move it first; the
  // 200000-byte line exceeds kTextLimit.
  for (int n = 2; n <= 0xFFFF; ++n) content += "@" + std::to_string(n) + "\nt\n";
  content += "@0\nzero\n";
  load(content);
  EXPECT_EQ(help_.text(1)->size(), HelpFile::kTextLimit);
  EXPECT_EQ(std::string(help_.message(1)), long_line.substr(0, 254));
  EXPECT_STREQ(help_.message(0xFFFF), "t");
  EXPECT_STREQ(help_.message(0), "zero");
  EXPECT_TRUE(help_.problems().empty());
}

// A read that fails is no missing entry: the text asked for says so, with
// the file and why (its '%' doubled where a format is expected), and the
// entry is read again when asked for again.
TEST_F(HelpFileTest, AFailedReadIsSaidNotTakenForAMissingEntry) {
  // The '%' in the file name is doubled in message()'s text, which callers use as a format, but
  // not in text()'s *unread.
  write_host("c/100%.HLP", "@1\none %s\n@2\ntwo\n");
  FaultyFileSystem faulty(fs());
  ASSERT_TRUE(help_.open(faulty, "C:\\100%.HLP"));
  // From here every read fails until clear_faults(); the indexing is already done.
  faulty.fail_reads_after(0);
  const char* said = help_.message(1);
  const std::string expected = "Can't read entry 0x0001 of 'C:\\100%%.HLP' (Input/output error)";
  EXPECT_EQ(said, expected);
  EXPECT_EQ(help_.literal_message(1), expected);
  std::string unread;
  EXPECT_EQ(help_.text(2, &unread), std::nullopt);
  EXPECT_EQ(unread, "Can't read entry 0x0002 of 'C:\\100%.HLP' (Input/output error)");
  // A missing number is answered from the index without reading, so it stays kNotFound and leaves
  // *unread empty even while reads fail.
  EXPECT_STREQ(help_.message(3), HelpFile::kNotFound);
  EXPECT_EQ(help_.text(3, &unread), std::nullopt);
  EXPECT_EQ(unread, "");

  faulty.clear_faults();
  // The failure was not cached in kept_, so entry 1 is read again and now succeeds.
  EXPECT_STREQ(help_.message(1), "one %s");
  EXPECT_EQ(help_.text(2, &unread), "two");
  EXPECT_EQ(unread, "");
  EXPECT_EQ(said, expected);  // still held by whoever was given it
}

TEST_F(HelpFileTest, FileCutShortAfterOpenGivesPartialText) {
  load("@1\none\n@2\ntwo two two\n");
  // Entry 2's span is 11 bytes from offset 10, and only 3 remain, so the short read stops
  // read_text with a partial text.
  ASSERT_EQ(truncate(host("c/QATSM.HLP").c_str(), 13), 0);  // "@1\none\n@2\ntwo"
  EXPECT_STREQ(help_.message(2), "two");
  ASSERT_EQ(truncate(host("c/QATSM.HLP").c_str(), 0), 0);
  // Nothing is left to read, so entry 1 decodes to an empty text.
  EXPECT_STREQ(help_.message(1), "");
  EXPECT_STREQ(help_.message(2), "two");  // read once and kept
}

}  // namespace
}  // namespace qat

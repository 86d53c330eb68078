// Checks the built QATSM.HLP against the code's table of message numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "manager/messages/help_file.h"
#include "manager/messages/message_numbers.h"
#include "platform/posix_file_system.h"

namespace qat {
namespace {

// The printf conversions of a format, one letter each: s a text, d an int,
// l a long, ? anything that no caller passes (or a broken '%').
std::string conversions(const std::string& format) {
  std::string found;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // After a '%' the index moves to its first flag or digit; for "%-12s and %ld%%" the result is
    // "sl", and a lone '%' at the very end reads '\0' below and adds '?'.
    ++i;
    // "%%" is a printed percent sign: it adds no letter, and the loop's own ++i then steps past
    // its second '%'.
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string::npos) ++i;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    // A precision such as the ".2" of "%5.2d" is skipped too, so that "%5.2d" still counts as 'd'.
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    }
    // The 'l' modifier turns an integer conversion into 'l'; "%ls" is no text that a caller
    // passes, so it falls through to '?'.
    bool is_long = i < format.size() && format[i] == 'l';
    if (is_long) ++i;
    char c = i < format.size() ? format[i] : '\0';
    if (c == 's' && !is_long) {
      found += 's';
    } else if (c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X') {
      // Unsigned and hex conversions count as the same int or long that 'd' and 'l' stand for.
      found += is_long ? 'l' : 'd';
    } else {
      found += '?';
    }
  }
  return found;
}

// std::getline leaves out each newline and makes no empty last line for a text that ends in '\n',
// so "a\nb\n" gives 2 lines; the window tests count rows this way.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Words as the forms count them: runs of blanks separate.
std::vector<std::string> words(const std::string& command) {
  std::vector<std::string> result;
  std::istringstream in(command);
  // operator>> skips every run of blanks, so "ARJ  a  @ARC@" gives 3 words, and a command that is
  // empty or all blanks gives none.
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

bool has_lower_case(const std::string& text) {
  // Only the ASCII letters a to z count as lower case.
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

class MessagesTest : public ::testing::Test {
 protected:
  // The assertion ends each test before it uses help_ when the built file cannot be opened, and it
  // names the path that failed.
  void SetUp() override { ASSERT_TRUE(help_.open(fs_, QATSM_HLP_PATH)) << QATSM_HLP_PATH; }
  PosixFileSystem fs_{DriveMap::parse(""), "/"};  // the built file, wherever it lies
  HelpFile help_;
};

TEST_F(MessagesTest, FileIsCleanAndCarriesTheVersionStamp) {
  // Each problem that the help file recorded while opening becomes its own failure, and the test
  // goes on to the remaining checks.
  for (const std::string& problem : help_.problems()) ADD_FAILURE() << problem;
  EXPECT_STREQ(help_.message(kMsgVersionStamp), kHelpFileVersion);
}

TEST_F(MessagesTest, NumbersAreUniqueAndApartFromHelpTopics) {
  std::set<uint16_t> numbers;
  for (const MessageInfo& info : kMessageTable) {
    // insert() returns false as its second value when the number is already in the set, so each
    // duplicate is reported in hex.
    EXPECT_TRUE(numbers.insert(info.number).second) << std::hex << info.number;
    // Every message number must be 0x1000 or above, which keeps it apart from the help topic
    // numbers.
    EXPECT_GE(info.number, 0x1000) << std::hex << info.number;
  }
}

TEST_F(MessagesTest, EveryMessageHasATextThatFitsItsUse) {
  for (const MessageInfo& info : kMessageTable) {
    SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << info.number);
    ASSERT_TRUE(help_.has(info.number));
    // File texts are read whole through text(), which has() above shows is present; the other
    // texts come through message() and are cut to 254 characters.
    std::string text = info.use == TextUse::file ? *help_.text(info.number)
                                                 : std::string(help_.message(info.number));
    switch (info.use) {
      case TextUse::report: {
        // The conversions must match the arguments that callers pass, letter for letter and in the
        // same order.
        EXPECT_EQ(conversions(text), info.arguments) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos);
        // The problem box is 72 columns wide; allow 30 for a file name.
        size_t fixed = text.size() - 2 * std::string(info.arguments).size();
        // Each conversion is taken as two characters; for example "Can't open %s" with "s" leaves
        // 13 - 2 = 11 fixed columns, and 11 + 30 = 41 is within 72.
        EXPECT_LE(fixed + (*info.arguments ? 30 : 0), 72u) << text;
        break;
      }
      case TextUse::window:
        // A window text may hold no '%' at all.
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
        for (const std::string& line : split_lines(text)) EXPECT_LE(line.size(), 50u) << line;
        break;
      case TextUse::value:
        EXPECT_EQ(text.find('\n'), std::string::npos);
        // The check is strictly less than, so a field of 13 bytes takes a text of at most 12
        // characters.
        EXPECT_LT(text.size(), info.field_size) << text;
        break;
      case TextUse::file:
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        // A file text is checked as a format only when its callers pass arguments to it.
        if (*info.arguments) {
          EXPECT_EQ(conversions(text), info.arguments);
        }
        break;
    }
  }
}

// Window texts leave a row free for "Press any key to continue...".
TEST_F(MessagesTest, WindowTextsFitTheirWindows) {
  EXPECT_STREQ(help_.message(kMsgDefaultsTitle), " Default Configuration ");
  // A text that ends in '\n' counts no extra row, so "a\nb\n" takes 2 rows.
  auto rows = [&](uint16_t number) { return split_lines(help_.message(number)).size(); };
  EXPECT_LE(rows(kMsgDefaultsNotice), 2u);  // 4 rows: the text, the folder, the keys
  EXPECT_LE(rows(kMsgDirOrderChanged) + rows(kMsgDirOrderConsequence), 5u);  // 6 rows
  EXPECT_LE(rows(kMsgIndexKindChanged), 5u);
  EXPECT_LE(rows(kMsgDirsBeyondLimit), 4u);  // 8 rows, 4 naming the directories
  for (uint16_t number :
       {kMsgDefaultsNotice, kMsgDefaultsCreating, kMsgDefaultFilesHeading, kMsgDirOrderChanged,
        kMsgDirOrderConsequence, kMsgIndexKindChanged, kMsgDirsBeyondLimit}) {
    EXPECT_EQ(std::string(help_.message(number)).back(), '\n') << std::hex << number;
  }
}

// The defaults must pass the archivers form's own checks and run as shipped.
TEST_F(MessagesTest, DefaultArchiversAreArjLzhAndZipThird) {
  const char* extensions[] = {"ARJ", "LZH", "ZIP"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(extensions[i]);
    // default_archiver_message() maps an archiver's index, 0 to 2, and one of its parts to a
    // message number.
    EXPECT_STREQ(help_.message(default_archiver_message(i, kArchiverExt)), extensions[i]);
    for (DefaultArchiverPart part :
         {kArchiverPack, kArchiverComment, kArchiverUnpack, kArchiverTest}) {
      std::string command = help_.message(default_archiver_message(i, part));
      std::vector<std::string> parts = words(command);
      if (part == kArchiverComment && parts.empty()) continue;  // no comments for LZH
      ASSERT_FALSE(parts.empty()) << part;
      // A command must have fewer than 12 words, counted as the forms count them.
      EXPECT_LT(parts.size(), 12u) << command;
      // The first word, the program that runs, must hold no lower-case letter.
      EXPECT_FALSE(has_lower_case(parts[0])) << command;
      EXPECT_NE(command.find("@ARC@"), std::string::npos) << command;
      if (part == kArchiverPack) {
        EXPECT_NE(command.find("@FILE@"), std::string::npos) << command;
      }
      if (part == kArchiverUnpack || part == kArchiverTest) {
        // The unpack and test commands must not redirect their output with '>'.
        EXPECT_EQ(command.find('>'), std::string::npos) << command;
      }
    }
  }
  std::string insert = help_.message(kMsgDefaultInsertCommand);
  EXPECT_LT(words(insert).size(), 12u);
  EXPECT_EQ(insert.find('>'), std::string::npos);
}

// The default display templates read as the template preview reads them.
TEST_F(MessagesTest, DefaultDisplayTemplatesAreComplete) {
  for (uint16_t number : {kMsgFileHighSpeedTemplate, kMsgFileLowSpeedTemplate}) {
    SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << number);
    std::vector<std::string> lines = split_lines(*help_.text(number));
    auto line = lines.begin();
    // rfind(keyword, 0) == 0 means that the line starts with keyword; after the call, line points
    // just past that line.
    auto skip_past = [&](const char* keyword) {
      while (line != lines.end() && line->rfind(keyword, 0) != 0) ++line;
      ASSERT_NE(line, lines.end()) << keyword;
      ++line;
    };
    skip_past("BEGIN_FORM");
    std::string form;
    int form_lines = 0;
    // The lines between BEGIN_FORM and END_FORM are joined into one text, each under 254
    // characters and at most 18 of them.
    for (; line != lines.end() && line->rfind("END_FORM", 0) != 0; ++line, ++form_lines) {
      EXPECT_LT(line->size(), 254u);
      form += *line;
    }
    EXPECT_LE(form_lines, 18);
    // Each of the seven markers must appear somewhere in the form.
    for (const char* marker : {"{FMT}", "{UNP}", "{CHK}", "{DUP}", "{AGE}", "{PCK}", "{MSC}"}) {
      EXPECT_NE(form.find(marker), std::string::npos) << marker;
    }
    skip_past("BEGIN_RESPONSES");
    // Exactly 14 response lines of at most 49 characters each follow, and END_RESPONSES must come
    // right after them.
    for (int i = 0; i < 14; ++i, ++line) {
      ASSERT_NE(line, lines.end());
      EXPECT_LE(line->size(), 49u) << *line;
    }
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(line->rfind("END_RESPONSES", 0), 0u) << *line;
  }
}

TEST_F(MessagesTest, PcbTestTakesHomeDirectoryTwiceAndTheConfiguration) {
  std::string format = *help_.text(kMsgFilePcbTest);
  char text[1024];
  // The batch must come out with "%1 %2 %3" in it, so the format has to write those as doubled
  // percent signs, since printf turns each "%%" into one '%'.
  std::snprintf(text, sizeof text, format.c_str(), "C:\\QAT\\", "C:\\QAT\\", "C:\\BBS\\QAT.CFG");
  std::string batch = text;
  EXPECT_EQ(batch.rfind("@ECHO OFF\n", 0), 0u) << batch;
  EXPECT_NE(batch.find("C:\\QAT\\QAT.EXE -CC:\\BBS\\QAT.CFG %1 %2 %3\n"), std::string::npos)
      << batch;
}

TEST_F(MessagesTest, EveryMenuEntryAndFormFieldHasHelp) {
  // The topics are the main menu, the form keys, and every position of each range from first to
  // last inclusive.
  std::vector<uint16_t> topics = {kHelpMainMenu, kHelpFormKeys};
  for (const HelpRange& range : kHelpRanges) {
    for (int position = range.first; position <= range.last; ++position) {
      topics.push_back(help_topic(range.position, position));
    }
  }
  for (uint16_t topic : topics) {
    SCOPED_TRACE(testing::Message() << "topic 0x" << std::hex << topic);
    std::optional<std::string> text = help_.text(topic);
    ASSERT_TRUE(text.has_value());
    // Every help text must be longer than 40 characters, with no line over 70 characters.
    EXPECT_GT(text->size(), 40u);
    for (const std::string& line : split_lines(*text)) EXPECT_LE(line.size(), 70u) << line;
  }
}

// Help that says what a field stores and what an operation leaves behind,
// as the code does it.
TEST_F(MessagesTest, HelpSaysWhatHappens) {
  const struct {
    uint16_t topic;
    const char* says;
    const char* never;
  } cases[] = {
      // A conference number kept in 16 bits: 65535 is -1, no conference.
      {help_topic(kFormFileDirectories, 11), "65535 is\nstored as -1", "not stored"},
      // A purge copies the database over its old backup.
      {help_topic(kMenuDuplicateChecking, 4), "replaces that backup", "delete"},
  };
  for (const auto& c : cases) {
    // A missing topic reads as empty, so it fails the check for its text instead of throwing.
    const std::string text = help_.text(c.topic).value_or("");
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(text.find(c.never), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qat

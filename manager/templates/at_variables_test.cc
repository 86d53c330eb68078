/*
 * Checks translate_at_variables against a GridWindow of 19 rows by 78 columns, a fake clock and a
 * recording reporter. Each case gives the line, the window cursor before it, and the text the line
 * holds afterwards. The fixture keeps its TemplateState, slots and window across the translations
 * of one test, so colours, saved colours and marker positions carry from line to line as they do
 * in a run. Other tests check the colour summary of "@GSCOL@" and the site names read from the
 * environment.
 */
#include "manager/templates/at_variables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "manager/templates/template_preview.h"
#include "manager/templates/template_test_support.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace qat {
namespace {

class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.set_now({2026, 12, 13, 1, 2, 3});
    state_.caller.mode = 16;
    state_.caller.user_name = "JOE USER";
    state_.caller.first_name = "Joe";
    state_.caller.operation_text = "F-PROT.EXE";
    state_.caller.conference = 1;
    state_.caller.carrier_speed = 28800;
    state_.caller.colour = true;
    state_.sysop_name = "Ann Sysop";
    state_.board_name = "The Board";
    state_.session_date = "12-13-26";
    state_.session_time = "01:02:03";
    // The sample file's dates are the clock's day, so "@OLD@" and "@NEW@" print the same text as
    // "@SYSDATE@" in the default date style.
    info_ = sample_upload_file(clock_.now());
  }

  // Translates text with display on from the given cursor; the line after.
  std::string translate(const std::string& text, int row = 0, int col = 0,
                        TranslationResult expected = TranslationResult::kTranslated) {
    // The cursor is set first because column codes and markers read it, even at the very start of
    // the line.
    window_.move_to(row, col);
    char line[kTemplateLineSize] = {};
    std::strncpy(line, text.c_str(), sizeof line - 1);
    Translation t{state_, slots_, work_, window_, reporter_, clock_};
    EXPECT_EQ(translate_at_variables(t, info_, line, true), expected) << text;
    return line;
  }

  FakeClock clock_;
  TemplateState state_;
  UploadFileInfo info_;
  ResponseSlots slots_{};
  std::vector<char> work_ = std::vector<char>(kTemplateWorkAreaSize);
  GridWindow window_{19, 78};
  RecordingReporter reporter_;
};

// Each colour code becomes one 10-byte sequence: "@X1F" (background 1, foreground F) is sent as
// "1;37;44". From 0-based column 10, "@POS:40" pads 29 blanks to reach 0-based column 39; at or
// past that column it pads nothing.
TEST_F(TranslateTest, OutputBytesOfCodesVariablesAndLiterals) {
  const struct {
    const char* line;
    int col;  // the window cursor's column before
    std::string out;
  } cases[] = {
      {"@X1F", 0, "\x1b[1;37;44m"},
      {"@X07", 0, "\x1b[0;37;40m"},
      {"@X4E", 0, "\x1b[1;33;41m"},
      {"@X1g!", 0, "@X1g!"},  // lower-case hex: no colour code
      {"A@X", 0, "A@X"},      // cut off at the end of the line
      {"@x1F", 0, "@x1F"},
      {"@->0510Hello", 0, "\x1b[5;10fHello"},
      {"@POS:40@X", 10, std::string(29, ' ') + "X"},
      {"@POS:40X!", 10, std::string(29, ' ') + "!"},  // any eighth character closes
      {"@POS:40@X", 39, "X"},
      {"@POS:40@X", 60, "X"},
      {"@POS:4", 0, "   "},  // cut off: the digits there count, nothing more is read
      {"@POS:", 0, ""},
      {"@POS:7\n", 0, "      "},  // the newline is the code's closing character
      {"{FMT}x", 0, "x"},
      {"{XYZ}", 0, "{XYZ}"},
      {"{FM", 0, "{FM"},
      {"@user@ @USER", 0, "@user@ @USER"},
      {"@", 0, "@"},
      {"Hi @FIRST@, @USER@ @MODE@ conf @CONFNUM@ at @CARRIER@ node @NODE@", 0,
       "Hi Joe, JOE USER UPLOAD conf 1 at 28800 node 0"},
      {"@SYSOPNAME@ of @BOARDNAME@ @VERSION@ @SYSDATE@ @SYSTIME@", 0,
       "Ann Sysop of The Board 2.28 12-13-26 01:02:03"},
      {"@FILENAME@ @OFEXT@>@NFEXT@ @OSIZE@/@NSIZE@ @NUM@ @BYTE@", 0,
       "UPLOAD.ZIP ZIP>ZIP 131072/129024 10 524288"},
      {"@DUPR@ @EDUPR@ @AGE@ @GWID@x@GHGT@ @GCOL@ @GSCOL@ @GCOMP@ @OPTEXT@", 0,
       "0 0 0 1024x768 16777216 16M None F-PROT.EXE"},
      {"@OLD@ @NEW@", 0, "12-13-26 12-13-26"},
      {"line\n", 0, "line\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate(c.line, 0, c.col), c.out) << c.line;
  }
  EXPECT_TRUE(reporter_.problems.empty());
}

TEST_F(TranslateTest, ColourCodesSetTheWindowAttributeAndTheRunsColours) {
  // The attribute is background * 16 + foreground: 'a' keeps the default 0x07, 'b' gets 0x1F and
  // 'c' gets 0x4E.
  translate("a@X1Fb@X4Ec\n");
  EXPECT_EQ(window_.at(0, 0).attr, 0x07);
  EXPECT_EQ(window_.at(0, 1).attr, 0x1F);
  EXPECT_EQ(window_.at(0, 2).attr, 0x4E);
  EXPECT_EQ(window_.text(0), "abc");
  // The colours outlive the line.
  translate("d", 1, 0);
  EXPECT_EQ(window_.at(1, 0).attr, 0x4E);
  // 0x4E splits into background 4 and foreground 14 in the run's colours.
  EXPECT_EQ(state_.colours.foreground, 14);
  EXPECT_EQ(state_.colours.background, 4);
}

TEST_F(TranslateTest, SavedColoursComeBackAndEachCodeStillEmits) {
  translate("@X4E");
  // "@X00" emits the current colours as it saves them, and "@XFF" emits the restored ones, so the
  // 'x' is drawn at 0x4E again.
  EXPECT_EQ(translate("@X00@X1F@XFFx"), "\x1b[1;33;41m\x1b[1;37;44m\x1b[1;33;41mx");
  EXPECT_EQ(window_.at(0, 0).attr, 0x4E);
  // Still saved for a later line.
  translate("@X07");
  EXPECT_EQ(translate("@XFF"), "\x1b[1;33;41m");
}

TEST_F(TranslateTest, ColourOffDropsColourCodesSilently) {
  // Without colour, the codes emit no bytes and change neither the window attribute nor the run's
  // colours; "@X00" and "@XFF" vanish too.
  state_.caller.colour = false;
  EXPECT_EQ(translate("@X1FA@X00@XFF"), "A");
  EXPECT_EQ(window_.at(0, 0).attr, 0x07);
  EXPECT_EQ(state_.colours.foreground, 7);
}

TEST_F(TranslateTest, PositionCodeMovesTheWindowCursor) {
  // "@->0510" is 1-based row 5, column 10, the window's 0-based (4, 9); after the five letters the
  // cursor is at column 14.
  EXPECT_EQ(translate("@->0510Hello"), "\x1b[5;10fHello");
  EXPECT_EQ(window_.text(4, 9), "Hello");
  EXPECT_EQ(window_.row(), 4);
  EXPECT_EQ(window_.col(), 14);
}

TEST_F(TranslateTest, PositionCodeWithAZeroEmptiesTheWholeLine) {
  // A non-digit reads as zero, and so does any part the line cuts short, so "@->AB10", "Hi @->05"
  // and "@->" all empty the line, including the text before the code.
  for (const char* line : {"@->0010Hello", "@->AB10Hello", "@->0500", "Hi @->05", "@->"}) {
    EXPECT_EQ(translate(line, 0, 0, TranslationResult::kEmptied), "") << line;
  }
  EXPECT_TRUE(reporter_.problems.empty());
}

TEST_F(TranslateTest, ColumnCodePadsInTheWindowToo) {
  // From column 2, padding to 1-based column 10 adds seven blanks.
  translate("ab@POS:10@c", 3, 0);
  EXPECT_EQ(window_.text(3), "ab       c");
  EXPECT_EQ(window_.at(3, 9).ch, 'c');  // 1-based column 10
}

TEST_F(TranslateTest, MarkersRecordTheOneBasedCursorAndOutputNothing) {
  EXPECT_EQ(translate("{FMT}", 2, 30), "");
  EXPECT_EQ(slots_[0].row, 3);
  EXPECT_EQ(slots_[0].col, 31);
  // "Format: " leaves the cursor at 0-based column 8, so "{UNP}" records 9; "  Dup: " moves it to
  // 15, and "{DUP}" and "{MSC}" have nothing between them, so both record 16.
  EXPECT_EQ(translate("Format: {UNP}  Dup: {DUP}{MSC}", 5, 0), "Format:   Dup: ");
  EXPECT_EQ(slots_[1].row, 6);
  EXPECT_EQ(slots_[1].col, 9);
  EXPECT_EQ(slots_[3].col, 16);
  EXPECT_EQ(slots_[6].col, 16);
  EXPECT_EQ(slots_[2].row, 0);  // untouched
}

TEST_F(TranslateTest, ModeNames) {
  const struct {
    uint16_t mode;
    const char* name;
  } cases[] = {{0, "INVALID"}, {15, "INVALID"}, {16, "UPLOAD"},  {32, "TEST"},      {48, ""},
               {64, "ATTACH"}, {79, "ATTACH"},  {80, "INVALID"}, {65535, "INVALID"}};
  // The mode divided by 16 picks the name: 1 UPLOAD, 2 TEST, 3 empty, 4 ATTACH, anything else
  // INVALID, so 79 is still ATTACH and 15 is INVALID.
  for (const auto& c : cases) {
    state_.caller.mode = c.mode;
    EXPECT_EQ(translate("[@MODE@]"), std::string("[") + c.name + "]") << c.mode;
  }
}

// The count is 2 to the bits: 24 gives 16777216, shown as "16M". 255 bits count as 32, which gives
// 4294967296, or "4096M".
TEST(ColourSummary, CountsAndSummaries) {
  const struct {
    uint8_t bits;
    const char* count;
    const char* summary;
  } cases[] = {{24, "16777216", "16M"},
               {16, "65536", "64K"},
               {15, "32768", "32K"},
               {8, "256", "256"},
               {1, "2", "2"},
               {0, "1", "1"},
               {30, "1073741824", "1024M"},
               {31, "2147483648", "2048M"},
               {32, "4294967296", "4096M"},
               {255, "4294967296", "4096M"}};
  for (const auto& c : cases) {
    EXPECT_EQ(colour_summary(c.bits), c.summary) << int{c.bits};
  }
  // The count itself, through a translation.
  FakeClock clock;
  // Each case uses a fresh state, window and file with only bits_per_pixel set, so "@GCOL@" alone
  // fills the line with the count.
  for (const auto& c : cases) {
    TemplateState state;
    ResponseSlots slots{};
    std::vector<char> work(kTemplateWorkAreaSize);
    GridWindow window(19, 78);
    RecordingReporter reporter;
    UploadFileInfo info;
    info.bits_per_pixel = c.bits;
    Translation t{state, slots, work, window, reporter, clock};
    char line[kTemplateLineSize] = "@GCOL@";
    translate_at_variables(t, info, line, true);
    EXPECT_STREQ(line, c.count) << int{c.bits};
  }
}

TEST_F(TranslateTest, AResultOf256CharactersIsAnOverrunAndKeepsTheLine) {
  // 25 colour codes of 10 bytes each and 5 characters: 255, which fits.
  std::string fits;
  for (int i = 0; i < 25; ++i) fits += "@X1F";
  EXPECT_EQ(translate(fits + "abcde").size(), 255u);
  EXPECT_TRUE(reporter_.problems.empty());

  const std::string over = fits + "abcdef";
  // One more character makes 256, so the result is kOverrun and the line keeps its untranslated
  // text.
  EXPECT_EQ(translate(over, 0, 0, TranslationResult::kOverrun), over);
  // A line of 254 characters full of codes writes far past 256: still only the warning.
  std::string codes;
  while (codes.size() + 4 <= 254) codes += "@X4E";
  // 63 codes of 4 characters make 252 characters; their 630 output bytes still give a single
  // warning for the line.
  EXPECT_EQ(translate(codes, 0, 0, TranslationResult::kOverrun), codes);
  // There are two warnings, one for each overrun line; the line that fit adds none.
  EXPECT_EQ(reporter_.problems,
            std::vector<std::string>(
                2, "W: Buffer overrun translating @-variables...translation stopped"));
  // What was rendered stays.
  EXPECT_EQ(window_.at(0, 0).ch, 'a');
}

TEST_F(TranslateTest, ColumnCodesCannotOverrunTheWorkArea) {
  // Thirty-one eight-character "@POS:99|" codes make 248 characters, within what a line holds.
  std::string line;
  while (line.size() + 8 <= 254) line += "@POS:99|";
  // Each pads from wherever the window's cursor is: far more than 256 blanks.
  translate(line, 0, 0, TranslationResult::kOverrun);
  EXPECT_EQ(reporter_.problems.size(), 1u);
}

TEST(SiteNames, ComeFromTheEnvironmentWithDefaults) {
  set_env("QAT_SYSOP_NAME", "Ann");
  set_env("QAT_BOARD_NAME", "Night Owl BBS");
  TemplateState state;
  site_names_from_environment(state);
  EXPECT_EQ(state.sysop_name, "Ann");
  EXPECT_EQ(state.board_name, "Night Owl BBS");
  // Once both variables are unset, the next call falls back to the defaults and replaces the names
  // set before.
  unsetenv("QAT_SYSOP_NAME");
  unsetenv("QAT_BOARD_NAME");
  site_names_from_environment(state);
  EXPECT_EQ(state.sysop_name, "Sysop");
  EXPECT_EQ(state.board_name, "BBS");
}

}  // namespace
}  // namespace qat

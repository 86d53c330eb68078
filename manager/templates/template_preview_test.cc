/*
 * Drives preview_template over templates written to a scratch drive, and checks what lands in the
 * window, the lines the caller receives, the waits and the problems reported. form_of, responses
 * and template_of build the template text. The fixture's preview() writes that text as C:\HISPEED,
 * records the window row at each wait and every caller line, and reduces the returned status to an
 * Outcome of code and what(). The last test runs write_caller_view on the same kind of file and
 * checks the terminal stream it writes.
 */
#include "manager/templates/template_preview.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "manager/messages/messages.h"
#include "manager/templates/caller_view.h"
#include "manager/templates/template_test_support.h"
#include "platform/clock.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

// Each marker on a row of its own: {FMT} on form row 1, {UNP} on row 2, ...
// Each test's first response names the test, its second says "second".
std::string form_of(int lines) {
  std::string form;
  for (int i = 0; i < lines; ++i) {
    form += i < kTestCount ? std::string("Test ") + kTestMarkers[i].data() + "\n"
                           : "line " + std::to_string(i) + "\n";
  }
  return form;
}
std::string responses() {
  std::string text;
  for (int i = 0; i < kTestCount; ++i) {
    // substr(1, 3) takes the name inside the braces, so {FMT} gives "ok FMT @OPTEXT@". @OPTEXT@
    // becomes the per-test text the expectations show: ZIP for FMT, and nothing for MSC.
    text += "ok " + std::string(kTestMarkers[i].substr(1, 3)) + " @OPTEXT@\nsecond\n";
  }
  return text;
}
// What a preview answered, as the tests compare it: the code and what it names.
struct Outcome {
  Status::Code code;
  std::string what;
  bool operator==(const Outcome&) const = default;
};
// Lets gtest print a failed comparison as the code followed by the quoted what().
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << outcome.code << " '" << outcome.what << "'";
}
Outcome outcome_of(const Status& status) {
  return {status.code(), status.what()};
}
const Outcome kShown{Status::kOk, ""};
const Outcome kFormTooLong{Status::kBadFormat, "form"};
const Outcome kBadResponses{Status::kBadFormat, "responses"};

std::string template_of(const std::string& form, const std::string& response_lines,
                        const std::string& end = "END_RESPONSES\n") {
  // The "Comment" line stands before BEGIN_FORM so that it has to be skipped. Passing end lets a
  // case drop or replace END_RESPONSES.
  return "Comment\nBEGIN_FORM\n" + form + "END_FORM\nBEGIN_RESPONSES\n" + response_lines + end;
}

class PreviewTest : public ::testing::Test, public ScratchDrives {
 protected:
  PreviewTest() : ScratchDrives(&clock_) {}
  void SetUp() override {
    // The problem texts come from this help file, so reporter entries read as its keys followed by
    // their arguments, such as "E: E1C2 form".
    write_host("c/QATSM.HLP", "@0xE1C1\nE1C1 %s %s\n@0xE1C2\nE1C2 %s\n@0xEC04\nEC04 %s\n");
    ASSERT_TRUE(help_.open(fs(), "C:\\QATSM.HLP"));
  }

  Outcome preview(const std::string& bytes, uint8_t mode = 3) {
    write_host("c/HISPEED", bytes);
    PreviewRun run{fs(), reporter_, window_, state_, help_};
    run.online_test_mode = mode;
    run.work_area_size = 4096;
    // Each wait records the current window row, so waits_.size() counts the tests that were given
    // their pause.
    run.between_responses = [this] { waits_.push_back(window_.row()); };
    run.caller_output = [this](std::string_view line) { caller_.push_back(std::string(line)); };
    return outcome_of(preview_template(run, "C:\\HISPEED"));
  }

  FakeClock clock_;
  HelpFile help_;
  TemplateState state_;
  // 19 rows: room for the 18 form lines plus the row after them.
  GridWindow window_{19, 78};
  RecordingReporter reporter_;
  std::vector<int> waits_;  // the window row at each wait
  std::vector<std::string> caller_;
};

TEST_F(PreviewTest, ShowsTheFormThenEachResponseAtItsMarker) {
  // The nine lines are seven marker rows and two plain rows, so the cursor should end on row 9.
  ASSERT_EQ(preview(template_of(form_of(9), responses())), kShown);
  EXPECT_TRUE(reporter_.problems.empty());
  EXPECT_EQ(window_.text(0), "Test ok FMT ZIP");
  EXPECT_EQ(window_.text(1), "Test ok UNP PKUNZIP.EXE");
  EXPECT_EQ(window_.text(2), "Test ok CHK F-PROT.EXE");
  EXPECT_EQ(window_.text(3), "Test ok DUP 0%/0%");
  EXPECT_EQ(window_.text(4), "Test ok AGE 0");
  EXPECT_EQ(window_.text(5), "Test ok PCK PKZIP.EXE");
  EXPECT_EQ(window_.text(6), "Test ok MSC");
  EXPECT_EQ(window_.text(8), "line 8");
  EXPECT_EQ(window_.text(9), "");
  // The second response lines are kept but never shown; the cursor ends
  // below the form.
  EXPECT_EQ(window_.row(), 9);
  EXPECT_EQ(window_.col(), 0);
  // One wait per test, seven in all, including MSC, whose response carries no option text.
  EXPECT_EQ(waits_.size(), 7u);
  // The caller receives the form lines and then each response with its move.
  ASSERT_EQ(caller_.size(), 9u + 7u);
  // The marker is dropped from the form line, which leaves "Test " with its trailing blank.
  EXPECT_EQ(caller_[0], "Test \n");
  // The response is placed at row 1, column 6: the column just after the five characters of "Test
  // ".
  EXPECT_EQ(caller_[9], "\x1b[1;6fok FMT ZIP\n");
  EXPECT_EQ(caller_[15], "\x1b[7;6fok MSC \n");
  // The sample caller stays set.
  EXPECT_EQ(state_.caller.user_name, "JOE USER");
  EXPECT_EQ(state_.caller.carrier_speed, 28800);
  EXPECT_TRUE(state_.caller.colour);
}

TEST_F(PreviewTest, TheOnlineTestModeChoosesTheTestsShownAndWaitedFor) {
  const struct {
    uint8_t mode;
    bool chk_shown, pck_shown;
    size_t waits;
  } cases[] = {{1, false, false, 5}, {2, true, false, 6}, {3, true, true, 7}, {0, true, true, 7}};
  for (const auto& c : cases) {
    // Only the window and the waits are reset for each case; state_ and caller_ carry over from
    // earlier cases.
    window_ = GridWindow(19, 78);
    waits_.clear();
    ASSERT_EQ(preview(template_of(form_of(7), responses()), c.mode), kShown);
    EXPECT_EQ(window_.text(2) == "Test ok CHK F-PROT.EXE", c.chk_shown) << int{c.mode};
    EXPECT_EQ(window_.text(5) == "Test ok PCK PKZIP.EXE", c.pck_shown) << int{c.mode};
    EXPECT_EQ(window_.text(3), "Test ok DUP 0%/0%");
    EXPECT_EQ(waits_.size(), c.waits) << int{c.mode};
  }
}

TEST_F(PreviewTest, ATestWithoutItsMarkerShowsNothingButStillWaits) {
  std::string form = form_of(7);
  // Without {DUP}, row 3 keeps "Test ", which the window trims to "Test".
  form.replace(form.find("{DUP}"), 5, "");
  ASSERT_EQ(preview(template_of(form, responses())), kShown);
  EXPECT_EQ(window_.text(3), "Test");
  // DUP still gets its wait even though nothing is shown for it.
  EXPECT_EQ(waits_.size(), 7u);
  for (const std::string& line : caller_) EXPECT_EQ(line.find("DUP"), std::string::npos);
}

TEST_F(PreviewTest, EighteenFormLinesAreShownNineteenAreReportedAfterShowing) {
  ASSERT_EQ(preview(template_of(form_of(18), responses())), kShown);
  EXPECT_EQ(window_.text(17), "line 17");
  // Row 18 is the window's last row, which is the row after an 18-line form.
  EXPECT_EQ(window_.row(), 18);

  window_ = GridWindow(19, 78);
  waits_.clear();
  // The nineteenth line is still written to the last row before the form problem stops the
  // preview. No response or wait follows.
  EXPECT_EQ(preview(template_of(form_of(19), responses())), kFormTooLong);
  EXPECT_EQ(window_.text(18), "line 18");
  EXPECT_EQ(window_.text(0), "Test");  // no response was shown
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(reporter_.problems, std::vector<std::string>{"E: E1C2 form"});
}

TEST_F(PreviewTest, BrokenResponseSectionsAreReported) {
  const std::string long_line(60, 'x');
  std::string shifted = responses();
  // Replaces the first response line with 60 x's.
  shifted.replace(0, shifted.find('\n'), long_line);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no END_RESPONSES", template_of(form_of(7), responses(), "")},
      {"something else after the 14", template_of(form_of(7), responses(), "END\n")},
      {"a response of 60 characters", template_of(form_of(7), shifted)},
      {"13 responses", template_of(form_of(7), responses().substr(responses().find('\n') + 1))},
      {"no BEGIN_FORM", "Test {FMT}\n" + responses() + "END_RESPONSES\n"},
      {"empty file", ""},
  };
  // Every case, including a file with no BEGIN_FORM or with no bytes at all, is expected to end as
  // a responses problem with nothing waited for.
  for (const auto& c : cases) {
    reporter_.problems.clear();
    waits_.clear();
    EXPECT_EQ(preview(c.bytes), kBadResponses) << c.name;
    EXPECT_EQ(reporter_.problems, std::vector<std::string>{"E: E1C2 responses"}) << c.name;
    EXPECT_TRUE(waits_.empty()) << c.name;
  }
}

// A response line is read with room for 49 characters, its newline
// included; the rest of a longer line is the next response line, so the 14
// lines no longer end the section.
TEST_F(PreviewTest, ResponseLinesAreReadFortyNineCharactersAtATime) {
  // Replaces the response line at the given index: 0 is FMT's first line, and 13 is MSC's second.
  const auto with_response = [](int index, const std::string& text) {
    std::string lines = responses();
    size_t begin = 0;
    for (int i = 0; i < index; ++i) begin = lines.find('\n', begin) + 1;
    lines.replace(begin, lines.find('\n', begin) - begin, text);
    return template_of(form_of(7), lines);
  };
  // 48 characters plus the newline fill the 49. A 49th character leaves the newline to be read as
  // a fifteenth line, so END_RESPONSES is no longer where the section expects it. A CR before the
  // newline is expected not to push the line over.
  const std::string x48(48, 'x');
  const struct {
    const char* name;
    std::string bytes;
    Outcome result;
  } cases[] = {
      {"48 as the first", with_response(0, x48), kShown},
      {"48 and CR LF as the first", with_response(0, x48 + "\r"), kShown},
      {"48 as the fourteenth", with_response(13, x48), kShown},
      {"49 as the fourteenth", with_response(13, x48 + "y"), kBadResponses},
      {"49 as the first", with_response(0, x48 + "y"), kBadResponses},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_ = GridWindow(19, 78);
    EXPECT_EQ(preview(c.bytes), c.result);
  }

  // 60 characters: the last 11 are the second response line, and the test's
  // own second line is taken as the next test's first; a line less follows.
  window_ = GridWindow(19, 78);
  std::string lines = responses();
  // The 49 a's fill one read and the 11 b's become FMT's second line. FMT's own "second" then
  // becomes UNP's first, and so on down the section. Erasing the last "second" brings the count
  // back to 14.
  lines.replace(0, lines.find('\n'), std::string(49, 'a') + std::string(11, 'b'));
  lines.erase(lines.rfind("second\n"));
  ASSERT_EQ(preview(template_of(form_of(7), lines)), kShown);
  EXPECT_EQ(window_.text(0), "Test " + std::string(49, 'a'));
  // UNP's first response is now the shifted "second".
  EXPECT_EQ(window_.text(1), "Test second");

  // The caller's view reads them the same way.
  write_host("c/LOSPEED", with_response(13, x48 + "y"));
  ConfigRecord config{};
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(
      outcome_of(write_caller_view(fs(), config, reporter_, help_, state_, "C:\\LOSPEED", out)),
      kBadResponses);
  // ftell of 0 means nothing reached the stream before the section problem was found.
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}

// A read that fails, in whichever line, is said as one with its reason,
// and taken for no broken section; no response is shown after it.
TEST_F(PreviewTest, AFailedReadIsSaidNotTakenForABadSection) {
  write_host("c/HISPEED", template_of(form_of(7), responses()));
  FaultyFileSystem faulty(fs());
  // Runs the lambda against faulty once per read that sweep_reads chooses. A run in which no read
  // failed must show the template as usual.
  const int64_t runs = faulty.sweep_reads([&] {
    reporter_.problems.clear();
    waits_.clear();
    window_ = GridWindow(19, 78);
    PreviewRun run{faulty, reporter_, window_, state_, help_};
    run.between_responses = [this] { waits_.push_back(window_.row()); };
    const Outcome shown = outcome_of(preview_template(run, "C:\\HISPEED"));
    if (!faulty.read_failed()) {
      EXPECT_EQ(shown, kShown);
      return;
    }
    // A failed read gives kCannotOpen naming the file, a single problem carrying the errno text,
    // and no waits.
    EXPECT_EQ(shown, (Outcome{Status::kCannotOpen, "C:\\HISPEED"}));
    EXPECT_EQ(reporter_.problems,
              std::vector<std::string>{"E: Can't read 'C:\\HISPEED' (Input/output error)"});
    EXPECT_TRUE(waits_.empty());
  });
  EXPECT_GT(runs, 20);  // every line: the form, the responses and the section lines
}

TEST_F(PreviewTest, TemplateWithoutBeginFormShowsNothing) {
  // Although only the form section is missing, the problem is reported as responses, and no form
  // line reaches the window.
  EXPECT_EQ(preview("Test {FMT}\nEND_FORM\n"), kBadResponses);
  EXPECT_EQ(window_.text(0), "");
}

TEST_F(PreviewTest, SectionLinesAreRecognisedByTheirBeginning) {
  // Each section line only needs to begin with its word: BEGIN_FORMAT, "END_FORMS here" and
  // "BEGIN_RESPONSES!" all count. After "END_RESPONSES and more", the rest of the file is skipped.
  const std::string bytes = "BEGIN_FORMAT\nTest {FMT}\nEND_FORMS here\nBEGIN_RESPONSES!\n" +
                            responses() + "END_RESPONSES and more\nignored\n";
  ASSERT_EQ(preview(bytes), kShown);
  EXPECT_EQ(window_.text(0), "Test ok FMT ZIP");
  // The form has one line, so the cursor ends on row 1.
  EXPECT_EQ(window_.row(), 1);
}

TEST_F(PreviewTest, AMissingTemplateIsReportedWithItsName) {
  PreviewRun run{fs(), reporter_, window_, state_, help_};
  EXPECT_EQ(outcome_of(preview_template(run, "C:\\NONE")),
            (Outcome{Status::kCannotOpen, "C:\\NONE"}));
  // Two problems are reported; only the second, the one naming the display file, is checked.
  ASSERT_EQ(reporter_.problems.size(), 2u);
  EXPECT_EQ(reporter_.problems[1], "E: E1C1 display C:\\NONE");
}

TEST_F(PreviewTest, CallerViewIsTheAnsiStreamFramedForATerminal) {
  // @FIRST@ becomes "Joe", as the expected view shows.
  write_host("c/LOSPEED", template_of("@X1FHi @FIRST@ {FMT}\n", responses()));
  ConfigRecord config{};
  config.online_test_mode = 1;
  config.disk_buffer_size = 8192;
  char* bytes = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&bytes, &size);
  ASSERT_TRUE(write_caller_view(fs(), config, reporter_, help_, state_, "C:\\LOSPEED", out).ok());
  std::fclose(out);
  const std::string view(bytes, size);
  std::free(bytes);
  // The stream clears and homes the screen, then writes the form line ending in CR LF. It moves to
  // row 1, column 8 (just after the seven characters of "Hi Joe ") for the FMT response, and
  // finally moves to row 2, column 1 and resets the attributes.
  EXPECT_EQ(view,
            "\x1b[2J\x1b[H"
            "\x1b[1;37;44mHi Joe \r\n"
            "\x1b[1;8fok FMT ZIP\r\n"
            "\x1b[2;1f\x1b[0m");

  // A full disk is a failure, not a view.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Every write to /dev/full fails with ENOSPC, which write_caller_view is expected to report as
  // kCannotWrite with the system's text.
  EXPECT_EQ(write_caller_view(fs(), config, reporter_, help_, state_, "C:\\LOSPEED", full).code(),
            Status::kCannotWrite);
  std::fclose(full);
  EXPECT_EQ(reporter_.problems,
            std::vector<std::string>{"E: Can't write the caller's view (No space left on device)"});
}

}  // namespace
}  // namespace qat

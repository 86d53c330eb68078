/*
 * Tests of the session's problem reports, retried opens, date formatting, status line, entry
 * hooks, help-file messages and session log, each on the SessionTest fixture. Keys and screen
 * checks are queued on driver_ before the call that waits for them, so a check runs while a box is
 * still up. The fake clock's on_sleep hook lets a test look at the screen, raise a signal or
 * release a file in the middle of a pause. Results are read from the screen, the driver's key and
 * beep counters, the clock's ticks and the session log's text.
 */
#include "manager/session/session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "manager/messages/message_numbers.h"
#include "manager/session/session_test_fixture.h"
#include "platform/termination.h"
#include "platform/testing/faulty_file_system.h"

namespace qat {
namespace {

using ui::Key;

// Column of a text on a screen row, or -1.
int find_col(const ui::Screen& screen, int row, const std::string& text) {
  // The row is read from column 0, so the offset that find returns is also the screen column.
  const size_t at = screen.text(row, 0, ui::kScreenCols).find(text);
  // -1 for a missing text makes the EXPECT_GE checks fail rather than match column 0.
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

TEST_F(SessionTest, ProblemBoxLogLineBeepAndKeyWait) {
  open_session_log();
  bool checked = false;
  // Queued ahead of the key, so these checks see the box while it waits for that key.
  driver_.push_action([&] {
    const ui::Screen& s = driver_.screen();
    EXPECT_EQ(s.at(11, 3).ch, 0xC9);  // double border, black on red
    EXPECT_EQ(s.attr(11, 3), 0x40);
    EXPECT_EQ(s.at(14, 76).ch, 0xBC);
    const int name = find_col(s, 11, " ERROR ");
    // The box runs from column 3 to 76, 74 columns, and " ERROR " is 7 long: 3 + 67 / 2 = 36,
    // centred on the top border.
    EXPECT_EQ(name, 3 + (74 - 7) / 2);
    EXPECT_EQ(s.attr(11, name + 1), 0xCE);  // blinking yellow on red
    const int text = find_col(s, 12, "Can't open the configuration file (save)");
    EXPECT_GT(text, 4);
    EXPECT_EQ(s.attr(12, text), 0x4F);
    EXPECT_GE(find_col(s, 13, "Press any key to continue..."), 4);
    // The shadow falls one row below the box (row 15) and right of it (column 77).
    EXPECT_EQ(s.attr(15, 40), ui::Window::kShadowAttr);
    EXPECT_EQ(s.attr(13, 77), ui::Window::kShadowAttr);
    checked = true;
  });
  driver_.push(Key::character('x'));
  report_problem(session_, kError, message(session_.help, kMsgConfigFile), "save");
  EXPECT_TRUE(checked);
  // No keys left means report_problem read the 'x' before returning.
  EXPECT_EQ(driver_.pending(), 0u);  // the key was waited for
  EXPECT_EQ(driver_.beeps(), 1);
  EXPECT_EQ(ui_->active(), nullptr);  // the box is closed
  // The log line ends in CR LF because the fixture opens the session log in text mode.
  EXPECT_EQ(session_log_text(), "   *** ERROR : Can't open the configuration file (save) ***\r\n");
}

TEST_F(SessionTest, QuietWarningDoesNotBeep) {
  session_.quiet_mode = true;
  // Only the title is checked; Esc then dismisses the box like any key.
  driver_.push_action([&] { EXPECT_GE(find_col(driver_.screen(), 11, " WARNING "), 0); });
  driver_.push(Key::kEsc);
  report_problem(session_, kWarning, "%s", message(session_.help, kMsgWrongHelpFile));
  EXPECT_EQ(driver_.beeps(), 0);
}

// A reason wider than the box wraps, the box growing down a row, so that
// its end shows whole.
TEST_F(SessionTest, LongProblemWrapsInItsBox) {
  // The text is too long for one row, so the box's bottom moves from row 14 to row 15.
  const std::string text =
      "Can't open 'C:\\PCB\\QAT\\WORK\\$QATSM.LOG' for the session log of this run "
      "(Permission denied)";
  driver_.push_action([&] {
    const ui::Screen& s = driver_.screen();
    EXPECT_EQ(s.at(15, 76).ch, 0xBC);  // one row more
    EXPECT_GE(find_col(s, 12, "Can't open 'C:\\PCB\\QAT\\WORK\\$QATSM.LOG'"), 4);
    EXPECT_GE(find_col(s, 13, "(Permission denied)"), 4);
    EXPECT_GE(find_col(s, 14, "Press any key to continue..."), 4);
  });
  driver_.push(Key::kEnter);
  report_problem(session_, kError, "%s", text.c_str());
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(SessionTest, ProblemTextIsCutAt127Characters) {
  open_session_log();
  driver_.push(Key::kEnter);
  // Only the first 127 of the 300 characters reach the log line.
  report_problem(session_, kError, "%s", std::string(300, 'x').c_str());
  EXPECT_EQ(session_log_text(), "   *** ERROR : " + std::string(127, 'x') + " ***\r\n");
}

// No key is queued: a batch run pauses for pause_length_ticks instead of waiting for a key.
TEST_F(SessionTest, BatchPauseShowsSecondsAndWaitsTicks) {
  FakeClock& watch = clock_;  // its sleeps look at the screen and act while a pause runs
  Session& s = session_;
  s.interactive_mode = false;
  s.pause_length_ticks = 54;
  std::string shown;
  watch.on_sleep = [&] {
    // Only the first sleep's view is kept, taken while the pause box is up.
    if (shown.empty()) shown = ui_->screen().row_text(13);
  };
  report_problem(session_, kError, "locked");
  // 54 ticks is shown to the user as 3 seconds.
  EXPECT_NE(shown.find("(Pausing for 3 seconds...)"), std::string::npos) << shown;
  EXPECT_EQ(watch.ticks(), 54u);
  EXPECT_EQ(driver_.pending(), 0u);
}

// A termination signal cuts a batch pause short, and later problems do not
// pause at all; nor does a retried open wait: it gives up at once (a disk
// log block it could not place waits in the pending file).
TEST_F(SessionTest, ASignalCutsBatchPausesShort) {
  FakeClock& watch = clock_;  // its sleeps look at the screen and act while a pause runs
  const TerminationSignals signals(stop_);
  Session& s = session_;
  s.interactive_mode = false;
  s.pause_length_ticks = 180;
  watch.on_sleep = [&] {
    // SIGTERM at tick 5 goes through the TerminationSignals bound to stop_, which asks the
    // session's stop token.
    if (watch.ticks() == 5) std::raise(SIGTERM);
  };
  report_problem(session_, kError, "locked");
  // The pause of 180 ticks ended at the tick of the signal.
  EXPECT_EQ(watch.ticks(), 5u);
  s.ui = nullptr;  // no screen: problems are lines on standard error
  testing::internal::CaptureStderr();
  report_problem(session_, kError, "again");
  // Once stopped, later problems are reported without pausing, so the clock stays at 5.
  EXPECT_EQ(watch.ticks(), 5u);
  write_host("c/HELD.DAT", "x");
  auto holder = fs().open("C:\\HELD.DAT", "rb", Share::deny_all);
  // The file is held with all sharing denied, yet the stopped session gives up without any retry
  // pause.
  EXPECT_EQ(open_with_retry(session_, fs(), "C:\\HELD.DAT", "rb", Share::deny_all), nullptr);
  EXPECT_EQ(watch.ticks(), 5u);
  testing::internal::GetCapturedStderr();
}

TEST_F(SessionTest, OpenWithRetryReportsTenTimesThenGivesUp) {
  open_session_log();
  Session& s = session_;
  s.interactive_mode = false;
  s.pause_length_ticks = 54;
  write_host("c/SHARED.LOG", "x");
  auto holder = fs().open("C:\\SHARED.LOG", "r+b", Share::deny_all);
  ASSERT_TRUE(holder);
  EXPECT_EQ(open_with_retry(session_, fs(), "C:\\SHARED.LOG", "at", Share::deny_write), nullptr);
  // The retries use their own pause length and put pause_length_ticks back to 54 afterwards.
  EXPECT_EQ(s.pause_length_ticks, 54);  // restored
  // Each of the ten retries pauses 27 ticks, whatever pause_length_ticks holds (54 here, unset and
  // 3 in the tests below).
  EXPECT_EQ(clock_.ticks(), 10u * 27);
  const std::string log = session_log_text();
  EXPECT_NE(log.find("*** ERROR : Can't open 'C:\\SHARED.LOG'...retry 1 ***"), std::string::npos);
  EXPECT_NE(log.find("retry 10 ***"), std::string::npos);
  EXPECT_EQ(log.find("retry 11"), std::string::npos);
}

TEST_F(SessionTest, OpenWithRetrySucceedsOnceTheHolderLetsGo) {
  FakeClock& watch = clock_;  // its sleeps look at the screen and act while a pause runs
  session_.interactive_mode = false;
  write_host("c/SHARED.LOG", "x");
  auto holder = fs().open("C:\\SHARED.LOG", "r+b", Share::deny_all);
  watch.on_sleep = [&] {
    // The second pause runs from tick 27 to 54, so at tick 40 the holder closes and the third try
    // opens the file.
    if (watch.ticks() == 40) holder.reset();  // during the second pause
  };
  EXPECT_NE(open_with_retry(session_, fs(), "C:\\SHARED.LOG", "at", Share::deny_write), nullptr);
  EXPECT_EQ(watch.ticks(), 2u * 27);
}

// Only a hold by another program is waited for: a failure that time cannot
// mend is one report with its reason.
TEST_F(SessionTest, OpenWithRetryWaitsOnlyForSharing) {
  open_session_log();
  session_.interactive_mode = false;
  write_host("c/SHARED.LOG", "x");
  FaultyFileSystem faulty(fs());
  faulty.fail_opens("C:\\SHARED.LOG", EROFS);
  session_.pause_length_ticks = 3;
  EXPECT_EQ(open_with_retry(session_, faulty, "C:\\SHARED.LOG", "at", Share::deny_write), nullptr);
  // An EROFS failure is reported once with its reason; the 3 ticks are that report's pause, with
  // no retry pauses after it.
  EXPECT_EQ(clock_.ticks(), 3u);  // the one report's pause, no retry pauses
  std::string log = session_log_text();
  EXPECT_NE(log.find("Can't open 'C:\\SHARED.LOG' (Read-only file system)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("retry"), std::string::npos);

  faulty.clear_faults();
  // Two sharing violations, then success: two retry pauses of 27 ticks on top of the earlier 3.
  faulty.fail_opens("C:\\SHARED.LOG", kSharingViolation, 2);
  EXPECT_NE(open_with_retry(session_, faulty, "C:\\SHARED.LOG", "at", Share::deny_write), nullptr);
  EXPECT_EQ(clock_.ticks(), 3u + 2 * 27);
}

TEST_F(SessionTest, FormatDateFollowsTheConfiguredStyle) {
  struct Case {
    uint8_t style;
    char separator;
    int year;
    const char* want;
  } cases[] = {{0, '-', 101, "03-05-01"},
               {1, '.', 101, "05.03.01"},
               {2, '.', 101, "01.03.05"},
               {0, '/', 99, "03/05/99"},
               {0, '-', 100, "03-05-00"}};
  for (const Case& c : cases) {
    session_.config.date_format = c.style;
    session_.config.date_separator = c.separator;
    char text[kDateTextSize];
    format_date(session_, text, 3, 5, c.year);
    EXPECT_STREQ(text, c.want);
  }
}

TEST_F(SessionTest, MemoryMeterKeepsItsNineColumns) {
  Session& s = session_;
  s.status_line = &ui_->open({24, 0, 24, 79}, ui::Border::kNone, 0x71, 0x71);
  ui::Window& form = ui_->open({5, 10, 9, 40}, ui::Border::kSingle, 0x70, 0x71);
  // shadow_window gives the form on top a shadow and refreshes the status line, whose last ten
  // columns hold the meter.
  shadow_window(session_);
  EXPECT_TRUE(form.has_shadow());
  const ui::Screen& screen = ui_->screen();
  const std::string meter = screen.text(24, 70, 10);
  EXPECT_EQ(meter.substr(0, 5), "Mem: ");
  // The meter is "Mem: ", three columns of number, a unit letter at column 78 and a blank at 79,
  // so that it keeps its nine columns plus one blank.
  EXPECT_TRUE(meter[8] == 'K' || meter[8] == 'M' || meter[8] == 'G') << meter;
  EXPECT_EQ(meter[9], ' ');
  EXPECT_EQ(screen.attr(24, 72), 0x71);
}

TEST_F(SessionTest, LongConfigPathLeavesTheStatusLineItsThreeParts) {
  Session& s = session_;
  s.status_line = &ui_->open({24, 0, 24, 79}, ui::Border::kNone, 0x71, 0x71);
  s.status_line->write_at(0, 0, " OS: DOS v5+ ", 0x71);
  // A path far longer than the room between the OS part and the meter.
  s.config_path = "C:\\BBS\\NODES\\NODE0001\\CONFIGURATIONS\\QAT\\EXPERIMENTAL\\NEW.CFG";
  show_memory(session_);
  show_editing_line(session_, true);
  const std::string row = ui_->screen().row_text(24);
  EXPECT_EQ(row.substr(0, 13), " OS: DOS v5+ ");
  EXPECT_EQ(row.substr(70, 5), "Mem: ");
  const size_t start = row.find("Editing: ...");
  ASSERT_NE(start, std::string::npos) << row;
  // The editing part starts after the OS part's 13 columns and a separator.
  EXPECT_GE(start, 14u);
  const size_t end = row.find("\\NEW.CFG *");
  ASSERT_NE(end, std::string::npos) << row;
  // "\NEW.CFG *" is 10 long, so the path's end must stop before the meter at column 70.
  EXPECT_LT(end + 10, 70u);
}

TEST_F(SessionTest, EntryHooksSetKeyHelpStateAndLine) {
  Session& s = session_;
  ui::Window& w = ui_->open({4, 10, 12, 70}, ui::Border::kSingle, 0x70, 0x71);
  const ui::Screen& screen = ui_->screen();
  auto bottom = [&] { return ui_->screen().text(12, 10, 61); };

  field_entry_hook(session_, EntryHook::kEditPreview, "C:\\QAT\\HISPEED");
  EXPECT_EQ(s.edit_target, "C:\\QAT\\HISPEED");
  EXPECT_EQ(s.preview_target, "C:\\QAT\\HISPEED");
  const std::string preview = " F1-Help  F2/F3-Edit  F4-Preview  F10-Keep  ESC-Abort ";
  // The window's right edge is column 70; the help line ends two columns before it, on the bottom
  // border row 12.
  const int start =
      70 - 2 - static_cast<int>(preview.size()) + 1;  // ends 2 columns before the edge
  // bottom() starts at column 10, so a screen column is 10 more than its index into the text.
  EXPECT_EQ(bottom().substr(start - 10, preview.size()), preview);
  EXPECT_EQ(screen.attr(12, start), 0x02);

  // entry_hook returns a callable; calling it with any text runs the plain hook, which clears both
  // targets.
  entry_hook(session_, EntryHook::kPlain)("ignored");
  EXPECT_EQ(s.edit_target, "");
  EXPECT_EQ(s.preview_target, "");
  const std::string plain = " F1-Help  F10-Keep  ESC-Abort ";
  // The shorter line must also erase the longer one it replaces on the border.
  EXPECT_EQ(bottom().find("Preview"), std::string::npos);  // the longer line is gone
  EXPECT_NE(bottom().find(plain), std::string::npos);

  field_entry_hook(session_, EntryHook::kEdit, "C:\\QAT\\PROC.LST");
  EXPECT_EQ(s.edit_target, "C:\\QAT\\PROC.LST");
  EXPECT_EQ(s.preview_target, "");
  EXPECT_NE(bottom().find(" F1-Help  F2/F3-Edit  F10-Keep  ESC-Abort "), std::string::npos);

  field_entry_hook(session_, EntryHook::kAction, "*.ZIP");
  EXPECT_EQ(s.edit_target, "");
  EXPECT_NE(bottom().find(" F1-Help  F10-Go  ESC-Abort "), std::string::npos);
  EXPECT_EQ(bottom().find("Edit"), std::string::npos);
  ui_->close(w);
}

TEST_F(SessionTest, MessagesComeFromTheHelpFile) {
  EXPECT_STREQ(message(session_.help, kMsgVersionStamp), kHelpFileVersion);
  // An unknown message number and a closed help file both give kNotFound.
  EXPECT_STREQ(message(session_.help, 0x1234), HelpFile::kNotFound);
  session_.help.close();
  EXPECT_STREQ(message(session_.help, kMsgVersionStamp), HelpFile::kNotFound);
}

TEST_F(SessionTest, SiteHelpFileWithBadConversionsIsShownLiterally) {
  // The site's message for the configuration file holds %n and more conversions than the call
  // passes.
  write_host("c/QAT/BAD.HLP", "@0xEC01\nCan't open %s%s%n (%d)\n@0xEC04\nNo memory 100%% for %s\n");
  ASSERT_TRUE(session_.help.open(fs(), "C:\\QAT\\BAD.HLP"));
  open_session_log();
  driver_.push(Key::kEnter);
  report_problem(session_, kError, message(session_.help, kMsgConfigFile), "save");
  // The message with bad conversions reaches the log as written, not formatted.
  EXPECT_NE(session_log_text().find("Can't open %s%s%n (%d)"), std::string::npos);
  EXPECT_STREQ(message(session_.help, kMsgNoMemory),
               "No memory 100%% for %s");  // fits: kept as it is
}

TEST_F(SessionTest, SessionLogWritesOnlyWhileOpen) {
  // The session log is not open yet, so this line is dropped; only the second write shows in the
  // file.
  session_log_write(session_, "   nothing happens %d\n", 1);
  open_session_log();
  session_log_write(session_, "   %u records added\n", 12u);
  EXPECT_EQ(session_log_text(), "   12 records added\r\n");
}

}  // namespace
}  // namespace qat

/*
 * Tests the reporters, progress windows, status line, command splitting and run settings that
 * engines work through. Most tests use the SessionTest fixture: its clock_ counts the ticks that
 * pauses took, and its driver_ supplies keys and shows what reached the terminal. Output streams
 * are temporary files, read back whole by stream_text.
 */
#include "manager/session/engine_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "manager/session/command_slots.h"
#include "manager/session/operation_windows.h"
#include "manager/session/run_settings.h"
#include "manager/session/session_test_fixture.h"

namespace qat {
namespace {

using ui::Key;

// What a stream received.
std::string stream_text(std::FILE* stream) {
  // The flush and rewind let the whole text written so far be read back from the start.
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST_F(SessionTest, PlainReporterWritesLinesAndPausesItsOwnTime) {
  open_session_log();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // The last argument is this reporter's own pause of 54 ticks, which an ordinary report waits
  // out.
  PlainReporter reporter(clock_, out, session_.session_log.get(), 54);
  reporter.report(kWarning, "Unknown archive format '%s'", "README.TXT");
  EXPECT_EQ(clock_.ticks(), 54u);
  // A retry report pauses kRetryPauseTicks instead of the reporter's 54. Its 300-character text
  // comes out as 127 characters, because the report is formatted into a 128-byte buffer that also
  // holds the terminating zero.
  reporter.report_retry(kError, "%s", std::string(300, 'x').c_str());
  EXPECT_EQ(clock_.ticks(), 54u + kRetryPauseTicks);
  // A log line reaches only the session log, never the output stream, as the two expectations
  // below show.
  reporter.log("   %ld records merged\n", 12L);
  EXPECT_EQ(stream_text(out),
            "QATSM WARNING: Unknown archive format 'README.TXT'\n"
            "QATSM ERROR: " +
                std::string(127, 'x') + "\n");
  std::fclose(out);
  // In the log, each problem keeps the blanks around its kind name, and every line ends in CR LF.
  EXPECT_EQ(session_log_text(),
            "   *** WARNING : Unknown archive format 'README.TXT' ***\r\n"
            "   *** ERROR : " +
                std::string(127, 'x') +
                " ***\r\n"
                "   12 records merged\r\n");
}

// An archiver's errorlevel is shown with what its documentation says it
// means, where that is known; other programs' as they are.
TEST_F(SessionTest, AnArchiversErrorlevelSaysWhatItMeans) {
  // The same errorlevel means different things per program: 5 is a write failure for ARJ but a
  // memory or password failure for UNZIP. The program is recognised by name even with a path and
  // extension, and unknown codes or programs get no explanation.
  const struct {
    const char* program;
    int errorlevel;
    const char* line;
  } cases[] = {
      {"UNZIP", 50, "QATSM ERROR: UNZIP returned errorlevel 50 (expecting 0): the disk is full\n"},
      {"C:\\BIN\\ARJ.EXE", 5,
       "QATSM ERROR: C:\\BIN\\ARJ.EXE returned errorlevel 5 (expecting 0): the disk is full or a "
       "write failed\n"},
      // unzip's 5 is also the password it could not ask for.
      {"C:\\INFOZIP\\UNZIP.EXE", 5,
       "QATSM ERROR: C:\\INFOZIP\\UNZIP.EXE returned errorlevel 5 (expecting 0): out of memory, or "
       "no terminal to ask an encrypted member's password\n"},
      {"LHA", 50, "QATSM ERROR: LHA returned errorlevel 50 (expecting 0)\n"},
      {"UNZIP", 77, "QATSM ERROR: UNZIP returned errorlevel 77 (expecting 0)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // A fresh reporter per case, so each comparison sees only that case's line.
    PlainReporter reporter(clock_, out);
    ProgramRun run;
    run.program = c.program;
    report_unexpected_errorlevel(session_.help, reporter, run, SpawnResult::exited(c.errorlevel));
    EXPECT_EQ(stream_text(out), c.line);
    std::fclose(out);
  }
}

TEST(ArchiverCommandsTest, EachConfiguredArchiverGetsItsSlot) {
  // Only the first archiver_count entries are expected to be split.
  ConfigRecord config{};
  config.archiver_count = 2;
  // The double blank counts as one separator, and only the program word is upper-cased.
  std::strcpy(config.archiver_unpack[0], "arj  x -y @ARC@");
  // A counted but empty command leaves its slot with no words.
  std::strcpy(config.archiver_unpack[1], "");
  // This entry lies beyond the count of 2, so its slot is expected to stay empty.
  std::strcpy(config.archiver_unpack[2], "NOT COUNTED");
  const ArchiverCommands commands = split_archiver_commands(config);
  EXPECT_EQ(commands.slots[0].program, "ARJ");
  EXPECT_EQ(commands.slots[0].args, (std::vector<std::string>{"ARJ", "x", "-y", "@ARC@"}));
  EXPECT_TRUE(commands.slots[1].args.empty());
  EXPECT_TRUE(commands.slots[2].args.empty());
}

// The add's reporter in an interactive run: its boxes close after the timed
// pause instead of waiting for a key.
TEST_F(SessionTest, TimedSessionReporterDoesNotWaitForAKey) {
  Session& s = session_;
  s.interactive_mode = true;
  // The 36 ticks are the timed pause; the clock shows that it was waited out in full.
  s.pause_length_ticks = 36;
  SessionReporter reporter(session_, Pause::kTimed);
  reporter.report(kWarning, "Unknown archive format '%s'", "A.TXT");
  EXPECT_EQ(clock_.ticks(), 36u);
  // No key was read and no box was left open: the timed pause does not wait for a keypress.
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_EQ(ui_->active(), nullptr);

  // The run's own reporter waits for this Enter instead of pausing. The clock stays at 36 and the
  // key is used up.
  driver_.push(Key::kEnter);
  SessionReporter(session_).report(kWarning, "waits");  // the run's own reporter
  EXPECT_EQ(clock_.ticks(), 36u);
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(SessionTest, WindowProgressShowsNestedWindowsWhereTheLayoutSays) {
  // The layout decides where each window goes. Each ProgressScope opens a window for its block and
  // closes it at the block's end.
  WindowProgress progress(session_, kDatabaseWindowLayout);
  {
    ProgressScope repair(progress, " Repairing Duplication Database ");
    progress.print(" Validating database index...\n");
    {
      ProgressScope compile(progress, " Compiling Duplication Database ");
      // In this layout, the label lands on row 17, the title on row 7 and the written step on row
      // 8.
      progress.label(" Disk Sort ");
      progress.write(" Compiling database file...\n");
      const ui::Screen& screen = ui_->screen();
      EXPECT_EQ(screen.at(7, 2).ch, 0xDA);  // single border
      EXPECT_EQ(screen.attr(7, 2), 0x1E);
      EXPECT_NE(screen.row_text(7).find(" Compiling Duplication Database "), std::string::npos);
      EXPECT_NE(screen.row_text(17).find(" Disk Sort "), std::string::npos);
      EXPECT_NE(screen.row_text(8).find(" Compiling database file..."), std::string::npos);
      EXPECT_EQ(screen.attr(18, 40), ui::Window::kShadowAttr);
      // The terminal shows the step at once, before the long work it names.
      EXPECT_NE(driver_.screen().row_text(8).find(" Compiling database file..."),
                std::string::npos);
      EXPECT_NE(driver_.screen().row_text(17).find(" Disk Sort "), std::string::npos);
    }
    // Once the inner scope has closed, the outer window's title and text show again.
    EXPECT_NE(ui_->screen().row_text(7).find(" Repairing Duplication Database "),
              std::string::npos);
    EXPECT_NE(ui_->screen().row_text(8).find(" Validating database index..."), std::string::npos);
  }
  // With both scopes closed, no window remains active.
  EXPECT_EQ(ui_->active(), nullptr);
}

// The status line: each step drawn over the one before, files at most
// at the pace given, a long path by its end; erased before the answer and
// when the last window closes, while the windows go on as they would.
TEST_F(SessionTest, StatusLineDrawsEachStepOverTheLastAndErasesItself) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  WindowProgress windows(session_, kDatabaseWindowLayout);
  {
    // A pace of one hour means that only the first file name within the hour is drawn.
    StatusLineProgress progress(windows, out, std::chrono::hours(1));
    ProgressScope window(progress, " Reporting ");
    progress.print(" Directory:    C:\\UP\\  (1)\n");
    progress.current_file("A.ZIP");
    // Only A.ZIP appears in the expected output.
    progress.current_file("B.ZIP");  // within the hour: not drawn
    progress.write(" Comparing");
    EXPECT_NE(ui_->screen().row_text(8).find(" Directory:    C:\\UP\\"), std::string::npos);
    // A bare line end adds no new status line: " Comparing" appears only once below.
    progress.write("\n");
    // This 102-character line (a blank, 100 x, one byte) is shown by its end. The expected output
    // has three dots and the last 76 characters, and the final byte becomes a two-byte sequence.
    progress.print(" %s\n", std::string(100, 'x').append("\x84").c_str());
    // clear erases the status line, which gives the closing "\r\x1b[K".
    progress.clear();
  }
  EXPECT_EQ(ui_->active(), nullptr);
  const std::string line_end = "\x1b[K\r";
  // Each step is drawn from the line's start and followed by an erase to the end of the line and a
  // carriage return, so every step overwrites the one before.
  EXPECT_EQ(stream_text(out), "\r Reporting " + line_end + "\r Directory:    C:\\UP\\  (1)" +
                                  line_end + "\r File:         A.ZIP" + line_end + "\r Comparing" +
                                  line_end + "\r..." + std::string(75, 'x') + "\xC3\xA4" +
                                  line_end + "\r\x1b[K");
  std::fclose(out);
}

TEST_F(SessionTest, AddWindowCarriesItsEscLabelAndProcessingWindow) {
  // The add layout supplies the Esc label and the processing window checked below.
  WindowProgress progress(session_, kAddWindow);
  ProgressScope window(progress, " Adding to Duplication Database ");
  progress.current_file("README.TXT");
  // The processing window opens on row 18, beneath the add window.
  progress.open_processing();
  const ui::Screen& screen = ui_->screen();
  EXPECT_EQ(screen.attr(8, 4), 0x1B);
  EXPECT_NE(screen.row_text(8).find(" Adding to Duplication Database "), std::string::npos);
  // Column 63 puts the label's end two columns from the frame's corner.
  EXPECT_EQ(screen.row_text(15).find(" ESC-Abort "), 63u);  // ends two columns from the corner
  EXPECT_NE(screen.row_text(9).find(" File:         README.TXT  "), std::string::npos)
      << screen.row_text(9);
  EXPECT_NE(screen.row_text(18).find("Processing extracted files..."), std::string::npos);
  progress.close_processing();
  // Closing the processing window clears row 18.
  EXPECT_EQ(ui_->screen().row_text(18).find("Processing"), std::string::npos);
}

TEST_F(SessionTest, StopIsRequestedOnlyByEscAnsweredYes) {
  WindowProgress progress(session_, kAddWindow);
  ProgressScope window(progress, " Adding to Duplication Database ");
  EXPECT_FALSE(progress.stop_requested());  // nothing typed
  driver_.push_typed_ahead(Key::character('x'));
  EXPECT_FALSE(progress.stop_requested());  // another key is dropped
  // The same question is asked twice. 'n' must leave the run going and 'Y' must stop it.
  for (const char answer : {'n', 'Y'}) {
    driver_.push_typed_ahead(Key::kEsc);
    // The action runs while the question waits for its answer, so the question's text can be
    // checked on row 13.
    driver_.push_action([&] {
      EXPECT_NE(ui_->screen().row_text(13).find(
                    "Do you wish to discontinue processing of this directory (Y/N)? "),
                std::string::npos);
    });
    // The answer is pushed as a waited-for key, not typed ahead, so only the question reads it.
    driver_.push(Key::character(static_cast<uint8_t>(answer)));
    EXPECT_EQ(progress.stop_requested(), answer == 'Y');
  }
  EXPECT_EQ(driver_.pending(), 0u);
}

// Each setting is a whole number; anything else, or nothing, keeps its
// default. An archiver time limit of 0 would stop every archiver:
// it keeps the default too.
TEST(RunSettingsTest, TheEnvironmentGivesWholeSecondsOrTheDefaults) {
  // hardware_concurrency may return 0 when unknown. The default thread count is therefore at least
  // 1.
  const int per_core = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  struct Case {
    const char* value;  // of every variable; nullptr: unset
    int board_wait, archiver_limit, run_wait, threads;
    bool cache;  // only 0 turns the fingerprint cache off
  } cases[] = {
      {nullptr, 60, 600, 3600, per_core, true}, {"5", 5, 5, 5, 5, true},
      {"0", 0, 600, 0, per_core, false},        {"1x", 60, 600, 3600, per_core, true},
      {"-3", 60, 600, 3600, per_core, true},    {"", 60, 600, 3600, per_core, true},
  };
  // All five variables get the case's value at once, so one case checks every setting.
  const char* names[] = {"QAT_BOARD_WAIT", "QAT_ARCHIVER_TIMEOUT", "QAT_RUN_WAIT", "QAT_THREADS",
                         "QAT_CACHE"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    for (const char* name : names) {
      // "0" gives board and run waits of 0 and turns the cache off. The archiver limit and thread
      // count keep their defaults. "1x", "-3" and "" keep every default.
      if (c.value) {
        setenv(name, c.value, 1);
      } else {
        unsetenv(name);
      }
    }
    // The settings are read again after each case's variables are set.
    const RunSettings settings = run_settings_from_environment();
    EXPECT_EQ(settings.board_wait_seconds, c.board_wait);
    EXPECT_EQ(settings.archiver_time_limit.count(), c.archiver_limit);
    EXPECT_EQ(settings.run_wait_seconds, c.run_wait);
    EXPECT_EQ(settings.threads, c.threads);
    EXPECT_EQ(settings.fingerprint_cache, c.cache);
  }
  // Unsetting afterwards lets later tests see the defaults.
  for (const char* name : names) unsetenv(name);
}

}  // namespace
}  // namespace qat

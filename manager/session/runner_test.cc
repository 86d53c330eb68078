/*
 * Tests how configured command text is split into a program word and arguments, how a file token
 * is filled into one argument, how host shell scripts run as windowed or full-screen programs, and
 * what the form key handler does on F2 to F5 and F10. The RunnerTest fixture builds a Session over
 * scratch drives, with a recording headless driver, a status line, and a bin folder placed first
 * on PATH. Each action or key a test pushes onto the driver is used up by the next key read of the
 * call that follows, so the pushes come first. A pending() of zero then shows that every expected
 * box was answered.
 */
#include "manager/session/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/testing/scratch_drives.h"
#include "ui/headless_driver.h"

namespace qat {
namespace {

using ui::Key;

// The cases show the splitting rules: the program word is upper-cased and repeated as args[0],
// while later words keep their case. Only blanks separate words, so a tab stays inside a word. At
// most twelve words are kept, which drops "12". An all-blank text empties the slot.
TEST(SplitCommand, SplitsAtBlanksUpToTwelveWords) {
  struct Case {
    const char* text;
    const char* program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"EDIT @FILE@", "EDIT", {"EDIT", "@FILE@"}},
      {"  pkunzip   -o  @ARC@ ", "PKUNZIP", {"PKUNZIP", "-o", "@ARC@"}},
      {"unzip\t-o x", "UNZIP\t-O", {"UNZIP\t-O", "x"}},  // only blanks separate
      {"a 1 2 3 4 5 6 7 8 9 10 11 12",
       "A",
       {"A", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
      {"   ", "", {}},
  };
  for (const Case& c : cases) {
    // The slot starts with stale words, so a split must replace its contents rather than append to
    // them.
    CommandSlot slot{"OLD", {"OLD", "x"}};
    split_command(c.text, slot);
    EXPECT_EQ(slot.program, c.program) << c.text;
    EXPECT_EQ(slot.args, c.args) << c.text;
  }
  // An empty text, unlike "   ", leaves the slot as it was.
  CommandSlot kept{"OLD", {"OLD", "x"}};
  split_command("", kept);
  EXPECT_EQ(kept.program, "OLD");
  EXPECT_EQ(kept.args.size(), 2u);
}

TEST(SubstituteToken, FillsTheFirstArgumentHoldingTheToken) {
  struct Case {
    std::vector<std::string> args;
    const char* value;
    std::vector<std::string> filled;
    int index;
  };
  const Case cases[] = {
      {{"EDIT", "@FILE@"}, "C:\\BBS\\PRIVUSER.LST", {"EDIT", "C:\\BBS\\PRIVUSER.LST"}, 1},
      {{"P", "x@FILE@y"}, "A B", {"P", "\"xA By\""}, 1},
      {{"P", "-x", "@F@@FILE@.@FILE@", "@FILE@"}, "N", {"P", "-x", "@F@N.N", "@FILE@"}, 2},
      {{"@FILE@", "-o"}, "N", {"@FILE@", "-o"}, -1},  // the program word is never filled
      {{"P", "@FILE@"}, "A\"B", {"P", "A\\\"B"}, 1},  // a quote stays inside the argument
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    std::optional<Substitution> done = substitute_token(args, "@FILE@", c.value);
    EXPECT_EQ(args, c.filled) << c.value;
    if (c.index < 0) {
      EXPECT_FALSE(done);
    } else {
      ASSERT_TRUE(done);
      EXPECT_EQ(done->index, c.index);
      // previous holds the argument's text from before the fill.
      EXPECT_EQ(done->previous, c.args[c.index]);
    }
  }
}

// Keeps every screen the kit shows.
class RecordingDriver : public ui::HeadlessDriver {
 public:
  // Screens are copied as they are shown, so a test can inspect a frame that a later box or a
  // closed window has since covered.
  void show(const ui::Screen& screen, ui::Cursor cursor) override {
    HeadlessDriver::show(screen, cursor);
    shown.push_back(screen);
  }
  std::vector<ui::Screen> shown;
};

// A session with a headless screen, the status line, and a folder of small
// programs first on PATH.
class RunnerTest : public ::testing::Test, public ScratchDrives {
 protected:
  // The scratch bin folder goes first on PATH, and /bin and /usr/bin follow so the scripts' own
  // commands are still found. TearDown restores the saved PATH.
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    make_host_dir("bin");
    setenv("PATH", (host("bin") + ":/bin:/usr/bin").c_str(), 1);
    Session& s = session_;
    s.fs = &fs();
    s.ui = &ui_;
    // The status line is a borderless window on row 24, spanning columns 0 to 79.
    // show_editing_line draws its "Editing:" text, which the F10 test reads.
    s.status_line = &ui_.open({24, 0, 24, 79}, ui::Border::kNone, 0x71, 0x71);
    s.config_path = "C:\\QAT\\QAT.CFG";
    s.config.swap_mode = 240;
    show_editing_line(session_, false);
  }

  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    // Tests that set COMSPEC for F5 rely on this to keep it from leaking into later tests.
    unsetenv("COMSPEC");
  }

  // Each program is an executable sh script placed in the bin folder.
  void program(const std::string& name, const std::string& body) {
    write_host("bin/" + name, "#!/bin/sh\n" + body + "\n");
    chmod(host("bin/" + name).c_str(), 0755);
  }

  // Runs a program with the words after its program word.
  SpawnResult run(const std::string& name, std::vector<std::string> args, int expected,
                  bool windowed, const std::string& title) {
    // program is the program word; args holds only the words after it.
    ProgramRun run;
    run.program = name;
    run.args = std::move(args);
    run.expected = expected;
    run.windowed = windowed;
    run.title = title;
    return run_program(session_, fs(), run);
  }

  // Checks the problem box on the screen when the next key is read, then
  // answers it.
  void expect_problem(const std::string& text) {
    // The action runs while the problem box waits for its key. It checks the " ERROR " title on
    // row 11 and the message on row 12, then Enter closes the box. Calling this twice queues two
    // boxes, which are answered in order.
    driver_.push_action([this, text] {
      const ui::Screen& screen = driver_.screen();
      EXPECT_EQ(screen.text(11, 36, 7), " ERROR ");
      EXPECT_NE(screen.row_text(12).find(text), std::string::npos) << screen.row_text(12);
    });
    driver_.push(Key::kEnter);
  }

  RecordingDriver driver_;
  ui::Ui ui_{driver_};
  Session session_;
  std::string saved_path_;
};

TEST_F(RunnerTest, WindowedProgramWritesIntoTheBottomRows) {
  // The output mixes UTF-8, an ANSI colour sequence and exit code 3. Since the expected code is 0,
  // a problem box follows the output.
  program("lister", "echo first line; printf 'caf\\303\\251 \\033[1;31mred\\033[0m\\n'; exit 3");
  session_.config.swap_mode = 255;  // nothing swaps on this host: no label
  // The problem box covers the window's top border, so that is checked on
  // the screen shown when the output had arrived.
  driver_.push_action([this] {
    // The window's bottom-left corner (0xC0) sits on row 24 with attribute 0x0D, and the status
    // row has no swap label.
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.row_text(24).find("Swapping"), std::string::npos);
    EXPECT_EQ(screen.at(24, 0).ch, 0xC0);
    EXPECT_EQ(screen.attr(24, 0), 0x0D);
    EXPECT_NE(screen.row_text(12).find("LISTER returned errorlevel 3 (expecting 0)"),
              std::string::npos);
  });
  driver_.push(Key::kEnter);
  // The mismatch is only reported; the real exit code 3 is still returned.
  EXPECT_EQ(run("LISTER", {"-v"}, 0, true, " Unpacking Archive "), SpawnResult::exited(3));
  EXPECT_EQ(driver_.pending(), 0u);
  EXPECT_EQ(ui_.screen().row_text(14), "");  // the window is closed again

  // The loop keeps the last screen that matches, which is the one shown after all output arrived.
  const ui::Screen* done = nullptr;  // the last screen with the window's top row
  for (const ui::Screen& screen : driver_.shown) {
    if (screen.text(14, 2, 19) == " Unpacking Archive ") done = &screen;
  }
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->at(14, 0).ch, 0xDA);  // single border over rows 14 to 24
  EXPECT_EQ(done->attr(14, 0), 0x0D);
  EXPECT_EQ(done->attr(14, 2), 0x0F);
  // " Program: LISTER " is 17 characters, so it fills columns 61 to 77, and column 78 continues
  // the 0xC4 border.
  EXPECT_EQ(done->text(14, 61, 18), " Program: LISTER \xC4");  // ends at column 77
  EXPECT_EQ(done->attr(14, 77), 0x0F);
  // Output starts at column 1, just inside the 0xB3 side border.
  EXPECT_EQ(done->text(15, 0, 12),
            "\xB3"
            "first line ");
  // The é is shown as 0x82, and the colour escapes are dropped, so the text keeps attribute 0x07.
  EXPECT_EQ(done->text(16, 1, 9),
            "caf\x82"
            " red ");  // UTF-8 shown in code page 437, no colours
  EXPECT_EQ(done->attr(16, 1), 0x07);
}

TEST_F(RunnerTest, WindowedProgramGetsItsArgumentsAndEndOfInput) {
  // DOS paths arrive as host paths, quoted words as one argument; a read of
  // the terminal gets end of input instead of waiting for a user.
  program("args",
          "for a; do echo \"[$a]\"; done; read answer; echo \"read=$?\";"
          "printf 'caf\\303'; sleep 0.2; printf '\\251\\n'");
  std::vector<std::string> args = {"ARGS", "-x", "@FILE@"};
  substitute_token(args, "@FILE@", "A B");
  // The quoted "A B" reaches the script as one argument. Its read gets end of input, so read
  // returns 1. The é split across two writes is shown as a single 0x82.
  EXPECT_EQ(run("args", {args.begin() + 1, args.end()}, 0, true, " T "), SpawnResult::exited(0));
  const std::vector<std::string>& lines = driver_.lines();
  std::string all;
  for (const std::string& line : lines) all += line + "|";
  // A character split between two reads arrives whole.
  EXPECT_NE(all.find("[-x]|[A B]|read=1|caf\x82|"), std::string::npos) << all;
}

// A program that cannot start yields the default SpawnResult and is reported as errorlevel -1,
// both in a window and full screen.
TEST_F(RunnerTest, ProgramsThatCannotStartReportMinusOne) {
  expect_problem("NOSUCH returned errorlevel -1 (expecting 0)");
  EXPECT_EQ(run("NOSUCH", {}, 0, true, " Unpacking Archive "), SpawnResult());
  expect_problem("NOSUCH returned errorlevel -1 (expecting 0)");
  EXPECT_EQ(run("NOSUCH", {}, 0, false, " Editor "), SpawnResult());
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(RunnerTest, WithoutScreenProgramsStillRunAndReport) {
  program("quiet", "exit 4");
  // Without a ui, a windowed run and a full-screen run still return the real exit code. A mismatch
  // is reported on standard error.
  session_.ui = nullptr;
  EXPECT_EQ(run("QUIET", {}, 4, true, " Unpacking Archive "), SpawnResult::exited(4));
  EXPECT_EQ(run("QUIET", {}, 0, false, " Editor "), SpawnResult::exited(4));  // one line on stderr
}

TEST_F(RunnerTest, FullScreenProgramRestoresScreenAndDirectory) {
  program("fs", "exit 2");
  make_host_dir("c/work");
  ASSERT_EQ(change_directory(fs(), "C:\\WORK\\"), 0);
  const ui::Screen before = ui_.screen();
  EXPECT_EQ(run("FS", {}, 2, false, " Editor "), SpawnResult::exited(2));
  // The full-screen run leaves the screen exactly as it found it and keeps the current directory,
  // which is shown without its trailing backslash.
  EXPECT_EQ(ui_.screen(), before);
  EXPECT_EQ(fs().current_directory(), "C:\\WORK");
}

// The form marks a kept configuration itself (form_conventions.h): the key
// routine only keeps.
TEST_F(RunnerTest, F10Keeps) {
  // F10 becomes Ctrl+Enter and does not mark the configuration as changed. The editing text is 9 +
  // 14 + 2 = 25 characters, so it is centred at (80 − 25) / 2 = 27. The other keys pass through
  // unchanged.
  EXPECT_EQ(form_key_handler(session_, Key::kF10), Key::kCtrlEnter);
  EXPECT_EQ(form_key_handler(session_, Key::kCtrlEnter), Key::kCtrlEnter);
  EXPECT_FALSE(session_.config_changed);
  EXPECT_EQ(ui_.screen().text(24, 27, 25), "Editing: C:\\QAT\\QAT.CFG  ");
  for (Key key : {Key(Key::kEsc), Key(Key::kEnter), Key::character(0x78), Key(Key::kF6)}) {
    EXPECT_EQ(form_key_handler(session_, key), key);
  }
}

TEST_F(RunnerTest, EditorKeysOpenTheFieldsFile) {
  program("myedit", "echo \"text $*\" > \"$QAT_OUT\"");
  program("gfxedit", "echo \"graphics $*\" > \"$QAT_OUT\"");
  setenv("QAT_OUT", host("out.txt").c_str(), 1);
  Session& s = session_;
  std::strcpy(s.config.text_editor, "myedit -n @FILE@");
  std::strcpy(s.config.graphics_editor, "GFXEDIT @FILE@");

  // With an empty edit target, F2 starts no editor, so the script writes nothing.
  s.edit_target.clear();  // a field without a file: nothing runs
  EXPECT_EQ(form_key_handler(session_, Key::kF2), Key::kF2);
  EXPECT_EQ(read_host("out.txt"), "");

  // Trailing blank, tab and newline are trimmed, and the DOS path becomes a host path under
  // host("c"). The editor slot keeps the upper-cased program word.
  s.edit_target = "C:\\BBS\\PRIVUSER.LST \t\n";
  EXPECT_EQ(form_key_handler(session_, Key::kF2), Key::kF2);
  EXPECT_EQ(read_host("out.txt"), "text -n " + host("c") + "/BBS/PRIVUSER.LST\n");
  EXPECT_EQ(s.command_args.editor.program, "MYEDIT");

  s.edit_target = "C:\\BBS\\HISPEED";
  // F3 runs graphics_editor instead of text_editor.
  EXPECT_EQ(form_key_handler(session_, Key::kF3), Key::kF3);
  EXPECT_EQ(read_host("out.txt"), "graphics " + host("c") + "/BBS/HISPEED\n");
  unsetenv("QAT_OUT");
}

TEST_F(RunnerTest, FailingEditorAndShellAreReported) {
  program("badedit", "exit 1");
  Session& s = session_;
  std::strcpy(s.config.text_editor, "BADEDIT @FILE@");
  s.edit_target = "C:\\X.LST";
  // Each failed editor start shows two boxes: the errorlevel box, then "Can't load editor".
  expect_problem("BADEDIT returned errorlevel 1 (expecting 0)");
  expect_problem("Can't load editor");
  EXPECT_EQ(form_key_handler(session_, Key::kF2), Key::kF2);

  // An empty editor command is still run and reported as errorlevel -1, so only the tail of that
  // message is matched.
  std::strcpy(s.config.text_editor, "");  // no editor configured
  expect_problem("returned errorlevel -1 (expecting 0)");
  expect_problem("Can't load editor");
  form_key_handler(session_, Key::kF2);

  setenv("COMSPEC", host("bin/missing").c_str(), 1);
  expect_problem("missing returned errorlevel -1");
  expect_problem("Can't load command processor");
  EXPECT_EQ(form_key_handler(session_, Key::kF5), Key::kF5);
  EXPECT_EQ(driver_.pending(), 0u);
  // Three failures with two boxes each give six beeps, since quiet_mode is off.
  EXPECT_EQ(driver_.beeps(), 6);
}

TEST_F(RunnerTest, ShellRunsComspec) {
  program("shell", "echo \"ran $#\" > \"$QAT_OUT\"");
  setenv("QAT_OUT", host("out.txt").c_str(), 1);
  setenv("COMSPEC", host("bin/shell").c_str(), 1);
  EXPECT_EQ(form_key_handler(session_, Key::kF5), Key::kF5);
  // F5 runs COMSPEC with no arguments, so $# is 0.
  EXPECT_EQ(read_host("out.txt"), "ran 0\n");
  EXPECT_EQ(driver_.pending(), 0u);
  unsetenv("QAT_OUT");
}

// The shell of F5 shows that QATSM still runs, also a bash whose start-up
// file sets its own prompt; this program's own environment stays as it is.
TEST_F(RunnerTest, ShellShowsTheQatsmMarker) {
  make_host_dir("home");
  write_host("home/.bashrc", "PS1='site$ '\n");
  // The script starts an interactive bash with HOME set to the scratch folder, whose .bashrc sets
  // PS1. It runs PROMPT_COMMAND, then records PS1 along with the DOS PROMPT.
  program("shell",
          "HOME=\"$QAT_HOME_DIR\" bash -i -c 'eval \"$PROMPT_COMMAND\"; printf %s \"$PS1\"' "
          "2>/dev/null </dev/null > \"$QAT_OUT\"\n"
          "printf %s \"$PROMPT\" > \"$QAT_OUT.dos\"");
  setenv("QAT_OUT", host("out.txt").c_str(), 1);
  setenv("QAT_HOME_DIR", host("home").c_str(), 1);
  setenv("COMSPEC", host("bin/shell").c_str(), 1);
  unsetenv("PROMPT");
  // PS1 is saved so the test can check afterwards that this process's own environment is
  // unchanged.
  const std::optional<std::string> ps1 = get_env("PS1");
  EXPECT_EQ(form_key_handler(session_, Key::kF5), Key::kF5);
  EXPECT_EQ(read_host("out.txt"), "[QATSM] site$ ");
  EXPECT_EQ(read_host("out.txt.dos"), "$P$G [QATSM] ");
  EXPECT_EQ(get_env("PROMPT"), std::nullopt);
  EXPECT_EQ(get_env("PS1"), ps1);
  unsetenv("QAT_OUT");
  unsetenv("QAT_HOME_DIR");
}

TEST_F(RunnerTest, F4PreviewsOnlyTemplateFields) {
  Session& s = session_;
  std::vector<std::string> previewed;
  // An empty preview target means the field is not a template field.
  s.preview_target.clear();
  EXPECT_EQ(form_key_handler(session_, Key::kF4), Key::kF4);  // not a template field: nothing

  s.preview_target = "C:\\QAT\\HISPEED";
  // With a target but no template_preview, F4 shows the "not available yet" box, and Enter closes
  // it.
  driver_.push_action([this] {
    EXPECT_NE(driver_.screen().row_text(12).find("not available yet"), std::string::npos);
  });
  driver_.push(Key::kEnter);
  EXPECT_EQ(form_key_handler(session_, Key::kF4), Key::kF4);
  EXPECT_EQ(driver_.pending(), 0u);

  // Once template_preview is set, F4 calls it with this session and the target text, and shows no
  // box.
  s.template_preview = [&](Session& from, const std::string& file) {
    EXPECT_EQ(&from, &s);
    previewed.push_back(file);
  };
  EXPECT_EQ(form_key_handler(session_, Key::kF4), Key::kF4);
  EXPECT_EQ(previewed, std::vector<std::string>{"C:\\QAT\\HISPEED"});
}

}  // namespace
}  // namespace qat

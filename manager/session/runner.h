// Running external programs on the screen: archivers, the text and graphics
// editors and the DOS shell, and the function keys through which every
// data-entry form reaches them.
//
//   CommandSlot& slot = session.command_args.editor;
//   split_command(config.text_editor, slot);            // operation.h
//   substitute_token(slot.args, "@FILE@", target);
//   int level = run_program(session, fs, slot.program, slot.args, 0, false, " Editor ");
//
//   form.key_hook = [&session](ui::Key key) { return form_key_handler(session, key); };
//
// A program starts in the current directory of the file system it is run
// with. A windowed program shows its output in the bottom 11 screen rows; a
// full screen program gets the terminal and the screen is restored
// afterwards. Either way the current directory and the screen are as they
// were when run_program returns.
#ifndef QAT_MANAGER_SESSION_RUNNER_H_
#define QAT_MANAGER_SESSION_RUNNER_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/session/session.h"
#include "platform/process.h"
#include "ui/key.h"

namespace qat {

// Runs a program with its words (args[0] is the program word) and waits for
// it. Windowed: its output goes into a window over the bottom 11 rows under
// the title and the label " Program: <program> "; otherwise it runs full
// screen; before the kit has started it simply shares our terminal. A result
// other than `expected` is reported. Returns the errorlevel, or a SpawnOutcome
// (confine.h): it could not be started, or it was confined and stopped.
// An archiver on outside input runs with Confinement::kWorkDirectory.
int run_program(Session& session, FileSystem& fs, std::string_view program,
                const std::vector<std::string>& args, int expected, bool windowed,
                std::string_view title, Confinement confinement = Confinement::kNone);
// The same for an operation's program: it starts in working_directory (a DOS
// directory or a host path), and an unexpected errorlevel is reported through the
// operation's reporter.
int run_program(Session& session, FileSystem& fs, std::string_view program,
                const std::vector<std::string>& args, int expected, bool windowed,
                std::string_view title, Confinement confinement, std::string_view working_directory,
                ProblemReporter& reporter);

// The key routine of every data-entry form: F2 and F3 open edit_target with
// the text or graphics editor, F4 previews preview_target (with the
// session's template_preview), F5 opens a DOS
// shell (COMSPEC, else the user's shell), each run in the session's file
// system, F10 or Ctrl+Enter keeps the form. Returns the key the form acts
// on: Ctrl+Enter for F10, the key itself otherwise.
ui::Key form_key_handler(Session& session, ui::Key key);

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_RUNNER_H_

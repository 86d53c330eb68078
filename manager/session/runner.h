// Running external programs on the screen: archivers, the text and graphics
// editors and the DOS shell, and the function keys through which every
// data-entry form reaches them.
//
//   ProgramRun run;                                   // progress_sink.h
//   run.program = "LISTER";
//   run.args = {"-v"};
//   run.title = " Editor ";
//   SpawnResult result = run_program(session, fs, run);
//
//   form.key_hook = [&session](ui::Key key) { return form_key_handler(session, key); };
//
// A program starts in its working directory, or else in the current
// directory of the file system it is run with. A windowed program shows its output in the bottom 11 screen rows; a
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

#include "manager/session/progress_sink.h"
#include "manager/session/session.h"
#include "platform/process.h"
#include "ui/key.h"

namespace qat {

// Runs a program and waits for it. Windowed: its output goes into a window
// over the bottom 11 rows under the title and the label " Program:
// <program> "; otherwise it runs full screen; before the kit has started it
// simply shares our terminal. A result other than run.expected is reported
// through the reporter. An archiver on outside input runs with
// Confinement::kWorkDirectory.
SpawnResult run_program(Session& session, FileSystem& fs, const ProgramRun& run,
                        ProblemReporter& reporter);
// The same, reporting through the session.
SpawnResult run_program(Session& session, FileSystem& fs, const ProgramRun& run);

// The key routine of every data-entry form: F2 and F3 open edit_target with
// the text or graphics editor, F4 previews preview_target (with the
// session's template_preview), F5 opens a DOS
// shell (COMSPEC, else the user's shell), each run in the session's file
// system, F10 or Ctrl+Enter keeps the form. Returns the key the form acts
// on: Ctrl+Enter for F10, the key itself otherwise.
ui::Key form_key_handler(Session& session, ui::Key key);

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_RUNNER_H_

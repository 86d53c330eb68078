// The run of QATSM from start to end: start-up, one batch operation or the
// main menu, the save question, and the end with its errorlevel.
//
//   CommandLine line;                       // parsed by parse_command_line
//   return run_qatsm(fs, line, std::move(driver));
//
// The run owns its Session (session.h) and hands it to everything it runs.
// start_session sets it up in a fixed order: the file
// system, system kind, PROMPT for DOS shells, start and home directories
// (the file system's current and home directories), the help file
// and the kit, desktop, status line and title window, the pause, the
// configuration, date and time, the session log (a batch run waits for
// another run that holds it, up to QAT_RUN_WAIT seconds), the removal of
// work files that dead runs left, the batch working memory, the help file's
// version check and the memory meter. finish_session copies the session log
// into the disk log as one block with the exit line, returns to the start
// directory and shuts the kit down.
#ifndef QAT_MANAGER_APP_SESSION_DRIVER_H_
#define QAT_MANAGER_APP_SESSION_DRIVER_H_

#include <memory>
#include <string>
#include <string_view>

#include "manager/app/command_line.h"
#include "manager/session/session.h"
#include "platform/file_system.h"
#include "ui/driver.h"

namespace qat {

// Runs QATSM with a parsed command line on a file system and a driver; the
// errorlevel. A termination signal (platform/termination.h) makes the kit's
// waits return, so the run falls back to the end of its session and ends
// with 128 + the signal, its log block written and its work files removed.
int run_qatsm(FileSystem& fs, const CommandLine& line, std::unique_ptr<ui::Driver> driver);
// The same on a session the caller made (tests look into it as the run goes).
int run_qatsm(Session& session, FileSystem& fs, const CommandLine& line,
              std::unique_ptr<ui::Driver> driver);

// Copies the command line into the session and starts it with the file
// system and the driver: 0, or the errorlevel with which the run must end
// (finish_session then).
int start_session(Session& session, FileSystem& fs, const CommandLine& line,
                  std::unique_ptr<ui::Driver> driver);

// The dispatch of a batch run: -I, else -A, else -S or -P. The result of the
// operation does not change the errorlevel.
void run_batch_operation(Session& session, const CommandLine& line);

// The -V run: the caller's view of a display template on standard output.
// 0; 105 when the template cannot be opened, 106 when its form or responses
// section is not valid, 110 when the work area cannot be allocated, 107
// when standard output refused the view.
int view_template(Session& session, const std::string& file);

// Asks "Do you wish to save your configuration changes (Y/N)? " and saves on
// Y: 0, or 102 when the file cannot be opened for saving.
int save_question(Session& session);

// Ends the session: the disk log, the start directory, the kit. Returns the
// final errorlevel (111 when the disk log could not be appended to, 100 when
// it could not be closed).
int finish_session(Session& session, int errorlevel);

}  // namespace qat

#endif  // QAT_MANAGER_APP_SESSION_DRIVER_H_

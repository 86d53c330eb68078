// The run of QATSM from start to end: start-up, one batch operation or the
// main menu, the save question, and the end with its errorlevel.
//
//   CommandLine line;                       // parsed by parse_command_line
//   return run_qatsm(fs, line, std::move(driver));
//
// The run owns what its rooms work with and hands it down as parameters: the
// Session (session.h) with the configuration, file system, help file and
// screen, the kit the screen shows through, and the template state of the
// previews. It starts the session in a fixed order (the help file and the
// kit, then the configuration, then the session log), runs it, and at the
// end copies the session log into the disk log as one block with the exit
// line, returns to the start directory and shuts the kit down.
#ifndef QAT_MANAGER_APP_SESSION_DRIVER_H_
#define QAT_MANAGER_APP_SESSION_DRIVER_H_

#include <memory>

#include "manager/app/command_line.h"
#include "manager/session/session.h"
#include "platform/file_system.h"
#include "ui/driver.h"

namespace qat {

// Runs QATSM with a parsed command line on a file system and a driver; the
// errorlevel. A stop (a termination signal, platform/termination.h, whose
// number is the stop's reason) makes the kit's waits return, so the run
// falls back to the end of its session and ends with 128 + the signal, its
// log block written and its work files removed. The run's settings
// (QAT_BOARD_WAIT and the like) are read from the environment here, once.
int run_qatsm(FileSystem& fs, const CommandLine& line, std::unique_ptr<ui::Driver> driver,
              StopToken stop);
// The same on a session the caller made, with the settings and the stop it
// holds (tests look into it as the run goes).
int run_qatsm(Session& session, FileSystem& fs, const CommandLine& line,
              std::unique_ptr<ui::Driver> driver);

}  // namespace qat

#endif  // QAT_MANAGER_APP_SESSION_DRIVER_H_

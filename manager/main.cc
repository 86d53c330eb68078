// QATSM, the System Manager: the full-screen configuration editor and the
// batch runs (-A, -S, -P, -I) of the duplication database and process data
// file maintenance.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/app/command_line.h"
#include "manager/app/session_driver.h"
#include "platform/file.h"
#include "platform/gnu_options.h"
#include "platform/posix_file_system.h"
#include "platform/process.h"
#include "platform/termination.h"
#include "platform/version.h"
#include "ui/plain_driver.h"
#include "ui/terminal_driver.h"

namespace {

// The terminal when both standard streams are one and it can be driven;
// otherwise the plain driver for a batch run, or nullptr. A template's caller
// view owns standard output, so its run writes window text to standard error;
// the lines of a lookup or a duplicate report are its whole answer, so it
// shows no window text at all (progress, an archiver's output). Problems go
// to standard error either way.
std::unique_ptr<qat::ui::Driver> choose_driver(const qat::CommandLine& line,
                                               qat::StopSource& stop) {
  if (line.run_kind == qat::RunKind::kViewTemplate) {
    return std::make_unique<qat::ui::PlainDriver>(stderr);
  }
  if (line.answers_on_standard_output()) return std::make_unique<qat::ui::PlainDriver>(nullptr);
  const bool interactive = line.interactive();
  if (qat::has_terminal()) {
    // Ctrl+C ends a batch run, whether it shows on the terminal or not.
    const qat::ui::CtrlC ctrl_c = interactive ? qat::ui::CtrlC::kKey : qat::ui::CtrlC::kSignal;
    if (std::unique_ptr<qat::ui::TerminalDriver> terminal =
            qat::ui::TerminalDriver::start(stop, ctrl_c)) {
      return terminal;
    }
  }
  if (interactive) return nullptr;
  return std::make_unique<qat::ui::PlainDriver>();
}

// Why an interactive run has no screen: no terminal at all, or one whose
// type the terminal library does not know or that has no cursor addressing
// (which no size would mend).
std::string no_screen_message() {
  const char* batch = "the batch options -A, -S, -P, -I, -V, -K and -D";
  if (!qat::has_terminal()) {
    return std::string(
               "the System Manager needs a terminal of 80 x 25 or more; without one only ") +
           batch + " run";
  }
  const std::string type = qat::get_env("TERM").value_or("");
  if (type.empty()) {
    return std::string("TERM is not set, so the System Manager cannot drive this terminal; set ") +
           "it, or use " + batch;
  }
  return "the terminal type '" + type + "' (TERM) is unknown or cannot move the cursor, so " +
         "the System Manager cannot drive this terminal; set TERM to a known type, or use " + batch;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a closed pipe must not end the run at the banner, and no
  // file may take the number of a closed standard stream.
  qat::keep_standard_streams_open();
  // The run's one stop, which the termination signals ask for.
  qat::StopSource stop;
  const qat::TerminationSignals signals(stop);
  qat::catch_stops_without_terminal();
  // Problems reach a file or a pipe a buffer at a time, as the progress lines
  // on standard output do (a batch add warns of every file that is no
  // archive); a terminal still shows each line at once. Every way out of the
  // program, a termination signal's included, returns from here, and exit
  // writes what is left.
  if (!qat::standard_error_is_terminal()) std::setvbuf(stderr, nullptr, _IOFBF, BUFSIZ);
  const qat::GnuProgram program = {"qatsm", "QATSM", qat::kQatsmVersion, qat::print_usage};
  if (std::optional<int> code = qat::answer_gnu_option(argc, argv, program, stdout)) return *code;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!qat::reports_duplicates(args)) {
    qat::print_banner(qat::wants_answer_on_standard_output(args) ? stderr : stdout);
  }
  qat::PosixFileSystem fs = qat::PosixFileSystem::from_environment();
  if (!fs.drive_map().error().empty()) {
    std::fprintf(stderr, "QATSM WARNING: %s\n", fs.drive_map().error().c_str());
  }
  qat::CommandLine line;
  // A command line refused (the usage text of one without arguments too) is
  // a problem: standard error says it, standard output stays the answer's.
  if (int error = qat::parse_command_line(fs, args, &line, stderr); error != 0) return error;

  std::unique_ptr<qat::ui::Driver> driver = choose_driver(line, stop);
  if (!driver) {
    std::fprintf(stderr, "QATSM ERROR: %s\n", no_screen_message().c_str());
    return qat::kExitNoTerminal;
  }
  std::fflush(stdout);
  // An operation that runs out of memory ends itself (110); this is memory
  // that runs out before one starts (a ulimit that leaves too little for
  // the help file or the buffers).
  try {
    return qat::run_qatsm(fs, line, std::move(driver), stop.token());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "QATSM ERROR: Not enough memory for the run (%s)\n",
                 std::strerror(ENOMEM));
    return qat::kExitNoMemory;
  }
}

// Running a program whose screen output is shown inside a window: the child
// gets a pseudo-terminal of the window's size as its standard output and
// error (and input, unless it is confined), and every piece of output is
// handed to the caller as it comes.
//
//   SpawnResult result = fs.spawn_with_output("PKUNZIP", {"-o", "C:\\IN\\A.ZIP"}, 9, 78,
//                                    [&](std::string_view bytes) { window.write(bytes); },
//                                    [&] { return ui.ctrl_c_typed(); },
//                                    Confinement::kNone, "C:\\WORK");
#ifndef QAT_PLATFORM_PTY_SPAWN_H_
#define QAT_PLATFORM_PTY_SPAWN_H_

#include <functional>
#include <string_view>

#include "platform/process.h"

namespace qat {

// Runs a host command (process.h) as spawn_host does, on a pseudo-terminal
// of `rows` x `cols`.
// The bytes the child writes (a terminal's output: line ends as CR LF,
// possibly escape sequences and UTF-8) reach on_output in order. Nobody types
// on the child's terminal: an unconfined child that has been silent for a
// second reads end of input, so a program that asks a question gets no
// answer rather than waiting forever; a confined child (Confinement in
// confine.h) has the terminal only as its output, not as its controlling
// terminal, and reads /dev/null. interrupted() is asked about every tenth
// of a second while the child runs: once it says so (Ctrl+C typed on the
// screen), the child is killed with its process group. Returns once the
// child has ended and its output is drained: what spawn_host gives, and
// kInterrupted for an interrupted child.
SpawnResult spawn_host_with_output(const HostCommand& command, int rows, int cols,
                                   const std::function<void(std::string_view)>& on_output,
                                   const std::function<bool()>& interrupted,
                                   const ChildRules& rules);

}  // namespace qat

#endif  // QAT_PLATFORM_PTY_SPAWN_H_

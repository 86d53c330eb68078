// Confining a child program that works on outside input (an archiver on an
// upload): Landlock rules that keep its writes inside its working directory,
// the time limit that ends a runaway child, and the stop when this program is
// told to end. Used by spawn_host (process.cc) and spawn_host_with_output
// (pty_spawn.cc).
//
//   ChildConfinement confine(confinement, dir);   // before fork
//   if (!confine.ok()) return kSpawnFailed;
//   ... child: setsid, stdin from /dev/null, chdir(dir), confine.apply_in_child(), execve
//   int level = wait_for_child(pid, confine.deadline());
#ifndef QAT_PLATFORM_CONFINE_H_
#define QAT_PLATFORM_CONFINE_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace qat {

// What a child program may do.
enum class Confinement {
  kNone,  // whatever this program may do
  // For an archiver unpacking outside input: it may read anything, but write
  // (create, delete, rename, truncate, make directories) only inside its
  // working directory tree, besides /dev/null and its terminal. Nobody is
  // there to answer it: it runs in a session of its own without a
  // controlling terminal (/dev/tty cannot be opened) and reads its standard
  // input from /dev/null, so a question such as an archive's password fails
  // at once. Its session is killed when the child has not ended after
  // QAT_ARCHIVER_TIMEOUT seconds (default 600), or at once when this program
  // gets a termination signal (termination.h).
  kWorkDirectory,
};

// What running a program gives when it left no errorlevel (0 to 255).
enum SpawnOutcome : int {
  kSpawnFailed = -1,       // could not be started, or ended by a signal of its own
  kSpawnTimedOut = -2,     // a confined child killed at its time limit
  kSpawnStopped = -3,      // a confined child killed because this program is ending
  kSpawnInterrupted = -4,  // a child in a window killed because Ctrl+C was typed
};

// The time limit of a confined child: QAT_ARCHIVER_TIMEOUT, else 600 s.
std::chrono::seconds confined_time_limit();

// True when the system can keep a confined child's writes in its directory
// (Linux Landlock, kernel 5.13 or later). Without it a kWorkDirectory child
// runs unconfined, still with its time limit.
bool confinement_available();

// When a child is killed; none for a child without a time limit.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The confinement of one child, prepared in the parent before fork, so that
// the child has only async-signal-safe calls left to make.
class ChildConfinement {
 public:
  // `dir` is the host directory the child runs in: the one tree it may write.
  ChildConfinement(Confinement confinement, const std::string& dir);
  ~ChildConfinement();
  ChildConfinement(const ChildConfinement&) = delete;
  ChildConfinement& operator=(const ChildConfinement&) = delete;

  // False when confinement was asked for and its rules could not be made:
  // the child must not run. (A system without Landlock is no failure: the
  // child runs unconfined, see confinement_available.)
  bool ok() const { return ok_; }

  // For the child between fork and exec (async-signal-safe): no new
  // privileges, then the rules. False when they could not be applied.
  bool apply_in_child() const;

  // The moment a confined child is killed with its process group.
  Deadline deadline() const { return deadline_; }

 private:
  int ruleset_ = -1;  // a Landlock ruleset, or -1 when there are no rules
  bool ok_ = true;
  Deadline deadline_;
};

// For a confined child between fork and exec (async-signal-safe): standard
// input from /dev/null, or closed when that cannot be opened, so that
// nothing is read from what this program was given.
void read_nothing_in_child();

// Why a child with this deadline must be stopped now: kSpawnStopped once a
// termination signal has arrived, kSpawnTimedOut once the deadline has
// passed, else 0. A child without a deadline is never stopped.
int stop_reason(const Deadline& deadline);

// Kills a child that leads its own process group, with the whole group, and
// reaps it. Returns `reason`.
int stop_child(pid_t pid, int reason);

// Waits for the child to end without spinning. A child with a deadline is
// stopped (stop_child) as soon as stop_reason says so. The errorlevel, or a
// SpawnOutcome.
int wait_for_child(pid_t pid, const Deadline& deadline);

// The errorlevel of a wait status, or kSpawnFailed when the child did not
// exit normally.
int errorlevel_of(int status);

}  // namespace qat

#endif  // QAT_PLATFORM_CONFINE_H_

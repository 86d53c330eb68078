// Confining a child program that works on outside input (an archiver on an
// upload): Landlock rules that keep its writes inside its working directory,
// the time limit that ends a runaway child, and the stop when this program is
// told to end. Used by spawn_host (process.cc) and spawn_host_with_output
// (pty_spawn.cc).
//
//   ChildConfinement confine(rules, dir);   // before fork
//   if (!confine.ok()) return SpawnResult();
//   ... child: setsid, stdin from /dev/null, chdir(dir), confine.apply_in_child(), execve
//   SpawnResult result = wait_for_child(pid, confine.watch());
#ifndef QAT_PLATFORM_CONFINE_H_
#define QAT_PLATFORM_CONFINE_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/stop_token.h"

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
  // at once. Its session is killed when the child has not ended within its
  // time limit (ChildRules), or at once when its stop is asked for (a
  // termination signal, termination.h). The child is killed when this
  // program dies, however it dies, and its processor time is limited to its
  // time limit, so that no child outlives the run by more than that.
  kWorkDirectory,
};

// A confined child's time limit unless the program is told otherwise.
inline constexpr std::chrono::seconds kDefaultConfinedTimeLimit{600};

// What a confined child may write in all, watched while it runs: it is
// stopped (SpawnResult::kOverBudget) once the tree under `dir` holds more
// than max_bytes (no file it writes may grow past that either) or more
// than max_entries files and folders, or once the file system that holds
// `dir` has less than min_free_bytes free, whoever filled it. The watch
// looks at the file system's free space and entries often enough that a
// child writing as fast as a disk takes it overshoots by little; only when
// what was lost since the start passes the budget is the tree counted, and
// what other programs wrote meanwhile is then put aside (the start moves
// down by it).
struct WriteBudget {
  std::string dir;  // a host directory: what the child writes lies beneath it
  int64_t max_bytes = 0;
  int64_t free_at_start = 0;  // the file system's free bytes when `dir` held nothing
  int64_t min_free_bytes = 0;
  int64_t max_entries = 0;            // files and folders beneath `dir`; 0: not bounded
  int64_t free_entries_at_start = 0;  // the file system's free entries when `dir` held nothing
};

// How a child program runs: its confinement and, when it is confined, the
// time after which it is killed, what it may write and what stops it early.
struct ChildRules {
  ChildRules(Confinement kind = Confinement::kNone,
             std::chrono::seconds limit = kDefaultConfinedTimeLimit)
      : confinement(kind), time_limit(limit) {}
  Confinement confinement;
  std::chrono::seconds time_limit;
  std::optional<WriteBudget> writes;  // confined children only
  StopToken stop;                     // confined children only
  // "NAME=value" settings the child gets over this program's environment,
  // which itself stays as it is.
  std::vector<std::string> environment;
};

// Room left on the file system that holds a host directory: free bytes for
// an unprivileged writer, and free entries (0 when the file system does not
// count them). nullopt when it cannot be asked.
struct SpaceLeft {
  int64_t bytes = 0;
  int64_t entries = 0;
  bool counts_entries = false;
};
std::optional<SpaceLeft> space_left(const std::string& host_dir);
// Whether what was written since the budget was set breaks it now (a file
// system that cannot be asked counts as full); moves budget.free_at_start
// down by what other programs wrote, once counted.
bool over_budget(WriteBudget& budget);
// What the tree under a host directory holds: the bytes its files take on
// the disk and its files and folders, counted until either passes its
// `most`; links are not followed.
struct TreeHeld {
  int64_t bytes = 0;
  int64_t entries = 0;
};
TreeHeld tree_held(const std::string& host_dir, int64_t most_bytes, int64_t most_entries);

// What running a program gave: the errorlevel it left, or why it left none.
// No Status: an errorlevel is the program's answer, which the caller holds
// against the levels it expects (an archiver's, a tester's).
struct SpawnResult {
  enum Outcome {
    kExited,       // it ended by itself; errorlevel is its exit status (0 to 255)
    kFailed,       // could not be started, or ended by a signal of its own
    kTimedOut,     // a confined child killed at its time limit
    kStopped,      // a confined child killed because this program is ending
    kInterrupted,  // a child in a window killed because Ctrl+C was typed
    kOverBudget,   // a confined child killed because it wrote past its WriteBudget
  };
  Outcome outcome = kFailed;
  int errorlevel = 0;

  static SpawnResult exited(int errorlevel) { return {kExited, errorlevel}; }
  // Whether the program ended by itself, leaving this errorlevel.
  bool left(int level) const { return outcome == kExited && errorlevel == level; }
  bool operator==(const SpawnResult&) const = default;
};

// True when the system can keep a confined child's writes in its directory
// (Linux Landlock, kernel 5.13 or later). Without it a kWorkDirectory child
// runs unconfined, still with its time limit.
bool confinement_available();

// When a confined child is stopped: its deadline, what it may write and
// its stop. An unconfined child has none of them.
struct ChildWatch {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  mutable std::optional<WriteBudget> writes;  // its starting point moves as it is watched
  StopToken stop;
};

// The confinement of one child, prepared in the parent before fork, so that
// the child has only async-signal-safe calls left to make.
class ChildConfinement {
 public:
  // `dir` is the host directory the child runs in: the one tree it may write.
  ChildConfinement(const ChildRules& rules, const std::string& dir);
  ~ChildConfinement();
  ChildConfinement(const ChildConfinement&) = delete;
  ChildConfinement& operator=(const ChildConfinement&) = delete;

  // False when confinement was asked for and its rules could not be made:
  // the child must not run. (A system without Landlock is no failure: the
  // child runs unconfined, see confinement_available.)
  bool ok() const { return ok_; }

  // For the child between fork and exec (async-signal-safe): killed when
  // this program dies, limits on processor time and file size, no new
  // privileges, then the rules. False when they could not be applied.
  bool apply_in_child() const;

  // When a confined child is killed with its process group.
  const ChildWatch& watch() const { return watch_; }

 private:
  int ruleset_ = -1;  // a Landlock ruleset, or -1 when there are no rules
  bool ok_ = true;
  bool confined_ = false;
  pid_t parent_ = 0;         // this program, which the child must outlive by nothing
  int64_t cpu_seconds_ = 0;  // the child's processor time limit
  ChildWatch watch_;
};

// For a forked child that decodes outside input in this program's own code,
// before it reads any: it dies with `parent` (this program), holds no
// descriptor but `channel` (and standard error in a sanitized build), may use
// at most memory_bytes of address space more than it holds now, writes no
// file, reaches no file by any path (Landlock handling every right with no
// rule, where the kernel has it) and makes no system call but reading,
// seeking and closing the descriptors it holds, receiving descriptors over
// `channel` and writing to it, memory, the clock and ending (seccomp). It
// cannot change its own limits: its processor time is set from outside
// (limit_processor_time). False when any of it could not be set: the child
// must end.
bool confine_decoder(pid_t parent, int channel, int64_t memory_bytes);

// Lets a child of this program use at most `seconds` more processor time
// from now: past it the system ends the child (SIGXCPU), whether or not
// anyone is left to watch it. False when it could not be set.
bool limit_processor_time(pid_t child, int64_t seconds);

// The address space a process holds (/proc/PID/statm), or 0 when it cannot
// be read.
int64_t address_space_of(pid_t pid);

// For a confined child between fork and exec (async-signal-safe): standard
// input from /dev/null, or closed when that cannot be opened, so that
// nothing is read from what this program was given.
void read_nothing_in_child();

// Why a watched child must be stopped now: kStopped once its stop was
// asked for, kTimedOut once the deadline has passed, kOverBudget
// once its writes broke their budget, else nothing. A child without a
// deadline is never stopped.
std::optional<SpawnResult::Outcome> stop_reason(const ChildWatch& watch);

// Kills a child that leads its own process group, with the whole group, and
// reaps it. Returns `reason` as the result.
SpawnResult stop_child(pid_t pid, SpawnResult::Outcome reason);

// Waits for the child to end without spinning. A watched child is stopped
// (stop_child) as soon as stop_reason says so, and once it has ended the
// rest of its process group is killed (reap_ended_child).
SpawnResult wait_for_child(pid_t pid, const ChildWatch& watch);

// Whether a child has ended (or cannot be waited for), without reaping it:
// until it is reaped its number is its own, and so is its process group's.
bool child_ended(pid_t pid);

// Reaps a child that has ended. With with_group (a confined child, which
// leads its own process group) whatever is left of its group is killed
// first: programs it started and left running end with it.
SpawnResult reap_ended_child(pid_t pid, bool with_group);

// What a wait status says: the errorlevel, kOverBudget when a file grew
// past its bound (SIGXFSZ), or kFailed when the child did not exit normally.
SpawnResult result_of(int status);

}  // namespace qat

#endif  // QAT_PLATFORM_CONFINE_H_

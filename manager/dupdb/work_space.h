// The work space an archive is unpacked in: a directory "$QATADD.WRK" made
// in the archive work directory when its drive has room, else beside the
// archive; an archive found inside one gets its own inside it. The archiver
// runs there, confined to it, and the directory goes with everything in it
// when the work space does, within the upload's time: what its deadline or
// the run's stop leaves is a leftover, as is one a killed run left, and is
// removed in the background of a later upload (LeftoverRemoval).
#ifndef QAT_MANAGER_DUPDB_WORK_SPACE_H_
#define QAT_MANAGER_DUPDB_WORK_SPACE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "manager/session/command_slots.h"
#include "manager/session/engine_context.h"
#include "platform/confine.h"

namespace qat {

// The directory made for each unpacked archive.
inline constexpr char kAddWorkDir[] = "$QATADD.WRK";
// Where leftover work spaces wait, beside the work spaces, to be removed.
inline constexpr char kLeftoverDir[] = "$QATOLD.WRK";

// Whether a folder's name is that of a work space or of leftovers.
inline bool is_work_space_name(std::string_view name) {
  return name == kAddWorkDir || name == kLeftoverDir;
}

// Work spaces left over are moved aside into "$QATOLD.WRK" (one folder
// each) and removed there on a thread of this room's own while the walk goes
// on, so that no upload waits for them: until the run's stop, until the
// upload budget's time has passed since the first was found, or until this
// goes (within a second: each entry is quick); what is left then stays for
// a later run.
class LeftoverRemoval {
 public:
  LeftoverRemoval(StopToken stop, std::chrono::seconds budget) : stop_(stop), budget_(budget) {}

  // Before the first work space of this run is made in the host directory
  // `parent`: what an earlier run moved aside there is removed.
  void look_in(const std::string& parent);
  // Moves a leftover work space aside and has it removed; false when it
  // cannot be moved.
  bool set_aside(const std::string& work);

 private:
  void queue(std::string leftover);  // under mutex_
  void remove_queued(std::stop_token cut);

  const StopToken stop_;
  const std::chrono::seconds budget_;
  std::mutex mutex_;
  std::condition_variable_any queued_;
  std::deque<std::string> leftovers_;  // under mutex_, as are the two below
  std::set<std::string> looked_in_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::jthread remover_;  // started with the first leftover; last: joined first
};

// How long an upload's work space may take to go, and what stops it.
struct RemovalBound {
  StopToken stop;
  std::chrono::steady_clock::time_point deadline;
};

// How long a run waits for the work space of an archive the walk found
// while another run unpacks there (QAT_RUN_WAIT), and what it tells once it
// begins to wait; the removal bound's stop ends the wait within a tick.
struct WorkSpaceWait {
  int seconds = 0;
  std::function<void(const std::string& work)> waiting;
};

class WorkSpace {
 public:
  // Makes the work space for an archive of archive_size bytes that lies in
  // the host directory archive_dir; depth 1 is an archive the walk found,
  // deeper ones lie in a work space. A leftover work space in its place is
  // moved aside for `leftovers` to remove; one another run unpacks in (it
  // holds its lock) is waited for as `wait` says, and runs that wait for
  // one another take turns. The work space goes within `bound`, its
  // deadline moved by the time waited (deadline()). nullopt
  // when there is no room, the directory cannot be made, or another run
  // still unpacks there when the wait ends: failure->error says why
  // (ENOSPC, kSharingViolation for another run, EINTR for the stop, the
  // system's errno) and failure->dir names the directory.
  struct Failure {
    int error = 0;
    std::string dir;  // a host path
  };
  static std::optional<WorkSpace> make(FileSystem& fs, const ConfigRecord& config,
                                       const std::string& archive_dir, int64_t archive_size,
                                       int depth, const RemovalBound& bound,
                                       LeftoverRemoval& leftovers, const WorkSpaceWait& wait,
                                       Failure* failure);
  ~WorkSpace();
  WorkSpace(WorkSpace&& other) noexcept;
  WorkSpace& operator=(WorkSpace&&) = delete;

  const std::string& host_dir() const { return host_dir_; }
  std::chrono::steady_clock::time_point deadline() const { return bound_.deadline; }

  // Runs the archiver's unpack command on the archive (a host path) in the
  // work space under the rules given (confinement.h), whose time limit is
  // the budget of the setting named: "@ARC@" becomes the archive, "@FILE@"
  // "*.*". What the run gave; an errorlevel other than the archiver's
  // expected one, or `borne` (-1: none), is reported.
  SpawnResult unpack(const EngineContext& op, const CommandSlot& command, int archiver,
                     const std::string& archive, const ChildRules& rules,
                     std::string_view time_limit_setting, int borne) const;

 private:
  WorkSpace(std::string host_dir, const RemovalBound& bound, int lock_fd)
      : host_dir_(std::move(host_dir)), bound_(bound), lock_fd_(lock_fd) {}

  std::string host_dir_;  // empty once moved from
  RemovalBound bound_;
  int lock_fd_;  // the directory, open with an flock held while it is used
};

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_WORK_SPACE_H_

// The work space an archive is unpacked in: a directory "$QATADD.WRK" made
// in the archive work directory when its drive has room, else beside the
// archive; an archive found inside one gets its own inside it. The archiver
// runs there, confined to it, and the directory goes with everything in it
// when the work space does.
#ifndef QAT_MANAGER_DUPDB_WORK_SPACE_H_
#define QAT_MANAGER_DUPDB_WORK_SPACE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "manager/session/command_slots.h"
#include "manager/session/engine_context.h"
#include "platform/confine.h"

namespace qat {

// The directory made for each unpacked archive.
inline constexpr char kAddWorkDir[] = "$QATADD.WRK";

class WorkSpace {
 public:
  // Makes the work space for an archive of archive_size bytes that lies in
  // the host directory archive_dir; depth 1 is an archive the walk found,
  // deeper ones lie in a work space. nullopt when there is no room or the
  // directory cannot be made.
  static std::optional<WorkSpace> make(FileSystem& fs, const ConfigRecord& config,
                                       const std::string& archive_dir, int64_t archive_size,
                                       int depth);
  ~WorkSpace();
  WorkSpace(WorkSpace&& other) noexcept;
  WorkSpace& operator=(WorkSpace&&) = delete;

  const std::string& host_dir() const { return host_dir_; }

  // Runs the archiver's unpack command on the archive (a host path) in the
  // work space under the rules given (confinement.h): "@ARC@" becomes the
  // archive, "@FILE@" "*.*". What the run gave; an errorlevel other than
  // the archiver's expected one, or `borne` (-1: none), is reported.
  SpawnResult unpack(const EngineContext& op, const CommandSlot& command, int archiver,
                     const std::string& archive, const ChildRules& rules, int borne = -1) const;

 private:
  WorkSpace(FileSystem& fs, std::string host_dir) : fs_(&fs), host_dir_(std::move(host_dir)) {}

  FileSystem* fs_;
  std::string host_dir_;  // empty once moved from
};

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_WORK_SPACE_H_

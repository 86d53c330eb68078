#include "manager/dupdb/work_space.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_utilities.h"
#include "platform/find.h"

namespace qat {

namespace {

// An archive is unpacked where this many times its size is free.
constexpr int64_t kWorkSpaceFactor = 6;

// The drive letter a host directory lies on, or 0.
char drive_of(FileSystem& fs, const std::string& host_dir) {
  const std::optional<std::string> dos = fs.full_dos_path(host_dir);
  return dos ? (*dos)[0] : 0;
}

bool is_real_directory(FileSystem& fs, const std::string& host_path) {
  FindData entry;
  bool is_link = false;
  return fs.host_entry(host_path, &entry, &is_link) && !is_link &&
         (entry.attrib & kAttrDirectory) != 0;
}

// Where the work space goes: the archive work directory when its drive has
// room (for an archive the walk found), else beside the archive.
std::optional<std::string> parent_for(FileSystem& fs, const ConfigRecord& config,
                                      const std::string& archive_dir, int64_t archive_size,
                                      int depth) {
  const int64_t needed = kWorkSpaceFactor * archive_size;
  const std::string_view work_root = field_text(config.archive_work_dir);
  if (depth == 1 && !work_root.empty() && free_disk_space(fs, work_root[0]) > needed &&
      fs.directory_exists(work_root)) {
    if (std::optional<std::string> host = fs.host_path(work_root)) return host;
  }
  if (free_disk_space(fs, drive_of(fs, archive_dir)) < needed) return std::nullopt;
  return archive_dir;
}

}  // namespace

std::optional<WorkSpace> WorkSpace::make(FileSystem& fs, const ConfigRecord& config,
                                         const std::string& archive_dir, int64_t archive_size,
                                         int depth) {
  const std::optional<std::string> parent =
      parent_for(fs, config, archive_dir, archive_size, depth);
  if (!parent) return std::nullopt;
  const std::string work = host_child(*parent, kAddWorkDir);
  if (!fs.make_directory(work)) {
    // Left over from an earlier run: it goes, with all it holds (a link only
    // itself), and is made anew. A nested one is never left over.
    if (depth > 1 || !fs.remove_host_tree(work) || !fs.make_directory(work)) return std::nullopt;
  }
  if (!is_real_directory(fs, work)) return std::nullopt;
  return WorkSpace(fs, work);
}

WorkSpace::WorkSpace(WorkSpace&& other) noexcept
    : fs_(other.fs_), host_dir_(std::exchange(other.host_dir_, "")) {}

WorkSpace::~WorkSpace() {
  if (!host_dir_.empty()) fs_->remove_host_tree(host_dir_);
}

SpawnResult WorkSpace::unpack(const EngineContext& op, const CommandSlot& command, int archiver,
                              const std::string& archive, const ChildRules& rules,
                              int borne) const {
  std::vector<std::string> args = command.args;
  substitute_token(args, "@ARC@", archive);
  substitute_token(args, "@FILE@", "*.*");
  ProgramRun run;
  run.program = command.program;
  if (!args.empty()) run.args.assign(args.begin() + 1, args.end());
  run.expected = op.config.archiver_errorlevel[archiver];
  run.borne = borne;
  run.windowed = op.config.archiver_window[archiver] != 0;
  run.title = " Unpacking Archive ";
  run.rules = rules;
  run.rules.stop = op.stop;
  // By its host path: a DOS path cannot hold a folder name with a backslash.
  run.working_directory = host_dir_;
  return op.progress.run_program(run, op.reporter);
}

}  // namespace qat

// The real file system: DOS drives on host folders through POSIX.
//
//   PosixFileSystem fs = PosixFileSystem::from_environment();   // at program start
//   if (!fs.drive_map().error().empty()) ...;                    // a bad QAT_DRIVES entry
//
// A DOS path resolves to a host path case-insensitively per component (host
// names keep their case; an exact match wins). Each drive keeps its own
// current directory, as in DOS; the process's own current directory is
// read once, for the start directory, and never changed.
#ifndef QAT_PLATFORM_POSIX_FILE_SYSTEM_H_
#define QAT_PLATFORM_POSIX_FILE_SYSTEM_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/host_names.h"

namespace qat {

class PosixFileSystem : public FileSystem {
 public:
  // Drives as the map says. The start directory is the DOS form of a host
  // directory. When it lies on no mapped drive there is no DOS directory to
  // start from: a name with neither a drive letter nor a leading separator
  // ("qat.toml", "../bbs/QAT.CFG") is then a host name in that folder, on a
  // drive only when it leads onto one, never one on a guessed drive; the
  // current drive is C: and its directory the root for the rest. The clock
  // is the system clock unless one is given (the caller keeps it).
  PosixFileSystem(DriveMap drives, std::string_view start_host_dir, Clock* clock = nullptr);
  // The drive map of QAT_DRIVES (unset: C: is "/"), starting in the
  // process's current directory.
  static PosixFileSystem from_environment();

  const DriveMap& drive_map() const { return drives_; }

  // Who owns the files and folders this file system makes:
  // new_file_owner_of_this_process() unless set (a test takes root's way
  // without being root).
  void set_new_file_owner(NewFileOwner owner) { new_file_owner_ = owner; }

  std::optional<std::string> full_dos_path(std::string_view path) override;
  std::optional<std::string> host_path(std::string_view path) override;
  char current_drive() override;
  bool set_current_drive(char drive) override;
  std::string current_directory(char drive = 0) override;
  bool set_current_directory(std::string_view dos_path) override;

  std::unique_ptr<File> open(std::string_view path, const char* mode,
                             Share share = Share::deny_none) override;
  bool file_exists(std::string_view path) override;
  bool directory_exists(std::string_view path) override;
  bool rename_file(std::string_view from, std::string_view to) override;
  bool link_file(std::string_view from, std::string_view to) override;
  std::unique_ptr<FileReplacement> replace_file(std::string_view target, std::string_view work_name,
                                                std::string_view model = {}) override;
  bool delete_file(std::string_view path) override;
  bool make_directory(std::string_view path) override;
  bool remove_directory(std::string_view path) override;
  bool stat_entry(std::string_view path, FindData* data) override;
  bool set_file_date_time(std::string_view path, uint16_t date, uint16_t time) override;
  bool set_file_attributes(std::string_view path, uint8_t attrib) override;
  int64_t disk_free_bytes(char drive) override;

  std::optional<std::vector<std::string>> list_directory(const std::string& host_dir) override;
  std::optional<std::vector<ListedEntry>> list_directory_kinds(
      const std::string& host_dir) override;
  std::optional<std::string> host_entry_name(const std::string& host_dir,
                                             std::string_view name) override;
  bool host_entry(const std::string& host_path, FindData* data, bool* is_link) override;
  std::optional<LookedFile> look_host(const std::string& host_path) override;
  std::unique_ptr<File> open_host(const std::string& host_path, const char* mode,
                                  Share share) override;
  std::shared_ptr<const HostFolder> hold_host_folder(const std::string& host_dir) override;
  std::optional<LookedFile> look_in_folder(const HostFolder& folder,
                                           const std::string& name) override;
  std::unique_ptr<File> open_in_folder(const HostFolder& folder, const std::string& name,
                                       Share share) override;
  bool remove_host_tree(const std::string& host_path) override;
  bool make_owner_accessible(const std::string& host_path) override;

  SpawnResult spawn(std::string_view program, const std::vector<std::string>& args,
                    const ChildRules& rules, std::string_view working_directory) override;
  SpawnResult spawn_with_output(std::string_view program, const std::vector<std::string>& args,
                                int rows, int cols,
                                const std::function<void(std::string_view)>& on_output,
                                const std::function<bool()>& interrupted, const ChildRules& rules,
                                std::string_view working_directory) override;

  Clock& clock() override { return clock_ != nullptr ? *clock_ : system_clock_; }

 private:
  // Where a DOS or host path lies: its drive and the names below the root.
  std::optional<DrivePath> locate(std::string_view path) const;
  // The host name a path gives by itself, on a drive or not: a host path
  // beginning with "/", or a relative name while the start folder lies on no
  // drive; nullopt for a DOS path.
  std::optional<std::string> host_name_as_given(std::string_view path) const;

  DriveMap drives_;
  HostNames names_;
  NewFileOwner new_file_owner_ = new_file_owner_of_this_process();
  char current_ = 'C';
  std::string off_drive_start_;                   // the start folder when it lies on no drive
  std::array<std::vector<std::string>, 26> cwd_;  // per drive, upper case
  SystemClock system_clock_;
  Clock* clock_;  // nullptr: system_clock_
};

}  // namespace qat

#endif  // QAT_PLATFORM_POSIX_FILE_SYSTEM_H_

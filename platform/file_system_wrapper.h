// A file system that passes every call to another one: the base of a file
// system that changes only some calls (a test's faults), so that it
// overrides just those.
//
//   class ReadOnlyDisk : public FileSystemWrapper {
//    public:
//     using FileSystemWrapper::FileSystemWrapper;
//     bool delete_file(std::string_view) override { errno = EROFS; return false; }
//   };
#ifndef QAT_PLATFORM_FILE_SYSTEM_WRAPPER_H_
#define QAT_PLATFORM_FILE_SYSTEM_WRAPPER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace qat {

// Each override passes its arguments unchanged to the wrapped file system and returns that call's
// result, so a wrapper that overrides nothing behaves exactly like its base.
class FileSystemWrapper : public FileSystem {
 public:
  // The wrapper keeps only a reference and does not own the base. The base must outlive the
  // wrapper and every object the wrapper hands out. `explicit` stops a FileSystem& from silently
  // turning into a wrapper.
  explicit FileSystemWrapper(FileSystem& base) : base_(base) {}

  std::optional<std::string> full_dos_path(std::string_view path) override {
    return base_.full_dos_path(path);
  }
  std::optional<std::string> host_path(std::string_view path) override {
    return base_.host_path(path);
  }
  char current_drive() override { return base_.current_drive(); }
  bool set_current_drive(char drive) override { return base_.set_current_drive(drive); }
  // A default argument is chosen by the static type at the call. A call made through FileSystem&
  // uses the defaults declared there, not this one. An override should therefore keep the same
  // default.
  std::string current_directory(char drive = 0) override {
    return base_.current_directory(drive);
  }
  bool set_current_directory(std::string_view dos_path) override {
    return base_.set_current_directory(dos_path);
  }

  // The File comes straight from the base, so later reads, writes and closes on it bypass the
  // wrapper. A subclass that must change file I/O has to override open and wrap the returned File.
  std::unique_ptr<File> open(std::string_view path, const char* mode,
                             Share share = Share::deny_none) override {
    return base_.open(path, mode, share);
  }
  bool file_exists(std::string_view path) override { return base_.file_exists(path); }
  bool directory_exists(std::string_view path) override { return base_.directory_exists(path); }
  bool rename_file(std::string_view from, std::string_view to) override {
    return base_.rename_file(from, to);
  }
  bool link_file(std::string_view from, std::string_view to) override {
    return base_.link_file(from, to);
  }
  // The same rule on default arguments holds for `model` as for the defaults above.
  std::unique_ptr<FileReplacement> replace_file(std::string_view target, std::string_view work_name,
                                                std::string_view model = {}) override {
    return base_.replace_file(target, work_name, model);
  }
  bool delete_file(std::string_view path) override { return base_.delete_file(path); }
  bool make_directory(std::string_view path) override { return base_.make_directory(path); }
  bool remove_directory(std::string_view path) override { return base_.remove_directory(path); }
  // The FindData pointer is handed on without a null check. The base alone decides what happens on
  // null and on failure.
  bool stat_entry(std::string_view path, FindData* data) override {
    return base_.stat_entry(path, data);
  }
  bool set_file_date_time(std::string_view path, uint16_t date, uint16_t time) override {
    return base_.set_file_date_time(path, date, time);
  }
  bool set_file_attributes(std::string_view path, uint8_t attrib) override {
    return base_.set_file_attributes(path, attrib);
  }
  int64_t disk_free_bytes(char drive) override { return base_.disk_free_bytes(drive); }

  std::optional<std::vector<std::string>> list_directory(const std::string& host_dir) override {
    return base_.list_directory(host_dir);
  }
  std::optional<std::vector<ListedEntry>> list_directory_kinds(
      const std::string& host_dir) override {
    return base_.list_directory_kinds(host_dir);
  }
  std::optional<std::string> host_entry_name(const std::string& host_dir,
                                             std::string_view name) override {
    return base_.host_entry_name(host_dir, name);
  }
  // Both out-parameters are filled by the base only. The wrapper writes neither, even when the
  // call fails.
  bool host_entry(const std::string& host_path, FindData* data, bool* is_link) override {
    return base_.host_entry(host_path, data, is_link);
  }
  std::optional<LookedFile> look_host(const std::string& host_path) override {
    return base_.look_host(host_path);
  }
  std::unique_ptr<File> open_host(const std::string& host_path, const char* mode,
                                  Share share) override {
    return base_.open_host(host_path, mode, share);
  }
  bool remove_host_tree(const std::string& host_path) override {
    return base_.remove_host_tree(host_path);
  }
  bool make_owner_accessible(const std::string& host_path) override {
    return base_.make_owner_accessible(host_path);
  }

  // Spawning goes through the wrapper so that a subclass can fake or refuse child processes, not
  // only file calls.
  SpawnResult spawn(std::string_view program, const std::vector<std::string>& args,
                    const ChildRules& rules, std::string_view working_directory) override {
    return base_.spawn(program, args, rules, working_directory);
  }
  // The callbacks are passed by reference. The base therefore calls the caller's own functions
  // directly, and they must stay alive until the call returns.
  SpawnResult spawn_with_output(std::string_view program, const std::vector<std::string>& args,
                                int rows, int cols,
                                const std::function<void(std::string_view)>& on_output,
                                const std::function<bool()>& interrupted, const ChildRules& rules,
                                std::string_view working_directory) override {
    return base_.spawn_with_output(program, args, rows, cols, on_output, interrupted, rules,
                                   working_directory);
  }

  // Time comes from the base. A subclass that needs to control timing must override clock() as
  // well.
  Clock& clock() override { return base_.clock(); }

 protected:
  // Subclasses reach the real implementation only through this accessor, since base_ is private.
  // An override can then delegate, for example by calling base().delete_file for the paths it
  // leaves alone.
  FileSystem& base() { return base_; }

 private:
  // As a reference member, base_ cannot be reseated. This makes the wrapper non-assignable, though
  // it can still be copy-constructed to share the same base.
  FileSystem& base_;
};

}  // namespace qat

#endif  // QAT_PLATFORM_FILE_SYSTEM_WRAPPER_H_

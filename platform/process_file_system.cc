/*
 * Keeps one PosixFileSystem for the whole process and forwards each free function to it. The
 * instance is built from the environment on first use, and reset_drive_map replaces it. A
 * FileSystem& taken from process_file_system must not be kept across a reset, which destroys the
 * object it refers to. The spawns run in the file system's current directory at the moment of the
 * call.
 */
#include "platform/process_file_system.h"

#include "platform/file_system.h"
#include "platform/posix_file_system.h"

namespace qat {
namespace {

// Being a function-local static, it is constructed on first call, whatever order the files' static
// objects are initialized in.
std::unique_ptr<PosixFileSystem>& the_file_system() {
  static std::unique_ptr<PosixFileSystem> fs;
  return fs;
}

}  // namespace

FileSystem& process_file_system() {
  // Any forwarding function therefore creates the file system if none exists yet.
  if (!the_file_system()) reset_drive_map();
  return *the_file_system();
}

void reset_drive_map() {
  // Assigning destroys the previous PosixFileSystem; the new one starts afresh from the
  // environment.
  the_file_system() = std::make_unique<PosixFileSystem>(PosixFileSystem::from_environment());
}

char current_drive() {
  return process_file_system().current_drive();
}
bool set_current_drive(char drive) {
  return process_file_system().set_current_drive(drive);
}
// A drive of 0, the header's default, is passed through unchanged; what it selects is up to the
// file system.
std::string current_directory(char drive) {
  return process_file_system().current_directory(drive);
}
bool set_current_directory(std::string_view dos_path) {
  return process_file_system().set_current_directory(dos_path);
}
std::optional<std::string> full_dos_path(std::string_view path) {
  return process_file_system().full_dos_path(path);
}
std::optional<std::string> host_path(std::string_view path) {
  return process_file_system().host_path(path);
}
std::string home_dir() {
  return process_file_system().home_dir();
}
std::unique_ptr<File> open_file(std::string_view path, const char* mode, Share share) {
  return process_file_system().open(path, mode, share);
}
bool file_exists(std::string_view path) {
  return process_file_system().file_exists(path);
}
bool directory_exists(std::string_view path) {
  return process_file_system().directory_exists(path);
}
bool rename_file(std::string_view from, std::string_view to) {
  return process_file_system().rename_file(from, to);
}
bool delete_file(std::string_view path) {
  return process_file_system().delete_file(path);
}
bool make_directory(std::string_view path) {
  return process_file_system().make_directory(path);
}
bool remove_directory(std::string_view path) {
  return process_file_system().remove_directory(path);
}
bool get_file_date_time(std::string_view path, uint16_t* date, uint16_t* time) {
  return process_file_system().get_file_date_time(path, date, time);
}
bool set_file_date_time(std::string_view path, uint16_t date, uint16_t time) {
  return process_file_system().set_file_date_time(path, date, time);
}
int get_file_attributes(std::string_view path) {
  return process_file_system().get_file_attributes(path);
}
bool set_file_attributes(std::string_view path, uint8_t attrib) {
  return process_file_system().set_file_attributes(path, attrib);
}
int64_t disk_free_bytes(char drive) {
  return process_file_system().disk_free_bytes(drive);
}
bool stat_entry(std::string_view path, FindData* data) {
  return process_file_system().stat_entry(path, data);
}
int spawn(std::string_view program, const std::vector<std::string>& args, Confinement confinement) {
  FileSystem& fs = process_file_system();
  // The child's directory is the current directory with no drive given, taken at the moment of the
  // call.
  return fs.spawn(program, args, confinement, fs.current_directory());
}
int spawn_with_output(std::string_view program, const std::vector<std::string>& args, int rows,
                      int cols, const std::function<void(std::string_view)>& on_output,
                      Confinement confinement) {
  FileSystem& fs = process_file_system();
  return fs.spawn_with_output(program, args, rows, cols, on_output, confinement,
                              fs.current_directory());
}

}  // namespace qat

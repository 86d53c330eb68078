// Transitional: the free functions of the platform over one file system of
// the whole process, made from QAT_DRIVES, for the rooms that do not take a
// FileSystem yet. Goes when the last of them does.
#ifndef QAT_PLATFORM_PROCESS_FILE_SYSTEM_H_
#define QAT_PLATFORM_PROCESS_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/find.h"
#include "platform/process.h"

namespace qat {

class FileSystem;

FileSystem& process_file_system();
// Makes the process's file system afresh from QAT_DRIVES and the host's
// current directory.
void reset_drive_map();

char current_drive();
bool set_current_drive(char drive);
std::string current_directory(char drive = 0);
bool set_current_directory(std::string_view dos_path);
std::optional<std::string> full_dos_path(std::string_view path);
std::optional<std::string> host_path(std::string_view path);
std::string home_dir();

std::unique_ptr<File> open_file(std::string_view path, const char* mode,
                                Share share = Share::deny_none);
bool file_exists(std::string_view path);
bool directory_exists(std::string_view path);
bool rename_file(std::string_view from, std::string_view to);
bool delete_file(std::string_view path);
bool make_directory(std::string_view path);
bool remove_directory(std::string_view path);
bool get_file_date_time(std::string_view path, uint16_t* date, uint16_t* time);
bool set_file_date_time(std::string_view path, uint16_t date, uint16_t time);
int get_file_attributes(std::string_view path);
bool set_file_attributes(std::string_view path, uint8_t attrib);
int64_t disk_free_bytes(char drive);
bool stat_entry(std::string_view path, FindData* data);

int spawn(std::string_view program, const std::vector<std::string>& args,
          Confinement confinement = Confinement::kNone);
int spawn_with_output(std::string_view program, const std::vector<std::string>& args, int rows,
                      int cols, const std::function<void(std::string_view)>& on_output,
                      Confinement confinement = Confinement::kNone);

}  // namespace qat

#endif  // QAT_PLATFORM_PROCESS_FILE_SYSTEM_H_

// Work on whole files and directory trees of a file system: the current
// directory, free space, copying a file, emptying a directory.
#ifndef QAT_PLATFORM_FILE_UTILITIES_H_
#define QAT_PLATFORM_FILE_UTILITIES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace qat {

class FileSystem;

// The host path of an entry of a host directory.
std::string host_child(const std::string& host_dir, std::string_view name);

// Makes the drive and directory of a path current in a file system (the
// name part is ignored, so a directory is named with a trailing backslash).
// 0, or -1 when the directory cannot be made current.
int change_directory(FileSystem& fs, std::string_view path);

// Bytes free on a drive ('C'), or 0 when the drive cannot be asked.
int64_t free_disk_space(FileSystem& fs, char drive);

// Copies a whole open file from its start to where `to` stands, through
// the buffer. False on a failed read (*read_error its errno, else 0) or a
// short write (to.write_error()).
bool copy_whole_file(File& from, File& to, std::span<uint8_t> buffer, int* read_error);
// The same for the file's first length bytes: false too when it holds fewer.
bool copy_file_start(File& from, int64_t length, File& to, std::span<uint8_t> buffer);

// The file a path leads to now (FileId in file.h); nullopt when it cannot be
// opened for reading.
std::optional<FileId> file_id_of(FileSystem& fs, std::string_view path);

// The decimal numbers on the first lines of a small text file (a mark that
// a run puts on the disk, each line ending in CR LF), up to the first line
// that is not whole (its write cut short) or holds no number; none when the
// file is missing or cannot be read.
std::vector<int64_t> read_number_lines(FileSystem& fs, std::string_view path);

// Deletes the entries of a directory that match a file pattern
// ("C:\QAT\$QATADD.WRK\*.*", or a host path), hidden ones included, and its
// subdirectories with everything in them when asked. Entries are removed by
// their host names, so a name a DOS path cannot hold (a backslash in it) goes
// too; a link is removed itself, never followed. False when the directory
// does not exist or is itself a link.
bool remove_tree(FileSystem& fs, std::string_view pattern, bool with_subdirectories);

}  // namespace qat

#endif  // QAT_PLATFORM_FILE_UTILITIES_H_

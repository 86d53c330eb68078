// Archive identification: which configured archiver unpacks a file, judged by
// its first bytes, by the marker a self-extracting program carries, and by its
// extension; or whether it is a GIF or JPEG image.
//
// Nine archive types are built in (ARC, ARJ, HYP, LZH, PAK, RAR, SQZ, ZIP,
// ZOO). An archiver whose archiver_known is 1 (its extension names one of
// them) is found only by content; one whose archiver_known is 0 only by the
// file's extension.
#ifndef QAT_MANAGER_DUPDB_ARCHIVE_TYPE_H_
#define QAT_MANAGER_DUPDB_ARCHIVE_TYPE_H_

#include <string_view>

#include "formats/config_record.h"
#include "platform/file_system.h"

namespace qat {

// Results of archive_type besides an archiver index (0 to archiver_count - 1).
// Callers treat every result above 10 as a file that is not an archive.
enum : int {
  kArchiveTypeNone = -1,         // no archiver and no image type recognised
  kArchiveTypeGif87 = 87,        // GIF image, version "87a"
  kArchiveTypeGif89 = 89,        // GIF image, version "89a"
  kArchiveTypeJpeg = 99,         // JPEG image
  kArchiveTypeCannotOpen = 200,  // the file cannot be opened
};

// The smallest archiver index whose archiver_ext agrees with type_name in its
// first three characters (a shorter text must match up to its end), or -1.
int archiver_by_name(const ConfigRecord& config, std::string_view type_name);

// Identifies a file of a file system. The extension is the text after the
// first '.' of the name's last component. Opens the file "rb" denying all
// other access; a program (".EXE") that matched nothing by its first bytes is
// scanned for a self-extractor's marker through a buffer of disk_buffer_size
// bytes.
int archive_type(FileSystem& fs, const ConfigRecord& config, std::string_view file_name);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_ARCHIVE_TYPE_H_

// The configuration file as it lies on disk: the ConfigRecord, then one
// UploadDirRecord per upload directory, with no count and no header. The
// File directories editor reads and writes the records here, and the process
// data engine reads them here. Nothing here reaches the session, so that
// the engines can use it.
//
//   std::vector<UploadDirRecord> directories;
//   if (!read_upload_directories(*file, &directories)) ...;  // a read failed
//   if (!write_configuration_file(out, config, directories)) ...;
#ifndef QAT_MANAGER_CONFIG_UPLOAD_DIRECTORIES_H_
#define QAT_MANAGER_CONFIG_UPLOAD_DIRECTORIES_H_

#include <span>
#include <vector>

#include "formats/config_record.h"
#include "platform/file.h"

namespace qat {

// conference of a directory whose uploads get no conference number.
inline constexpr int16_t kNoConference = -1;

// A directory as "B - File directories" starts one in an unused slot: every
// field empty or zero, no conference.
constexpr UploadDirRecord new_upload_directory() {
  UploadDirRecord r{};
  r.conference = kNoConference;
  return r;
}

// Reads the ConfigRecord at the start of the file as it stands, unchecked;
// whole() unless the file is shorter or the read fails.
ReadResult read_config_record(File& file, ConfigRecord* record);

// Reads every whole directory record after the ConfigRecord, also those
// after the kMaxUploadDirs-th; each text field ends in a NUL (a field that
// fills all its bytes loses its last one). A file no longer than the
// ConfigRecord holds none, and a part record at its end is no record. false
// with errno set when the file cannot be positioned or a read fails.
bool read_upload_directories(File& file, std::vector<UploadDirRecord>* directories);

// Writes a whole configuration file: the record, then the directories in
// their order. false when a write fell short.
bool write_configuration_file(File& out, const ConfigRecord& config,
                              std::span<const UploadDirRecord> directories);

}  // namespace qat

#endif  // QAT_MANAGER_CONFIG_UPLOAD_DIRECTORIES_H_

/*
 * Reads and writes the configuration file as a raw ConfigRecord followed by back-to-back
 * UploadDirRecords, copying the structs byte for byte.
 */
#include "manager/config/upload_directories.h"

#include <cerrno>
#include <cstdio>

namespace qat {
namespace {

// The record made safe to use as text: every text field ends in a NUL.
void terminate_texts(UploadDirRecord& r) {
  // Each of the six fields gets a NUL at the last index of source_dir, so a field filled with 'A's
  // reads back as 30 of them.
  for (char* field :
       {r.source_dir, r.source_list, r.dest_dir, r.dest_list, r.fail_dir, r.fail_list}) {
    field[sizeof r.source_dir - 1] = '\0';
  }
}

}  // namespace

ReadResult read_config_record(File& file, ConfigRecord* record) {
  // Seeks to the start first, so the record is read even after the directories were read; a failed
  // seek reports nothing read, with errno.
  if (!file.seek(0, SEEK_SET)) return ReadResult(0, sizeof *record, errno);
  return file.read(record, sizeof *record);
}

bool read_upload_directories(File& file, std::vector<UploadDirRecord>* directories) {
  directories->clear();
  if (!file.seek(kConfigRecordSize, SEEK_SET)) return false;
  UploadDirRecord r;
  for (;;) {
    const ReadResult got = file.read(&r, sizeof r);
    if (got.failed()) {
      errno = got.error();
      return false;
    }
    // at_end also ends the list on a short last read, so a part record is dropped.
    if (got.at_end()) return true;
    terminate_texts(r);
    directories->push_back(r);
  }
}

bool write_configuration_file(File& out, const ConfigRecord& config,
                              std::span<const UploadDirRecord> directories) {
  if (out.write(&config, sizeof config) != sizeof config) return false;
  for (const UploadDirRecord& r : directories) {
    if (out.write(&r, sizeof r) != sizeof r) return false;
  }
  return true;
}

}  // namespace qat

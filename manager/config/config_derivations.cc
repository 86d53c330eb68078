#include "manager/config/config_derivations.h"

#include <span>
#include <string_view>

#include "manager/config/config_checks.h"
#include "platform/dos_path.h"

namespace qat {
namespace {

// From this disk_buffer_size on the processor reads 1024 duplication records
// at a time instead of 512.
constexpr uint16_t kLargeDiskBuffer = 10240;

// The archive types the upload processor recognises by their contents.
constexpr std::string_view kKnownArchiveExt[] = {"ARC", "ARJ", "HYP", "LZH", "PAK",
                                                 "RAR", "SQZ", "ZIP", "ZOO"};

bool is_known(std::string_view ext) {
  for (std::string_view known : kKnownArchiveExt) {
    if (ext == known) return true;
  }
  return false;
}

// A work directory as the file stores it: an environment reference as
// typed, any other directory with its trailing backslash.
void store_work_directory(std::span<char> field) {
  if (!is_environment_reference(field_text(field))) add_trailing_backslash(field);
}

}  // namespace

void derive_general_options(ConfigRecord& config) {
  config.dup_records_per_read = config.disk_buffer_size >= kLargeDiskBuffer ? 1024 : 512;
  store_work_directory(config.data_work_dir);
  store_work_directory(config.archive_work_dir);
}

void derive_archivers(ConfigRecord& config) {
  for (int i = 0; i < configured_archivers(config); ++i) {
    config.archiver_known[i] = is_known(config.archiver_ext[i]) ? 1 : 0;
  }
}

void derive_dup_parameters(ConfigRecord& config) {
  if (config.dup_checking == kDupCheckingInternal) config.zdcs_dir[0] = '\0';
  if (config.dup_checking == kDupCheckingZdcs) {
    add_trailing_backslash(config.zdcs_dir);
    config.dup_database[0] = '\0';
    config.dup_index[0] = '\0';
    config.dup_high_perf_index = 0;
  }
}

void derive_upload_directory(UploadDirRecord& directory) {
  add_trailing_backslash(directory.source_dir);
  add_trailing_backslash(directory.dest_dir);
  add_trailing_backslash(directory.fail_dir);
}

}  // namespace qat

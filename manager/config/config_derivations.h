// The values a form derives when it is kept with F10: values the processor
// relies on that no field shows (dup_records_per_read, archiver_known), and
// fields stored the way the processor reads them (directories with their
// trailing backslash, the fields of the duplicate checking not chosen left
// empty). QATSM's forms run them after storing their values, and qat-config
// runs them for each form an imported text changed, so that a value reaches
// the file as the form would have stored it. They change only fields of
// their own form, look at nothing but the record, and show nothing.
//
//   derive_general_options(config);  // after disk_buffer_size changed
//
// There is one per form that derives anything, named after it.
#ifndef QAT_MANAGER_CONFIG_CONFIG_DERIVATIONS_H_
#define QAT_MANAGER_CONFIG_CONFIG_DERIVATIONS_H_

#include "formats/config_record.h"

namespace qat {

// "A - General options": dup_records_per_read from disk_buffer_size; the two
// work directories with their trailing backslash, an environment reference
// (%TEMP%) as it is.
void derive_general_options(ConfigRecord& config);

// "E - Archivers": archiver_known of each used entry, 1 when its extension is
// an archive type the processor recognises by content, else 0.
void derive_archivers(ConfigRecord& config);

// "G - Duplicate checking": with internal checking no ZDCS subdirectory; with
// ZDCS the subdirectory with its trailing backslash, and no database, index
// or high performance index. With none, nothing changes.
void derive_dup_parameters(ConfigRecord& config);

// "B - File directories", for one directory: the source, destination and
// failure subdirectories with their trailing backslash (an empty one stays
// empty).
void derive_upload_directory(UploadDirRecord& directory);

}  // namespace qat

#endif  // QAT_MANAGER_CONFIG_CONFIG_DERIVATIONS_H_

// Conversion of a configuration of the previous format ("C2B1") to the
// current one: a 4120-byte header becomes a ConfigRecord, and each 204-byte
// upload directory record an UploadDirRecord. Settings the old format lacks
// are zero or empty; header bytes that map to no field are not read.
#ifndef QAT_UPDATE_CONVERT_H_
#define QAT_UPDATE_CONVERT_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/config_record.h"

namespace qat {

inline constexpr char kOldConfigMagic[] = "C2B1";  // stored with its NUL
inline constexpr size_t kOldHeaderSize = 4120;
inline constexpr size_t kOldUploadDirRecordSize = 204;

// Old texts are copied up to their terminator; one without a terminator in
// its field is cut at the new field's width minus one and terminated.
ConfigRecord convert_old_header(std::span<const uint8_t, kOldHeaderSize> old);
UploadDirRecord convert_old_upload_dir(std::span<const uint8_t, kOldUploadDirRecordSize> old);

}  // namespace qat

#endif  // QAT_UPDATE_CONVERT_H_

/*
 * Reads and writes one numeric entry of a raw record through a uint32_t, copying only the field's
 * width.
 */
#include "formats/config_fields.h"

#include <cstring>

namespace qat {

int64_t read_record_number(const void* record, const ConfigField& field, size_t entry) {
  uint32_t value = 0;  // little-endian, as the record is
  std::memcpy(&value, static_cast<const char*>(record) + field.entry_offset(entry), field.width);
  if (field.kind == FieldKind::kSigned && field.width < 4) {
    const uint32_t sign = 1u << (8 * field.width - 1);
    // Sign-extends: for width 2, 0xFFFF ^ 0x8000 is 0x7FFF, and subtracting 0x8000 gives -1.
    return static_cast<int64_t>(value ^ sign) - sign;
  }
  return value;
}

void write_record_number(void* record, const ConfigField& field, int64_t value, size_t entry) {
  // Keeps only the low width bytes, so 0x12345 stored in two bytes becomes 0x2345.
  const auto bits = static_cast<uint32_t>(value);
  std::memcpy(static_cast<char*>(record) + field.entry_offset(entry), &bits, field.width);
}

}  // namespace qat

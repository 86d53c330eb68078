#include "formats/config_fields.h"

#include <cstring>

namespace qat {
namespace {

// The functions below, on the bytes of either record.
const uint8_t* entry_bytes(const void* record, const ConfigField& field, size_t entry) {
  return static_cast<const uint8_t*>(record) + field.entry_offset(entry);
}
uint8_t* entry_bytes(void* record, const ConfigField& field, size_t entry) {
  return static_cast<uint8_t*>(record) + field.entry_offset(entry);
}

int64_t number_at(const void* record, const ConfigField& field, size_t entry) {
  uint32_t value = 0;  // little-endian, as the record is
  std::memcpy(&value, entry_bytes(record, field, entry), field.width);
  if (field.kind == FieldKind::kSigned && field.width < 4) {
    const uint32_t sign = 1u << (8 * field.width - 1);
    return static_cast<int64_t>(value ^ sign) - sign;
  }
  return value;
}

void put_number(void* record, const ConfigField& field, int64_t value, size_t entry) {
  const auto bits = static_cast<uint32_t>(value);
  std::memcpy(entry_bytes(record, field, entry), &bits, field.width);
}

}  // namespace

std::span<char> field_chars(ConfigRecord& record, const ConfigField& field, size_t entry) {
  return {reinterpret_cast<char*>(entry_bytes(&record, field, entry)), field.width};
}
std::span<const char> field_chars(const ConfigRecord& record, const ConfigField& field,
                                  size_t entry) {
  return {reinterpret_cast<const char*>(entry_bytes(&record, field, entry)), field.width};
}
int64_t read_number(const ConfigRecord& record, const ConfigField& field, size_t entry) {
  return number_at(&record, field, entry);
}
void write_number(ConfigRecord& record, const ConfigField& field, int64_t value, size_t entry) {
  put_number(&record, field, value, entry);
}

std::span<char> field_chars(UploadDirRecord& record, const ConfigField& field, size_t entry) {
  return {reinterpret_cast<char*>(entry_bytes(&record, field, entry)), field.width};
}
std::span<const char> field_chars(const UploadDirRecord& record, const ConfigField& field,
                                  size_t entry) {
  return {reinterpret_cast<const char*>(entry_bytes(&record, field, entry)), field.width};
}
int64_t read_number(const UploadDirRecord& record, const ConfigField& field, size_t entry) {
  return number_at(&record, field, entry);
}
void write_number(UploadDirRecord& record, const ConfigField& field, int64_t value, size_t entry) {
  put_number(&record, field, value, entry);
}

}  // namespace qat

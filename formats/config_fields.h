// The field tables of ConfigRecord and UploadDirRecord: one row per field,
// in record order, with the name the file format's documentation uses, where
// the field lies and what kind of value it holds. The forms, qat-update's
// conversion and qat-config's text read the records through them.
//
//   constexpr const ConfigField& f = config_field("disk_buffer_size");
//   int64_t size = read_number(config, f);                      // 8192
//
// Rows are made from offsetof and sizeof of ConfigRecord, so they cannot
// drift from the layout; a test checks that they cover every byte of the
// record exactly once, reserved ranges included.
#ifndef QAT_FORMATS_CONFIG_FIELDS_H_
#define QAT_FORMATS_CONFIG_FIELDS_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "formats/config_record.h"

namespace qat {

enum class FieldKind {
  kText,       // NUL-terminated text, at most width - 1 characters
  kNumber,     // unsigned little-endian number of 1, 2 or 4 bytes
  kSigned,     // signed little-endian number of 2 bytes
  kYesNo,      // byte 0 or 1
  kCode,       // a number that stands for one of a few choices
  kCharacter,  // one character
  kReserved,   // bytes kept as they are
};

// A field of `count` entries of `width` bytes each, the entries following
// each other from `offset` on (count 1 for a single value).
struct ConfigField {
  std::string_view name;
  size_t offset;
  size_t width;
  size_t count;
  FieldKind kind;

  constexpr size_t size() const { return width * count; }
  constexpr size_t entry_offset(size_t entry) const { return offset + entry * width; }
};

// clang-format off
#define QAT_CONFIG_FIELD(name, kind)                                                    \
  ConfigField{#name, offsetof(ConfigRecord, name), sizeof(ConfigRecord::name), 1,       \
              FieldKind::kind}
#define QAT_CONFIG_ARRAY(name, kind)                                                    \
  ConfigField{#name, offsetof(ConfigRecord, name), sizeof(ConfigRecord::name[0]),       \
              std::extent_v<decltype(ConfigRecord::name)>, FieldKind::kind}
// clang-format on

inline constexpr ConfigField kConfigFields[] = {
    QAT_CONFIG_FIELD(magic, kText),
    QAT_CONFIG_FIELD(swap_mode, kCode),
    QAT_CONFIG_FIELD(error_disposition, kCode),
    QAT_CONFIG_FIELD(virus_disposition, kCode),
    QAT_CONFIG_FIELD(duplicate_disposition, kCode),
    QAT_CONFIG_FIELD(disk_buffer_size, kNumber),
    QAT_CONFIG_FIELD(log_verbose, kCode),
    QAT_CONFIG_FIELD(log_file, kText),
    QAT_CONFIG_FIELD(process_data_file, kText),
    QAT_CONFIG_FIELD(data_work_dir, kText),
    QAT_CONFIG_FIELD(archive_work_dir, kText),
    QAT_CONFIG_FIELD(download_txt_file, kText),
    QAT_CONFIG_FIELD(date_format, kCode),
    QAT_CONFIG_FIELD(date_separator, kCharacter),
    QAT_CONFIG_FIELD(time_separator, kCharacter),
    QAT_CONFIG_FIELD(privileged_user_list, kText),
    QAT_CONFIG_FIELD(privileged_file_list, kText),
    QAT_CONFIG_FIELD(special_process_list, kText),
    QAT_CONFIG_FIELD(never_process_list, kText),
    QAT_CONFIG_FIELD(filename_tcan_list, kText),
    QAT_CONFIG_FIELD(description_tcan_list, kText),
    QAT_CONFIG_FIELD(min_upload_size_k, kNumber),
    QAT_CONFIG_FIELD(max_upload_size_k, kNumber),
    QAT_CONFIG_FIELD(internal_exclusion_list, kText),
    QAT_CONFIG_FIELD(text_editor, kText),
    QAT_CONFIG_FIELD(graphics_editor, kText),
    QAT_CONFIG_FIELD(tester_count, kNumber),
    QAT_CONFIG_ARRAY(tester_command, kText),
    QAT_CONFIG_ARRAY(tester_run_time, kCode),
    QAT_CONFIG_ARRAY(tester_errorlevel, kNumber),
    QAT_CONFIG_ARRAY(tester_window, kYesNo),
    QAT_CONFIG_FIELD(reserved_1115, kReserved),
    QAT_CONFIG_FIELD(gif_min_width, kNumber),
    QAT_CONFIG_FIELD(gif_min_height, kNumber),
    QAT_CONFIG_FIELD(gif_min_colors, kNumber),
    QAT_CONFIG_FIELD(keep_giflite_files, kYesNo),
    QAT_CONFIG_FIELD(jpeg_min_width, kNumber),
    QAT_CONFIG_FIELD(jpeg_min_height, kNumber),
    QAT_CONFIG_FIELD(jpeg_min_colors, kNumber),
    QAT_CONFIG_FIELD(gif_tester_command, kText),
    QAT_CONFIG_FIELD(gif_run_time, kCode),
    QAT_CONFIG_FIELD(gif_errorlevel, kNumber),
    QAT_CONFIG_FIELD(gif_window, kYesNo),
    QAT_CONFIG_FIELD(jpeg_tester_command, kText),
    QAT_CONFIG_FIELD(jpeg_run_time, kCode),
    QAT_CONFIG_FIELD(jpeg_errorlevel, kNumber),
    QAT_CONFIG_FIELD(jpeg_window, kYesNo),
    QAT_CONFIG_FIELD(process_nested_archives, kYesNo),
    QAT_CONFIG_FIELD(process_nested_dirs, kYesNo),
    QAT_CONFIG_FIELD(process_nested_images, kYesNo),
    QAT_CONFIG_FIELD(repack_primary, kYesNo),
    QAT_CONFIG_FIELD(repack_nested, kYesNo),
    QAT_CONFIG_FIELD(convert_archives, kYesNo),
    QAT_CONFIG_FIELD(convert_sfx, kYesNo),
    QAT_CONFIG_FIELD(convert_nested, kYesNo),
    QAT_CONFIG_FIELD(convert_with_paths, kYesNo),
    QAT_CONFIG_FIELD(convert_av_zip, kYesNo),
    QAT_CONFIG_FIELD(convert_secured_arj, kYesNo),
    QAT_CONFIG_FIELD(primary_archiver, kNumber),
    QAT_CONFIG_FIELD(comment_template, kText),
    QAT_CONFIG_FIELD(archiver_count, kNumber),
    QAT_CONFIG_ARRAY(archiver_ext, kText),
    QAT_CONFIG_ARRAY(archiver_errorlevel, kNumber),
    QAT_CONFIG_ARRAY(archiver_convert, kCode),
    QAT_CONFIG_ARRAY(archiver_window, kYesNo),
    QAT_CONFIG_ARRAY(archiver_known, kYesNo),
    QAT_CONFIG_ARRAY(archiver_pack, kText),
    QAT_CONFIG_ARRAY(archiver_comment, kText),
    QAT_CONFIG_ARRAY(archiver_unpack, kText),
    QAT_CONFIG_ARRAY(archiver_test, kText),
    QAT_CONFIG_FIELD(remove_bbs_ads, kYesNo),
    QAT_CONFIG_FIELD(bbs_ad_database, kText),
    QAT_CONFIG_FIELD(bbs_ad_insert_file, kText),
    QAT_CONFIG_FIELD(dup_checking, kCode),
    QAT_CONFIG_FIELD(default_total_dup_limit, kNumber),
    QAT_CONFIG_FIELD(default_exe_dup_limit, kNumber),
    QAT_CONFIG_FIELD(dup_records_per_read, kNumber),
    QAT_CONFIG_FIELD(dup_database, kText),
    QAT_CONFIG_FIELD(dup_index, kText),
    QAT_CONFIG_FIELD(dup_high_perf_index, kYesNo),
    QAT_CONFIG_FIELD(zdcs_dir, kText),
    QAT_CONFIG_FIELD(age_checking, kCode),
    QAT_CONFIG_FIELD(default_age_limit, kSigned),
    QAT_CONFIG_FIELD(strip_lost_desc, kYesNo),
    QAT_CONFIG_FIELD(smart_wrap, kYesNo),
    QAT_CONFIG_FIELD(strip_high_ascii, kYesNo),
    QAT_CONFIG_FIELD(insert_internal_desc, kYesNo),
    QAT_CONFIG_FIELD(desc_priority, kCode),
    QAT_CONFIG_FIELD(insert_error_line, kYesNo),
    QAT_CONFIG_FIELD(insert_lack_line, kYesNo),
    QAT_CONFIG_FIELD(max_desc_lines, kNumber),
    QAT_CONFIG_FIELD(max_desc_line_len, kNumber),
    QAT_CONFIG_FIELD(secondary_indent, kNumber),
    QAT_CONFIG_FIELD(secondary_marker, kNumber),
    QAT_CONFIG_FIELD(archive_info_format, kText),
    QAT_CONFIG_FIELD(image_info_format, kText),
    QAT_CONFIG_FIELD(online_test_mode, kCode),
    QAT_CONFIG_FIELD(normal_mode_max_size, kNumber),
    QAT_CONFIG_FIELD(slow_mode_max_size, kNumber),
    QAT_CONFIG_FIELD(drop_file_format, kCode),
    QAT_CONFIG_FIELD(remote_display, kYesNo),
    QAT_CONFIG_FIELD(high_speed_template, kText),
    QAT_CONFIG_FIELD(speed_limit_bps, kNumber),
    QAT_CONFIG_FIELD(low_speed_template, kText),
    QAT_CONFIG_FIELD(passed_semaphore, kText),
    QAT_CONFIG_FIELD(failed_semaphore, kText),
    QAT_CONFIG_FIELD(user_msg_template, kText),
    QAT_CONFIG_FIELD(sysop_msg_template, kText),
    QAT_CONFIG_FIELD(insert_command, kText),
    QAT_CONFIG_FIELD(insert_errorlevel, kNumber),
    QAT_CONFIG_FIELD(insert_window, kYesNo),
    QAT_CONFIG_FIELD(insert_local_upload, kYesNo),
    QAT_CONFIG_FIELD(reserved_4441, kReserved),
};

// The field table of UploadDirRecord, in the same form.
// clang-format off
#define QAT_DIR_FIELD(name, kind)                                                       \
  ConfigField{#name, offsetof(UploadDirRecord, name), sizeof(UploadDirRecord::name), 1, \
              FieldKind::kind}
// clang-format on
inline constexpr ConfigField kUploadDirFields[] = {
    QAT_DIR_FIELD(source_dir, kText),        QAT_DIR_FIELD(source_list, kText),
    QAT_DIR_FIELD(dest_dir, kText),          QAT_DIR_FIELD(dest_list, kText),
    QAT_DIR_FIELD(fail_dir, kText),          QAT_DIR_FIELD(fail_list, kText),
    QAT_DIR_FIELD(total_dup_limit, kSigned), QAT_DIR_FIELD(exe_dup_limit, kSigned),
    QAT_DIR_FIELD(age_limit, kSigned),       QAT_DIR_FIELD(conference, kSigned),
    QAT_DIR_FIELD(reserved, kReserved),
};

#undef QAT_CONFIG_FIELD
#undef QAT_CONFIG_ARRAY
#undef QAT_DIR_FIELD

// The row of a field by name. In a constant expression an unknown name does
// not compile; at run time it gives nullptr through find_config_field.
constexpr const ConfigField* find_config_field(std::string_view name) {
  for (const ConfigField& field : kConfigFields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}
consteval const ConfigField& config_field(std::string_view name) {
  const ConfigField* field = find_config_field(name);
  if (field == nullptr) throw "no such ConfigRecord field";
  return *field;
}

// One entry of a field in a record (a ConfigRecord with a row of
// kConfigFields, an UploadDirRecord with one of kUploadDirFields): its bytes
// as characters (text and character fields), or its value as a number
// (number, code and Yes/No fields; a signed field is sign-extended). A value
// written is cut to the field's width.
template <typename Record>
concept FieldRecord = std::same_as<std::remove_const_t<Record>, ConfigRecord> ||
    std::same_as<std::remove_const_t<Record>, UploadDirRecord>;

template <FieldRecord Record>
auto field_chars(Record& record, const ConfigField& field, size_t entry = 0) {
  using Char = std::conditional_t<std::is_const_v<Record>, const char, char>;
  return std::span<Char>(reinterpret_cast<Char*>(&record) + field.entry_offset(entry), field.width);
}

// The same on the bytes of a record, which the templates below hand on.
int64_t read_record_number(const void* record, const ConfigField& field, size_t entry);
void write_record_number(void* record, const ConfigField& field, int64_t value, size_t entry);

template <FieldRecord Record>
int64_t read_number(const Record& record, const ConfigField& field, size_t entry = 0) {
  return read_record_number(&record, field, entry);
}
template <FieldRecord Record>
void write_number(Record& record, const ConfigField& field, int64_t value, size_t entry = 0) {
  write_record_number(&record, field, value, entry);
}

}  // namespace qat

#endif  // QAT_FORMATS_CONFIG_FIELDS_H_

#include "update/convert.h"

#include <cstring>

namespace qat {
namespace {

enum class Kind { number, text };

// One field of the new record taken from the old one: count entries of width
// bytes, the entries step bytes apart in each record.
struct FieldMap {
  size_t new_offset;
  size_t new_size;  // of the whole field, all entries
  size_t old_offset;
  size_t width;
  Kind kind;
  size_t count = 1;
  size_t new_step = 0;
  size_t old_step = 0;
};

#define FIELD(record, field) offsetof(record, field), sizeof(record::field)
constexpr Kind N = Kind::number;
constexpr Kind T = Kind::text;

// new field, old offset, width of one entry, kind [, entries, new step, old step]
constexpr FieldMap kHeaderMap[] = {
    {FIELD(ConfigRecord, swap_mode), 5, 1, N},
    {FIELD(ConfigRecord, error_disposition), 6, 1, N},
    {FIELD(ConfigRecord, virus_disposition), 7, 1, N},
    {FIELD(ConfigRecord, duplicate_disposition), 8, 1, N},
    {FIELD(ConfigRecord, disk_buffer_size), 10, 2, N},
    {FIELD(ConfigRecord, log_verbose), 12, 1, N},
    {FIELD(ConfigRecord, log_file), 13, 31, T},
    {FIELD(ConfigRecord, process_data_file), 44, 31, T},
    {FIELD(ConfigRecord, data_work_dir), 75, 31, T},
    {FIELD(ConfigRecord, archive_work_dir), 106, 31, T},
    {FIELD(ConfigRecord, download_txt_file), 137, 31, T},
    {FIELD(ConfigRecord, date_format), 168, 1, N},
    {FIELD(ConfigRecord, date_separator), 169, 1, N},
    {FIELD(ConfigRecord, time_separator), 170, 1, N},
    {FIELD(ConfigRecord, privileged_user_list), 176, 31, T},
    {FIELD(ConfigRecord, privileged_file_list), 207, 31, T},
    {FIELD(ConfigRecord, special_process_list), 238, 31, T},
    {FIELD(ConfigRecord, never_process_list), 269, 31, T},
    {FIELD(ConfigRecord, filename_tcan_list), 300, 31, T},
    {FIELD(ConfigRecord, description_tcan_list), 331, 31, T},
    {FIELD(ConfigRecord, min_upload_size_k), 362, 2, N},
    {FIELD(ConfigRecord, max_upload_size_k), 364, 2, N},
    {FIELD(ConfigRecord, internal_exclusion_list), 366, 31, T},
    {FIELD(ConfigRecord, text_editor), 397, 31, T},
    {FIELD(ConfigRecord, graphics_editor), 428, 31, T},
    {FIELD(ConfigRecord, tester_count), 460, 2, N},
    {FIELD(ConfigRecord, tester_command), 462, 61, T, 5, 61, 61},
    {FIELD(ConfigRecord, tester_run_time), 3998, 2, N, 5, 2, 2},
    {FIELD(ConfigRecord, tester_errorlevel), 768, 2, N, 5, 2, 2},
    {FIELD(ConfigRecord, tester_window), 778, 1, N, 5, 1, 1},
    {FIELD(ConfigRecord, reserved_1115), 172, 4, N},  // the two 16-bit values at 172 and 174
    {FIELD(ConfigRecord, gif_min_width), 784, 2, N},
    {FIELD(ConfigRecord, gif_min_height), 786, 2, N},
    {FIELD(ConfigRecord, gif_min_colors), 788, 2, N},
    {FIELD(ConfigRecord, keep_giflite_files), 790, 1, N},
    {FIELD(ConfigRecord, jpeg_min_width), 3918, 2, N},
    {FIELD(ConfigRecord, jpeg_min_height), 3920, 2, N},
    {FIELD(ConfigRecord, jpeg_min_colors), 3922, 2, N},
    {FIELD(ConfigRecord, gif_tester_command), 791, 61, T},
    {FIELD(ConfigRecord, gif_run_time), 4008, 2, N},
    {FIELD(ConfigRecord, gif_errorlevel), 852, 2, N},
    {FIELD(ConfigRecord, gif_window), 854, 1, N},
    {FIELD(ConfigRecord, jpeg_tester_command), 3930, 61, T},
    {FIELD(ConfigRecord, jpeg_run_time), 4010, 2, N},
    {FIELD(ConfigRecord, jpeg_errorlevel), 3992, 2, N},
    {FIELD(ConfigRecord, jpeg_window), 3994, 1, N},
    {FIELD(ConfigRecord, process_nested_archives), 3924, 1, N},
    {FIELD(ConfigRecord, process_nested_dirs), 3996, 1, N},
    {FIELD(ConfigRecord, process_nested_images), 3926, 1, N},
    {FIELD(ConfigRecord, repack_primary), 855, 1, N},
    {FIELD(ConfigRecord, repack_nested), 3928, 1, N},
    {FIELD(ConfigRecord, convert_archives), 856, 1, N},
    {FIELD(ConfigRecord, convert_sfx), 857, 1, N},
    {FIELD(ConfigRecord, convert_nested), 858, 1, N},
    {FIELD(ConfigRecord, convert_with_paths), 859, 1, N},
    {FIELD(ConfigRecord, convert_av_zip), 860, 1, N},
    {FIELD(ConfigRecord, convert_secured_arj), 861, 1, N},
    {FIELD(ConfigRecord, primary_archiver), 862, 2, N},
    {FIELD(ConfigRecord, comment_template), 864, 31, T},
    {FIELD(ConfigRecord, archiver_count), 896, 2, N},
    {FIELD(ConfigRecord, archiver_ext), 898, 4, T, 10, 4, 4},
    {FIELD(ConfigRecord, archiver_errorlevel), 938, 2, N, 10, 2, 2},
    {FIELD(ConfigRecord, archiver_convert), 958, 1, N, 10, 1, 1},
    {FIELD(ConfigRecord, archiver_window), 968, 1, N, 10, 1, 1},
    {FIELD(ConfigRecord, archiver_known), 978, 1, N, 10, 1, 1},
    {FIELD(ConfigRecord, archiver_pack), 988, 61, T, 10, 61, 61},
    {FIELD(ConfigRecord, archiver_comment), 1598, 61, T, 10, 61, 61},
    {FIELD(ConfigRecord, archiver_unpack), 2208, 61, T, 10, 61, 61},
    {FIELD(ConfigRecord, archiver_test), 2818, 61, T, 10, 61, 61},
    {FIELD(ConfigRecord, remove_bbs_ads), 3428, 1, N},
    {FIELD(ConfigRecord, bbs_ad_database), 3429, 31, T},
    {FIELD(ConfigRecord, bbs_ad_insert_file), 3460, 31, T},
    {FIELD(ConfigRecord, dup_checking), 3491, 1, N},
    {FIELD(ConfigRecord, default_total_dup_limit), 3492, 2, N},
    {FIELD(ConfigRecord, default_exe_dup_limit), 3494, 2, N},
    {FIELD(ConfigRecord, dup_records_per_read), 3496, 2, N},
    {FIELD(ConfigRecord, dup_database), 3498, 31, T},
    {FIELD(ConfigRecord, dup_index), 3529, 31, T},
    {FIELD(ConfigRecord, dup_high_perf_index), 3560, 1, N},
    {FIELD(ConfigRecord, zdcs_dir), 3562, 31, T},
    {FIELD(ConfigRecord, age_checking), 3593, 1, N},
    {FIELD(ConfigRecord, default_age_limit), 3594, 2, N},
    {FIELD(ConfigRecord, strip_lost_desc), 3596, 1, N},
    {FIELD(ConfigRecord, smart_wrap), 3597, 1, N},
    {FIELD(ConfigRecord, strip_high_ascii), 3598, 1, N},
    {FIELD(ConfigRecord, insert_internal_desc), 3599, 1, N},
    {FIELD(ConfigRecord, desc_priority), 3600, 1, N},
    {FIELD(ConfigRecord, insert_error_line), 3601, 1, N},
    {FIELD(ConfigRecord, insert_lack_line), 3602, 1, N},
    {FIELD(ConfigRecord, max_desc_lines), 3604, 2, N},
    {FIELD(ConfigRecord, max_desc_line_len), 3606, 2, N},
    {FIELD(ConfigRecord, secondary_indent), 3608, 2, N},
    {FIELD(ConfigRecord, secondary_marker), 3610, 1, N},
    {FIELD(ConfigRecord, archive_info_format), 3611, 77, T},
    {FIELD(ConfigRecord, image_info_format), 3688, 77, T},
    {FIELD(ConfigRecord, online_test_mode), 3766, 1, N},
    {FIELD(ConfigRecord, normal_mode_max_size), 3768, 4, N},
    {FIELD(ConfigRecord, slow_mode_max_size), 3772, 4, N},
    {FIELD(ConfigRecord, drop_file_format), 3776, 1, N},
    {FIELD(ConfigRecord, remote_display), 3778, 1, N},
    {FIELD(ConfigRecord, high_speed_template), 3780, 31, T},
    {FIELD(ConfigRecord, speed_limit_bps), 3816, 4, N},
    {FIELD(ConfigRecord, low_speed_template), 3820, 31, T},
    {FIELD(ConfigRecord, passed_semaphore), 3855, 31, T},
    {FIELD(ConfigRecord, failed_semaphore), 3886, 31, T},
};

constexpr FieldMap kUploadDirMap[] = {
    {FIELD(UploadDirRecord, source_dir), 0, 31, T},
    {FIELD(UploadDirRecord, source_list), 31, 31, T},
    {FIELD(UploadDirRecord, dest_dir), 62, 31, T},
    {FIELD(UploadDirRecord, dest_list), 93, 31, T},
    {FIELD(UploadDirRecord, fail_dir), 124, 31, T},
    {FIELD(UploadDirRecord, fail_list), 155, 31, T},
    {FIELD(UploadDirRecord, total_dup_limit), 186, 2, N},
    {FIELD(UploadDirRecord, exe_dup_limit), 188, 2, N},
    {FIELD(UploadDirRecord, age_limit), 190, 2, N},
    {FIELD(UploadDirRecord, conference), 192, 2, N},
};
#undef FIELD

// Every entry has the width of the new field's entries and lies inside the
// old record.
constexpr bool fits(std::span<const FieldMap> map, size_t old_size) {
  for (const FieldMap& f : map) {
    if (f.count == 1 && f.width != f.new_size) return false;
    if (f.count > 1 && (f.new_step != f.width || f.old_step < f.width ||
                        f.new_size % f.width != 0 || f.count * f.width > f.new_size)) {
      return false;
    }
    if (f.old_offset + (f.count - 1) * f.old_step + f.width > old_size) return false;
  }
  return true;
}
static_assert(fits(kHeaderMap, kOldHeaderSize));
static_assert(fits(kUploadDirMap, kOldUploadDirRecordSize));

// Copies the mapped fields into a zeroed record image.
void apply(std::span<const FieldMap> map, const uint8_t* old, uint8_t* record) {
  for (const FieldMap& f : map) {
    for (size_t i = 0; i < f.count; ++i) {
      uint8_t* to = record + f.new_offset + i * f.new_step;
      const uint8_t* from = old + f.old_offset + i * f.old_step;
      if (f.kind == Kind::number) {
        std::memcpy(to, from, f.width);
      } else {
        const void* end = std::memchr(from, 0, f.width - 1);
        const size_t length = end ? static_cast<const uint8_t*>(end) - from : f.width - 1;
        std::memcpy(to, from, length);  // the rest stays zero, terminator included
      }
    }
  }
}

}  // namespace

ConfigRecord convert_old_header(std::span<const uint8_t, kOldHeaderSize> old) {
  ConfigRecord config{};
  std::memcpy(config.magic, kConfigMagic, sizeof config.magic);
  apply(kHeaderMap, old.data(), reinterpret_cast<uint8_t*>(&config));
  return config;
}

UploadDirRecord convert_old_upload_dir(std::span<const uint8_t, kOldUploadDirRecordSize> old) {
  UploadDirRecord dir{};
  apply(kUploadDirMap, old.data(), reinterpret_cast<uint8_t*>(&dir));
  return dir;
}

}  // namespace qat

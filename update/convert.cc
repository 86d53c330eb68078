/*
 * Builds new-format records from old-format bytes by table. kHeaderMap gives, for each header
 * field in the field table, where its entries lie in the old header, and kUploadDirMap gives each
 * upload directory field's new offset, width, old offset and kind. fits checks both tables against
 * the old sizes at compile time, so no copy reads past the old record. apply walks a table and
 * passes each entry to copy_entry, which needs a record that is already all zero because texts
 * take their terminator from the zero bytes after them. Bytes of the new record that no row names
 * stay zero.
 */
#include "update/convert.h"

#include <cstring>

#include "formats/config_fields.h"

namespace qat {
namespace {

// One field of the new record taken from the old one: its row in the field
// table, and where it lies in the old record: `count` entries `old_step`
// bytes apart (the old record may hold fewer entries than the new one).
struct HeaderMap {
  // Row of the field table that gives the new entry offsets, width, entry count and kind; the new
  // width is also used as the width of each old entry.
  const ConfigField& field;
  size_t old_offset;
  // Old entries copied; any entries the new field has beyond these stay zero.
  size_t count = 1;
  // Distance between old entries; ignored when count is 1. tester_command's 5 entries start at
  // 462, 462 + 61, and so on up to 462 + 4 * 61.
  size_t old_step = 0;
};

// new field, old offset [, old entries, old step]
constexpr HeaderMap kHeaderMap[] = {
    {config_field("swap_mode"), 5},
    {config_field("error_disposition"), 6},
    {config_field("virus_disposition"), 7},
    {config_field("duplicate_disposition"), 8},
    {config_field("disk_buffer_size"), 10},
    {config_field("log_verbose"), 12},
    {config_field("log_file"), 13},
    {config_field("process_data_file"), 44},
    {config_field("data_work_dir"), 75},
    {config_field("archive_work_dir"), 106},
    {config_field("download_txt_file"), 137},
    {config_field("date_format"), 168},
    {config_field("date_separator"), 169},
    {config_field("time_separator"), 170},
    {config_field("privileged_user_list"), 176},
    {config_field("privileged_file_list"), 207},
    {config_field("special_process_list"), 238},
    {config_field("never_process_list"), 269},
    {config_field("filename_tcan_list"), 300},
    {config_field("description_tcan_list"), 331},
    {config_field("min_upload_size_k"), 362},
    {config_field("max_upload_size_k"), 364},
    {config_field("internal_exclusion_list"), 366},
    {config_field("text_editor"), 397},
    {config_field("graphics_editor"), 428},
    {config_field("tester_count"), 460},
    {config_field("tester_command"), 462, 5, 61},
    {config_field("tester_run_time"), 3998, 5, 2},
    {config_field("tester_errorlevel"), 768, 5, 2},
    {config_field("tester_window"), 778, 5, 1},
    {config_field("reserved_1115"), 172},  // the two 16-bit values at 172 and 174
    {config_field("gif_min_width"), 784},
    {config_field("gif_min_height"), 786},
    {config_field("gif_min_colors"), 788},
    {config_field("keep_giflite_files"), 790},
    {config_field("jpeg_min_width"), 3918},
    {config_field("jpeg_min_height"), 3920},
    {config_field("jpeg_min_colors"), 3922},
    {config_field("gif_tester_command"), 791},
    {config_field("gif_run_time"), 4008},
    {config_field("gif_errorlevel"), 852},
    {config_field("gif_window"), 854},
    {config_field("jpeg_tester_command"), 3930},
    {config_field("jpeg_run_time"), 4010},
    {config_field("jpeg_errorlevel"), 3992},
    {config_field("jpeg_window"), 3994},
    {config_field("process_nested_archives"), 3924},
    {config_field("process_nested_dirs"), 3996},
    {config_field("process_nested_images"), 3926},
    {config_field("repack_primary"), 855},
    {config_field("repack_nested"), 3928},
    {config_field("convert_archives"), 856},
    {config_field("convert_sfx"), 857},
    {config_field("convert_nested"), 858},
    {config_field("convert_with_paths"), 859},
    {config_field("convert_av_zip"), 860},
    {config_field("convert_secured_arj"), 861},
    {config_field("primary_archiver"), 862},
    {config_field("comment_template"), 864},
    {config_field("archiver_count"), 896},
    {config_field("archiver_ext"), 898, 10, 4},
    {config_field("archiver_errorlevel"), 938, 10, 2},
    {config_field("archiver_convert"), 958, 10, 1},
    {config_field("archiver_window"), 968, 10, 1},
    {config_field("archiver_known"), 978, 10, 1},
    {config_field("archiver_pack"), 988, 10, 61},
    {config_field("archiver_comment"), 1598, 10, 61},
    {config_field("archiver_unpack"), 2208, 10, 61},
    {config_field("archiver_test"), 2818, 10, 61},
    {config_field("remove_bbs_ads"), 3428},
    {config_field("bbs_ad_database"), 3429},
    {config_field("bbs_ad_insert_file"), 3460},
    {config_field("dup_checking"), 3491},
    {config_field("default_total_dup_limit"), 3492},
    {config_field("default_exe_dup_limit"), 3494},
    {config_field("dup_records_per_read"), 3496},
    {config_field("dup_database"), 3498},
    {config_field("dup_index"), 3529},
    {config_field("dup_high_perf_index"), 3560},
    {config_field("zdcs_dir"), 3562},
    {config_field("age_checking"), 3593},
    {config_field("default_age_limit"), 3594},
    {config_field("strip_lost_desc"), 3596},
    {config_field("smart_wrap"), 3597},
    {config_field("strip_high_ascii"), 3598},
    {config_field("insert_internal_desc"), 3599},
    {config_field("desc_priority"), 3600},
    {config_field("insert_error_line"), 3601},
    {config_field("insert_lack_line"), 3602},
    {config_field("max_desc_lines"), 3604},
    {config_field("max_desc_line_len"), 3606},
    {config_field("secondary_indent"), 3608},
    {config_field("secondary_marker"), 3610},
    {config_field("archive_info_format"), 3611},
    {config_field("image_info_format"), 3688},
    {config_field("online_test_mode"), 3766},
    {config_field("normal_mode_max_size"), 3768},
    {config_field("slow_mode_max_size"), 3772},
    {config_field("drop_file_format"), 3776},
    {config_field("remote_display"), 3778},
    {config_field("high_speed_template"), 3780},
    {config_field("speed_limit_bps"), 3816},
    {config_field("low_speed_template"), 3820},
    {config_field("passed_semaphore"), 3855},
    {config_field("failed_semaphore"), 3886},
};

// Tells copy_entry how to treat an upload directory field: a number's bytes are copied unchanged,
// a text stops at its NUL.
enum class Kind { number, text };

// One field of the new upload directory record taken from the old one.
struct FieldMap {
  // Offset and width in UploadDirRecord, as FIELD gives them; the old field is read with this same
  // width.
  size_t new_offset;
  size_t width;
  size_t old_offset;
  Kind kind;
};

// Expands to a FieldMap's first two members, so each new offset and width follow UploadDirRecord's
// own layout.
#define FIELD(record, field) offsetof(record, field), sizeof(record::field)
constexpr Kind N = Kind::number;
constexpr Kind T = Kind::text;

// Six texts 31 bytes apart, then four numbers from 186; old bytes after conference are read by no
// row.
constexpr FieldMap kUploadDirMap[] = {
    {FIELD(UploadDirRecord, source_dir), 0, T},
    {FIELD(UploadDirRecord, source_list), 31, T},
    {FIELD(UploadDirRecord, dest_dir), 62, T},
    {FIELD(UploadDirRecord, dest_list), 93, T},
    {FIELD(UploadDirRecord, fail_dir), 124, T},
    {FIELD(UploadDirRecord, fail_list), 155, T},
    {FIELD(UploadDirRecord, total_dup_limit), 186, N},
    {FIELD(UploadDirRecord, exe_dup_limit), 188, N},
    {FIELD(UploadDirRecord, age_limit), 190, N},
    {FIELD(UploadDirRecord, conference), 192, N},
};
#undef FIELD

// Every entry lies inside the old record, and the old record holds no more
// entries than the new one.
constexpr bool fits(std::span<const HeaderMap> map, size_t old_size) {
  for (const HeaderMap& f : map) {
    // An old record may hold fewer entries than the new field, never more, and entries closer
    // together than the width would overlap.
    if (f.count > f.field.count || (f.count > 1 && f.old_step < f.field.width)) return false;
    // End of the last old entry. For example, archiver_test ends at 2818 + 9 * 61 plus its width,
    // and that must not pass 4120.
    if (f.old_offset + (f.count - 1) * f.old_step + f.field.width > old_size) return false;
  }
  return true;
}
constexpr bool fits(std::span<const FieldMap> map, size_t old_size) {
  for (const FieldMap& f : map) {
    // Upload directory fields copy a single entry, so only its end is checked.
    if (f.old_offset + f.width > old_size) return false;
  }
  return true;
}
// A row that would read beyond an old record stops compilation, so the run-time copies need no
// bounds checks.
static_assert(fits(kHeaderMap, kOldHeaderSize));
static_assert(fits(kUploadDirMap, kOldUploadDirRecordSize));

// Copies one entry into a zeroed record image: a number as it is, a text up
// to its NUL (the rest stays zero, terminator included).
void copy_entry(uint8_t* to, const uint8_t* from, size_t width, bool text) {
  if (!text) {
    std::memcpy(to, from, width);
    return;
  }
  // Only width - 1 bytes are searched, so the field's last byte is never written and stays the
  // zero terminator. "ABC" in a 4-byte field copies 3 bytes; a text with no NUL also copies 3.
  const void* end = std::memchr(from, 0, width - 1);
  std::memcpy(to, from, end ? static_cast<const uint8_t*>(end) - from : width - 1);
}

void apply(std::span<const HeaderMap> map, const uint8_t* old, uint8_t* record) {
  for (const HeaderMap& f : map) {
    for (size_t i = 0; i < f.count; ++i) {
      // Entry i goes to the field table's entry_offset(i) and is read from old_offset + i *
      // old_step; new entries from count on are not touched.
      copy_entry(record + f.field.entry_offset(i), old + f.old_offset + i * f.old_step,
                 f.field.width, f.field.kind == FieldKind::kText);
    }
  }
}

void apply(std::span<const FieldMap> map, const uint8_t* old, uint8_t* record) {
  for (const FieldMap& f : map) {
    // Each upload directory field is read at its old offset with its new width.
    copy_entry(record + f.new_offset, old + f.old_offset, f.width, f.kind == Kind::text);
  }
}

}  // namespace

ConfigRecord convert_old_header(std::span<const uint8_t, kOldHeaderSize> old) {
  // Zero-initialised, so unmapped fields, unused entries and the tails of texts are zero.
  ConfigRecord config{};
  // The magic is stamped, not converted; the old magic bytes map to no field.
  std::memcpy(config.magic, kConfigMagic, sizeof config.magic);
  // Table offsets are byte offsets into the record, so it is addressed as raw bytes.
  apply(kHeaderMap, old.data(), reinterpret_cast<uint8_t*>(&config));
  return config;
}

UploadDirRecord convert_old_upload_dir(std::span<const uint8_t, kOldUploadDirRecordSize> old) {
  // Zeroed first so that reserved bytes and text tails stay zero.
  UploadDirRecord dir{};
  apply(kUploadDirMap, old.data(), reinterpret_cast<uint8_t*>(&dir));
  return dir;
}

}  // namespace qat

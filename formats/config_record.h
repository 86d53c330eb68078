// The configuration file: one ConfigRecord of 4696 bytes, then zero or more
// UploadDirRecord entries of 206 bytes each (at most 250 are used). No header,
// count or trailer: the number of directories is (file size - 4696) / 206,
// rounded down.
//
// Records are byte-packed and little-endian, read and written whole. Texts are
// NUL-terminated in fixed-width fields (char[N] holds at most N-1 characters);
// Yes/No settings are bytes 0 and 1. The comment beside each field is its
// offset in the record.
#ifndef QAT_FORMATS_CONFIG_RECORD_H_
#define QAT_FORMATS_CONFIG_RECORD_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace qat {

// Besides allowing whole records to be copied as memory, this lets read_record_number copy a
// field's bytes into the low bytes of a uint32_t and get the field's value.
static_assert(std::endian::native == std::endian::little,
              "records are read and written as little-endian memory images");

// Its sizeof is 5, the width of ConfigRecord::magic, so copying the whole array fills that field,
// NUL included.
inline constexpr char kConfigMagic[] = "C220";  // stored with its NUL in magic
// Ends where reserved_4441 does, at 4441 + 255; the static_assert below holds sizeof(ConfigRecord)
// to it.
inline constexpr size_t kConfigRecordSize = 4696;
// Ends where reserved does, at 194 + 12; upload_dir_count divides by it.
inline constexpr size_t kUploadDirRecordSize = 206;
// upload_dir_count returns no more than this, however many whole records the file holds.
inline constexpr int kMaxUploadDirs = 250;
// Matches the first extent of the archiver arrays in ConfigRecord; configured_archivers clamps
// archiver_count to it.
inline constexpr int kMaxArchivers = 10;  // entries of the archiver table
// Matches the first extent of the tester arrays; a test checks that the tester_command row of
// kConfigFields counts this many entries.
inline constexpr int kMaxTesters = 10;    // entries of the virus/file tester table

// The text of a fixed-width record field: up to its first NUL, or the whole
// field when it is full.
inline std::string_view field_text(std::span<const char> field) {
  // strnlen never looks beyond the field, so a full field without a NUL gives all its bytes: a
  // 31-byte field of letters yields 31 characters, and magic holding "C220" yields 4.
  return {field.data(), strnlen(field.data(), field.size())};
}

#pragma pack(push, 1)

// Field order and widths are the file layout: the offset static_asserts below and the rows of
// kConfigFields in config_fields.h both follow them, so moving or resizing a field means changing
// both.
struct ConfigRecord {
  // Meant to hold kConfigMagic, which is four characters and the NUL.
  char magic[5];                     //    0
  // This byte and the next three are one-byte codes, read as numbers through their kCode rows.
  uint8_t swap_mode;                 //    5
  uint8_t error_disposition;         //    6
  uint8_t virus_disposition;         //    7
  uint8_t duplicate_disposition;     //    8
  // It sits at odd offset 9 only because of pack(1). Written through kConfigFields it is cut to 16
  // bits, so 0x12345 becomes 0x2345 and log_verbose after it stays untouched.
  uint16_t disk_buffer_size;         //    9
  uint8_t log_verbose;               //   11
  // 12 + 31 = 43, where process_data_file starts; each 31-byte text advances the offset the same
  // way.
  char log_file[31];                 //   12
  char process_data_file[31];        //   43
  char data_work_dir[31];            //   74
  char archive_work_dir[31];         //  105
  char download_txt_file[31];        //  136
  uint8_t date_format;               //  167
  // One character, not NUL-terminated; kConfigFields gives it kCharacter with width 1.
  char date_separator;               //  168
  char time_separator;               //  169
  char privileged_user_list[31];     //  170
  char privileged_file_list[31];     //  201
  char special_process_list[31];     //  232
  char never_process_list[31];       //  263
  char filename_tcan_list[31];       //  294
  char description_tcan_list[31];    //  325
  // Two unsigned bytes, so the range is 0 to 65535.
  uint16_t min_upload_size_k;        //  356
  uint16_t max_upload_size_k;        //  358
  char internal_exclusion_list[31];  //  360
  char text_editor[31];              //  391
  char graphics_editor[31];          //  422
  uint16_t tester_count;             //  453
  // Ten entries of 61 bytes: entry i starts at 455 + 61 * i, and 455 + 610 = 1065, where
  // tester_run_time begins.
  char tester_command[10][61];       //  455
  // Each entry holds one of kRunNever to kRunBoth in two bytes; the ten entries end at 1085.
  uint16_t tester_run_time[10];      // 1065
  uint16_t tester_errorlevel[10];    // 1085
  // One Yes/No byte per tester, either 0 or 1.
  uint8_t tester_window[10];         // 1105
  // Kept as they are by the kReserved row in kConfigFields; 1115 + 4 = 1119.
  uint8_t reserved_1115[4];          // 1115
  uint16_t gif_min_width;            // 1119
  uint16_t gif_min_height;           // 1121
  uint16_t gif_min_colors;           // 1123
  uint8_t keep_giflite_files;        // 1125
  uint16_t jpeg_min_width;           // 1126
  uint16_t jpeg_min_height;          // 1128
  uint16_t jpeg_min_colors;          // 1130
  // Same 61-byte width as a tester_command entry.
  char gif_tester_command[61];       // 1132
  // Takes the same kRun codes as tester_run_time, in two bytes.
  uint16_t gif_run_time;             // 1193
  uint16_t gif_errorlevel;           // 1195
  uint8_t gif_window;                // 1197
  char jpeg_tester_command[61];      // 1198
  uint16_t jpeg_run_time;            // 1259
  uint16_t jpeg_errorlevel;          // 1261
  uint8_t jpeg_window;               // 1263
  uint8_t process_nested_archives;   // 1264
  uint8_t process_nested_dirs;       // 1265
  uint8_t process_nested_images;     // 1266
  uint8_t repack_primary;            // 1267
  uint8_t repack_nested;             // 1268
  uint8_t convert_archives;          // 1269
  uint8_t convert_sfx;               // 1270
  uint8_t convert_nested;            // 1271
  uint8_t convert_with_paths;        // 1272
  uint8_t convert_av_zip;            // 1273
  uint8_t convert_secured_arj;       // 1274
  uint16_t primary_archiver;         // 1275
  char comment_template[31];         // 1277
  // Read through configured_archivers, which gives at most kMaxArchivers so the ten-entry arrays
  // below stay in range: 12 gives 10, and 3 gives 3.
  uint16_t archiver_count;           // 1308
  // Four bytes per entry hold three characters and the NUL, as in "ZIP"; 10 * 4 = 40 bytes, ending
  // at 1350.
  char archiver_ext[10][4];          // 1310
  uint16_t archiver_errorlevel[10];  // 1350
  uint8_t archiver_convert[10];      // 1370
  // This array and archiver_known hold one Yes/No byte per archiver.
  uint8_t archiver_window[10];       // 1380
  uint8_t archiver_known[10];        // 1390
  // This array and the next three take 610 bytes each, starting at 1400, 2010, 2620 and 3230 and
  // ending at 3840.
  char archiver_pack[10][61];        // 1400
  char archiver_comment[10][61];     // 2010
  char archiver_unpack[10][61];      // 2620
  char archiver_test[10][61];        // 3230
  uint8_t remove_bbs_ads;            // 3840
  char bbs_ad_database[31];          // 3841
  char bbs_ad_insert_file[31];       // 3872
  // Holds one of kDupCheckingNone, kDupCheckingInternal or kDupCheckingZdcs.
  uint8_t dup_checking;              // 3903
  uint16_t default_total_dup_limit;  // 3904
  uint16_t default_exe_dup_limit;    // 3906
  uint16_t dup_records_per_read;     // 3908
  char dup_database[31];             // 3910
  char dup_index[31];                // 3941
  uint8_t dup_high_perf_index;       // 3972
  char zdcs_dir[31];                 // 3973
  uint8_t age_checking;              // 4004
  // The one signed number in ConfigRecord; its kSigned row sign-extends it, so -12 reads back as
  // -12 rather than 65524.
  int16_t default_age_limit;         // 4005
  uint8_t strip_lost_desc;           // 4007
  uint8_t smart_wrap;                // 4008
  uint8_t strip_high_ascii;          // 4009
  uint8_t insert_internal_desc;      // 4010
  uint8_t desc_priority;             // 4011
  uint8_t insert_error_line;         // 4012
  uint8_t insert_lack_line;          // 4013
  uint16_t max_desc_lines;           // 4014
  uint16_t max_desc_line_len;        // 4016
  uint16_t secondary_indent;         // 4018
  // A one-byte number (kNumber of width 1), so 0 to 255, unlike the two-byte fields before it.
  uint8_t secondary_marker;          // 4020
  // 77 bytes, the widest single texts of the record: 4021 + 77 = 4098.
  char archive_info_format[77];      // 4021
  char image_info_format[77];        // 4098
  // The codes kTestModeFast, kTestModeNormal and kTestModeSlow are defined for it.
  uint8_t online_test_mode;          // 4175
  // Four bytes, read unsigned: read_record_number sign-extends only signed fields narrower than
  // four bytes, so 0x12345678 reads back unchanged.
  uint32_t normal_mode_max_size;     // 4176
  uint32_t slow_mode_max_size;       // 4180
  uint8_t drop_file_format;          // 4184
  uint8_t remote_display;            // 4185
  char high_speed_template[31];      // 4186
  // Another four-byte number, at odd offset 4217 like much of the packed layout.
  uint32_t speed_limit_bps;          // 4217
  char low_speed_template[31];       // 4221
  char passed_semaphore[31];         // 4252
  char failed_semaphore[31];         // 4283
  char user_msg_template[31];        // 4314
  char sysop_msg_template[31];       // 4345
  char insert_command[61];           // 4376
  // Two bytes at 4437, followed by two Yes/No bytes that end the used part at 4441.
  uint16_t insert_errorlevel;        // 4437
  uint8_t insert_window;             // 4439
  uint8_t insert_local_upload;       // 4440
  // Kept as they are; 4441 + 255 = 4696, the size of the whole record.
  uint8_t reserved_4441[255];        // 4441
};

// Directory n of the file starts at byte 4696 + 206 * n, right after the ConfigRecord.
struct UploadDirRecord {
  // Six 31-byte texts take 186 bytes, where total_dup_limit begins.
  char source_dir[31];      //    0
  char source_list[31];     //   31
  char dest_dir[31];        //   62
  char dest_list[31];       //   93
  char fail_dir[31];        //  124
  char fail_list[31];       //  155
  // These four numbers are signed; their kSigned rows in kUploadDirFields sign-extend them, so -1
  // written to conference reads back as -1.
  int16_t total_dup_limit;  //  186
  int16_t exe_dup_limit;    //  188
  int16_t age_limit;        //  190
  int16_t conference;       //  192
  // 194 + 12 = 206, the record size.
  uint8_t reserved[12];     //  194
};

#pragma pack(pop)

// Codes of ConfigRecord fields that more than one place reads.
// tester_run_time, gif_run_time, jpeg_run_time: when a tester runs.
inline constexpr int kRunNever = 0, kRunOnline = 1, kRunEvent = 2, kRunBoth = 3;
// online_test_mode.
inline constexpr int kTestModeFast = 1, kTestModeNormal = 2, kTestModeSlow = 3;
// dup_checking.
inline constexpr int kDupCheckingNone = 0, kDupCheckingInternal = 1, kDupCheckingZdcs = 2;

// Number of upload directory records in a configuration file of this size:
// whole records after the ConfigRecord, at most kMaxUploadDirs.
// The archivers in use: archiver_count, held to the table's size.
constexpr int configured_archivers(const ConfigRecord& config) {
  return config.archiver_count < kMaxArchivers ? config.archiver_count : kMaxArchivers;
}

// Example: a file of 5414 bytes has 718 bytes after the ConfigRecord, which is 3 whole directories
// of 618 bytes with 100 left over, so it gives 3.
constexpr int upload_dir_count(int64_t file_size) {
  // Needed before the subtraction: kConfigRecordSize is size_t, so a shorter file would wrap to a
  // huge unsigned difference and come out as kMaxUploadDirs instead of 0.
  if (file_size < static_cast<int64_t>(kConfigRecordSize)) return 0;
  const int64_t count = (file_size - kConfigRecordSize) / kUploadDirRecordSize;
  // A file with more than 250 whole directory records still gives 250; the rest are not counted.
  return count < kMaxUploadDirs ? static_cast<int>(count) : kMaxUploadDirs;
}

// Only holds with pack(1); without it, the two-byte field at offset 9 and others would gain
// padding.
static_assert(sizeof(ConfigRecord) == kConfigRecordSize);
// Needed for reading and writing the record whole as bytes, as the header describes.
static_assert(std::is_trivially_copyable_v<ConfigRecord>);
static_assert(sizeof(UploadDirRecord) == kUploadDirRecordSize);
static_assert(std::is_trivially_copyable_v<UploadDirRecord>);

// Each assert repeats a field's offset comment, so a field that changes width fails the build at
// the first field after it.
static_assert(offsetof(ConfigRecord, magic) == 0);
static_assert(offsetof(ConfigRecord, swap_mode) == 5);
static_assert(offsetof(ConfigRecord, error_disposition) == 6);
static_assert(offsetof(ConfigRecord, virus_disposition) == 7);
static_assert(offsetof(ConfigRecord, duplicate_disposition) == 8);
static_assert(offsetof(ConfigRecord, disk_buffer_size) == 9);
static_assert(offsetof(ConfigRecord, log_verbose) == 11);
static_assert(offsetof(ConfigRecord, log_file) == 12);
static_assert(offsetof(ConfigRecord, process_data_file) == 43);
static_assert(offsetof(ConfigRecord, data_work_dir) == 74);
static_assert(offsetof(ConfigRecord, archive_work_dir) == 105);
static_assert(offsetof(ConfigRecord, download_txt_file) == 136);
static_assert(offsetof(ConfigRecord, date_format) == 167);
static_assert(offsetof(ConfigRecord, date_separator) == 168);
static_assert(offsetof(ConfigRecord, time_separator) == 169);
static_assert(offsetof(ConfigRecord, privileged_user_list) == 170);
static_assert(offsetof(ConfigRecord, privileged_file_list) == 201);
static_assert(offsetof(ConfigRecord, special_process_list) == 232);
static_assert(offsetof(ConfigRecord, never_process_list) == 263);
static_assert(offsetof(ConfigRecord, filename_tcan_list) == 294);
static_assert(offsetof(ConfigRecord, description_tcan_list) == 325);
static_assert(offsetof(ConfigRecord, min_upload_size_k) == 356);
static_assert(offsetof(ConfigRecord, max_upload_size_k) == 358);
static_assert(offsetof(ConfigRecord, internal_exclusion_list) == 360);
static_assert(offsetof(ConfigRecord, text_editor) == 391);
static_assert(offsetof(ConfigRecord, graphics_editor) == 422);
static_assert(offsetof(ConfigRecord, tester_count) == 453);
static_assert(offsetof(ConfigRecord, tester_command) == 455);
static_assert(offsetof(ConfigRecord, tester_run_time) == 1065);
static_assert(offsetof(ConfigRecord, tester_errorlevel) == 1085);
static_assert(offsetof(ConfigRecord, tester_window) == 1105);
static_assert(offsetof(ConfigRecord, reserved_1115) == 1115);
static_assert(offsetof(ConfigRecord, gif_min_width) == 1119);
static_assert(offsetof(ConfigRecord, gif_min_height) == 1121);
static_assert(offsetof(ConfigRecord, gif_min_colors) == 1123);
static_assert(offsetof(ConfigRecord, keep_giflite_files) == 1125);
static_assert(offsetof(ConfigRecord, jpeg_min_width) == 1126);
static_assert(offsetof(ConfigRecord, jpeg_min_height) == 1128);
static_assert(offsetof(ConfigRecord, jpeg_min_colors) == 1130);
static_assert(offsetof(ConfigRecord, gif_tester_command) == 1132);
static_assert(offsetof(ConfigRecord, gif_run_time) == 1193);
static_assert(offsetof(ConfigRecord, gif_errorlevel) == 1195);
static_assert(offsetof(ConfigRecord, gif_window) == 1197);
static_assert(offsetof(ConfigRecord, jpeg_tester_command) == 1198);
static_assert(offsetof(ConfigRecord, jpeg_run_time) == 1259);
static_assert(offsetof(ConfigRecord, jpeg_errorlevel) == 1261);
static_assert(offsetof(ConfigRecord, jpeg_window) == 1263);
static_assert(offsetof(ConfigRecord, process_nested_archives) == 1264);
static_assert(offsetof(ConfigRecord, process_nested_dirs) == 1265);
static_assert(offsetof(ConfigRecord, process_nested_images) == 1266);
static_assert(offsetof(ConfigRecord, repack_primary) == 1267);
static_assert(offsetof(ConfigRecord, repack_nested) == 1268);
static_assert(offsetof(ConfigRecord, convert_archives) == 1269);
static_assert(offsetof(ConfigRecord, convert_sfx) == 1270);
static_assert(offsetof(ConfigRecord, convert_nested) == 1271);
static_assert(offsetof(ConfigRecord, convert_with_paths) == 1272);
static_assert(offsetof(ConfigRecord, convert_av_zip) == 1273);
static_assert(offsetof(ConfigRecord, convert_secured_arj) == 1274);
static_assert(offsetof(ConfigRecord, primary_archiver) == 1275);
static_assert(offsetof(ConfigRecord, comment_template) == 1277);
static_assert(offsetof(ConfigRecord, archiver_count) == 1308);
static_assert(offsetof(ConfigRecord, archiver_ext) == 1310);
static_assert(offsetof(ConfigRecord, archiver_errorlevel) == 1350);
static_assert(offsetof(ConfigRecord, archiver_convert) == 1370);
static_assert(offsetof(ConfigRecord, archiver_window) == 1380);
static_assert(offsetof(ConfigRecord, archiver_known) == 1390);
static_assert(offsetof(ConfigRecord, archiver_pack) == 1400);
static_assert(offsetof(ConfigRecord, archiver_comment) == 2010);
static_assert(offsetof(ConfigRecord, archiver_unpack) == 2620);
static_assert(offsetof(ConfigRecord, archiver_test) == 3230);
static_assert(offsetof(ConfigRecord, remove_bbs_ads) == 3840);
static_assert(offsetof(ConfigRecord, bbs_ad_database) == 3841);
static_assert(offsetof(ConfigRecord, bbs_ad_insert_file) == 3872);
static_assert(offsetof(ConfigRecord, dup_checking) == 3903);
static_assert(offsetof(ConfigRecord, default_total_dup_limit) == 3904);
static_assert(offsetof(ConfigRecord, default_exe_dup_limit) == 3906);
static_assert(offsetof(ConfigRecord, dup_records_per_read) == 3908);
static_assert(offsetof(ConfigRecord, dup_database) == 3910);
static_assert(offsetof(ConfigRecord, dup_index) == 3941);
static_assert(offsetof(ConfigRecord, dup_high_perf_index) == 3972);
static_assert(offsetof(ConfigRecord, zdcs_dir) == 3973);
static_assert(offsetof(ConfigRecord, age_checking) == 4004);
static_assert(offsetof(ConfigRecord, default_age_limit) == 4005);
static_assert(offsetof(ConfigRecord, strip_lost_desc) == 4007);
static_assert(offsetof(ConfigRecord, smart_wrap) == 4008);
static_assert(offsetof(ConfigRecord, strip_high_ascii) == 4009);
static_assert(offsetof(ConfigRecord, insert_internal_desc) == 4010);
static_assert(offsetof(ConfigRecord, desc_priority) == 4011);
static_assert(offsetof(ConfigRecord, insert_error_line) == 4012);
static_assert(offsetof(ConfigRecord, insert_lack_line) == 4013);
static_assert(offsetof(ConfigRecord, max_desc_lines) == 4014);
static_assert(offsetof(ConfigRecord, max_desc_line_len) == 4016);
static_assert(offsetof(ConfigRecord, secondary_indent) == 4018);
static_assert(offsetof(ConfigRecord, secondary_marker) == 4020);
static_assert(offsetof(ConfigRecord, archive_info_format) == 4021);
static_assert(offsetof(ConfigRecord, image_info_format) == 4098);
static_assert(offsetof(ConfigRecord, online_test_mode) == 4175);
static_assert(offsetof(ConfigRecord, normal_mode_max_size) == 4176);
static_assert(offsetof(ConfigRecord, slow_mode_max_size) == 4180);
static_assert(offsetof(ConfigRecord, drop_file_format) == 4184);
static_assert(offsetof(ConfigRecord, remote_display) == 4185);
static_assert(offsetof(ConfigRecord, high_speed_template) == 4186);
static_assert(offsetof(ConfigRecord, speed_limit_bps) == 4217);
static_assert(offsetof(ConfigRecord, low_speed_template) == 4221);
static_assert(offsetof(ConfigRecord, passed_semaphore) == 4252);
static_assert(offsetof(ConfigRecord, failed_semaphore) == 4283);
static_assert(offsetof(ConfigRecord, user_msg_template) == 4314);
static_assert(offsetof(ConfigRecord, sysop_msg_template) == 4345);
static_assert(offsetof(ConfigRecord, insert_command) == 4376);
static_assert(offsetof(ConfigRecord, insert_errorlevel) == 4437);
static_assert(offsetof(ConfigRecord, insert_window) == 4439);
static_assert(offsetof(ConfigRecord, insert_local_upload) == 4440);
static_assert(offsetof(ConfigRecord, reserved_4441) == 4441);

// The same checks for UploadDirRecord.
static_assert(offsetof(UploadDirRecord, source_dir) == 0);
static_assert(offsetof(UploadDirRecord, source_list) == 31);
static_assert(offsetof(UploadDirRecord, dest_dir) == 62);
static_assert(offsetof(UploadDirRecord, dest_list) == 93);
static_assert(offsetof(UploadDirRecord, fail_dir) == 124);
static_assert(offsetof(UploadDirRecord, fail_list) == 155);
static_assert(offsetof(UploadDirRecord, total_dup_limit) == 186);
static_assert(offsetof(UploadDirRecord, exe_dup_limit) == 188);
static_assert(offsetof(UploadDirRecord, age_limit) == 190);
static_assert(offsetof(UploadDirRecord, conference) == 192);
static_assert(offsetof(UploadDirRecord, reserved) == 194);

}  // namespace qat

#endif  // QAT_FORMATS_CONFIG_RECORD_H_

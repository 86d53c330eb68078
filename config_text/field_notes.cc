/*
 * Answers three questions by field name from fixed tables: what note a field carries (the screen
 * row it comes from and, for code fields, its words), whether its form stores its text in upper
 * case, and what range of numbers its form row can hold. Each lookup scans its table for an exact,
 * case-sensitive match, so a name missing from a table simply gets the empty answer (nullptr,
 * false, an empty view or nullopt). form_of reads nothing of its own and works on the entry text
 * that find_field_note returns, so the form label lives only in kNotes. All tables are constexpr
 * and hold string_views of literals, so what the lookups return stays valid for the life of the
 * program.
 */
#include "config_text/field_notes.h"

#include "manager/config/upload_directories.h"

namespace qat {
namespace {

// Bytes per K, for rows whose form shows K while the record stores bytes. disk_buffer_size, for
// example, allows 0 to 99 * 1024 = 101376 in steps of 1024, so its two digits of K on the form map
// to whole K in bytes and a value such as 10000 is refused.
constexpr int64_t kK = 1024;

// The number rows of the forms by their digits, and the directory form's.
constexpr struct {
  // The name as the record's field table spells it; entry fields keep their prefix here
  // (archiver_errorlevel, tester_errorlevel).
  std::string_view field;
  // Lowest and highest value the row accepts, plus a step where one is given; the rows given as
  // two numbers leave the step to FormRange's own default.
  FormRange range;
} kFormRanges[] = {
    {"disk_buffer_size", {0, 99 * kK, kK}},
    {"min_upload_size_k", {0, 999}},
    {"max_upload_size_k", {0, 9999}},
    {"tester_errorlevel", {0, 999}},
    {"gif_min_width", {0, 9999}},
    {"gif_min_height", {0, 9999}},
    {"gif_min_colors", {0, 9999}},
    {"jpeg_min_width", {0, 9999}},
    {"jpeg_min_height", {0, 9999}},
    {"jpeg_min_colors", {0, 9999}},
    {"gif_errorlevel", {0, 999}},
    {"jpeg_errorlevel", {0, 999}},
    {"archiver_errorlevel", {0, 999}},
    {"default_total_dup_limit", {0, 999}},
    {"default_exe_dup_limit", {0, 999}},
    {"default_age_limit", {0, 99}},
    {"max_desc_lines", {0, 99}},
    {"max_desc_line_len", {0, 999}},
    {"secondary_indent", {0, 99}},
    {"slow_mode_max_size", {0, 9999 * kK, kK}},
    {"normal_mode_max_size", {0, 9999 * kK, kK}},
    {"speed_limit_bps", {0, 99999}},
    {"insert_errorlevel", {0, 999}},
    {"total_dup_limit", {0, 999}},
    {"exe_dup_limit", {0, 999}},
    {"age_limit", {0, 99}},
    {"conference", {kNoConference, 32767}},  // kNoConference: none assigned
};

// The text rows of the forms that store upper case, and the directory form's.
constexpr std::string_view kUpperCaseFields[] = {
    "log_file",
    "data_work_dir",
    "archive_work_dir",
    "download_txt_file",
    "privileged_user_list",
    "privileged_file_list",
    "special_process_list",
    "never_process_list",
    "filename_tcan_list",
    "description_tcan_list",
    "internal_exclusion_list",
    "comment_template",
    "archiver_ext",
    "bbs_ad_database",
    "bbs_ad_insert_file",
    "dup_database",
    "dup_index",
    "zdcs_dir",
    "high_speed_template",
    "low_speed_template",
    "passed_semaphore",
    "failed_semaphore",
    "user_msg_template",
    "sysop_msg_template",
    "source_dir",
    "source_list",
    "dest_dir",
    "dest_list",
    "fail_dir",
    "fail_list",
};

// clang-format off
constexpr FieldNote kNotes[] = {
    {"swap_mode", "A - General options: Swapping (None/Ems/Xms/Disk/Auto)", kSwapModeCodes},
    {"error_disposition", "A - General options: Error disposition (Keep/Delete/Rename)", kDispositionCodes},
    {"virus_disposition", "A - General options: Virus disposition (Keep/Delete/Rename)", kDispositionCodes},
    {"duplicate_disposition", "A - General options: Total duplicate disposition (Keep/Delete/Rename)", kDispositionCodes},
    {"disk_buffer_size", "A - General options: Disk read buffer size, in bytes (the form shows K)"},
    {"log_verbose", "A - General options: Disk logging mode (Terse/Verbose)", kLogModeCodes},
    {"log_file", "A - General options: Disk log file"},
    {"process_data_file", "Set by QATSM at every load: home directory + configuration name + .PDT"},
    {"data_work_dir", "A - General options: Data work subdirectory"},
    {"archive_work_dir", "A - General options: Archive work subdirectory"},
    {"download_txt_file", "A - General options: DOWNLOAD.TXT file"},
    {"date_format", "O - Advanced options: Date format", kDateOrderCodes},
    {"date_separator", "O - Advanced options: Date format (the separator)"},
    {"time_separator", "O - Advanced options: Time format (the separator)"},
    {"privileged_user_list", "C - Filters and TCANs: Privileged user list"},
    {"privileged_file_list", "C - Filters and TCANs: Privileged filenames list"},
    {"special_process_list", "C - Filters and TCANs: Special filenames to process list"},
    {"never_process_list", "C - Filters and TCANs: Filenames to never process list"},
    {"filename_tcan_list", "C - Filters and TCANs: Filename TCAN list"},
    {"description_tcan_list", "C - Filters and TCANs: Description TCAN list"},
    {"min_upload_size_k", "C - Filters and TCANs: Minimum upload file size (K)"},
    {"max_upload_size_k", "C - Filters and TCANs: Maximum upload file size (K)"},
    {"internal_exclusion_list", "C - Filters and TCANs: Internal file exclusion list"},
    {"text_editor", "A - General options: Text file editor"},
    {"graphics_editor", "A - General options: Graphics file editor"},
    {"tester_command", "F - Virus/file testers: Command"},
    {"tester_run_time", "F - Virus/file testers: Run time (Online/Event/Both/Never)", kRunTimeCodes},
    {"tester_errorlevel", "F - Virus/file testers: Successful errorlevel"},
    {"tester_window", "F - Virus/file testers: Run in a window (Yes/No)"},
    {"reserved_1115", "Reserved bytes, kept as they are"},
    {"gif_min_width", "J - GIF/JPEG file testing: Minimum image width (columns) (GIF column)"},
    {"gif_min_height", "J - GIF/JPEG file testing: Minimum image height (rows) (GIF column)"},
    {"gif_min_colors", "J - GIF/JPEG file testing: Minimum number of colors (GIF column)"},
    {"keep_giflite_files", "J - GIF/JPEG file testing: Keep GIFLITE'd files (Yes/No)"},
    {"jpeg_min_width", "J - GIF/JPEG file testing: Minimum image width (columns) (JPEG column)"},
    {"jpeg_min_height", "J - GIF/JPEG file testing: Minimum image height (rows) (JPEG column)"},
    {"jpeg_min_colors", "J - GIF/JPEG file testing: Minimum number of colors (JPEG column)"},
    {"gif_tester_command", "J - GIF/JPEG file testing: GIF cmd"},
    {"gif_run_time", "J - GIF/JPEG file testing: Run time (Online/Event/Both/Never) (GIF)", kRunTimeCodes},
    {"gif_errorlevel", "J - GIF/JPEG file testing: Successful errorlevel (GIF)"},
    {"gif_window", "J - GIF/JPEG file testing: Run in a window (Yes/No) (GIF)"},
    {"jpeg_tester_command", "J - GIF/JPEG file testing: JPEG cmd"},
    {"jpeg_run_time", "J - GIF/JPEG file testing: Run time (Online/Event/Both/Never) (JPEG)", kRunTimeCodes},
    {"jpeg_errorlevel", "J - GIF/JPEG file testing: Successful errorlevel (JPEG)"},
    {"jpeg_window", "J - GIF/JPEG file testing: Run in a window (Yes/No) (JPEG)"},
    {"process_nested_archives", "D - Archive processing: Process nested archives (Yes/No)"},
    {"process_nested_dirs", "D - Archive processing: Process nested subdirectories (Yes/No)"},
    {"process_nested_images", "D - Archive processing: Process nested GIF/JPEG files (Yes/No)"},
    {"repack_primary", "D - Archive processing: Repack archives already in primary format (Yes/No)"},
    {"repack_nested", "D - Archive processing: Repack nested archives (Yes/No)"},
    {"convert_archives", "D - Archive processing: Convert archives (Yes/No)"},
    {"convert_sfx", "D - Archive processing: Convert self-extracting archives (Yes/No)"},
    {"convert_nested", "D - Archive processing: Convert nested archives (Yes/No)"},
    {"convert_with_paths", "D - Archive processing: Convert archives with imbedded paths (Yes/No)"},
    {"convert_av_zip", "D - Archive processing: Convert -AV stamped ZIP archives (Yes/No)"},
    {"convert_secured_arj", "D - Archive processing: Convert secured ARJ archives (Yes/No)"},
    {"primary_archiver", "E - Archivers: Primary format (the number of the [[archiver]], from 0)"},
    {"comment_template", "D - Archive processing: Archive comment template"},
    {"archiver_ext", "E - Archivers: Extension"},
    {"archiver_errorlevel", "E - Archivers: Successful errorlevel"},
    {"archiver_convert", "E - Archivers: Convert (Default/Never/Always)", kConversionCodes},
    {"archiver_window", "E - Archivers: Run in a window (Yes/No)"},
    {"archiver_known", "E - Archivers: Derived when the archivers change: true when QATSM knows the ext"},
    {"archiver_pack", "E - Archivers: Pack"},
    {"archiver_comment", "E - Archivers: Comment"},
    {"archiver_unpack", "E - Archivers: Unpack"},
    {"archiver_test", "E - Archivers: Test"},
    {"remove_bbs_ads", "I - BBS ad processing: Remove BBS ads (Yes/No)"},
    {"bbs_ad_database", "I - BBS ad processing: BBS ad detection database"},
    {"bbs_ad_insert_file", "I - BBS ad processing: BBS ad file to insert"},
    {"dup_checking", "G - Duplicate checking: Duplication checking (None/Internal/Zdcs)", kDupCheckingCodes},
    {"default_total_dup_limit", "G - Duplicate checking: Default total duplication limit (%)"},
    {"default_exe_dup_limit", "G - Duplicate checking: Default executable duplication limit (%)"},
    {"dup_records_per_read", "A - General options: Derived when the form changes: 1024 if disk_buffer_size >= 10240, else 512"},
    {"dup_database", "G - Duplicate checking: Duplication database"},
    {"dup_index", "G - Duplicate checking: Duplication database index"},
    {"dup_high_perf_index", "G - Duplicate checking: High performance database index (Yes/No)"},
    {"zdcs_dir", "G - Duplicate checking: ZDCS subdirectory"},
    {"age_checking", "H - Age checking: Age checking (None/Average/Statistical/neWest)", kAgeCheckingCodes},
    {"default_age_limit", "H - Age checking: Default age limit (months)"},
    {"strip_lost_desc", "K - Description processing: Strip lost descriptions (Yes/No)"},
    {"smart_wrap", "K - Description processing: Smart word wrap descriptions (Yes/No)"},
    {"strip_high_ascii", "K - Description processing: Strip high ASCII from descriptions (Yes/No)"},
    {"insert_internal_desc", "K - Description processing: Insert internal description files (Yes/No)"},
    {"desc_priority", "K - Description processing: Description priority (Internal/Original)", kDescPriorityCodes},
    {"insert_error_line", "K - Description processing: Insert error description line (Yes/No)"},
    {"insert_lack_line", "K - Description processing: Insert lack of description line (Yes/No)"},
    {"max_desc_lines", "K - Description processing: Maximum number of description lines"},
    {"max_desc_line_len", "O - Advanced options: Maximum length of description lines"},
    {"secondary_indent", "O - Advanced options: Number of columns to indent secondary lines"},
    {"secondary_marker", "O - Advanced options: Secondary line marker character (ASCII)"},
    {"archive_info_format", "K - Description processing: Archive information line format"},
    {"image_info_format", "K - Description processing: GIF/JPEG information line format"},
    {"online_test_mode", "L - Online testing: Default online test mode (Fast/Normal/Slow)", kTestModeCodes},
    {"normal_mode_max_size", "L - Online testing: Maximum file size for normal mode, in bytes (the form shows K)"},
    {"slow_mode_max_size", "L - Online testing: Maximum file size for slow mode, in bytes (the form shows K)"},
    {"drop_file_format", "O - Advanced options: Drop file format (Pcboard.sys/Door.sys)", kDropFileCodes},
    {"remote_display", "L - Online testing: Generate remote user display (Yes/No)"},
    {"high_speed_template", "L - Online testing: High speed display template"},
    {"speed_limit_bps", "L - Online testing: High speed display template limit (bps)"},
    {"low_speed_template", "L - Online testing: Low speed display template"},
    {"passed_semaphore", "O - Advanced options: Passed upload semaphore file"},
    {"failed_semaphore", "O - Advanced options: Failed upload semaphore file"},
    {"user_msg_template", "M - Message processing: User message template"},
    {"sysop_msg_template", "M - Message processing: Sysop message template"},
    {"insert_command", "M - Message processing: Ins cmd"},
    {"insert_errorlevel", "M - Message processing: Successful errorlevel"},
    {"insert_window", "M - Message processing: Run in a window (Yes/No)"},
    {"insert_local_upload", "M - Message processing: Insert message for local upload"},
    {"reserved_4441", "Reserved bytes, kept as they are"},
    // The upload directories, all in "B - File directories".
    {"source_dir", "B - File directories: Source subdirectory"},
    {"source_list", "B - File directories: Source description list file"},
    {"dest_dir", "B - File directories: Destination subdirectory"},
    {"dest_list", "B - File directories: Destination description list file"},
    {"fail_dir", "B - File directories: Failure subdirectory"},
    {"fail_list", "B - File directories: Failure description list file"},
    {"total_dup_limit", "B - File directories: Duplication limits: Total (%)"},
    {"exe_dup_limit", "B - File directories: Executable (%)"},
    {"age_limit", "B - File directories: Age limit (months)"},
    {"conference", "B - File directories: Conference number (-1: none assigned)"},
    {"reserved", "Reserved bytes, kept as they are"},
};
// clang-format on

}  // namespace

// The first note whose name matches wins, so a name listed twice would only ever show its first
// entry. Names with no note, such as magic and the derived counts the test skips, give nullptr,
// and callers must check for it before reading entry or codes. The pointer points into kNotes
// itself, so it never dangles.
const FieldNote* find_field_note(std::string_view field) {
  for (const FieldNote& note : kNotes) {
    if (note.field == field) return &note;
  }
  // Reached for any name not in kNotes, including the empty string.
  return nullptr;
}

// Only membership is checked; the table holds the record's field names, so an archiver's extension
// is found as archiver_ext, not as the prefix-free ext the text writes. Fields not listed, such as
// text_editor or archive_info_format, are kept as typed.
bool stored_upper_case(std::string_view field) {
  for (std::string_view upper : kUpperCaseFields) {
    if (upper == field) return true;
  }
  return false;
}

// Takes the form label from the start of the field's note. For "A - General options: Disk log
// file" the entry is longer than 4 characters and characters 1 to 3 are " - ", so the result is
// everything before the first colon: "A - General options". Notes that do not start with a letter
// and " - ", such as "Reserved bytes, kept as they are" or process_data_file's "Set by QATSM at
// every load...", give an empty view, as does a field without a note.
std::string_view form_of(std::string_view field) {
  const FieldNote* note = find_field_note(field);
  // Without a note there is no entry to read, so the answer is empty rather than a dereference of
  // nullptr.
  if (note == nullptr) return {};
  const std::string_view entry = note->entry;
  // The size check comes first so that substr(1, 3) is only compared on an entry long enough to
  // hold a letter, the " - " and something after it.
  const bool of_a_form = entry.size() > 4 && entry.substr(1, 3) == " - ";
  // If an entry passed the check but had no colon, find would return npos and substr(0, npos)
  // would give the whole entry.
  return of_a_form ? entry.substr(0, entry.find(':')) : std::string_view();
}

// A field with no row in kFormRanges gets nullopt, which leaves its limits to whatever the caller
// applies on its own; the test's filler, for instance, then writes any value unchanged. As with
// the other lookups, the first matching row is the one returned.
std::optional<FormRange> form_range(std::string_view field) {
  for (const auto& entry : kFormRanges) {
    if (entry.field == field) return entry.range;
  }
  return std::nullopt;
}

}  // namespace qat

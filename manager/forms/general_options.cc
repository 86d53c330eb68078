#include "manager/forms/general_options.h"

#include <cstring>
#include <string>
#include <utility>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr FormWindow kWindow = {7, 9, 20, 69, " General Options "};

// Codes of the choice fields, by the letters of their prompts.
constexpr CodeLetter kDispositions[] = {{'D', 0}, {'R', 1}, {'K', 2}};
constexpr int kDispositionKeep = 2;
constexpr CodeLetter kSwapModes[] = {{'D', 0}, {'X', 1}, {'E', 2}, {'N', 240}, {'A', 255}};
constexpr int kSwapAuto = 255;

constexpr uint16_t kMinDiskBuffer = 8192;
constexpr uint16_t kMaxDiskBuffer = 16384;
constexpr uint16_t kLargeDiskBuffer = 10240;  // from here on 1024 records per read

uint16_t help(int field) {
  return help_topic(kFormGeneralOptions, field);
}

uint8_t disposition(const char* letter) {
  return static_cast<uint8_t>(letter_to_code(kDispositions, letter[0], kDispositionKeep));
}

void check_values(Session& session, ConfigRecord& c) {
  if (c.data_work_dir[0] == '\0') {
    report_problem(session, kError, "%s", message(session.help, kMsgDataWorkDirEmpty));
  } else {
    check_directory_field(session, c.data_work_dir);
  }
  if (c.archive_work_dir[0] != '\0') check_directory_field(session, c.archive_work_dir);
  if (c.disk_buffer_size > kMaxDiskBuffer || c.disk_buffer_size < kMinDiskBuffer) {
    report_problem(session, kError, "%s", message(session.help, kMsgDiskBufferSize));
  }
  if (named_file_missing(session, field_text(c.download_txt_file))) {
    report_problem(session, kError, "%s", message(session.help, kMsgDownloadTxtMissing));
  }
}

}  // namespace

void general_options_form(Session& session) {
  ConfigRecord& c = session.config;
  char error[2], virus[2], duplicate[2], log_mode[2], buffer_k[3], swap[2];
  put_letter(error, code_to_letter(kDispositions, c.error_disposition, 'K'));
  put_letter(virus, code_to_letter(kDispositions, c.virus_disposition, 'K'));
  put_letter(duplicate, code_to_letter(kDispositions, c.duplicate_disposition, 'K'));
  put_letter(log_mode, c.log_verbose != 0 ? 'V' : 'T');
  put_number(buffer_k, c.disk_buffer_size >> 10);
  put_letter(swap, code_to_letter(kSwapModes, c.swap_mode, 'A'));

  const std::string path(30, 'F');
  const std::string text(30, '*');
  const EntryHook plain = EntryHook::kPlain;
  ui::Form form;
  form.fields = {
      form_field(session, {"Error disposition  (Keep/Delete/Rename)", 0, 1}, {0, 52}, "<KDR>",
                 error, help(1), true, plain),
      form_field(session, {"Virus disposition  (Keep/Delete/Rename)", 1, 1}, {1, 52}, "<KDR>",
                 virus, help(2), true, plain),
      form_field(session, {"Total duplicate disposition  (Keep/Delete/Rename)", 2, 1}, {2, 52},
                 "<KDR>", duplicate, help(3), true, plain),
      form_field(session, {"Data work subdirectory", 3, 1}, {3, 28}, path, c.data_work_dir, help(4),
                 true, plain),
      form_field(session, {"Archive work subdirectory", 4, 1}, {4, 28}, path, c.archive_work_dir,
                 help(5), true, plain),
      form_field(session, {"Disk log file", 5, 1}, {5, 28}, path, c.log_file, help(6), true,
                 EntryHook::kEdit),
      form_field(session, {"Disk logging mode  (Terse/Verbose)", 6, 1}, {6, 37}, "<TV>", log_mode,
                 help(7), true, plain),
      form_field(session, {"Disk read buffer size  (K)", 7, 1}, {7, 37}, "##", buffer_k, help(8),
                 false, plain),
      form_field(session, {"Swapping  (None/Ems/Xms/Disk/Auto)", 8, 1}, {8, 37}, "<NEXDA>", swap,
                 help(9), true, plain),
      form_field(session, {"DOWNLOAD.TXT file", 9, 1}, {9, 23}, path, c.download_txt_file, help(10),
                 true, EntryHook::kEdit),
      form_field(session, {"Text file editor", 10, 1}, {10, 23}, text, c.text_editor, help(11),
                 false, plain),
      form_field(session, {"Graphics file editor", 11, 1}, {11, 23}, text, c.graphics_editor,
                 help(12), false, plain),
  };

  run_settings_form(session, kWindow, std::move(form), [&] {
    c.error_disposition = disposition(error);
    c.virus_disposition = disposition(virus);
    c.duplicate_disposition = disposition(duplicate);
    c.log_verbose = log_mode[0] == 'V' ? 1 : 0;
    c.disk_buffer_size = static_cast<uint16_t>(leading_number(buffer_k) << 10);
    c.swap_mode = static_cast<uint8_t>(letter_to_code(kSwapModes, swap[0], kSwapAuto));
    c.dup_records_per_read = c.disk_buffer_size >= kLargeDiskBuffer ? 1024 : 512;
    check_values(session, c);
  });
}

}  // namespace qat

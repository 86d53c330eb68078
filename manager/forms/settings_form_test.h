// Test fixture of the settings forms beyond General options: every problem
// text of the message table, reading its number and one word per argument
// ("E1C1 %s %s"), and the problems reported, warnings marked.
#ifndef QAT_MANAGER_FORMS_SETTINGS_FORM_TEST_H_
#define QAT_MANAGER_FORMS_SETTINGS_FORM_TEST_H_

#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "manager/forms/forms_test_fixture.h"
#include "manager/messages/message_numbers.h"

namespace qat {

class SettingsFormTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    std::string file;
    for (const MessageInfo& info : kMessageTable) {
      if (info.use != TextUse::report) continue;
      char entry[32];
      std::snprintf(entry, sizeof entry, "@%u\n%04X", info.number, info.number);
      file += entry;
      for (const char* a = info.arguments; *a != '\0'; ++a) file += *a == 's' ? " %s" : " %d";
      file += "\n";
    }
    write_host("c/QATSM.HLP", file);
    ASSERT_TRUE(session_.help.open(fs(), "C:\\QATSM.HLP"));
  }

  // A record as the defaults make it, its files present: every form keeps
  // it unchanged and reports nothing.
  void make_sound_record() {
    make_host_dir("c/QAT");
    ConfigRecord& c = session_.config;
    const char* files[] = {"PRIVUSER.LST", "PRIVFILE.LST", "PROC.LST",    "NOPROC.LST",
                           "FILENAME.TCN", "DESCRIP.TCN",  "EXCLUDE.LST", "COMMENT.TPL",
                           "HISPEED",      "LOSPEED",      "USER",        "SYSOP"};
    for (const char* name : files) write_host(std::string("c/QAT/") + name, "");
    std::strcpy(c.privileged_user_list, "C:\\QAT\\PRIVUSER.LST");
    std::strcpy(c.privileged_file_list, "C:\\QAT\\PRIVFILE.LST");
    std::strcpy(c.special_process_list, "C:\\QAT\\PROC.LST");
    std::strcpy(c.never_process_list, "C:\\QAT\\NOPROC.LST");
    std::strcpy(c.filename_tcan_list, "C:\\QAT\\FILENAME.TCN");
    std::strcpy(c.description_tcan_list, "C:\\QAT\\DESCRIP.TCN");
    std::strcpy(c.internal_exclusion_list, "C:\\QAT\\EXCLUDE.LST");
    c.min_upload_size_k = 2;
    c.max_upload_size_k = 4096;
    c.gif_min_width = c.jpeg_min_width = 640;
    c.gif_min_height = c.jpeg_min_height = 480;
    c.gif_min_colors = c.jpeg_min_colors = 256;
    std::strcpy(c.gif_tester_command, "GIFLITE @FILE@");
    c.gif_run_time = 3;
    c.gif_errorlevel = 1;
    c.jpeg_window = 1;
    c.process_nested_archives = c.process_nested_dirs = c.process_nested_images = 1;
    c.repack_primary = c.convert_archives = 1;
    c.convert_secured_arj = 1;
    std::strcpy(c.comment_template, "C:\\QAT\\COMMENT.TPL");
    c.age_checking = 3;
    c.default_age_limit = 36;
    c.smart_wrap = c.insert_internal_desc = c.desc_priority = 1;
    c.insert_error_line = c.insert_lack_line = 1;
    c.max_desc_lines = 10;
    std::strcpy(c.archive_info_format, "Files: @NUM@  Oldest: @OLD@  Newest: @NEW@");
    std::strcpy(c.image_info_format, "@GWID@x@GHGT@x@GSCOL@");
    c.online_test_mode = 2;
    c.normal_mode_max_size = 524288;
    c.remote_display = 1;
    std::strcpy(c.high_speed_template, "C:\\QAT\\HISPEED");
    std::strcpy(c.low_speed_template, "C:\\QAT\\LOSPEED");
    c.speed_limit_bps = 9600;
    std::strcpy(c.user_msg_template, "C:\\QAT\\USER");
    std::strcpy(c.sysop_msg_template, "C:\\QAT\\SYSOP");
    std::strcpy(c.insert_command, "MSGINS @FILE@ /Q");
    c.insert_errorlevel = 2;
    std::strcpy(c.passed_semaphore, "PCBPASS.TXT");
    std::strcpy(c.failed_semaphore, "PCBFAIL.TXT");
    c.drop_file_format = 1;
    c.max_desc_line_len = 78;
    c.secondary_indent = 32;
    c.secondary_marker = '|';
    c.date_format = 0;
    c.date_separator = '-';
    c.time_separator = ':';
    std::memset(c.reserved_4441, 0x5A, sizeof c.reserved_4441);
  }

  // A prompt and the input area after it, as the screen shows them.
  struct ShownField {
    int row, prompt_col;
    const char* prompt;
    int input_col, width;
    const char* value;
  };
  // Checks each prompt and its attribute, the value shown and the width of
  // the input area (an empty prompt: none; width 0: no input on the row).
  // Call it from an action, while the form runs.
  void expect_fields(std::span<const ShownField> fields) {
    const ui::Screen& screen = driver_.screen();
    for (const ShownField& f : fields) {
      if (f.prompt[0] != '\0') {
        EXPECT_EQ(screen.text(f.row, f.prompt_col, std::strlen(f.prompt)), f.prompt);
        EXPECT_EQ(screen.attr(f.row, f.prompt_col), 0x0B) << f.prompt;
      }
      if (f.width == 0) continue;
      EXPECT_EQ(shown(f.row, f.input_col, f.width), f.value) << f.prompt;
      const uint8_t last = screen.attr(f.row, f.input_col + f.width - 1);
      EXPECT_TRUE(last == 0x70 || last == 0x71) << f.prompt;
      EXPECT_EQ(screen.attr(f.row, f.input_col + f.width) & 0xF0, 0) << f.prompt;
    }
  }

  // The problems reported so far, in order: "E1C1 display C:\X", or
  // "warning E1A0 GIF GIF".
  std::vector<std::string> reports() {
    session_.session_log.reset();
    std::istringstream log(read_host("c/SESSION.LOG"));
    std::vector<std::string> texts;
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (const char* head : {"   *** ERROR : ", "   *** WARNING : "}) {
        const std::string h = head;
        if (line.rfind(h, 0) != 0) continue;
        std::string text = line.substr(h.size(), line.size() - h.size() - 4);
        texts.push_back(h.find("WARNING") != std::string::npos ? "warning " + text : text);
      }
    }
    session_.session_log = fs().open("C:\\SESSION.LOG", "w+t");
    return texts;
  }

  void tabs(int count) {
    for (int i = 0; i < count; ++i) driver_.push(ui::Key::kTab);
  }

  // Keeps the form at once and returns what its checks reported.
  std::vector<std::string> keep(void (*form)(Session&)) {
    driver_.push(ui::Key::kF10);
    form(session_);
    EXPECT_EQ(driver_.pending(), 0u);
    return reports();
  }

  // The text of a screen row from a column, trailing blanks removed.
  std::string shown(int row, int col, int width) {
    std::string text = driver_.screen().text(row, col, width);
    return text.erase(text.find_last_not_of(' ') + 1);
  }
};

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_SETTINGS_FORM_TEST_H_

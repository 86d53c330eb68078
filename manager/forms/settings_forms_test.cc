// What every settings form shares: Esc changes nothing, and F10 on sound
// values stores them back byte for byte, marks the change and reports nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "manager/forms/advanced_options.h"
#include "manager/forms/age_checking.h"
#include "manager/forms/archive_processing.h"
#include "manager/forms/description_processing.h"
#include "manager/forms/filters.h"
#include "manager/forms/image_testing.h"
#include "manager/forms/message_processing.h"
#include "manager/forms/online_testing.h"
#include "manager/forms/settings_form_test.h"

namespace qat {
namespace {

using ui::Key;

class SettingsFormsTest : public SettingsFormTest {
 protected:
  // A record as the defaults make it, its files present.
  void SetUp() override {
    SettingsFormTest::SetUp();
    make_host_dir("c/QAT");
    ConfigRecord& c = session().config;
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
};

void (*const kForms[])() = {
    filters_form,
    archive_processing_form,
    age_checking_form,
    image_testing_form,
    description_processing_form,
    online_testing_form,
    message_processing_form,
    advanced_options_form,
};

TEST_F(SettingsFormsTest, EscChangesNothing) {
  for (auto form : kForms) {
    const ConfigRecord before = session().config;
    driver_.push(ui::chars("19"));
    driver_.push(Key::kTab);
    driver_.push(ui::chars("n"));
    driver_.push(Key::kEsc);
    form();
    EXPECT_EQ(driver_.pending(), 0u);
    EXPECT_EQ(std::memcmp(&before, &session().config, sizeof before), 0);
    EXPECT_FALSE(session().config_changed);
  }
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(SettingsFormsTest, F10StoresSoundValuesBackUnchanged) {
  for (auto form : kForms) {
    const ConfigRecord before = session().config;
    session().config_changed = false;
    EXPECT_EQ(keep(form), std::vector<std::string>{});
    EXPECT_EQ(std::memcmp(&before, &session().config, sizeof before), 0);
    EXPECT_TRUE(session().config_changed);
  }
}

// F1 on each field in turn: its help topic, and the key-help state its entry
// hook set (E: F2/F3 edit the file, P: F4 previews it too, -: plain).
TEST_F(SettingsFormsTest, FieldsHaveTheirTopicsAndHooks) {
  const struct {
    void (*form)();
    const char* fields;
  } cases[] = {
      {filters_form, "0301E 0302E 0303E 0304E 0305E 0306E 0307- 0308- 0309E"},
      {archive_processing_form,
       "0401- 0402- 0403- 0404- 0405- 0406- 0407- 0408- 0409- 040A- 040B- 040CE"},
      {age_checking_form, "0801- 0802-"},
      {image_testing_form,
       "0A01- 0A02- 0A03- 0A04- 0A01- 0A02- 0A03- 0A05- 0A06- 0A07- 0A08- 0A09- 0A06- 0A07- "
       "0A08-"},
      {description_processing_form, "0B01- 0B02- 0B03- 0B04- 0B05- 0B06- 0B07- 0B08- 0B09- 0B0A-"},
      {online_testing_form, "0C01- 0C02- 0C03- 0C04- 0C05P 0C06P 0C07-"},
      {message_processing_form, "0D01- 0D02E 0D03E 0D04- 0D05- 0D06-"},
      {advanced_options_form, "0F01- 0F02- 0F03- 0F04- 0F05- 0F06- 0F07- 0F08-"},
  };
  std::string seen;
  ui_.help().form_keys_topic = 0;
  ui_.help().lookup = [&seen](uint16_t topic) {
    const Session& s = session();
    char entry[8];
    std::snprintf(entry, sizeof entry, "%s%04X%c", seen.empty() ? "" : " ", topic,
                  !s.preview_target.empty() ? 'P'
                  : !s.edit_target.empty()  ? 'E'
                                            : '-');
    seen += entry;
    return std::string();
  };
  for (const auto& t : cases) {
    seen.clear();
    const size_t fields = (std::strlen(t.fields) + 1) / 6;
    for (size_t i = 0; i < fields; ++i) {
      driver_.push(Key::kF1);
      driver_.push(Key::kEsc);  // closes the help window
      driver_.push(Key::kTab);
    }
    driver_.push(Key::kEsc);
    t.form();
    EXPECT_EQ(seen, t.fields);
    EXPECT_EQ(driver_.pending(), 0u);
  }
}

}  // namespace
}  // namespace qat

// What every settings form shares: Esc changes nothing, and F10 on sound
// values stores them back byte for byte, marks the change and reports nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "formats/config_fields.h"
#include "manager/forms/ad_forms.h"
#include "manager/forms/advanced_options.h"
#include "manager/forms/age_checking.h"
#include "manager/forms/archive_processing.h"
#include "manager/forms/archivers.h"
#include "manager/forms/description_processing.h"
#include "manager/forms/dup_parameters.h"
#include "manager/forms/filters.h"
#include "manager/forms/general_options.h"
#include "manager/forms/image_testing.h"
#include "manager/forms/message_processing.h"
#include "manager/forms/online_testing.h"
#include "manager/forms/settings_form_test.h"
#include "manager/forms/testers.h"

namespace qat {
namespace {

using ui::Key;

class SettingsFormsTest : public SettingsFormTest {
 protected:
  void SetUp() override {
    SettingsFormTest::SetUp();
    make_sound_record();
  }
};

void (*const kForms[])(Session&) = {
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
    const ConfigRecord before = session_.config;
    driver_.push(ui::chars("19"));
    driver_.push(Key::kTab);
    driver_.push(ui::chars("n"));
    driver_.push(Key::kEsc);
    form(session_);
    EXPECT_EQ(driver_.pending(), 0u);
    EXPECT_EQ(std::memcmp(&before, &session_.config, sizeof before), 0);
    EXPECT_FALSE(session_.config_changed);
  }
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(SettingsFormsTest, F10StoresSoundValuesBackUnchanged) {
  for (auto form : kForms) {
    const ConfigRecord before = session_.config;
    session_.config_changed = false;
    EXPECT_EQ(keep(form), std::vector<std::string>{});
    EXPECT_EQ(std::memcmp(&before, &session_.config, sizeof before), 0);
    EXPECT_TRUE(session_.config_changed);
  }
}

// A value too wide for its field shows cut; kept unchanged, the field keeps
// the value rather than the cut one. Typed over, it takes what was typed.
TEST_F(SettingsFormsTest, NumbersTooWideForTheirFieldsAreKept) {
  ConfigRecord& c = session_.config;
  c.speed_limit_bps = 115200;             // shown as 11520
  c.normal_mode_max_size = 20480u << 10;  // 20480 K, shown as 2048
  c.gif_min_width = 65535;                // shown as 6553
  c.min_upload_size_k = 1000;             // shown as 100
  c.insert_errorlevel = 1000;
  const ConfigRecord before = c;
  for (auto form : kForms) EXPECT_EQ(keep(form), std::vector<std::string>{});
  EXPECT_EQ(std::memcmp(&before, &c, sizeof before), 0);

  tabs(6);
  driver_.push(ui::chars("57600"));
  keep(online_testing_form);
  EXPECT_EQ(uint32_t{c.speed_limit_bps}, 57600u);
  EXPECT_EQ(uint32_t{c.normal_mode_max_size}, 20480u << 10);
}

// A record whose every field holds a value of its own: texts that fill
// their fields, numbers too wide for the form fields that show them (a
// kilobyte count that is no whole number of K among them), a negative age
// limit, codes other than the defaults, all ten archivers and testers used.
ConfigRecord distinctive_record() {
  ConfigRecord c;
  int n = 0;
  for (const ConfigField& field : kConfigFields) {
    ++n;
    for (size_t entry = 0; entry < field.count; ++entry, ++n) {
      switch (field.kind) {
        case FieldKind::kText: {
          // Paths end in a backslash, so that no check adds one.
          const std::span<char> text = field_chars(c, field, entry);
          std::fill(text.begin(), text.end(), '\0');
          std::fill(text.begin(), text.end() - 2, static_cast<char>('A' + n % 26));
          text[text.size() - 2] = '\\';
          break;
        }
        case FieldKind::kNumber:
          write_number(c, field,
                       field.width == 1   ? 200 + n
                       : field.width == 2 ? 60000 + n
                                          : 0x123456 + n,
                       entry);
          break;
        case FieldKind::kYesNo:
          write_number(c, field, n % 2, entry);
          break;
        case FieldKind::kSigned:
          write_number(c, field, -12, entry);
          break;
        case FieldKind::kCode:
        case FieldKind::kCharacter:
        case FieldKind::kReserved: {
          const std::span<char> bytes = field_chars(c, field, entry);
          std::fill(bytes.begin(), bytes.end(), static_cast<char>(0xA5));
          break;
        }
      }
    }
  }
  // Codes the forms' letters stand for, none of them the default.
  c.swap_mode = 240;
  c.error_disposition = 0;
  c.virus_disposition = 1;
  c.duplicate_disposition = 0;
  c.log_verbose = 0;
  c.date_format = 2;
  c.date_separator = '/';
  c.time_separator = '.';
  for (int i = 0; i < kMaxTesters; ++i) c.tester_run_time[i] = static_cast<uint16_t>(i % 4);
  for (int i = 0; i < kMaxArchivers; ++i) c.archiver_convert[i] = static_cast<uint8_t>(i % 3);
  c.gif_run_time = kRunEvent;
  c.jpeg_run_time = kRunBoth;
  c.dup_checking = kDupCheckingNone;
  c.age_checking = 3;
  c.desc_priority = 0;
  c.online_test_mode = kTestModeFast;
  c.drop_file_format = 2;
  c.primary_archiver = 0;
  c.tester_count = kMaxTesters;
  c.archiver_count = kMaxArchivers;
  for (int i = 0; i < kMaxArchivers; ++i) c.archiver_known[i] = 0;  // "PP\" is no known type
  c.dup_records_per_read = 1024;  // disk_buffer_size is 60000 and more
  return c;
}

// Every form that edits the ConfigRecord: F10 stores back every byte as it
// was, and Esc after some typing changes nothing. The table editors are
// opened on their first entry.
TEST_F(SettingsFormsTest, EveryFormKeepsEveryByteItWasNotTold) {
  const struct {
    const char* name;
    void (*form)(Session&);
    bool table_editor;
  } cases[] = {
      {"general", general_options_form, false},
      {"filters", filters_form, false},
      {"archive processing", archive_processing_form, false},
      {"archivers", archivers_editor, true},
      {"testers", testers_editor, true},
      {"duplicate checking", dup_parameters_form, false},
      {"age checking", age_checking_form, false},
      {"BBS ads", ad_parameters_form, false},
      {"image testing", image_testing_form, false},
      {"descriptions", description_processing_form, false},
      {"online testing", online_testing_form, false},
      {"message processing", message_processing_form, false},
      {"advanced", advanced_options_form, false},
  };
  const ConfigRecord distinctive = distinctive_record();
  ASSERT_EQ(+distinctive.default_age_limit, -12);
  for (const auto& t : cases) {
    session_.config = distinctive;
    if (t.table_editor) driver_.push(Key::kEnter);
    keep(t.form);
    EXPECT_EQ(std::memcmp(&distinctive, &session_.config, sizeof distinctive), 0) << t.name;

    if (t.table_editor) driver_.push(Key::kEnter);
    driver_.push(ui::chars("7"));
    driver_.push(Key::kTab);
    driver_.push({Key::kCtrlY, Key::kTab});
    driver_.push(ui::chars("n1"));
    driver_.push(Key::kEsc);
    t.form(session_);
    EXPECT_EQ(driver_.pending(), 0u) << t.name;
    EXPECT_EQ(std::memcmp(&distinctive, &session_.config, sizeof distinctive), 0) << t.name;
  }
}

// A code field emptied with Ctrl+Y stores the code its form stores for a
// letter it does not know.
TEST_F(SettingsFormsTest, EmptiedCodeFieldsStoreTheirOtherCode) {
  ConfigRecord& c = session_.config;
  const struct {
    void (*form)(Session&);
    int tabs;
    const uint8_t* field;
    int stored;
  } cases[] = {
      {general_options_form, 0, &c.error_disposition, 2},  // keep
      {general_options_form, 6, &c.log_verbose, 0},        // terse
      {general_options_form, 8, &c.swap_mode, 255},        // automatic
      {age_checking_form, 0, &c.age_checking, 2},          // newest
      {description_processing_form, 4, &c.desc_priority, 0},
      {online_testing_form, 0, &c.online_test_mode, kTestModeSlow},
      {advanced_options_form, 2, &c.drop_file_format, 2},  // DOOR.SYS
      {dup_parameters_form, 0, &c.dup_checking, kDupCheckingNone},
  };
  for (const auto& t : cases) {
    c.error_disposition = c.swap_mode = c.dup_checking = 1;
    c.log_verbose = c.age_checking = c.desc_priority = c.online_test_mode = c.drop_file_format = 1;
    tabs(t.tabs);
    driver_.push(Key::kCtrlY);
    keep(t.form);
    EXPECT_EQ(*t.field, t.stored) << t.tabs;
  }
}

// A signed field too narrow for its negative value: kept untouched it keeps
// the value; typed into, it takes what shows.
TEST_F(SettingsFormsTest, NegativeAgeLimitTooWideForItsField) {
  ConfigRecord& c = session_.config;
  c.age_checking = 0;
  c.default_age_limit = -12;  // shown as -1
  EXPECT_EQ(keep(age_checking_form), std::vector<std::string>{});
  EXPECT_EQ(+c.default_age_limit, -12);

  tabs(1);
  driver_.push(Key::kRight);
  driver_.push(ui::chars("1"));  // over the 1: the field reads -1 as before
  keep(age_checking_form);
  EXPECT_EQ(+c.default_age_limit, -1);
}

// F1 on each field in turn: its help topic, and the key-help state its entry
// hook set (E: F2/F3 edit the file, P: F4 previews it too, -: plain).
TEST_F(SettingsFormsTest, FieldsHaveTheirTopicsAndHooks) {
  const struct {
    void (*form)(Session&);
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
  ui_.help().lookup = [this, &seen](uint16_t topic) {
    const Session& s = session_;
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
    t.form(session_);
    EXPECT_EQ(seen, t.fields);
    EXPECT_EQ(driver_.pending(), 0u);
  }
}

}  // namespace
}  // namespace qat

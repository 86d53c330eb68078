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

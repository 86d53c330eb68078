/*
 * Tests the Filters and TCANs form through SettingsFormTest. Queued keys and screen checks drive
 * filters_form, and keep() runs the form, presses F10 and returns the reports. The tests check the
 * layout, that sizes are stored as typed, and which list files are reported as missing and in what
 * order.
 */
#include "manager/forms/filters.h"

#include <gtest/gtest.h>

#include <cstring>

#include "manager/forms/settings_form_test.h"

namespace qat {
namespace {

using ui::Key;

class FiltersTest : public SettingsFormTest {};

// Window rows 6 to 21, columns 5 to 73: inside row r is screen row 7 + r,
// inside column c is screen column 6 + c.
TEST_F(FiltersTest, ShowsHeadingsFieldsAndSizes) {
  ConfigRecord& c = session_.config;
  std::strcpy(c.privileged_user_list, "C:\\QAT\\PRIVUSER.LST");
  std::strcpy(c.internal_exclusion_list, "C:\\QAT\\EXCLUDE.LST");
  c.min_upload_size_k = 12;
  c.max_upload_size_k = 4096;
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(6, 5).ch, 0xDA);
    EXPECT_EQ(screen.at(21, 73).ch, 0xD9);
    const struct {
      int row, col;
      const char* text;
    } headings[] = {{7, 28, "User Filters and TCANs"},
                    {10, 27, "Archive Filters and TCANs"},
                    {19, 24, "Internal File Filters and TCANs"}};
    for (const auto& h : headings) {
      EXPECT_EQ(screen.text(h.row, h.col, std::strlen(h.text)), h.text);
      EXPECT_EQ(screen.attr(h.row, h.col), 0x0E);
    }
    // Each entry gives the prompt's row and column, its text, and the field's column, width and
    // shown text.
    const ShownField fields[] = {
        {8, 7, "Privileged user list", 42, 30, "C:\\QAT\\PRIVUSER.LST"},
        {11, 7, "Privileged filenames list", 42, 30, ""},
        {15, 7, "Description TCAN list", 42, 30, ""},
        {16, 7, "Minimum upload file size  (K)", 42, 3, "12"},
        {17, 7, "Maximum upload file size  (K)", 42, 4, "4096"},
        {20, 7, "Internal file exclusion list", 42, 30, "C:\\QAT\\EXCLUDE.LST"},
    };
    expect_fields(fields);
    EXPECT_EQ(session_.edit_target, "C:\\QAT\\PRIVUSER.LST");  // list files can be edited
  });
  tabs(6);
  // Six Tabs reach the minimum size, which is not a list file, so the edit target becomes empty.
  driver_.push_action([this] { EXPECT_EQ(session_.edit_target, ""); });  // a size
  driver_.push(Key::kEsc);
  filters_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
}

// A minimum of 999 above a maximum of 12 draws no report. The sizes are checked only by what they
// hold.
TEST_F(FiltersTest, SizesAreStoredAsTypedAndNotCompared) {
  tabs(6);
  driver_.push(ui::chars("999"));
  driver_.push(Key::kTab);
  driver_.push(ui::chars("12"));
  EXPECT_EQ(keep(filters_form), std::vector<std::string>{});
  EXPECT_EQ(uint16_t{session_.config.min_upload_size_k}, 999);
  EXPECT_EQ(uint16_t{session_.config.max_upload_size_k}, 12);
}

TEST_F(FiltersTest, ListFilesNamedButMissingAreReportedInOrder) {
  make_host_dir("c/QAT");
  write_host("c/QAT/HERE.LST", "");
  const struct {
    const char* user;
    const char* tcan;
    const char* exclusion;
    std::vector<std::string> reported;
  } cases[] = {
      {"", "", "", {}},
      {"C:\\QAT\\HERE.LST", "C:\\QAT\\HERE.LST", "C:\\QAT\\HERE.LST", {}},
      {"C:\\QAT\\GONE.LST", "", "", {"E130 C:\\QAT\\GONE.LST"}},
      {"", "C:\\QAT\\GONE.TCN", "", {"E131 C:\\QAT\\GONE.TCN"}},
      {"C:\\U", "C:\\T", "C:\\X", {"E130 C:\\U", "E131 C:\\T", "E130 C:\\X"}},
  };
  for (const auto& t : cases) {
    ConfigRecord& c = session_.config;
    std::strcpy(c.privileged_user_list, t.user);
    std::strcpy(c.filename_tcan_list, t.tcan);
    std::strcpy(c.internal_exclusion_list, t.exclusion);
    EXPECT_EQ(keep(filters_form), t.reported) << t.user << t.tcan << t.exclusion;
  }

  // Each of the seven lists, with its message, in the order of the checks.
  ConfigRecord& c = session_.config;
  // The seven lists in form order give four E130s, two E131s for the TCAN lists, and a final E130
  // for the exclusion list. The sizes add nothing.
  for (char* field : {c.privileged_user_list, c.privileged_file_list, c.special_process_list,
                      c.never_process_list, c.filename_tcan_list, c.description_tcan_list,
                      c.internal_exclusion_list}) {
    std::strcpy(field, "C:\\NONE");
  }
  EXPECT_EQ(
      keep(filters_form),
      (std::vector<std::string>{"E130 C:\\NONE", "E130 C:\\NONE", "E130 C:\\NONE", "E130 C:\\NONE",
                                "E131 C:\\NONE", "E131 C:\\NONE", "E130 C:\\NONE"}));
}

}  // namespace
}  // namespace qat

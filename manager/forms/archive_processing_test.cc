/*
 * Runs the Archive processing form through the SettingsFormTest fixture. It checks where the
 * switches appear in form order, that each row stores only its own field, and when the comment
 * template is reported missing.
 */
#include "manager/forms/archive_processing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "manager/forms/settings_form_test.h"

namespace qat {
namespace {

using ui::Key;

class ArchiveProcessingTest : public SettingsFormTest {};

// Window rows 7 to 20, columns 10 to 69: inside row r is screen row 8 + r,
// inside column c is screen column 11 + c.
TEST_F(ArchiveProcessingTest, ShowsSwitchesInFormOrder) {
  ConfigRecord& c = session_.config;
  c.convert_sfx = 1;  // shown on the ninth row, after nested and imbedded paths
  c.convert_nested = 0;
  // A nonzero value other than 1 still shows as Y.
  c.process_nested_archives = 7;
  std::strcpy(c.comment_template, "C:\\QAT\\COMMENT.TPL");
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(7, 10).ch, 0xDA);
    EXPECT_EQ(screen.at(20, 69).ch, 0xD9);
    const ShownField fields[] = {
        {8, 12, "Process nested archives  (Yes/No)", 65, 1, "Y"},
        {11, 12, "Repack archives already in primary format  (Yes/No)", 65, 1, "N"},
        {14, 12, "Convert nested archives  (Yes/No)", 65, 1, "N"},
        {16, 12, "Convert self-extracting archives  (Yes/No)", 65, 1, "Y"},
        {18, 12, "Convert secured ARJ archives  (Yes/No)", 65, 1, "N"},
        {19, 12, "Archive comment template", 38, 30, "C:\\QAT\\COMMENT.TPL"},
    };
    expect_fields(fields);
  });
  tabs(11);
  // Reaching the template row puts its text into edit_target.
  driver_.push_action([this] { EXPECT_EQ(session_.edit_target, "C:\\QAT\\COMMENT.TPL"); });
  driver_.push(Key::kEsc);
  archive_processing_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(ArchiveProcessingTest, EachSwitchStoresItsOwnField) {
  ConfigRecord& c = session_.config;
  uint8_t* const fields[] = {
      &c.process_nested_archives, &c.process_nested_dirs, &c.process_nested_images,
      &c.repack_primary,          &c.repack_nested,       &c.convert_archives,
      &c.convert_nested,          &c.convert_with_paths,  &c.convert_sfx,
      &c.convert_av_zip,          &c.convert_secured_arj,
  };
  // 9 is neither Yes nor No, so a stored 0 can only come from the typed n.
  for (uint8_t* field : fields) *field = 9;
  for (int i = 0; i < 11; ++i) {
    driver_.push(ui::chars("n"));
    driver_.push(Key::kTab);
  }
  EXPECT_EQ(keep(archive_processing_form), std::vector<std::string>{});
  // After this run every switch has gone from 9 to 0.
  for (uint8_t* field : fields) EXPECT_EQ(*field, 0);

  // Y on the seventh form row (nested) and the ninth (self-extracting).
  tabs(6);
  // Each run starts again on the first row, so six Tabs reach the seventh row, and the two Tabs
  // after this key reach the ninth.
  driver_.push(ui::chars("y"));
  tabs(2);
  driver_.push(ui::chars("y"));
  keep(archive_processing_form);
  for (int i = 0; i < 11; ++i) {
    // true compares as 1, so only the two typed rows hold Yes, and the rest keep the 0 from the
    // first run.
    EXPECT_EQ(*fields[i], fields[i] == &c.convert_nested || fields[i] == &c.convert_sfx) << i;
  }
}

TEST_F(ArchiveProcessingTest, MissingCommentTemplateIsReported) {
  // Makes C:\QAT\COMMENT.TPL exist on the host side, so only a named file that is absent is
  // reported; an empty name reports nothing.
  make_host_dir("c/QAT");
  write_host("c/QAT/COMMENT.TPL", "");
  const struct {
    const char* name;
    std::vector<std::string> reported;
  } cases[] = {
      {"", {}},
      {"C:\\QAT\\COMMENT.TPL", {}},
      {"C:\\QAT\\GONE.TPL", {"E1C1 comment C:\\QAT\\GONE.TPL"}},
  };
  for (const auto& t : cases) {
    std::strcpy(session_.config.comment_template, t.name);
    EXPECT_EQ(keep(archive_processing_form), t.reported) << t.name;
  }
}

}  // namespace
}  // namespace qat

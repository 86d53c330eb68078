#include "manager/forms/dup_operation_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/forms/settings_form_test.h"

namespace qat {
namespace {

using ui::Key;

class DupOperationFormsTest : public SettingsFormTest {
 protected:
  // Checks the key-help line of the action forms in a window's bottom border.
  void expect_go_keys(int bottom_row) {
    EXPECT_NE(driver_.screen().row_text(bottom_row).find(" F1-Help  F10-Go  ESC-Abort "),
              std::string::npos);
  }
};

// Add window rows 10 to 14, columns 4 to 75: inside (r, c) is (11 + r, 5 + c).
TEST_F(DupOperationFormsTest, AddFormTakesTargetAndSwitches) {
  driver_.push_action([this] {
    const ShownField fields[] = {
        {11, 6, "File to add to duplication database", 43, 30, ""},
        {12, 6, "Unpack all archives  (Yes/No)", 43, 1, "N"},
        {13, 6, "Recurse subdirectories  (Yes/No)", 43, 1, "N"},
    };
    expect_fields(fields);
    expect_go_keys(14);
  });
  driver_.push(ui::chars("c:\\files\\*.z?p"));
  driver_.push(Key::kTab);
  driver_.push(Key::kTab);
  driver_.push(ui::chars("y"));
  driver_.push(Key::kF10);
  const std::optional<AddRequest> add = add_form(session_);
  ASSERT_TRUE(add.has_value());
  EXPECT_EQ(add->target, "C:\\FILES\\*.Z?P");
  EXPECT_FALSE(add->unpack_all);
  EXPECT_TRUE(add->recurse);
  EXPECT_FALSE(session_.config_changed);  // an operation form edits no setting
}

// Each form gives nothing after Esc or with a field it needs left empty.
TEST_F(DupOperationFormsTest, NothingWithoutF10OrAnEmptyField) {
  const struct {
    const char* name;
    std::vector<Key> keys;
    std::function<bool(Session&)> form;  // true when it gave values
  } cases[] = {
      {"add empty",
       {Key::kTab, Key::character('y'), Key::kF10},
       [](Session& s) { return !!add_form(s); }},
      {"add esc", {Key::character('x'), Key::kEsc}, [](Session& s) { return !!add_form(s); }},
      {"purge esc", {Key::character('9'), Key::kEsc}, [](Session& s) { return !!purge_form(s); }},
      {"merge empty", {Key::kF10}, [](Session& s) { return !!merge_form(s); }},
      {"merge esc", {Key::character('x'), Key::kEsc}, [](Session& s) { return !!merge_form(s); }},
      {"import no format",
       {Key::character('x'), Key::kF10},
       [](Session& s) { return !!import_form(s); }},
      {"import no path",
       {Key::kTab, Key::character('f'), Key::kF10},
       [](Session& s) { return !!import_form(s); }},
      {"import esc",
       {Key::character('x'), Key::kTab, Key::character('f'), Key::kEsc},
       [](Session& s) { return !!import_form(s); }},
  };
  for (const auto& t : cases) {
    driver_.push(t.keys);
    EXPECT_FALSE(t.form(session_)) << t.name;
    EXPECT_EQ(driver_.pending(), 0u) << t.name;
  }
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

// Purge window rows 11 to 13, columns 8 to 71: the prompt at (12, 10), the
// field at (12, 66).
TEST_F(DupOperationFormsTest, PurgeAgeBelowSixIsRefused) {
  const struct {
    const char* typed;  // nothing: the "0" it starts with
    std::optional<int> months;
    std::vector<std::string> reported;
  } cases[] = {
      {"", std::nullopt, {"E174"}},
      {"5", std::nullopt, {"E174"}},
      {"-5", std::nullopt, {"E174"}},
      {"6", 6, {}},
      {"36", 36, {}},
      {"999", 999, {}},
  };
  for (const auto& t : cases) {
    driver_.push_action([this] {
      const ShownField field[] = {
          {12, 10, "Duplication database record purge age limit  (months)", 66, 3, "0"}};
      expect_fields(field);
      expect_go_keys(13);
    });
    driver_.push(ui::chars(t.typed));
    driver_.push(Key::kF10);
    EXPECT_EQ(purge_form(session_), t.months) << t.typed;
    EXPECT_EQ(reports(), t.reported) << t.typed;
  }
}

// Merge window rows 11 to 13, columns 2 to 77: the field at (12, 45). A
// file name takes no wildcard.
TEST_F(DupOperationFormsTest, MergeFormTakesAFileName) {
  driver_.push_action([this] {
    const ShownField field[] = {{12, 4, "Pre-built duplication database to merge", 45, 30, ""}};
    expect_fields(field);
    expect_go_keys(13);
  });
  driver_.push(ui::chars("c:\\pre*built.db"));
  driver_.push(Key::kF10);
  EXPECT_EQ(merge_form(session_), "C:\\PREBUILT.DB");
}

// Import window rows 10 to 13, columns 3 to 76: inside (r, c) is (11 + r, 4 + c).
TEST_F(DupOperationFormsTest, ImportFormTakesPathAndFormat) {
  driver_.push_action([this] {
    const ShownField fields[] = {
        {11, 5, "Foreign duplication database to import", 45, 30, ""},
        {12, 5, "Foreign duplication database format  (Fwkcs)", 51, 1, ""},
    };
    expect_fields(fields);
    expect_go_keys(13);
  });
  driver_.push(ui::chars("c:\\fwkcs.txt"));
  driver_.push(Key::kTab);
  driver_.push(ui::chars("xf"));  // only F is a format
  driver_.push(Key::kF10);
  const std::optional<ImportRequest> import = import_form(session_);
  ASSERT_TRUE(import.has_value());
  EXPECT_EQ(import->path, "C:\\FWKCS.TXT");
  EXPECT_EQ(import->format, 'F');
}

}  // namespace
}  // namespace qat

/*
 * Runs the Age checking form through the SettingsFormTest fixture. It checks the drawn window, how
 * each age checking value maps to its letter and back, and when a negative age limit is reported
 * on keep.
 */
#include "manager/forms/age_checking.h"

#include <gtest/gtest.h>

#include <cstring>

#include "manager/forms/settings_form_test.h"

namespace qat {
namespace {

using ui::Key;

class AgeCheckingTest : public SettingsFormTest {};

// Window rows 11 to 14, columns 12 to 66: inside row r is screen row 12 + r,
// inside column c is screen column 13 + c.
TEST_F(AgeCheckingTest, ShowsBothFields) {
  session_.config.age_checking = 1;
  session_.config.default_age_limit = 36;
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(11, 12).ch, 0xDA);
    EXPECT_EQ(screen.at(14, 66).ch, 0xD9);
    const ShownField fields[] = {
        {12, 14, "Age checking  (None/Average/Statistical/neWest)", 63, 1, "A"},
        {13, 14, "Default age limit  (months)", 63, 2, "36"},
    };
    expect_fields(fields);
    EXPECT_EQ(screen.attr(12, 63), 0x71);  // the field being edited
  });
  driver_.push(Key::kEsc);
  age_checking_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(AgeCheckingTest, CodesBothWays) {
  // The picker lists N, A, S, W, but the stored values are N 0, A 1, W 2, S 3; an unknown value of
  // 9 shows W and is kept as 2.
  const struct {
    uint8_t stored;
    const char* shown;
    const char* typed;  // nothing: kept as shown
    uint8_t kept;
  } cases[] = {
      {0, "N", "", 0},  {1, "A", "", 1},  {2, "W", "", 2},  {3, "S", "", 3},  {9, "W", "", 2},
      {1, "A", "n", 0}, {0, "N", "a", 1}, {0, "N", "s", 3}, {0, "N", "w", 2},
  };
  for (const auto& t : cases) {
    session_.config.age_checking = t.stored;
    driver_.push_action([&] { EXPECT_EQ(driver_.screen().text(12, 63, 1), t.shown); });
    driver_.push(ui::chars(t.typed));
    EXPECT_EQ(keep(age_checking_form), std::vector<std::string>{});
    EXPECT_EQ(session_.config.age_checking, t.kept) << int{t.stored} << t.typed;
  }
}

TEST_F(AgeCheckingTest, NegativeLimitIsReportedWhileCheckingIsOn) {
  // The first case leaves -5 untyped, so it is reported as E180 while checking is 1 and passes
  // while checking is 0; typed digits replace the shown value.
  const struct {
    uint8_t checking;
    int16_t limit;
    const char* typed;
    int16_t kept;
    std::vector<std::string> reported;
  } cases[] = {
      {1, -5, "", -5, {"E180"}},  // written elsewhere, left as shown
      {0, -5, "", -5, {}},       {3, -5, "12", 12, {}}, {1, 0, "", 0, {}}, {2, 36, "99", 99, {}},
  };
  for (const auto& t : cases) {
    session_.config.age_checking = t.checking;
    session_.config.default_age_limit = t.limit;
    // One Tab moves from the age checking row to the limit row.
    driver_.push(Key::kTab);
    driver_.push(ui::chars(t.typed));
    EXPECT_EQ(keep(age_checking_form), t.reported) << t.limit << t.typed;
    EXPECT_EQ(int16_t{session_.config.default_age_limit}, t.kept);
  }
}

}  // namespace
}  // namespace qat

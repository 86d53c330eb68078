/*
 * Checks format_date's three orders and its cut at the buffer's end, and age_in_months' rounding,
 * its clamp at zero and its choice of text.
 */
#include "formats/dates.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"

namespace qat {
namespace {

uint16_t dos_date_of(int year, int month, int day) {
  // Packs a DOS date: years since 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4.
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

TEST(FormatDateTest, OrdersAndSeparators) {
  struct Case {
    int first, second, year, date_format;
    char separator;
    const char* expected;
  };
  // In the last case, 123, a separator and 04 leave room in eight characters plus NUL for only the
  // first digit of 05, giving 123-04-0.
  const Case cases[] = {
      {3, 7, 95, 0, '-', "03-07-95"},    {3, 7, 95, 1, '-', "07-03-95"},
      {3, 7, 95, 2, '-', "95-03-07"},    {3, 7, 95, 9, '/', "95/03/07"},
      {12, 31, 100, 0, '.', "12.31.00"}, {1, 2, 1999, 0, '-', "01-02-99"},
      {1, 2, 2024, 2, '-', "24-01-02"},  {1, 2, 5, 0, '-', "01-02-05"},
      {123, 4, 5, 0, '-', "123-04-0"},  // out of range: cut at the buffer's end
  };
  for (const Case& c : cases) {
    char text[kDateTextSize];
    format_date(text, c.first, c.second, c.year, c.date_format, c.separator);
    EXPECT_STREQ(text, c.expected);
  }
}

// Today at noon.
DateTime today(int year, int month, int day) {
  return {year, month, day, 12, 0, 0};
}

TEST(AgeInMonths, MonthsCountFromTheSixteenthDay) {
  struct Case {
    uint16_t date;
    int year, month, day;  // today
    int expected;
  };
  // 1980-01 on 2024-01-01 is 44 years, or 528 months; 1995-03-31 on 1995-04-01 is one month with a
  // day difference of -30, so 0.
  const Case cases[] = {
      {dos_date_of(1995, 3, 0), 1995, 4, 15, 1},  {dos_date_of(1995, 3, 0), 1995, 4, 16, 2},
      {dos_date_of(1995, 3, 0), 1995, 3, 1, 0},   {dos_date_of(1995, 3, 0), 1995, 3, 16, 1},
      {dos_date_of(1995, 3, 31), 1995, 4, 1, 0},  // day difference below -15
      {dos_date_of(1994, 12, 0), 1995, 1, 10, 1}, {dos_date_of(1980, 1, 0), 2024, 1, 1, 528},
      {dos_date_of(1995, 5, 0), 1995, 4, 20, 0},  // a later month than today
      {dos_date_of(2030, 1, 0), 1995, 4, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "date " << c.date << " today " << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(age_in_months(c.date, today(c.year, c.month, c.day), nullptr, 0, '-'), c.expected);
  }
}

TEST(AgeInMonths, TextHoldsTheDateOrTodayForAFutureDate) {
  const DateTime now = today(1995, 4, 20);
  char text[kDateTextSize];
  EXPECT_EQ(age_in_months(dos_date_of(1993, 11, 0), now, text, 0, '-'), 18);
  EXPECT_STREQ(text, "11-00-93");
  // 2001 lies after 1995, so the text is today in format 1: day, month, year.
  EXPECT_EQ(age_in_months(dos_date_of(2001, 2, 0), now, text, 1, '/'), 0);
  EXPECT_STREQ(text, "20/04/95");
  EXPECT_EQ(age_in_months(dos_date_of(2107, 2, 0), now, text, 2, '.'), 0);
  EXPECT_STREQ(text, "95.04.20");
  // (2024 - 1900 - 101) * 12 + (6 - 2) = 280; format 2 shows the year 101 as 01.
  EXPECT_EQ(age_in_months(dos_date_of(2001, 2, 0), today(2024, 6, 1), text, 2, '-'), 280);
  EXPECT_STREQ(text, "01-02-00");
}

}  // namespace
}  // namespace qat

/*
 * Formats two-digit dates in one of three orders and turns a DOS date into an age in whole months,
 * rounded by the day of the month; age_in_months writes its text through format_date.
 */
#include "formats/dates.h"

#include <cstdio>

namespace qat {

void format_date(char* destination, int first, int second, int year, int date_format,
                 char date_separator) {
  if (year >= 100) year %= 100;
  int a = year, b = first, c = second;
  if (date_format == 0) {
    a = first, b = second, c = year;
  } else if (date_format == 1) {
    a = second, b = first, c = year;
  }
  std::snprintf(destination, kDateTextSize, "%02d%c%02d%c%02d", a, date_separator, b,
                date_separator, c);
}

int16_t age_in_months(uint16_t date, const DateTime& today, char* text, int date_format,
                      char date_separator) {
  const int day = date & 0x1F;
  const int month = (date >> 5) & 0x0F;
  const int year = (date >> 9) + 80;  // years since 1900
  if (text) format_date(text, month, day, year, date_format, date_separator);

  // Day differences beyond 15 round: a record from 1995-03 with day 0, on 1995-04-16, gives 1
  // month, then 2 because 16 > 15.
  int months = (today.year - 1900 - year) * 12 + (today.month - month);
  const int d = today.day - day;
  if (d > 15) {
    ++months;
  } else if (d < -15) {
    --months;
  }
  if (months < 0) {
    // today.year is a full year; format_date keeps its last two digits.
    if (text) format_date(text, today.month, today.day, today.year, date_format, date_separator);
    return 0;
  }
  return static_cast<int16_t>(months);
}

}  // namespace qat

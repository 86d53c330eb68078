// Dates as the programs show them, and the age of a database record's date.
#ifndef QAT_FORMATS_DATES_H_
#define QAT_FORMATS_DATES_H_

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

namespace qat {

// Room for a formatted date: three two-digit numbers, two separators, NUL.
inline constexpr size_t kDateTextSize = 9;

// Writes "%02d%c%02d%c%02d" into destination (kDateTextSize bytes) in the
// order of date_format: 0 first, second, year; 1 second, first, year; any
// other value year, first, second. A year of 100 or more is taken modulo 100.
// Callers pass the month as first and the day as second. Numbers outside two
// digits are cut at the end of the buffer.
void format_date(char* destination, int first, int second, int year, int date_format,
                 char date_separator);

// Age in whole months of a DOS date on today's date, never negative; from
// the 16th day of a month on a record dated day 0 counts one month older.
// When text is given (kDateTextSize bytes) it receives the date, or today's
// date when the date lies in the future.
int16_t age_in_months(uint16_t date, const DateTime& today, char* text, int date_format,
                      char date_separator);

}  // namespace qat

#endif  // QAT_FORMATS_DATES_H_

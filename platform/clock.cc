/*
 * Host clock and conversions between DateTime, DOS date and time words, and Unix seconds.
 * SystemClock counts ticks from the steady time captured when it was made, and pause_ticks drives
 * any Clock by sleeping whenever no tick has passed.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace qat {

DateTime SystemClock::now() {
  return local_date_time(time(nullptr));
}

uint32_t SystemClock::ticks() {
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  // Truncates to whole ticks, so a tick counts only once it has fully elapsed.
  return static_cast<uint32_t>(static_cast<uint64_t>(elapsed.count() * kTickRate));
}

void SystemClock::sleep_a_tick() {
  // Wakes at the next tick boundary: at tick 5 that is 6 / 18.2, about 0.33 s after start.
  auto next = std::chrono::duration<double>((ticks() + 1) / kTickRate);
  std::this_thread::sleep_until(
      start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(next));
}

int seconds_of_ticks(int64_t ticks) {
  return static_cast<int>(std::llround(static_cast<double>(ticks) / kTickRate));
}

void pause_ticks(Clock& c, int ticks) {
  int64_t remaining = ticks;
  uint32_t last = c.ticks();
  while (remaining > 0) {
    uint32_t now = c.ticks();
    if (now == last) {
      c.sleep_a_tick();
      continue;
    }
    // Unsigned subtraction still counts correctly across a wrap; a jump of several ticks subtracts
    // them all, so remaining can go below zero and end the loop.
    remaining -= static_cast<uint32_t>(now - last);
    last = now;
  }
}

uint16_t dos_date(const DateTime& t) {
  // Year offset 0, month 1, day 1, giving 0x0021.
  if (t.year < 1980) return 1 << 5 | 1;
  // Year offset 127, month 12, day 31, the largest date the words hold.
  if (t.year > 2107) return 127 << 9 | 12 << 5 | 31;
  return static_cast<uint16_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
}

uint16_t dos_time(const DateTime& t) {
  // Seconds are kept in two-second units, so 31 is stored as 15.
  return static_cast<uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
}

DateTime from_dos(uint16_t date, uint16_t time) {
  DateTime t;
  t.year = 1980 + (date >> 9);
  t.month = date >> 5 & 0x0F;
  t.day = date & 0x1F;
  t.hour = time >> 11;
  t.minute = time >> 5 & 0x3F;
  t.second = (time & 0x1F) * 2;
  return t;
}

DateTime local_date_time(int64_t seconds) {
  time_t when = static_cast<time_t>(seconds);
  struct tm tm = {};
  localtime_r(&when, &tm);
  DateTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

int64_t unix_seconds(const DateTime& t) {
  struct tm tm = {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // Lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace qat

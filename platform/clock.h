// Date, time and the 18.2 Hz tick clock. Each file system has its clock
// (FileSystem::clock()): the system clock in the programs, a FakeClock in
// tests of retries, pauses and ages, which then take no real time and have
// fixed dates.
#ifndef QAT_PLATFORM_CLOCK_H_
#define QAT_PLATFORM_CLOCK_H_

#include <chrono>
#include <cstdint>
#include <functional>

namespace qat {

// Local date and time, as DOS reports them.
struct DateTime {
  int year = 1980;  // full year
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The tick rate: the PC timer's 1193182 Hz over 65536, about 18.2 a second.
inline constexpr double kTickRate = 1193182.0 / 65536.0;
// A second as the programs count it in whole ticks: 18.
inline constexpr int kTicksPerSecond = static_cast<int>(kTickRate);

// Source of the wall time and of clock ticks.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime now() = 0;
  // Ticks (18.2 per second) since an arbitrary start; never goes backwards.
  virtual uint32_t ticks() = 0;
  // Gives the processor away until about the next tick.
  virtual void sleep_a_tick() = 0;
};

// The host's clock: local time, and ticks of a steady clock since it was made.
class SystemClock : public Clock {
 public:
  DateTime now() override;
  uint32_t ticks() override;
  void sleep_a_tick() override;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Returns when the clock has advanced by the given number of ticks; at once
// for 0 or a negative count.
void pause_ticks(Clock& clock, int ticks);
// A count of ticks in whole seconds, rounded to the nearest.
int seconds_of_ticks(int64_t ticks);

// DOS date and time words of a DateTime. Dates before 1980 give 1 January
// 1980, dates after 2107 the last day of 2107.
uint16_t dos_date(const DateTime& t);
uint16_t dos_time(const DateTime& t);
// The DateTime of DOS date and time words.
DateTime from_dos(uint16_t date, uint16_t time);

// Local date and time of a moment given in seconds since 1970 (UTC), and
// back; the conversion back normalises out-of-range fields as mktime does.
DateTime local_date_time(int64_t unix_seconds);
int64_t unix_seconds(const DateTime& t);

// A clock for tests: time stands still until advanced; each sleep advances
// one tick, then calls on_sleep when set (a test acts while a pause runs).
class FakeClock : public Clock {
 public:
  DateTime now() override { return now_; }
  uint32_t ticks() override { return ticks_; }
  void sleep_a_tick() override {
    ++ticks_;
    if (on_sleep) on_sleep();
  }
  void set_now(const DateTime& t) { now_ = t; }
  void advance(uint32_t ticks) { ticks_ += ticks; }

  std::function<void()> on_sleep;

 private:
  DateTime now_;
  uint32_t ticks_ = 0;
};

}  // namespace qat

#endif  // QAT_PLATFORM_CLOCK_H_

/*
 * Checks pause_ticks on fake clocks, which clock a file system reports, DOS word packing with its
 * year clamping, and the local time round trip.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/drive_map.h"
#include "platform/posix_file_system.h"
#include "platform/testing/faulty_file_system.h"

namespace qat {
namespace {

TEST(PauseTicks, WaitsExactlyThatManyTicks) {
  FakeClock fake;
  for (int ticks : {0, -5, 1, 27, 180}) {
    uint32_t before = fake.ticks();
    pause_ticks(fake, ticks);
    // A zero or negative count waits no ticks, hence max(ticks, 0).
    EXPECT_EQ(fake.ticks() - before, static_cast<uint32_t>(std::max(ticks, 0))) << ticks;
  }
}

// A clock that jumps several ticks per sleep, as a busy host does.
class JumpingClock : public FakeClock {
 public:
  void sleep_a_tick() override {
    advance(3);
    ++sleeps;
  }
  int sleeps = 0;
};

TEST(PauseTicks, CountsTicksThatPassedWhileAsleep) {
  JumpingClock jumping;
  pause_ticks(jumping, 7);
  // Each sleep adds 3 ticks, so remaining goes 7, 4, 1, then -2 after three sleeps, leaving the
  // clock at 9.
  EXPECT_EQ(jumping.ticks(), 9u);
  EXPECT_EQ(jumping.sleeps, 3);
}

// A file system has the clock it was given, else the system clock; a
// wrapped one answers with the clock of what it wraps.
TEST(FileSystemClock, IsTheGivenOneOrTheSystemClock) {
  FakeClock fake;
  fake.set_now({2024, 2, 29, 23, 59, 59});
  PosixFileSystem faked(DriveMap::parse("C=/"), "/", &fake);
  EXPECT_EQ(faked.clock().now().day, 29);
  FaultyFileSystem faulty(faked);
  // The faulty wrapper returns the very clock object of the file system it wraps.
  EXPECT_EQ(&faulty.clock(), &fake);

  PosixFileSystem system(DriveMap::parse("C=/"), "/");
  EXPECT_NE(&system.clock(), &fake);
  EXPECT_GE(system.clock().now().year, 2024);
  uint32_t first = system.clock().ticks();
  // Real ticks vary, so only that they do not go backwards is checked.
  EXPECT_GE(system.clock().ticks(), first);
}

TEST(DosDateTime, WordsAndBack) {
  struct Case {
    DateTime t;
    uint16_t date;
    uint16_t time;
  };
  const Case cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0x0021, 0x0000},
      {{2001, 3, 5, 13, 45, 31}, (21 << 9) | (3 << 5) | 5, (13 << 11) | (45 << 5) | 15},
      {{2107, 12, 31, 23, 59, 58}, 0xFF9F, 0xBF7D},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_date(c.t), c.date) << c.t.year;
    EXPECT_EQ(dos_time(c.t), c.time) << c.t.year;
    DateTime back = from_dos(c.date, c.time);
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.day, c.t.day);
    EXPECT_EQ(back.hour, c.t.hour);
    EXPECT_EQ(back.minute, c.t.minute);
    // DOS keeps even seconds only, so 31 comes back as 30 while 58 stays 58.
    EXPECT_EQ(back.second, c.t.second & ~1);
  }
  EXPECT_EQ(dos_date({1970, 6, 15}), dos_date({1980, 1, 1}));
  EXPECT_EQ(dos_date({2200, 6, 15}), dos_date({2107, 12, 31}));
}

TEST(LocalTime, RoundTrips) {
  const DateTime t = {2019, 7, 14, 9, 8, 7};
  // Both conversions use the host's time zone, so each field comes back unchanged.
  DateTime back = local_date_time(unix_seconds(t));
  EXPECT_EQ(back.year, 2019);
  EXPECT_EQ(back.month, 7);
  EXPECT_EQ(back.day, 14);
  EXPECT_EQ(back.hour, 9);
  EXPECT_EQ(back.minute, 8);
  EXPECT_EQ(back.second, 7);
}

}  // namespace
}  // namespace qat

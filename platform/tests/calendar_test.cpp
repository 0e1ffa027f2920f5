/*
 * Tests the calendar's day numbers, the packed date and time forms and their text, and checks that
 * the system and fake clocks give local times that agree with their second.
 */
#include "platform/calendar.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"

namespace quillmar {
namespace {

TEST(Calendar, DayNumbersOfKnownDates) {
  struct Case {
    int y, m, d;
    std::int32_t day;
  } cases[] = {{1801, 1, 1, 4}, {1800, 12, 28, 0}, {1801, 1, 2, 5}, {2000, 1, 1, 72687}};
  for (const auto& c : cases) {
    EXPECT_EQ(DayNumber(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
    CivilDate back = DateOf(c.day);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
}

TEST(Calendar, PackedDateIsDayMonthYearLowByteFirst) {
  std::int32_t day = DayNumber(2026, 12, 12);
  // The day goes in the low byte, the month in the next, and the year in the upper sixteen bits.
  EXPECT_EQ(PackDate(day), 12u | 12u << 8 | 2026u << 16);
  EXPECT_EQ(UnpackDate(PackDate(day)), day);
  EXPECT_EQ(PackDate(0), 0u);
  EXPECT_EQ(UnpackDate(0), 0);
  EXPECT_EQ(UnpackDate(31u | 2u << 8 | 2026u << 16), 0) << "31 February is no date";
}

TEST(Calendar, PackedTimeIsHundredthsSecondsMinutesHours) {
  // 20:15:07.42 is ((20*60+15)*60+7)*100+42+1
  std::int32_t t = ((20 * 60 + 15) * 60 + 7) * 100 + 42 + 1;
  EXPECT_EQ(PackTime(t), 42u | 7u << 8 | 15u << 16 | 20u << 24);
  EXPECT_EQ(UnpackTime(PackTime(t)), t);
  EXPECT_EQ(PackTime(1), 0u) << "midnight packs as all zero bytes";
  EXPECT_EQ(PackTime(0), 0u);
  // 8'640'000 is 23:59:59.99, so 8'640'001 lies one past the day and also packs as zero.
  EXPECT_EQ(PackTime(8'640'001), 0u);
  EXPECT_EQ(FormatTime(t), "20:15:07");
  EXPECT_EQ(FormatDate(DayNumber(2026, 12, 12)), "12/12/2026");
}

// The system clock keeps each thread's last conversion to local time for
// the rest of its second: every reading must still give the fields of its
// own second, also once the second has moved on.
TEST(SystemClock, ReadingsAgreeWithTheLocalTimeOfTheirSecond) {
  const auto seconds_now = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  int seconds_checked = 0;
  std::time_t last_checked = 0;
  while (seconds_checked < 2) {
    const std::time_t before = seconds_now();
    const LocalTime t = SystemClock().Now();
    // A reading counts only if the second did not change around it and was not checked before, so
    // the two checks fall in two different seconds and the second one comes after the first has
    // passed.
    if (seconds_now() != before || before == last_checked) continue;
    std::tm expected{};
    localtime_r(&before, &expected);
    EXPECT_EQ(t.year, expected.tm_year + 1900);
    EXPECT_EQ(t.month, expected.tm_mon + 1);
    EXPECT_EQ(t.day, expected.tm_mday);
    EXPECT_EQ(t.hour, expected.tm_hour);
    EXPECT_EQ(t.minute, expected.tm_min);
    EXPECT_EQ(t.second, expected.tm_sec);
    EXPECT_GE(t.hundredth, 0);
    EXPECT_LE(t.hundredth, 99);
    last_checked = before;
    ++seconds_checked;
  }
}

TEST(FakeClock, CrossesMidnight) {
  FakeClock clock({2026, 12, 31, 23, 59, 59, 90});
  // 23:59:59.90 is ((23*60+59)*60+59)*100+90+1 = 8'639'991; 200 ms later it is 00:00:00.10, which
  // is 11.
  EXPECT_EQ(TimeOfDay(clock), 8'639'991);
  std::int32_t today = Today(clock);
  clock.AdvanceMs(200);
  EXPECT_EQ(Today(clock), today + 1);
  EXPECT_EQ(TimeOfDay(clock), 11);
  EXPECT_EQ(clock.Now().year, 2027);
}

}  // namespace
}  // namespace quillmar

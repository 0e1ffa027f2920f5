/*
 * Converts between day numbers, proleptic Gregorian dates and the packed 4-byte record forms of
 * dates and times, and formats both for display. Every date conversion goes through DaysFromCivil
 * and CivilFromDays, shifted by kEpochOffset so that 1 January 1801 is day 4. Unpacking gives 0
 * for any field out of range, and packing or formatting gives 0 or an empty string for a value of
 * 0 or below.
 */
#include "platform/calendar.h"

#include <cstdio>

namespace quillmar {
namespace {

// Days since 1 January 1970 of a proleptic Gregorian date (H. Hinnant's
// civil-date algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, so January and February belong to the year before, and a leap
  // day is always the last day of its year.
  y -= m <= 2;
  // Rounds toward minus infinity, so years before 0 still fall in the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Turns the March-based year back into the calendar year: January and February lie in the
  // calendar year after it.
  return CivilDate{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Day number 4 is 1 January 1801.
const std::int64_t kEpochOffset = DaysFromCivil(1801, 1, 1) - 4;

}  // namespace

std::int32_t DayNumber(int year, int month, int day) {
  return static_cast<std::int32_t>(DaysFromCivil(year, static_cast<unsigned>(month),
                                                 static_cast<unsigned>(day)) -
                                   kEpochOffset);
}

CivilDate DateOf(std::int32_t day_number) { return CivilFromDays(day_number + kEpochOffset); }

std::uint32_t PackDate(std::int32_t day_number) {
  if (day_number <= 0) return 0;
  CivilDate d = DateOf(day_number);
  // The year must fit the 16 bits it gets in the packed form.
  if (d.year < 0 || d.year > 0xFFFF) return 0;
  return static_cast<std::uint32_t>(d.day) | static_cast<std::uint32_t>(d.month) << 8 |
         static_cast<std::uint32_t>(d.year) << 16;
}

std::int32_t UnpackDate(std::uint32_t packed) {
  if (packed == 0) return 0;
  int day = static_cast<int>(packed & 0xFF);
  int month = static_cast<int>(packed >> 8 & 0xFF);
  int year = static_cast<int>(packed >> 16);
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  std::int32_t n = DayNumber(year, month, day);
  // DaysFromCivil rolls an overlong day into the next month. For example, 31 February 2026 comes
  // back as 3 March, so the day differs.
  CivilDate back = DateOf(n);
  if (back.day != day) return 0;  // 31 February and the like
  return n;
}

std::uint32_t PackTime(std::int32_t time) {
  if (time <= 0 || time > 8'640'000) return 0;
  // Time 1 is midnight. The highest time, 8640000, packs as 23 hours, 59 minutes, 59 seconds and
  // 99 hundredths.
  std::int32_t h = time - 1;
  std::uint32_t hundredths = h % 100, seconds = h / 100 % 60, minutes = h / 6000 % 60,
                hours = h / 360000;
  return hundredths | seconds << 8 | minutes << 16 | hours << 24;
}

std::int32_t UnpackTime(std::uint32_t packed) {
  if (packed == 0) return 0;
  std::int32_t hundredths = packed & 0xFF, seconds = packed >> 8 & 0xFF,
               minutes = packed >> 16 & 0xFF, hours = packed >> 24 & 0xFF;
  if (hundredths > 99 || seconds > 59 || minutes > 59 || hours > 23) return 0;
  return ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths + 1;
}

std::string FormatDate(std::int32_t day_number) {
  if (day_number <= 0) return {};
  CivilDate d = DateOf(day_number);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.month, d.day, d.year);
  return buf;
}

std::string FormatTime(std::int32_t time) {
  if (time <= 0) return {};
  std::int32_t h = time - 1;
  char buf[32];
  // Hundredths are dropped, not rounded.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h / 360000, h / 6000 % 60, h / 100 % 60);
  return buf;
}

}  // namespace quillmar

// Day numbers, times of day and their packed 4-byte record form.
//
// A date in a variable is a day number (4 = 1 January 1801, 0 = none); a
// time is hundredths of a second after midnight plus one (0 = none). Inside
// a record buffer both are packed in four bytes, lowest byte first:
//   date: day, month, year (16-bit)
//   time: hundredths, seconds, minutes, hours
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillmar {

struct CivilDate {
  int year = 0, month = 0, day = 0;
};

std::int32_t DayNumber(int year, int month, int day);
CivilDate DateOf(std::int32_t day_number);

std::uint32_t PackDate(std::int32_t day_number);    // 0 stays 0
std::int32_t UnpackDate(std::uint32_t packed);      // invalid gives 0
std::uint32_t PackTime(std::int32_t time);          // 0 stays 0
std::int32_t UnpackTime(std::uint32_t packed);      // invalid gives 0

// Pictures used in logs and pages: "12/12/2026" and "20:15:07".
std::string FormatDate(std::int32_t day_number);
std::string FormatTime(std::int32_t time);

}  // namespace quillmar

#include "platform/clock.h"

#include <ctime>

#include "platform/calendar.h"

namespace quillmar {
namespace {

class RealClock : public Clock {
 public:
  LocalTime Now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The conversion to local time takes a lock of the C library that every
    // thread of the process shares, and works out the zone's rules each
    // time; the peer link reads the clock for every packet, from several
    // threads at once. Local time changes only with the second (zone
    // changes fall on whole seconds), so each thread keeps the fields of
    // the last second it converted.
    thread_local std::time_t converted_second = 0;
    thread_local bool converted = false;
    thread_local std::tm tm{};
    if (!converted || converted_second != ts.tv_sec) {
      localtime_r(&ts.tv_sec, &tm);
      converted_second = ts.tv_sec;
      converted = true;
    }
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     static_cast<int>(ts.tv_nsec / 10'000'000)};
  }
  std::int64_t MonotonicMs() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
  }
};

constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t ToMs(const LocalTime& t) {
  std::int64_t day = DayNumber(t.year, t.month, t.day);
  return day * kDayMs + ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.hundredth * 10LL;
}

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

std::int32_t DayNumberOf(const LocalTime& t) { return DayNumber(t.year, t.month, t.day); }

std::int32_t TimeOfDay(const LocalTime& t) {
  return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredth + 1;
}

std::int32_t Today(const Clock& clock) { return DayNumberOf(clock.Now()); }

std::int32_t TimeOfDay(const Clock& clock) { return TimeOfDay(clock.Now()); }

FakeClock::FakeClock(LocalTime start) : wall_ms_(ToMs(start)) {}

LocalTime FakeClock::Now() const {
  std::int64_t ms = wall_ms_.load();
  CivilDate d = DateOf(static_cast<std::int32_t>(ms / kDayMs));
  std::int64_t in_day = ms % kDayMs;
  LocalTime t;
  t.year = d.year;
  t.month = d.month;
  t.day = d.day;
  t.hour = static_cast<int>(in_day / 3'600'000);
  t.minute = static_cast<int>(in_day / 60'000 % 60);
  t.second = static_cast<int>(in_day / 1000 % 60);
  t.hundredth = static_cast<int>(in_day / 10 % 100);
  return t;
}

std::int64_t FakeClock::MonotonicMs() const { return mono_ms_.load(); }

void FakeClock::Set(const LocalTime& t) { wall_ms_ = ToMs(t); }

void FakeClock::AdvanceMs(std::int64_t ms) {
  wall_ms_ += ms;
  mono_ms_ += ms;
}

}  // namespace quillmar

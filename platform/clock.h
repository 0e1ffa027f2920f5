// The one injectable clock of the system. Timed rules (resends, inactivity,
// midnight) read the time from a Clock so tests can drive them without
// waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quillmar {

// Local wall-clock time broken down the way the programs use it.
struct LocalTime {
  int year = 1801, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredth = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Local date and time of day. Any thread may call it.
  virtual LocalTime Now() const = 0;
  // Monotonic milliseconds, for time-outs that must not jump with the wall clock.
  virtual std::int64_t MonotonicMs() const = 0;
};

// The machine's clock.
Clock& SystemClock();

// The day number of the local date (4 is 1 January 1801).
std::int32_t Today(const Clock& clock = SystemClock());
// Hundredths of a second after midnight plus one (1 to 8640000).
std::int32_t TimeOfDay(const Clock& clock = SystemClock());
// The same of one reading, for a caller that needs both of one moment.
std::int32_t DayNumberOf(const LocalTime& t);
std::int32_t TimeOfDay(const LocalTime& t);

// A clock that stands still until a test moves it. Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime start = {2026, 12, 12, 20, 0, 0, 0});
  LocalTime Now() const override;
  std::int64_t MonotonicMs() const override;
  void Set(const LocalTime& t);
  void AdvanceMs(std::int64_t ms);  // moves both clocks, across midnight too

 private:
  std::atomic<std::int64_t> wall_ms_;  // milliseconds since 1 January 1801, local
  std::atomic<std::int64_t> mono_ms_{1000};
};

}  // namespace quillmar

// Blinking: shown for `on` timer events, hidden (or highlighted) for the
// `off` events that follow, over and over.
//
// The phase is read from the time of each timer event, not from a count of
// them: a timer event that comes late, because the GUI thread was busy,
// shows the element as the time says instead of starting a hidden phase at
// the wrong moment, so a busy thread neither stretches nor shifts the
// hidden phase. The cycle is laid so that timer events that come on time
// fall in the middle of their tenth of a second, away from the phase
// boundaries, so a little lateness never drops or doubles a hidden event.
#pragma once

#include <cstdint>

namespace quillmar::kiosk {

class Blinker {
 public:
  // The performer screens' timer period.
  static constexpr std::int64_t kTickMs = 100;

  explicit Blinker(int on = 6, int off = 1) : on_(on), off_(off) {}

  // One timer event at `now_ms` (monotonic); returns whether the element
  // shows after it. The first event after construction or Restart() starts
  // a cycle, shown.
  bool Step(std::int64_t now_ms) {
    if (!started_) {
      started_ = true;
      start_ms_ = now_ms - kTickMs / 2;
    }
    const std::int64_t cycle = (on_ + off_) * kTickMs;
    std::int64_t phase = (now_ms - start_ms_) % cycle;
    if (phase < 0) phase += cycle;
    shown_ = phase < on_ * kTickMs;
    return shown_;
  }
  void Restart() {
    started_ = false;
    shown_ = true;
  }
  bool shown() const { return shown_; }

 private:
  int on_, off_;
  bool started_ = false;
  std::int64_t start_ms_ = 0;
  bool shown_ = true;
};

}  // namespace quillmar::kiosk

/*
 * Idle time counted from the program's own input, and a display without a desktop. OwnInputIdle
 * stores the monotonic time of the last NoteInput (its construction counts as one), and Seconds
 * turns the gap into clamped whole seconds. The headless display binds its creating thread, checks
 * it on the idle and input calls, and ignores the rest.
 */
#include "platform/desktop_display.h"

#include <limits>

#include "platform/thread_check.h"

namespace quillmar {

std::int16_t IdleSecondsFromMs(std::int64_t ms) {
  // Whole seconds round down: 2,999 ms gives 2, and 40,000,000 ms gives 40,000, which is held at
  // 32767.
  if (ms <= 0) return 0;
  std::int64_t seconds = ms / 1000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(seconds > kMax ? kMax : seconds);
}

OwnInputIdle::OwnInputIdle(const Clock& clock)
    : clock_(clock), last_input_ms_(clock.MonotonicMs()) {}

void OwnInputIdle::NoteInput() { last_input_ms_ = clock_.MonotonicMs(); }

std::int16_t OwnInputIdle::Seconds() const {
  return IdleSecondsFromMs(clock_.MonotonicMs() - last_input_ms_);
}

namespace {

class HeadlessDesktopDisplay : public DesktopDisplay {
 public:
  explicit HeadlessDesktopDisplay(const Clock& clock) : idle_(clock) { owner_.Bind(); }
  std::int16_t VUIDLETIME() override {
    owner_.Check("desktop display: owner thread only");
    return idle_.Seconds();
  }
  void VUTASKBAR(std::int32_t) override {}
  void VUCHANGEDISPLAY(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void NoteInput() override {
    owner_.Check("desktop display: owner thread only");
    idle_.NoteInput();
  }
  void SetKioskWindow(std::uint64_t) override {}

 private:
  ThreadOwner owner_;
  OwnInputIdle idle_;
};

}  // namespace

std::unique_ptr<DesktopDisplay> MakeHeadlessDesktopDisplay(const Clock& clock) {
  return std::make_unique<HeadlessDesktopDisplay>(clock);
}

}  // namespace quillmar

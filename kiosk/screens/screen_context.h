// What every performer screen is given: the shared values, the way to the
// frame, the HTTP runner and the idle-time source.
#pragma once

#include <QEvent>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kiosk/http/http_runner.h"
#include "kiosk/state/kiosk_globals.h"

namespace quillmar::kiosk {

// Events posted to the frame. Their numbers are those the screens and the
// link have always posted (user events 1026 and 1025).
inline constexpr QEvent::Type kNavigateEvent = static_cast<QEvent::Type>(1026);
inline constexpr QEvent::Type kLeaveSecureModeEvent = static_cast<QEvent::Type>(1025);

// A hand-over: the verb travels inside its event, so a verb posted while
// another waits in the queue never replaces it.
class NavigateEvent : public QEvent {
 public:
  explicit NavigateEvent(std::string verb) : QEvent(kNavigateEvent), verb_(std::move(verb)) {}
  const std::string& verb() const { return verb_; }

 private:
  std::string verb_;
};

// The frame's side of the hand-over. Any thread may call both methods.
class Navigator {
 public:
  virtual ~Navigator() = default;
  virtual void PostVerb(std::string_view verb) = 0;
  virtual void PostLeaveSecureMode() = 0;
};

struct ScreenContext {
  KioskGlobals& glo;
  Navigator& navigator;
  HttpRunner& http;
  // Whole seconds since the last input anywhere on the machine.
  std::function<std::int16_t()> idle_seconds;
  // Windows start their own timers; tests leave them off and call Tick().
  bool run_timers = true;
  // Monotonic milliseconds, the time of each timer event (blinking follows
  // it). Unset, a screen counts a tenth of a second per timer event, as
  // tests that call Tick() expect.
  std::function<std::int64_t()> monotonic_ms = nullptr;
};

}  // namespace quillmar::kiosk

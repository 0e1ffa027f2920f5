// The kiosk's desktop calls: idle time, task bar and display mode. The
// kiosk's frame and screens call them; failures are not reported to the
// caller (a kiosk keeps running on a desktop it could not change) but are
// written to standard error once.
//
// Thread: every call of one DesktopDisplay comes from the thread that made
// it (the program's GUI thread); implementations check it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock.h"

namespace quillmar {

class DesktopDisplay {
 public:
  virtual ~DesktopDisplay() = default;

  // Whole seconds since the last keyboard or mouse input anywhere on the
  // display, 0 to 32767 (a longer idle time stays at 32767).
  virtual std::int16_t VUIDLETIME() = 0;

  // 1 hides the task bar, 0 shows it again. On Linux the kiosk's window
  // (see SetKioskWindow) is kept full screen and above every other window,
  // which covers the desktop's panels while it lasts.
  virtual void VUTASKBAR(std::int32_t hide) = 0;

  // (32, 1024, 768, 0) switches the display to 1024 by 768; (0, 0, 0, 99)
  // returns it to the mode it had before the first switch. The earlier mode
  // also comes back when the program ends in any other way while the
  // display is switched: a normal exit, the destructor, or a crash signal.
  virtual void VUCHANGEDISPLAY(std::int32_t bits, std::int32_t width, std::int32_t height,
                               std::int32_t flag) = 0;

  // The program saw input in one of its own windows. The idle time counts
  // from this when the display cannot tell the input of the whole desktop.
  virtual void NoteInput() = 0;

  // The window that stands in for the hidden task bar (an X window id;
  // 0 for none). Set it before VUTASKBAR(1).
  virtual void SetKioskWindow(std::uint64_t window) = 0;
};

// Idle seconds counted from the program's own input, for desktops that
// cannot tell the idle time of the whole display.
class OwnInputIdle {
 public:
  explicit OwnInputIdle(const Clock& clock);
  void NoteInput();
  std::int16_t Seconds() const;

 private:
  const Clock& clock_;
  std::int64_t last_input_ms_;
};

// Whole seconds of an idle time in milliseconds, clamped to 0..32767.
std::int16_t IdleSecondsFromMs(std::int64_t ms);

// A desktop without a display: idle time from the program's own input,
// task bar and display calls that do nothing.
std::unique_ptr<DesktopDisplay> MakeHeadlessDesktopDisplay(const Clock& clock = SystemClock());

// The desktop of the X display named by $DISPLAY. Without a reachable X
// display: a desktop whose idle time comes from the program's own input and
// whose task bar and display calls do nothing. Defined in platform_x11.
std::unique_ptr<DesktopDisplay> OpenDesktopDisplay(const Clock& clock = SystemClock());

}  // namespace quillmar

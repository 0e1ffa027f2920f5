// Keeps the kiosk's window active while the key-blocking library holds the
// keyboard.
//
// The library grabs the whole keyboard on the root window and sends every
// key it lets through on to the window that has the input focus. The X
// server announces the grab to that window as a FocusOut with mode
// NotifyGrab, although the input focus itself stays where it was; Qt takes
// that FocusOut for a loss of focus and, with no FocusIn to follow, makes
// the window inactive. Every focus frame and text cursor of the performer
// screens would then vanish while the keys still arrive. The filter drops
// exactly that announcement while the grab is held; real focus changes
// during the grab (the password window opening, mode NotifyWhileGrabbed)
// and every event outside it go to Qt as before.
//
// GUI thread only: Qt calls native event filters there.
#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>

namespace quillmar::kiosk {

class GrabFocusFilter : public QAbstractNativeEventFilter {
 public:
  // `grab_held` tells whether the library holds the keyboard now.
  explicit GrabFocusFilter(std::function<bool()> grab_held) : grab_held_(std::move(grab_held)) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  std::function<bool()> grab_held_;
};

}  // namespace quillmar::kiosk

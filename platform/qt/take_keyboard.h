// A window that takes the keyboard itself.
//
// On a display without a window manager nobody hands a window the keyboard:
// a new window must ask for it, and a window whose own window (a dialog, a
// box) has gone finds the keyboard on the desktop. The X server ignores a
// request it takes as older than the last focus change, so the window asks
// again from the event loop until it is the active window, for a few
// seconds at most. Under a window manager the first request, or the window
// manager itself, settles it.
//
// GUI thread only.
#pragma once

class QWidget;

namespace quillmar {

// Makes `window` the active window, then gives `focus` (one of its
// widgets; null: the window's own choice) the focus. Returns at once; the
// asking goes on from the event loop while `window` lives and is visible,
// and stops once a modal window other than `window` is up.
void TakeKeyboard(QWidget* window, QWidget* focus = nullptr);

}  // namespace quillmar

#include "kiosk/secure/grab_focus_filter.h"

#include <xcb/xproto.h>

#include <QByteArray>

#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {

bool GrabFocusFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t" || message == nullptr) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_FOCUS_OUT) return false;
  const auto* focus = static_cast<const xcb_focus_out_event_t*>(message);
  if (focus->mode != XCB_NOTIFY_MODE_GRAB) return false;
  AssertInGuiThread();
  // Only our own grab leaves the focus in place: while it holds, no other
  // client can grab the keyboard, so this FocusOut is the library's.
  return grab_held_ && grab_held_();
}

}  // namespace quillmar::kiosk

#include "keyhook/key_record.h"

namespace wendrik {

bool SwallowsKey(std::uintptr_t message, const KeyRecord& record, bool control_down) {
  if (message != kKeyDown && message != kSysKeyDown && message != kKeyUpMessage &&
      message != kSysKeyUp) {
    return false;
  }
  const bool alt = (record.flags & kAltHeld) != 0;
  // The rules in the order they are tested; every one of the first four is
  // also covered by the last two, so the result is "Alt held, Escape or the
  // left Windows key". They stay written out for whoever reads which
  // combinations the kiosk means to stop.
  if (record.vk_code == kVkTab && alt) return true;           // Alt+Tab
  if (record.vk_code == kVkEscape && alt) return true;        // Alt+Escape
  if (record.vk_code == kVkEscape && control_down) return true;  // Ctrl+Escape
  if (record.vk_code == kVkLeftWin) return true;              // Start menu
  if (alt) return true;                                       // Alt+F4 and the rest
  return record.vk_code == kVkEscape;
}

}  // namespace wendrik

namespace wendrik {
namespace {
thread_local bool control_down = false;
}  // namespace

void SetControlDown(bool down) { control_down = down; }
bool ControlDown() { return control_down; }

}  // namespace wendrik

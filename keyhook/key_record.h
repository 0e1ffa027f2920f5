// The key record the hook procedure is called with: 20 bytes, the layout of
// a low-level keyboard event record, pinned here once. The X11 grab builds
// one per key event; HookProcedure copies it before deciding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wendrik {

struct KeyRecord {
  std::uint32_t vk_code;      // virtual-key code
  std::uint32_t scan_code;    // hardware code (the X key code here)
  std::uint32_t flags;        // kAltHeld, kKeyUp
  std::uint32_t time;         // event time in milliseconds
  std::uint32_t extra_info;
};
static_assert(sizeof(KeyRecord) == 20);
static_assert(offsetof(KeyRecord, vk_code) == 0);
static_assert(offsetof(KeyRecord, scan_code) == 4);
static_assert(offsetof(KeyRecord, flags) == 8);
static_assert(offsetof(KeyRecord, time) == 12);
static_assert(offsetof(KeyRecord, extra_info) == 16);

// Flags.
inline constexpr std::uint32_t kAltHeld = 0x20;
inline constexpr std::uint32_t kKeyUp = 0x80;

// Keyboard messages (the hook procedure's second argument).
inline constexpr std::uintptr_t kKeyDown = 256;
inline constexpr std::uintptr_t kKeyUpMessage = 257;
inline constexpr std::uintptr_t kSysKeyDown = 260;
inline constexpr std::uintptr_t kSysKeyUp = 261;

// Virtual-key codes the decision and the key mapping use.
inline constexpr std::uint32_t kVkBack = 8;
inline constexpr std::uint32_t kVkTab = 9;
inline constexpr std::uint32_t kVkReturn = 13;
inline constexpr std::uint32_t kVkShift = 16;
inline constexpr std::uint32_t kVkControl = 17;
inline constexpr std::uint32_t kVkMenu = 18;  // Alt
inline constexpr std::uint32_t kVkEscape = 27;
inline constexpr std::uint32_t kVkSpace = 32;
inline constexpr std::uint32_t kVkLeftWin = 91;
inline constexpr std::uint32_t kVkRightWin = 92;
inline constexpr std::uint32_t kVkF1 = 112;
inline constexpr std::uint32_t kVkLeftShift = 160;
inline constexpr std::uint32_t kVkRightShift = 161;
inline constexpr std::uint32_t kVkLeftControl = 162;
inline constexpr std::uint32_t kVkRightControl = 163;
inline constexpr std::uint32_t kVkLeftMenu = 164;
inline constexpr std::uint32_t kVkRightMenu = 165;

// Whether a key event is swallowed: with Alt held, the Escape key (alone or
// with Control) and the left Windows key, on press and on release alike.
// The right Windows key passes. `message` is one of the four keyboard
// messages; any other message passes.
bool SwallowsKey(std::uintptr_t message, const KeyRecord& record, bool control_down);

}  // namespace wendrik

namespace wendrik {

// The state of the Control key at the key event being decided, set by the
// grab on its own thread just before it calls the hook procedure.
void SetControlDown(bool down);
bool ControlDown();

}  // namespace wendrik

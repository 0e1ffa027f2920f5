/*
 * Tests the key decision: SwallowsKey over a table of keys, each tried on press, release and the
 * other press message, then the exported HookProcedure with hook codes, messages and a record
 * passed by address.
 */
#include <gtest/gtest.h>

#include "keyhook/key_record.h"
#include "keyhook/wendrik.h"

namespace wendrik {
namespace {

constexpr std::uint32_t kVkA = 'A';
// F1 is 112, so F4 is 115.
constexpr std::uint32_t kVkF4 = kVkF1 + 3;
constexpr std::uint32_t kVk7 = '7';

// One key to decide: its virtual-key code, record flags, whether Control is down (passed
// separately, since the record has no Control flag) and the expected answer.
struct KeyCase {
  const char* what;
  std::uint32_t vk;
  std::uint32_t flags;
  bool control;
  bool swallowed;
};

// Each case is decided for the press and the release, with the message a
// key with these flags is sent with.
const KeyCase kKeys[] = {
    {"Alt+Tab", kVkTab, kAltHeld, false, true},
    {"Alt+F4", kVkF4, kAltHeld, false, true},
    {"Alt+Escape", kVkEscape, kAltHeld, false, true},
    {"Ctrl+Escape", kVkEscape, 0, true, true},
    {"Escape alone", kVkEscape, 0, false, true},
    {"left Windows key", kVkLeftWin, 0, false, true},
    {"Alt key itself", kVkLeftMenu, kAltHeld, false, true},
    {"Alt+letter", kVkA, kAltHeld, false, true},
    {"right Windows key", kVkRightWin, 0, false, false},
    {"letter", kVkA, 0, false, false},
    {"digit", kVk7, 0, false, false},
    {"Return", kVkReturn, 0, false, false},
    {"Ctrl+A", kVkA, 0, true, false},
    {"Tab without Alt", kVkTab, 0, false, false},
    {"Shift", kVkLeftShift, 0, false, false},
};

TEST(SwallowTest, KeysOnPressAndRelease) {
  for (const auto& c : kKeys) {
    const bool alt = (c.flags & kAltHeld) != 0;
    KeyRecord press{c.vk, 1, c.flags, 0, 0};
    KeyRecord release{c.vk, 1, c.flags | kKeyUp, 0, 0};
    // Alt-held keys arrive as the system messages and the rest as the plain ones, so a release
    // pairs kSysKeyUp or kKeyUpMessage with the kKeyUp flag.
    EXPECT_EQ(SwallowsKey(alt ? kSysKeyDown : kKeyDown, press, c.control), c.swallowed) << c.what;
    EXPECT_EQ(SwallowsKey(alt ? kSysKeyUp : kKeyUpMessage, release, c.control), c.swallowed)
        << c.what << " release";
    // The decision rests on the record, not on which of the messages came.
    EXPECT_EQ(SwallowsKey(alt ? kKeyDown : kSysKeyDown, press, c.control), c.swallowed) << c.what;
  }
}

TEST(SwallowTest, OtherMessagesPass) {
  KeyRecord escape{kVkEscape, 1, kAltHeld, 0, 0};
  // 255, 258 and 262 sit next to the four keyboard messages 256, 257, 260 and 261, so only exact
  // values count; Escape with Alt and Control would otherwise be swallowed.
  for (std::uintptr_t message : {0u, 255u, 258u, 262u, 512u}) {
    EXPECT_FALSE(SwallowsKey(message, escape, true)) << message;
  }
}

// The exported procedure as the grab calls it: the hook code, the message
// and the record's address.
TEST(HookProcedureTest, CodeMessageAndRecord) {
  struct Case {
    const char* what;
    std::int32_t code;
    std::uintptr_t message;
    std::uint32_t vk;
    std::uint32_t flags;
    std::intptr_t result;
  } cases[] = {
      {"Escape", 0, kKeyDown, kVkEscape, 0, -1},
      {"Escape release", 0, kKeyUpMessage, kVkEscape, kKeyUp, -1},
      {"Alt+F4", 0, kSysKeyDown, kVkF4, kAltHeld, -1},
      {"left Windows key", 0, kKeyDown, kVkLeftWin, 0, -1},
      {"letter", 0, kKeyDown, kVkA, 0, 0},
      {"right Windows key", 0, kKeyDown, kVkRightWin, 0, 0},
      {"negative code passes unseen", -1, kKeyDown, kVkEscape, 0, 0},
      {"other code passes unseen", 3, kSysKeyDown, kVkTab, kAltHeld, 0},
      {"only the low 16 bits of the code count", 0x10000, kKeyDown, kVkEscape, 0, -1},
      {"not a key message", 0, 512, kVkEscape, kAltHeld, 0},
  };
  // The code 0x10000 masked to its low 16 bits is 0, so that case is decided like code 0; codes -1
  // and 3 pass with 0 before the record is read.
  for (const auto& c : cases) {
    KeyRecord record{c.vk, 1, c.flags, 1234, 0};
    // The record goes in by address as an integer, the way the grab passes it; HookProcedure
    // copies its 20 bytes before deciding.
    EXPECT_EQ(HookProcedure(c.code, c.message, reinterpret_cast<std::intptr_t>(&record)), c.result)
        << c.what;
  }
}

}  // namespace
}  // namespace wendrik

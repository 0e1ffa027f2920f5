/*
 * Checks that idle milliseconds become whole seconds that never go below 0 or above 32767, and
 * that NoteInput restarts the count of a headless desktop that runs on a FakeClock.
 */
#include "platform/desktop_display.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(IdleSecondsTest, WholeSecondsClampedToTheSixteenBitResult) {
  struct Case {
    std::int64_t ms;
    std::int16_t seconds;
  } cases[] = {
      {-5, 0},         {0, 0},          {999, 0},         {1000, 1},
      {32'767'999, 32767}, {32'768'000, 32767}, {86'400'000LL * 365, 32767},
  };
  for (const auto& c : cases) EXPECT_EQ(IdleSecondsFromMs(c.ms), c.seconds) << c.ms;
}

TEST(IdleSecondsTest, OwnInputRestartsTheCount) {
  FakeClock clock;
  auto desktop = MakeHeadlessDesktopDisplay(clock);
  // 61'500 ms gives 61, because the half second is dropped.
  clock.AdvanceMs(61'500);
  EXPECT_EQ(desktop->VUIDLETIME(), 61);
  desktop->NoteInput();
  EXPECT_EQ(desktop->VUIDLETIME(), 0);
  clock.AdvanceMs(40'000'000);  // eleven hours stay at the largest result
  EXPECT_EQ(desktop->VUIDLETIME(), 32767);
}

}  // namespace
}  // namespace quillmar

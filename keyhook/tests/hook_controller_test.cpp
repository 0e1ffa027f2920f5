/*
 * Drives HookController through a fake backend that records starts, stops and how many grabs are
 * held at once, so the tests can show one grab per install, a stop for each grab that was held,
 * and no grab left after a failure or after the controller ends.
 */
#include "keyhook/hook_controller.h"

#include <gtest/gtest.h>

#include <memory>

#include "keyhook/wendrik.h"

namespace wendrik {
namespace {

std::intptr_t Proc(std::int32_t, std::uintptr_t, std::intptr_t) { return 0; }

// Counts grabs the way a display would: started, stopped, and how many are
// held at once.
struct Grabs {
  int started = 0;
  int stopped = 0;
  int held = 0;
  int max_held = 0;
  std::int32_t next_result = kHookInstalled;
};

class FakeGrab : public GrabBackend {
 public:
  explicit FakeGrab(Grabs& grabs) : grabs_(grabs) {}
  // Destroying a FakeGrab that still holds its grab fails the test, which catches a controller
  // that resets running_ without calling Stop.
  ~FakeGrab() override { EXPECT_FALSE(holding_) << "a grab was dropped without Stop"; }
  std::int32_t Start(HookProc) override {
    ++grabs_.started;
    // A failing Start counts as started but never holds, matching the backend rule that a failure
    // leaves nothing behind.
    if (grabs_.next_result != kHookInstalled) return grabs_.next_result;
    holding_ = true;
    // max_held stays 1 only if no second grab was ever taken while one was held.
    grabs_.max_held = std::max(grabs_.max_held, ++grabs_.held);
    return kHookInstalled;
  }
  void Stop() override {
    ++grabs_.stopped;
    // Stop on a grab that never held counts as a stop without lowering held.
    if (holding_) --grabs_.held;
    holding_ = false;
  }

 private:
  Grabs& grabs_;
  bool holding_ = false;
};

class HookControllerTest : public ::testing::Test {
 protected:
  Grabs grabs;
  // Each factory call builds a new FakeGrab sharing the fixture's counters, so started counts
  // backends made, not controllers.
  HookController hook{[this] { return std::make_unique<FakeGrab>(grabs); }};
};

TEST_F(HookControllerTest, SecondInstallKeepsTheOneGrab) {
  EXPECT_EQ(hook.Install(&Proc), kHookInstalled);
  EXPECT_EQ(hook.Install(&Proc), kHookInstalled);
  EXPECT_EQ(grabs.started, 1);
  EXPECT_EQ(grabs.max_held, 1);
  hook.Remove();
  EXPECT_EQ(grabs.held, 0);
  EXPECT_EQ(hook.State(), kHookNotInstalled);
}

TEST_F(HookControllerTest, RemoveWithoutInstallAndTwiceDoesNothing) {
  hook.Remove();
  EXPECT_EQ(grabs.stopped, 0);
  hook.Install(&Proc);
  hook.Remove();
  hook.Remove();
  EXPECT_EQ(grabs.stopped, 1);
  EXPECT_EQ(grabs.held, 0);
}

TEST_F(HookControllerTest, InstallAgainAfterRemoveGrabsAgain) {
  hook.Install(&Proc);
  hook.Remove();
  EXPECT_EQ(hook.Install(&Proc), kHookInstalled);
  // Two starts because Remove dropped the first backend and Install made a new one.
  EXPECT_EQ(grabs.started, 2);
  EXPECT_EQ(grabs.held, 1);
}

TEST_F(HookControllerTest, FailuresAreReportedAndLeaveNoGrab) {
  struct Case {
    std::int32_t backend_result;
    HookProc proc;
    std::int32_t state;
  } cases[] = {
      {kHookKeyboardHeld, &Proc, kHookKeyboardHeld},
      {kHookNoDisplay, &Proc, kHookNoDisplay},
      {kHookInstalled, nullptr, kHookNoProcedure},
  };
  for (const auto& c : cases) {
    grabs.next_result = c.backend_result;
    EXPECT_EQ(hook.Install(c.proc), c.state);
    EXPECT_EQ(hook.State(), c.state);
    EXPECT_EQ(grabs.held, 0);
    // A failed install never set running_, so this Remove must not reach Stop; stopped stays 0
    // through all three cases.
    hook.Remove();  // nothing to remove after a failure
    EXPECT_EQ(grabs.stopped, 0);
  }
  // Once the keyboard is free, the next install takes it.
  grabs.next_result = kHookInstalled;
  EXPECT_EQ(hook.Install(&Proc), kHookInstalled);
  EXPECT_EQ(grabs.held, 1);
}

TEST_F(HookControllerTest, EndingTheControllerEndsTheGrab) {
  {
    // This controller shares the fixture's counters, so its destructor's Remove shows up in held.
    HookController scoped{[this] { return std::make_unique<FakeGrab>(grabs); }};
    scoped.Install(&Proc);
    EXPECT_EQ(grabs.held, 1);
  }
  EXPECT_EQ(grabs.held, 0);
}

}  // namespace
}  // namespace wendrik

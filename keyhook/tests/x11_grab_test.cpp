// The library on a real X server: a victim window with the focus records
// the key events it gets while the test types with XTest.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) after gtest's templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "keyhook/wendrik.h"
#include "platform/testing/xtest_typist.h"
#include "platform/testing/xvfb.h"

namespace {

using Keys = std::vector<std::string>;

constexpr int kCapMs = 30'000;  // only ends a hung test

// A mapped window that has the focus and records "+Key" and "-Key" for
// each press and release it receives.
class Victim {
 public:
  explicit Victim(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (d_ == nullptr) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(d_, w_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d_, w_);
    XEvent e;
    do XNextEvent(d_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~Victim() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // Records key events until the release of `marker` has come.
  Keys RecordUntilReleaseOf(KeySym marker) {
    Keys got;
    for (;;) {
      if (XPending(d_) == 0) {
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        if (poll(&p, 1, kCapMs) <= 0) {
          ADD_FAILURE() << "the marker key never arrived";
          return got;
        }
      }
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type != KeyPress && e.type != KeyRelease) continue;
      KeySym sym = XLookupKeysym(&e.xkey, 0);
      got.push_back((e.type == KeyPress ? "+" : "-") + std::string(XKeysymToString(sym)));
      if (e.type == KeyRelease && sym == marker) return got;
    }
  }

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
};

using Typist = quillmar::testing::XTestTypist;

class KeyGrabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    ASSERT_TRUE(victim.ok());
  }
  void TearDown() override { RemoveHook(); }

  // Types Escape and the marker and returns what the victim got.
  Keys TypeEscape() {
    typist.Tap(XK_Escape);
    typist.Tap(XK_z);
    typist.Flush();
    return victim.RecordUntilReleaseOf(XK_z);
  }

  quillmar::testing::Xvfb xvfb;
  Victim victim{xvfb.display()};
  Typist typist{xvfb.display()};
};

TEST_F(KeyGrabTest, SwallowsSystemKeysAndPassesTheRestInOrder) {
  InstallHook();
  ASSERT_EQ(HookState(), kHookInstalled) << HookStateText(HookState());

  typist.Tap(XK_Escape);
  typist.Chord(XK_Alt_L, XK_Tab);
  typist.Chord(XK_Alt_L, XK_F4);
  typist.Chord(XK_Control_L, XK_Escape);
  typist.Tap(XK_Super_L);
  typist.Tap(XK_a);
  typist.Chord(XK_Shift_L, XK_b);
  typist.Tap(XK_Return);
  typist.Chord(XK_Control_L, XK_a);
  typist.Tap(XK_Super_R);
  typist.Tap(XK_z);
  typist.Flush();

  // Ctrl+Escape loses its Escape; the Control key itself passes.
  Keys expected = {"+Control_L", "-Control_L", "+a",         "-a",       "+Shift_L",
                   "+b",         "-b",         "-Shift_L",   "+Return",  "-Return",
                   "+Control_L", "+a",         "-a",         "-Control_L", "+Super_R",
                   "-Super_R",   "+z",         "-z"};
  EXPECT_EQ(victim.RecordUntilReleaseOf(XK_z), expected);
}

// A desktop whose window manager holds Alt+Tab on the root window (as
// every one does): the hook still installs, and no swallowed key reaches
// the victim or the window manager; a key typed while a swallowed key is
// held does not let the swallowed key's release through.
TEST_F(KeyGrabTest, WindowManagersKeyGrabsDoNotOpenAGap) {
  Display* wm = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(wm, nullptr);
  const KeyCode tab = XKeysymToKeycode(wm, XK_Tab);
  XSelectInput(wm, DefaultRootWindow(wm), KeyPressMask | KeyReleaseMask);
  XGrabKey(wm, tab, Mod1Mask, DefaultRootWindow(wm), False, GrabModeAsync, GrabModeAsync);
  XSync(wm, False);

  InstallHook();
  ASSERT_EQ(HookState(), kHookInstalled) << HookStateText(HookState());
  typist.Tap(XK_Escape);
  typist.Chord(XK_Alt_L, XK_F4);
  typist.Chord(XK_Alt_L, XK_Tab);
  // Escape held while "a" is typed: the release of Escape stays swallowed.
  typist.Down(XK_Escape);
  typist.Tap(XK_a);
  typist.Up(XK_Escape);
  typist.Tap(XK_z);
  typist.Flush();
  EXPECT_EQ(victim.RecordUntilReleaseOf(XK_z), (Keys{"+a", "-a", "+z", "-z"}));

  // The window manager got nothing either.
  XSync(wm, False);
  int wm_keys = 0;
  while (XPending(wm) > 0) {
    XEvent e;
    XNextEvent(wm, &e);
    if (e.type == KeyPress || e.type == KeyRelease) ++wm_keys;
  }
  EXPECT_EQ(wm_keys, 0);
  RemoveHook();
  XCloseDisplay(wm);
}

TEST_F(KeyGrabTest, InstallTwiceThenRemoveLeavesNoGrab) {
  InstallHook();
  InstallHook();
  EXPECT_EQ(HookState(), kHookInstalled);
  EXPECT_EQ(TypeEscape(), (Keys{"+z", "-z"}));
  RemoveHook();
  EXPECT_EQ(HookState(), kHookNotInstalled);
  EXPECT_EQ(TypeEscape(), (Keys{"+Escape", "-Escape", "+z", "-z"}));
  // And the keyboard can be grabbed again.
  InstallHook();
  EXPECT_EQ(TypeEscape(), (Keys{"+z", "-z"}));
}

TEST_F(KeyGrabTest, KeyboardHeldByAnotherProgramIsReported) {
  Display* other = typist.display();
  ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess);
  XSync(other, False);
  InstallHook();
  EXPECT_EQ(HookState(), kHookKeyboardHeld);
  XUngrabKeyboard(other, CurrentTime);
  XSync(other, False);
  InstallHook();
  EXPECT_EQ(HookState(), kHookInstalled);
}

// Whether a client may grab the keyboard: not while a hook of another
// client holds it.
bool KeyboardIsFree(Display* d) {
  if (XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
    return false;
  }
  XUngrabKeyboard(d, CurrentTime);
  XSync(d, False);
  return true;
}

TEST_F(KeyGrabTest, KilledHolderReleasesTheKeyboard) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    InstallHook();
    char state = HookState() == kHookInstalled ? '1' : '0';
    (void)!write(ready[1], &state, 1);
    for (;;) pause();
  }
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(state, '1');
  EXPECT_EQ(TypeEscape(), (Keys{"+z", "-z"}));

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The server drops the dead client's grab once it sees the connection
  // close; wait for that, not for a time.
  bool free = false;
  for (int i = 0; i < 10'000 && !(free = KeyboardIsFree(typist.display())); ++i) {
  }
  ASSERT_TRUE(free);
  EXPECT_EQ(TypeEscape(), (Keys{"+Escape", "-Escape", "+z", "-z"}));
}

}  // namespace

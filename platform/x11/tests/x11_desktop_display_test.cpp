// The desktop calls on a virtual X server of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "platform/desktop_display.h"
#include "platform/testing/xvfb.h"

// Xlib's macros after gtest's templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace quillmar {
namespace {

using Size = std::pair<int, int>;

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    d_ = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (d_ != nullptr) XCloseDisplay(d_);
  }

  // Gives the virtual screen a 1024x768 mode besides its own, as a
  // monitor with several modes has.
  void AddMode(int width, int height) {
    Window root = DefaultRootWindow(d_);
    XRRScreenResources* res = XRRGetScreenResources(d_, root);
    ASSERT_NE(res, nullptr);
    ASSERT_GE(res->noutput, 1);
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    XRRModeInfo mode{};
    mode.width = static_cast<unsigned>(width);
    mode.height = static_cast<unsigned>(height);
    mode.hTotal = static_cast<unsigned>(width) + 320;
    mode.vTotal = static_cast<unsigned>(height) + 38;
    mode.dotClock = static_cast<unsigned long>(mode.hTotal) * mode.vTotal * 60;
    mode.name = name.data();
    mode.nameLength = static_cast<unsigned>(name.size());
    RRMode id = XRRCreateMode(d_, root, &mode);
    XRRAddOutputMode(d_, res->outputs[0], id);
    XRRFreeScreenResources(res);
    XSync(d_, False);
  }

  Size ScreenSize() {
    XRRScreenConfiguration* config = XRRGetScreenInfo(d_, DefaultRootWindow(d_));
    int count = 0;
    XRRScreenSize* sizes = XRRConfigSizes(config, &count);
    Rotation rotation;
    int current = XRRConfigCurrentConfiguration(config, &rotation);
    Size size{sizes[current].width, sizes[current].height};
    XRRFreeScreenConfigInfo(config);
    return size;
  }

  // Runs `body` in a child process and returns how it ended.
  int InChild(const std::function<void()>& body) {
    pid_t child = fork();
    if (child == 0) {
      body();
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  testing::Xvfb xvfb;
  Display* d_ = nullptr;
};

constexpr Size kStart{1280, 1024};
constexpr Size kKiosk{1024, 768};

TEST_F(X11DesktopTest, SwitchesTo1024x768AndBack) {
  AddMode(1024, 768);
  auto desktop = OpenDesktopDisplay();
  desktop->VUCHANGEDISPLAY(32, 1024, 768, 0);
  EXPECT_EQ(ScreenSize(), kKiosk);
  desktop->VUCHANGEDISPLAY(32, 1024, 768, 0);  // a second entry keeps the first mode to return to
  desktop->VUCHANGEDISPLAY(0, 0, 0, 99);
  EXPECT_EQ(ScreenSize(), kStart);
  desktop->VUCHANGEDISPLAY(0, 0, 0, 99);  // leaving without entering changes nothing
  EXPECT_EQ(ScreenSize(), kStart);
}

TEST_F(X11DesktopTest, WithoutSuchAModeTheDisplayStays) {
  auto desktop = OpenDesktopDisplay();
  desktop->VUCHANGEDISPLAY(32, 1024, 768, 0);
  EXPECT_EQ(ScreenSize(), kStart);
  desktop->VUCHANGEDISPLAY(0, 0, 0, 99);
  EXPECT_EQ(ScreenSize(), kStart);
}

// Every way out of a program that switched the display brings the earlier
// mode back.
TEST_F(X11DesktopTest, EveryWayOutRestoresTheMode) {
  AddMode(1024, 768);
  struct Case {
    const char* way;
    std::function<void(DesktopDisplay&)> end;
    bool by_signal;
    int signal;
  } cases[] = {
      {"leaving", [](DesktopDisplay& d) { d.VUCHANGEDISPLAY(0, 0, 0, 99); }, false, 0},
      {"exit", [](DesktopDisplay&) { exit(0); }, false, 0},
      {"segmentation fault", [](DesktopDisplay&) { raise(SIGSEGV); }, true, SIGSEGV},
      {"abort", [](DesktopDisplay&) { abort(); }, true, SIGABRT},
      {"terminated", [](DesktopDisplay&) { raise(SIGTERM); }, true, SIGTERM},
  };
  for (const auto& c : cases) {
    int status = InChild([&] {
      auto desktop = OpenDesktopDisplay();
      desktop->VUCHANGEDISPLAY(32, 1024, 768, 0);
      c.end(*desktop);
      desktop.release();  // no destructor: only the way out itself restores
    });
    // The signal still ends the program (through the handler found before,
    // which under a sanitizer reports and exits instead).
    if (c.by_signal) {
      EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.way;
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.way;
      }
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.way;
    }
    EXPECT_EQ(ScreenSize(), kStart) << c.way;
  }
}

TEST_F(X11DesktopTest, DestroyingTheDesktopRestoresTheMode) {
  AddMode(1024, 768);
  {
    auto desktop = OpenDesktopDisplay();
    desktop->VUCHANGEDISPLAY(32, 1024, 768, 0);
    EXPECT_EQ(ScreenSize(), kKiosk);
  }
  EXPECT_EQ(ScreenSize(), kStart);
}

TEST_F(X11DesktopTest, IdleTimeComesFromTheDisplayNotTheProgram) {
  FakeClock clock;
  auto desktop = OpenDesktopDisplay(clock);
  // The program saw no input of its own for a day; the display did see a
  // key a moment ago.
  clock.AdvanceMs(86'400'000);
  XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), True, CurrentTime);
  XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), False, CurrentTime);
  XSync(d_, False);
  EXPECT_LT(desktop->VUIDLETIME(), 32767);
}

// A window manager stand-in that records the state requests for the
// kiosk's window.
TEST_F(X11DesktopTest, TaskBarAsksForTheKioskWindowAboveAndFullScreen) {
  Window root = DefaultRootWindow(d_);
  XSelectInput(d_, root, SubstructureRedirectMask);
  Window kiosk = XCreateSimpleWindow(d_, root, 0, 0, 100, 100, 0, 0, 0);
  XSync(d_, False);
  auto desktop = OpenDesktopDisplay();
  desktop->VUTASKBAR(1);  // no window given yet: nothing to ask
  desktop->SetKioskWindow(kiosk);
  desktop->VUTASKBAR(1);
  desktop->VUTASKBAR(0);

  const Atom state = XInternAtom(d_, "_NET_WM_STATE", False);
  const Atom above = XInternAtom(d_, "_NET_WM_STATE_ABOVE", False);
  const Atom full = XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False);
  std::vector<long> actions;
  while (actions.size() < 2) {
    XEvent e;
    XNextEvent(d_, &e);
    if (e.type != ClientMessage || e.xclient.message_type != state) continue;
    EXPECT_EQ(e.xclient.window, kiosk);
    EXPECT_EQ(static_cast<Atom>(e.xclient.data.l[1]), above);
    EXPECT_EQ(static_cast<Atom>(e.xclient.data.l[2]), full);
    actions.push_back(e.xclient.data.l[0]);
  }
  EXPECT_EQ(actions, (std::vector<long>{1, 0}));
}

}  // namespace
}  // namespace quillmar

// cantavel in secure kiosk mode on a private X server: started with
// "LoadMode" 1 it holds the keyboard, so Escape and Alt+F4 neither end it
// nor reach anything else; CTRL-A and the administrator password give the
// keyboard back; then the kiosk closes as usual.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/password_hash.h"
#include "kiosk/state/kiosk_globals.h"
#include "kiosk/http/testing/http_stub.h"
#include "platform/registry.h"
#include "platform/testing/scratch_dir.h"
#include "platform/testing/openbox.h"
#include "platform/testing/xtest_typist.h"
#include "platform/testing/xvfb.h"

// Last: Xlib defines macros that clash with names in the headers above.
#include "kiosk/app/tests/kiosk_x11.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace {

using quillmar::kiosk::testing::kFrameTitle;
using quillmar::kiosk::testing::KioskProcess;
using quillmar::kiosk::testing::WaitFor;

constexpr const char* kPassword = "opensesame";
constexpr const char* kPasswordTitle = "Enter the Administration Password:";
constexpr const char* kPolicyKey = R"(Software\Microsoft\Windows\CurrentVersion\Policies\System)";

// A window may go between the moment the test lists it and the moment it
// asks about it (a box closes): the question then fails, which the test
// takes as "not there", instead of Xlib ending the test process.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// The X side of the test: finds the kiosk's windows and probes the keyboard.
class Observer {
 public:
  explicit Observer(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    XSetErrorHandler(&IgnoreXErrors);
  }
  ~Observer() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // The mapped top-level window of process `pid` with the largest area:
  // the frame, whatever its title says.
  Window Frame(pid_t pid) {
    Window found = 0;
    long best = 0;
    ForEachTopLevel([&](Window w, const XWindowAttributes& a) {
      if (a.map_state != IsViewable || a.override_redirect || PidOf(w) != pid) return;
      long area = static_cast<long>(a.width) * a.height;
      if (area > best) {
        best = area;
        found = w;
      }
    });
    return found;
  }

  // A mapped top-level window named `title`, or 0.
  Window Named(const std::string& title) {
    Window found = 0;
    ForEachTopLevel([&](Window w, const XWindowAttributes& a) {
      if (!found && a.map_state == IsViewable && Title(w) == title) found = w;
    });
    return found;
  }

  // The window's name as the desktop shows it (_NET_WM_NAME, else WM_NAME).
  std::string Title(Window w) {
    std::string name;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d_, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      name.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
      return name;
    }
    char* fetched = nullptr;
    if (XFetchName(d_, w, &fetched) && fetched != nullptr) {
      name = fetched;
      XFree(fetched);
    }
    return name;
  }

  // Whether another client holds the keyboard (the key hook grabs it
  // whole while secure kiosk mode lasts). The server refuses a second
  // grab; a free keyboard is taken and given back.
  bool KeyboardGrabbedElsewhere() {
    XSync(d_, False);
    const int status =
        XGrabKeyboard(d_, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) {
      XUngrabKeyboard(d_, CurrentTime);
      XSync(d_, False);
      return false;
    }
    return status == AlreadyGrabbed;
  }

  // Where `w` lies on the screen.
  XRectangle Place(Window w) {
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child;
    if (!XGetWindowAttributes(d_, w, &a) ||
        !XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child)) {
      return {};
    }
    return {static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(a.width),
            static_cast<unsigned short>(a.height)};
  }

  // The screen's size now.
  std::pair<int, int> ScreenSize() {
    XRRScreenConfiguration* config = XRRGetScreenInfo(d_, DefaultRootWindow(d_));
    int count = 0;
    XRRScreenSize* sizes = XRRConfigSizes(config, &count);
    Rotation rotation;
    const int current = XRRConfigCurrentConfiguration(config, &rotation);
    std::pair<int, int> size{sizes[current].width, sizes[current].height};
    XRRFreeScreenConfigInfo(config);
    return size;
  }

  // Gives the screen a 1024x768 mode besides its own, as a monitor with
  // several modes has.
  void Add1024x768Mode() {
    Window root = DefaultRootWindow(d_);
    XRRScreenResources* res = XRRGetScreenResources(d_, root);
    std::string name = "1024x768";
    XRRModeInfo mode{};
    mode.width = 1024;
    mode.height = 768;
    mode.hTotal = 1024 + 320;
    mode.vTotal = 768 + 38;
    mode.dotClock = static_cast<unsigned long>(mode.hTotal) * mode.vTotal * 60;
    mode.name = name.data();
    mode.nameLength = static_cast<unsigned>(name.size());
    XRRAddOutputMode(d_, res->outputs[0], XRRCreateMode(d_, root, &mode));
    XRRFreeScreenResources(res);
    XSync(d_, False);
  }

  // The pixels of the screen at `points`, as the X server shows them.
  std::vector<unsigned long> Pixels(const std::vector<std::pair<int, int>>& points) {
    const auto [w, h] = ScreenSize();
    std::vector<unsigned long> out;
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), 0, 0, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (const auto& [x, y] : points) out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
  }

  // The window the window manager takes to be active (_NET_ACTIVE_WINDOW);
  // 0 without a window manager.
  Window Active() {
    const std::vector<long> active = LongsOf(DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : static_cast<Window>(active[0]);
  }

  // The managed windows, bottom first, as the window manager stacks them
  // (_NET_CLIENT_LIST_STACKING); empty without a window manager.
  std::vector<Window> Stacking() {
    std::vector<Window> out;
    for (long w : LongsOf(DefaultRootWindow(d_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
      out.push_back(static_cast<Window>(w));
    }
    return out;
  }
  // Where `w` lies in that stack (higher is above), -1 when not in it.
  int StackIndex(Window w) {
    const std::vector<Window> stack = Stacking();
    for (std::size_t i = 0; i < stack.size(); ++i) {
      if (stack[i] == w) return static_cast<int>(i);
    }
    return -1;
  }

  // The mapped top-level windows of process `pid` other than `except`.
  std::vector<Window> OthersOf(pid_t pid, const std::vector<Window>& except) {
    std::vector<Window> out;
    ForEachTopLevel([&](Window w, const XWindowAttributes& a) {
      if (a.map_state != IsViewable || a.override_redirect || PidOf(w) != pid) return;
      for (Window e : except) {
        if (e == w) return;
      }
      out.push_back(w);
    });
    return out;
  }

  // What the window manager lets the user do with `w`
  // (_NET_WM_ALLOWED_ACTIONS), as atom names.
  std::vector<std::string> AllowedActions(Window w) {
    std::vector<std::string> out;
    for (long atom : LongsOf(w, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM)) {
      char* name = XGetAtomName(d_, static_cast<Atom>(atom));
      if (name != nullptr) {
        out.emplace_back(name);
        XFree(name);
      }
    }
    return out;
  }

  // The room the window manager's frame takes around `w` (left, right,
  // top, bottom; _NET_FRAME_EXTENTS): all 0 when it draws no title bar,
  // no buttons and no border; empty without a window manager.
  std::vector<long> FrameExtents(Window w) { return LongsOf(w, "_NET_FRAME_EXTENTS", XA_CARDINAL); }

  // Asks the window manager to minimise `w`, as its minimise button does.
  void Iconify(Window w) {
    XIconifyWindow(d_, w, DefaultScreen(d_));
    XSync(d_, False);
  }

  // Counts from now on the changes of `w`'s ICCCM state (WM_STATE: normal
  // or iconic), which the window manager writes on each change.
  void WatchState(Window w) {
    XSelectInput(d_, w, PropertyChangeMask);
    XSync(d_, False);
  }
  int StateChanges(Window w) {
    const Atom wm_state = XInternAtom(d_, "WM_STATE", False);
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == PropertyNotify && e.xproperty.atom == wm_state) ++state_changes_[e.xproperty.window];
    }
    return state_changes_[w];
  }
  // Whether `w` is mapped and in the normal (not the iconic) state.
  bool Shown(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return false;
    const Atom wm_state = XInternAtom(d_, "WM_STATE", False);
    const std::vector<long> state = LongsOf(w, "WM_STATE", wm_state);
    return !state.empty() && state[0] == NormalState;
  }

  // The pixels of the screen's rows [top, bottom) that have exactly the
  // colour `rgb`.
  int PixelsOfColour(int top, int bottom, unsigned long rgb) {
    const auto [w, h] = ScreenSize();
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), 0, top, static_cast<unsigned>(w),
                              static_cast<unsigned>(std::min(bottom, h) - top), AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    int n = 0;
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) n += XGetPixel(image, x, y) == rgb ? 1 : 0;
    }
    XDestroyImage(image);
    return n;
  }

  // Whether the input focus lies on `w` or one of its children.
  bool HasFocus(Window w) {
    Window focus = 0;
    int revert;
    XGetInputFocus(d_, &focus, &revert);
    while (focus != 0 && focus != PointerRoot) {
      if (focus == w) return true;
      Window root, parent, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d_, focus, &root, &parent, &children, &n)) return false;
      if (children) XFree(children);
      if (parent == root) return false;
      focus = parent;
    }
    return false;
  }

 private:
  // The programs' top-level windows: under a window manager its list of
  // the windows it manages (the root's children are its own frames),
  // without one the root's children.
  void ForEachTopLevel(const std::function<void(Window, const XWindowAttributes&)>& visit) {
    std::vector<Window> windows = Stacking();
    if (windows.empty()) {
      Window root, parent, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) return;
      windows.assign(children, children + n);
      if (children) XFree(children);
    }
    for (Window w : windows) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d_, w, &a)) visit(w, a);
    }
  }

  std::vector<long> LongsOf(Window w, const char* property, Atom type) {
    std::vector<long> out;
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, property, False), 0, 4096, False, type, &actual,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
      XFree(data);
    }
    return out;
  }

  pid_t PidOf(Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (count == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
      XFree(data);
    }
    return pid;
  }

  Display* d_;
  std::map<Window, int> state_changes_;
};

// The colour of the frame a keyboard kiosk draws around the focused button.
constexpr unsigned long kFocusFrameColour = 0xffc43d;
// The rows of the start menu's buttons, below the logo (whose note has the
// same colour), where the kiosk's screens fill a 1024x768 frame; on a
// larger frame they lie centred on it.
constexpr int kButtonsTop = 340;
constexpr int kButtonsBottom = 660;

// Waits until kiosk `pid` is in secure mode (its frame's title gone: that
// step follows the key hook, so the test's own grab probe cannot race the
// hook's) with the keyboard on its frame and the start menu up, its focused
// button wearing its frame: the screen that hears CTRL-A has the keyboard,
// so a CTRL-A typed now opens the password window. The test types it
// once: a kiosk that falls behind handles every CTRL-A typed meanwhile,
// each asking for the password window again after the one before. The
// frame; 0 when that never comes.
Window WaitForSecureStartMenu(Observer& x, pid_t pid) {
  Window frame = 0;
  const bool up = WaitFor([&] {
    frame = x.Frame(pid);
    if (frame == 0 || x.Title(frame) == kFrameTitle || !x.HasFocus(frame)) return false;
    const int below = std::max(0, (x.Place(frame).height - 768) / 2);
    return x.PixelsOfColour(kButtonsTop + below, kButtonsBottom + below, kFocusFrameColour) > 0;
  });
  return up ? frame : 0;
}

TEST(SecureModeX11Test, SystemKeysStayWithTheKioskUntilTheAdministratorPassword) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  quillmar::testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  quillmar::testing::ScratchDir dir("kiosk-secure-x11");
  std::filesystem::create_directories(dir / "data");

  // The settings as the kiosk reads them at start: secure mode at once and
  // an administrator password, stored as its hash.
  quillmar::Registry registry(dir / "registry");
  const std::string hash = quillmar::HashPassword(kPassword);
  ASSERT_FALSE(hash.empty());
  using quillmar::Hive;
  using quillmar::kiosk::kKioskSettingsKey;
  ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "LoadMode", std::uint32_t{1}).ok());
  ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "AdminPassword", hash).ok());
  // A server that has no songs, at a fixed address: the kiosk's song-list
  // sync ends at once and the first screen shows.
  quillmar::kiosk::testing::HttpStub server;
  server.Script({{quillmar::kiosk::testing::StubReply::Kind::Whole, "TOTALRECORDS=$0$$"}});
  ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "AutoIP", "2").ok());
  ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "ServerIP", server.base()).ok());
  auto policy_set = [&] {
    return registry.Get(Hive::CurrentUser, kPolicyKey, "DisableTaskMgr").has_value();
  };

  KioskProcess kiosk;
  ASSERT_TRUE(kiosk.Start(dir / "data", xvfb.display(),
                          {{"QUILLMAR_REGISTRY_DIR", (dir / "registry").string()},
                           {"QUILLMAR_RUN_DIR", (dir / "run").string()}}));

  Observer x(xvfb.display());
  ASSERT_TRUE(x.ok());
  quillmar::testing::XTestTypist typist(xvfb.display());
  ASSERT_TRUE(typist.ok());

  // The first screen, which hears CTRL-A, opens once the song-list sync
  // has its count.
  const Window frame = WaitForSecureStartMenu(x, kiosk.pid());
  ASSERT_NE(frame, 0u) << "the kiosk never entered secure mode with its start menu and the keyboard";
  EXPECT_TRUE(policy_set());
  EXPECT_TRUE(x.KeyboardGrabbedElsewhere());

  // Escape and Alt+F4, then CTRL-A: the keys pass the hook in order, so
  // once the password window is up the two before it have been handled.
  typist.Tap(XK_Escape);
  typist.Chord(XK_Alt_L, XK_F4);
  typist.Chord(XK_Control_L, XK_a);
  typist.Flush();
  Window prompt = 0;
  ASSERT_TRUE(WaitFor([&] {
    prompt = x.Named(kPasswordTitle);
    return prompt != 0 && x.HasFocus(prompt);
  })) << "CTRL-A did not bring up the password window";
  EXPECT_TRUE(kiosk.Running());
  EXPECT_TRUE(x.KeyboardGrabbedElsewhere()) << "the keyboard was let go before the password";
  EXPECT_EQ(x.Frame(kiosk.pid()), frame);
  EXPECT_NE(x.Title(frame), kFrameTitle);
  EXPECT_TRUE(policy_set());

  // The administrator password leaves the mode.
  typist.Type(kPassword);
  typist.Tap(XK_Return);
  typist.Flush();
  ASSERT_TRUE(WaitFor([&] { return x.Title(frame) == kFrameTitle && !policy_set(); }))
      << "the password did not leave secure mode";
  EXPECT_FALSE(x.KeyboardGrabbedElsewhere()) << "the keyboard is still held after leaving";
  EXPECT_TRUE(kiosk.Running());

  // Outside the mode the kiosk closes as a session that ends closes it.
  const int status = kiosk.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

namespace {

// Secure kiosk mode on a screen larger than the kiosk's 1024 by 768 frame:
// without a 1024x768 mode the display stays as it is and the frame covers
// it whole, the screens centred on the frame's own backdrop; with one, the
// display switches and the frame covers that. Leaving the mode gives the
// display its mode and the frame its size back.
TEST(SecureModeX11Test, CoversALargerScreenWholeAndGivesItBack) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  struct Case {
    bool has_1024x768;
    std::pair<int, int> covered;
  };
  for (const Case& c : {Case{false, {1280, 1024}}, Case{true, {1024, 768}}}) {
    SCOPED_TRACE(c.has_1024x768 ? "with a 1024x768 mode" : "without a 1024x768 mode");
    quillmar::testing::Xvfb xvfb("1280x1024x24");
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    quillmar::testing::ScratchDir dir("kiosk-secure-cover-x11");
    std::filesystem::create_directories(dir / "data");
    quillmar::Registry registry(dir / "registry");
    using quillmar::Hive;
    using quillmar::kiosk::kKioskSettingsKey;
    ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "LoadMode", std::uint32_t{1}).ok());
    quillmar::kiosk::testing::HttpStub server;
    server.Script({{quillmar::kiosk::testing::StubReply::Kind::Whole, "TOTALRECORDS=$0$$"}});
    ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "AutoIP", "2").ok());
    ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "ServerIP", server.base()).ok());

    Observer x(xvfb.display());
    ASSERT_TRUE(x.ok());
    if (c.has_1024x768) x.Add1024x768Mode();
    KioskProcess kiosk;
    ASSERT_TRUE(kiosk.Start(dir / "data", xvfb.display(),
                            {{"QUILLMAR_REGISTRY_DIR", (dir / "registry").string()},
                             {"QUILLMAR_RUN_DIR", (dir / "run").string()}}));

    // The frame covers the screen, which has the size the case says.
    Window frame = 0;
    XRectangle place{};
    const int w = c.covered.first, h = c.covered.second;
    ASSERT_TRUE(WaitFor([&] {
      frame = x.Frame(kiosk.pid());
      if (frame == 0 || x.Title(frame) == kFrameTitle) return false;
      place = x.Place(frame);
      return x.ScreenSize() == c.covered && place.x == 0 && place.y == 0 && place.width == w && place.height == h;
    })) << "frame at " << place.x << "," << place.y << " " << place.width << "x" << place.height << " on a "
        << x.ScreenSize().first << "x" << x.ScreenSize().second << " screen";

    // Around the kiosk's screens (as high as the frame below its menu bar,
    // 1024 wide) lies the frame's own backdrop, one colour from edge to
    // edge: nothing of the desktop shows. The screens start showing once
    // the song-list sync has its count.
    ASSERT_TRUE(server.WaitForRequests(1));
    std::vector<std::pair<int, int>> border = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, 0}, {w / 2, h - 1}};
    if (w > 1024) border.insert(border.end(), {{2, h / 2}, {w - 3, h / 2}});
    std::vector<unsigned long> pixels;
    ASSERT_TRUE(WaitFor([&] {
      pixels = x.Pixels(border);
      for (unsigned long p : pixels) {
        if (p != 0x0e1628) return false;
      }
      return true;
    })) << "the border shows " << std::hex << pixels[0] << " " << pixels[1] << " " << pixels[4] << " "
        << pixels[5];

    // CTRL-A (no administrator password) leaves the mode.
    ASSERT_EQ(WaitForSecureStartMenu(x, kiosk.pid()), frame) << "no start menu with the keyboard";
    quillmar::testing::XTestTypist typist(xvfb.display());
    ASSERT_TRUE(typist.ok());
    typist.Chord(XK_Control_L, XK_a);
    typist.Flush();
    ASSERT_TRUE(WaitFor([&] {
      place = x.Place(frame);
      return x.Title(frame) == kFrameTitle && place.width == 1024 && place.height == 768;
    })) << "the frame did not come back to 1024x768: " << place.width << "x" << place.height;
    EXPECT_EQ(x.ScreenSize(), std::make_pair(1280, 1024));

    const int status = kiosk.Terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace

namespace {

// A keyboard kiosk with an administrator password, started in secure mode
// on a 1024x768 X server of its own, with openbox managing it or without a
// window manager.
struct SecureKiosk {
  explicit SecureKiosk(bool window_manager) : xvfb("1024x768x24") {
    if (!xvfb.ok()) {
      error = xvfb.error();
      return;
    }
    if (window_manager) {
      wm = std::make_unique<quillmar::testing::Openbox>(xvfb.display());
      if (!wm->ok()) {
        error = wm->error();
        return;
      }
    }
    std::filesystem::create_directories(dir / "data");
    using quillmar::Hive;
    using quillmar::kiosk::kKioskSettingsKey;
    const std::string hash = quillmar::HashPassword(kPassword);
    server.Script({{quillmar::kiosk::testing::StubReply::Kind::Whole, "TOTALRECORDS=$0$$"}});
    const bool set =
        !hash.empty() &&
        registry.Set(Hive::LocalMachine, kKioskSettingsKey, "LoadMode", std::uint32_t{1}).ok() &&
        registry.Set(Hive::LocalMachine, kKioskSettingsKey, "KeyMethod", "0").ok() &&
        registry.Set(Hive::LocalMachine, kKioskSettingsKey, "AdminPassword", hash).ok() &&
        registry.Set(Hive::LocalMachine, kKioskSettingsKey, "AutoIP", "2").ok() &&
        registry.Set(Hive::LocalMachine, kKioskSettingsKey, "ServerIP", server.base()).ok();
    if (!set) {
      error = "the kiosk's settings could not be written";
      return;
    }
    if (!kiosk.Start(dir / "data", xvfb.display(),
                     {{"QUILLMAR_REGISTRY_DIR", (dir / "registry").string()},
                      {"QUILLMAR_RUN_DIR", (dir / "run").string()}})) {
      error = "the kiosk did not start";
      return;
    }
    x = std::make_unique<Observer>(xvfb.display());
    typist = std::make_unique<quillmar::testing::XTestTypist>(xvfb.display());
    if (!x->ok() || !typist->ok()) error = "no connection to the X server";
  }
  bool ok() const { return error.empty(); }

  bool PolicySet() { return registry.Get(quillmar::Hive::CurrentUser, kPolicyKey, "DisableTaskMgr").has_value(); }

  Window WaitForSecureStartMenu() { return ::WaitForSecureStartMenu(*x, kiosk.pid()); }

  // CTRL-A, once the frame has the keyboard with a first screen up (see
  // WaitForSecureStartMenu), typed once; the password window once it is up
  // with the focus, 0 when it does not come.
  Window OpenPasswordWindow() {
    if (!WaitFor([&] { return x->HasFocus(x->Frame(kiosk.pid())); })) return 0;
    typist->Chord(XK_Control_L, XK_a);
    typist->Flush();
    Window prompt = 0;
    const bool up = WaitFor([&] {
      prompt = x->Named(kPasswordTitle);
      return prompt != 0 && x->HasFocus(prompt);
    });
    return up ? prompt : 0;
  }

  // Types `text` after `erase` backspaces into the window that has the
  // keyboard, and presses Return.
  void Enter(const std::string& text, int erase = 0) {
    for (int i = 0; i < erase; ++i) typist->Tap(XK_BackSpace);
    typist->Type(text);
    typist->Tap(XK_Return);
    typist->Flush();
  }

  // Waits for the one mapped window of the kiosk besides `known` for
  // which `holds` is true; 0 when none comes.
  Window WaitForOther(const std::vector<Window>& known, const std::function<bool(Window)>& holds) {
    Window other = 0;
    const bool came = WaitFor([&] {
      const std::vector<Window> others = x->OthersOf(kiosk.pid(), known);
      other = others.size() == 1 ? others[0] : 0;
      return other != 0 && holds(other);
    });
    return came ? other : 0;
  }
  // Waits until none but `known` are mapped and `focused` has the keyboard.
  bool OnlyWithFocus(const std::vector<Window>& known, Window focused) {
    return WaitFor([&] { return x->OthersOf(kiosk.pid(), known).empty() && x->HasFocus(focused); });
  }

  // Waits until the mode is over: the frame's title and the policies gone.
  bool Left(Window frame) {
    return WaitFor([&] { return x->Title(frame) == kFrameTitle && !PolicySet(); });
  }

  std::string error;
  quillmar::testing::Xvfb xvfb;
  std::unique_ptr<quillmar::testing::Openbox> wm;
  quillmar::testing::ScratchDir scratch{"kiosk-secure-wm-x11"};
  std::filesystem::path dir = scratch.path();
  quillmar::Registry registry{dir / "registry"};
  quillmar::kiosk::testing::HttpStub server;
  KioskProcess kiosk;
  std::unique_ptr<Observer> x;
  std::unique_ptr<quillmar::testing::XTestTypist> typist;
};

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool ToolsMissing() {
  return ::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/openbox", X_OK) != 0;
}

// Under a window manager, in secure mode: the focused start-menu button
// wears its yellow frame as outside the mode; the password window offers
// no maximise, and neither it nor the wrong password's box wears the
// window manager's title bar and buttons; the box opens over the password
// window, stacked above it, with the keyboard; a click on its OK gives the
// password window the keyboard again, and the right password ends the
// mode. Outside the mode the password window (CTRL-A still asks for it)
// wears them again.
TEST(SecureModeWindowManagerTest, WrongPasswordBoxOpensOnTopAndTheOperatorGetsOut) {
  if (ToolsMissing()) GTEST_SKIP() << "Xvfb or openbox is not installed";
  SecureKiosk k(/*window_manager=*/true);
  ASSERT_TRUE(k.ok()) << k.error;
  Observer& x = *k.x;

  const Window frame = k.WaitForSecureStartMenu();
  ASSERT_NE(frame, 0u) << "no focused, framed start-menu button in secure mode";
  EXPECT_TRUE(k.PolicySet());
  EXPECT_TRUE(x.KeyboardGrabbedElsewhere());

  const Window prompt = k.OpenPasswordWindow();
  ASSERT_NE(prompt, 0u) << "CTRL-A did not bring up the password window";
  const std::vector<std::string> actions = x.AllowedActions(prompt);
  EXPECT_FALSE(Has(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ") || Has(actions, "_NET_WM_ACTION_MAXIMIZE_VERT"))
      << "the password window can be maximised";
  const std::vector<long> bare = {0, 0, 0, 0};
  EXPECT_EQ(x.FrameExtents(prompt), bare) << "the password window wears a title bar and buttons";

  k.Enter("wrong");
  const Window box = k.WaitForOther({frame, prompt}, [&](Window w) {
    return x.StackIndex(w) > x.StackIndex(prompt) && x.StackIndex(prompt) > x.StackIndex(frame) && x.HasFocus(w);
  });
  ASSERT_NE(box, 0u) << "no box above the password window with the focus; stacked bottom first: frame at "
                     << x.StackIndex(frame) << ", password window at " << x.StackIndex(prompt) << ", others "
                     << x.OthersOf(k.kiosk.pid(), {frame, prompt}).size();

  EXPECT_EQ(x.FrameExtents(box), bare) << "the box wears a title bar and buttons";
  // Over the password window, where the operator looks.
  const XRectangle place = x.Place(box);
  const XRectangle under = x.Place(prompt);
  const int centre_x = place.x + place.width / 2, centre_y = place.y + place.height / 2;
  EXPECT_TRUE(centre_x > under.x && centre_x < under.x + under.width && centre_y > under.y &&
              centre_y < under.y + under.height)
      << "the box at " << place.x << "," << place.y << " is not over the password window at " << under.x << ","
      << under.y;

  // Its one button, OK, lies at the bottom right of the box.
  k.typist->Click(place.x + place.width - 52, place.y + place.height - 24);
  k.typist->Flush();
  ASSERT_TRUE(k.OnlyWithFocus({frame, prompt}, prompt)) << "a click on OK did not close the box";

  k.Enter(kPassword, 5);
  ASSERT_TRUE(k.Left(frame)) << "the password did not leave secure mode";
  EXPECT_FALSE(x.KeyboardGrabbedElsewhere()) << "the keyboard is still held after leaving";

  const Window outside = k.OpenPasswordWindow();
  ASSERT_NE(outside, 0u) << "CTRL-A outside the mode did not bring up the password window";
  const std::vector<long> extents = x.FrameExtents(outside);
  EXPECT_TRUE(extents.size() == 4 && extents[2] > 0) << "outside the mode the password window has no title bar";
  k.typist->Tap(XK_Escape);
  k.typist->Flush();
  ASSERT_TRUE(WaitFor([&] { return x.Named(kPasswordTitle) == 0; })) << "Escape did not close the password window";

  const int status = k.kiosk.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Under a window manager, in secure mode: the frame minimised, or the
// password window minimised (the window manager then minimises the frame
// it belongs to as well), comes back at once: shown, the frame covering
// the screen, the password window above it with the keyboard.
TEST(SecureModeWindowManagerTest, MinimisedFrameOrPasswordWindowComesBack) {
  if (ToolsMissing()) GTEST_SKIP() << "Xvfb or openbox is not installed";
  SecureKiosk k(/*window_manager=*/true);
  ASSERT_TRUE(k.ok()) << k.error;
  Observer& x = *k.x;
  const Window frame = k.WaitForSecureStartMenu();
  ASSERT_NE(frame, 0u) << "no secure start menu";
  auto covers = [&] {
    const XRectangle p = x.Place(frame);
    return p.x == 0 && p.y == 0 && p.width == 1024 && p.height == 768;
  };

  // The window manager writes the state twice: iconic, then normal again.
  x.WatchState(frame);
  x.Iconify(frame);
  ASSERT_TRUE(WaitFor([&] { return x.StateChanges(frame) >= 2 && x.Shown(frame) && covers(); }))
      << "the minimised frame did not come back: " << x.StateChanges(frame) << " state changes, shown "
      << x.Shown(frame);
  EXPECT_TRUE(x.KeyboardGrabbedElsewhere());

  const Window prompt = k.OpenPasswordWindow();
  ASSERT_NE(prompt, 0u) << "CTRL-A did not bring up the password window";
  x.WatchState(prompt);
  const int frame_changes = x.StateChanges(frame);
  x.Iconify(prompt);
  ASSERT_TRUE(WaitFor([&] {
    return x.StateChanges(prompt) >= 2 && x.Shown(prompt) && x.Shown(frame) && covers() &&
           x.StackIndex(prompt) > x.StackIndex(frame) && x.HasFocus(prompt);
  })) << "the minimised password window did not come back: " << x.StateChanges(prompt)
      << " state changes, shown " << x.Shown(prompt) << ", frame shown " << x.Shown(frame) << " after "
      << x.StateChanges(frame) - frame_changes << " changes";

  k.Enter(kPassword);
  ASSERT_TRUE(k.Left(frame)) << "the password did not leave secure mode";
  const int status = k.kiosk.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Without a window manager nobody hands on the keyboard: the focused
// start-menu button wears its frame in secure mode; the password window
// cancelled, the frame takes the keyboard back; the wrong password's box
// opens with the keyboard, and once it is gone the password window takes
// it back for the right password.
TEST(SecureModeWindowManagerTest, WithoutAWindowManagerTheKeyboardGoesWhereTheOperatorIs) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  SecureKiosk k(/*window_manager=*/false);
  ASSERT_TRUE(k.ok()) << k.error;
  Observer& x = *k.x;
  const Window frame = k.WaitForSecureStartMenu();
  ASSERT_NE(frame, 0u) << "no focused, framed start-menu button in secure mode";

  Window prompt = k.OpenPasswordWindow();
  ASSERT_NE(prompt, 0u) << "CTRL-A did not bring up the password window";
  // Tab, Tab: from the entry past OK to Cancel; Space chooses it.
  k.typist->Tap(XK_Tab);
  k.typist->Tap(XK_Tab);
  k.typist->Tap(XK_space);
  k.typist->Flush();
  ASSERT_TRUE(WaitFor([&] { return x.Named(kPasswordTitle) == 0 && x.HasFocus(frame); }))
      << "the frame did not take the keyboard back after Cancel";
  EXPECT_TRUE(k.PolicySet()) << "Cancel left secure mode";

  prompt = k.OpenPasswordWindow();
  ASSERT_NE(prompt, 0u) << "CTRL-A did not bring up the password window again";
  k.Enter("wrong");
  ASSERT_NE(k.WaitForOther({frame, prompt}, [&](Window w) { return x.HasFocus(w); }), 0u)
      << "the box did not take the keyboard";
  k.Enter("");
  ASSERT_TRUE(k.OnlyWithFocus({frame, prompt}, prompt)) << "Return did not close the box";
  k.Enter(kPassword, 5);
  ASSERT_TRUE(k.Left(frame)) << "the password did not leave secure mode";
  const int status = k.kiosk.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Another program on the kiosk's display: one plain window, mapped and
// then made active as a notifier or an updater makes itself active (under
// a window manager through it, as a pager or `xdotool windowactivate`
// asks; without one by taking the input focus). Its own connection to the
// X server sees when the window gets the keyboard.
class OtherProgram {
 public:
  explicit OtherProgram(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (d_ == nullptr) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 100, 100, 300, 120, 0, 0, 0xffffff);
    XStoreName(d_, w_, "another program");
    XSelectInput(d_, w_, FocusChangeMask | StructureNotifyMask);
    XMapWindow(d_, w_);
    XSync(d_, False);
  }
  ~OtherProgram() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  Window window() const { return w_; }

  void Activate(bool window_manager) {
    focused_ = false;
    if (window_manager) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w_;
      e.xclient.message_type = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = 2;  // asked for by the user's pager
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
      XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    }
    XSync(d_, False);
  }

  // Whether the window was mapped, and whether it got the keyboard since
  // it was last made active (however short it kept it).
  bool Mapped() {
    Drain();
    return mapped_;
  }
  bool GotKeyboard() {
    Drain();
    return focused_;
  }

 private:
  void Drain() {
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == MapNotify) mapped_ = true;
      if (e.type == FocusIn && e.xfocus.detail != NotifyPointer && e.xfocus.detail != NotifyInferior) focused_ = true;
    }
  }

  Display* d_;
  Window w_ = 0;
  bool mapped_ = false;
  bool focused_ = false;
};

// In secure mode, with openbox managing the windows or without a window
// manager: another program's window made active gets the keyboard, but the
// kiosk takes it back at once and its frame stays above it, so CTRL-A opens
// the password window. Made active again over the password window, the
// other window hands the keyboard back to the password window, where the
// administrator password then ends the mode. (The time the kiosk took is
// printed; the wait's cap only ends a hung test.)
TEST(SecureModeWindowManagerTest, AnotherProgramsWindowMadeActiveGivesTheKeyboardBack) {
  for (const bool window_manager : {true, false}) {
    if (window_manager ? ToolsMissing() : ::access("/usr/bin/Xvfb", X_OK) != 0) {
      GTEST_SKIP() << "Xvfb or openbox is not installed";
    }
    const char* under = window_manager ? "under openbox" : "without a window manager";
    SecureKiosk k(window_manager);
    ASSERT_TRUE(k.ok()) << k.error;
    Observer& x = *k.x;
    const Window frame = k.WaitForSecureStartMenu();
    ASSERT_NE(frame, 0u) << under << ": no secure start menu";

    // Whether `w` has the keyboard and, under the window manager, is the
    // window it takes to be active: a settled state, in which the window
    // manager acts on the next request to make another window active.
    auto holds = [&](Window w) { return x.HasFocus(w) && (!window_manager || x.Active() == w); };

    // A window manager gives a new window the keyboard as it maps it.
    OtherProgram other(k.xvfb.display());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(WaitFor([&] { return other.Mapped() && (!window_manager || x.StackIndex(other.window()) >= 0); }))
        << under << ": the other window was not mapped";
    ASSERT_TRUE(WaitFor([&] { return holds(frame); })) << under << ": the frame did not keep the keyboard";

    // Whether the kiosk's window `w` has the keyboard back from the other
    // window, which did get it.
    auto taken_back = [&](Window w, const char* what) {
      if (!WaitFor([&] { return other.GotKeyboard(); })) {
        ADD_FAILURE() << under << ": the other window never got the keyboard over the " << what;
        return false;
      }
      const auto got = std::chrono::steady_clock::now();
      if (!WaitFor([&] { return x.HasFocus(w); })) {
        ADD_FAILURE() << under << ": the " << what << " did not take the keyboard back";
        return false;
      }
      std::printf("%s: the %s took the keyboard back after %lld ms\n", under, what,
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - got)
                                             .count()));
      return true;
    };

    other.Activate(window_manager);
    ASSERT_TRUE(taken_back(frame, "frame"));
    if (window_manager) {
      EXPECT_GT(x.StackIndex(frame), x.StackIndex(other.window())) << "the other window came above the frame";
    }
    EXPECT_TRUE(x.KeyboardGrabbedElsewhere()) << under;
    // The start menu has its keyboard again: its focused button wears the
    // frame and CTRL-A reaches it.
    ASSERT_EQ(k.WaitForSecureStartMenu(), frame) << under;
    const Window prompt = k.OpenPasswordWindow();
    ASSERT_NE(prompt, 0u) << under << ": CTRL-A did not bring up the password window";
    ASSERT_TRUE(WaitFor([&] { return holds(prompt); })) << under;

    other.Activate(window_manager);
    ASSERT_TRUE(taken_back(prompt, "password window"));
    if (window_manager) {
      EXPECT_GT(x.StackIndex(prompt), x.StackIndex(other.window())) << "the other window came above the password window";
    }
    k.Enter(kPassword);
    ASSERT_TRUE(k.Left(frame)) << under << ": the password did not leave secure mode";
    const int status = k.kiosk.Terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace

// The kiosk's desktop calls on an X display (see desktop_display.h).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/desktop_display.h"
#include "platform/thread_check.h"

// Xlib's macros (None, Bool, Status) after every C++ header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

namespace quillmar {
namespace {

// The display mode request of the screen-configuration call (minor 2 of
// the RandR extension), pre-built while the display is switched so that a
// dying process can send it with one write().
struct SetScreenConfigRequest {
  std::uint8_t major_opcode;
  std::uint8_t minor_opcode;
  std::uint16_t length;  // in 4-byte units: 6
  std::uint32_t root;
  std::uint32_t timestamp;         // 0: the server's current time
  std::uint32_t config_timestamp;  // must match the server's
  std::uint16_t size_index;
  std::uint16_t rotation;
  std::uint16_t rate;
  std::uint16_t pad;
};
static_assert(sizeof(SetScreenConfigRequest) == 24);
static_assert(offsetof(SetScreenConfigRequest, root) == 4);
static_assert(offsetof(SetScreenConfigRequest, config_timestamp) == 12);
static_assert(offsetof(SetScreenConfigRequest, size_index) == 16);
static_assert(offsetof(SetScreenConfigRequest, rate) == 20);
constexpr std::size_t kReplySize = 32;
constexpr std::uint8_t kSetScreenConfig = 2;

// The crash guard: while the display is switched, a connection of its own
// (used for nothing else) and the request that puts the earlier mode back.
// Signal handlers and atexit() reach it; writing the request and reading
// its reply are async-signal-safe.
std::atomic<int> guard_fd{-1};
SetScreenConfigRequest guard_request;

// Waits until `fd` is ready for `events`; the connection is non-blocking.
bool WaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = poll(&p, 1, -1);
    if (n > 0) return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 || (p.revents & events) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

void RestoreFromGuard() {
  int fd = guard_fd.exchange(-1);
  if (fd < 0) return;
  const int saved_errno = errno;
  const auto* bytes = reinterpret_cast<const char*>(&guard_request);
  std::size_t done = 0;
  while (done < sizeof guard_request) {
    ssize_t n = write(fd, bytes + done, sizeof guard_request - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && WaitReady(fd, POLLOUT)) {
      continue;
    } else {
      errno = saved_errno;
      return;
    }
  }
  // Wait for the reply, so the server has acted before the process dies.
  char reply[kReplySize];
  done = 0;
  while (done < sizeof reply) {
    ssize_t n = read(fd, reply + done, sizeof reply - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && WaitReady(fd, POLLIN)) {
      continue;
    } else {
      break;
    }
  }
  errno = saved_errno;
}

// Signals that end the process. The fault signals are always watched and
// passed on to the handler found before; the others only when they would
// end the process (a program that handles them itself ends cleanly).
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
struct sigaction previous_actions[NSIG];

void OnEndingSignal(int sig) {
  RestoreFromGuard();
  sigaction(sig, &previous_actions[sig], nullptr);
  raise(sig);
}

void InstallGuardOnce() {
  static bool installed = [] {
    struct sigaction action {};
    action.sa_handler = &OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kFaultSignals) sigaction(sig, &action, &previous_actions[sig]);
    for (int sig : kEndSignals) {
      struct sigaction current {};
      sigaction(sig, nullptr, &current);
      if (current.sa_handler == SIG_DFL && (current.sa_flags & SA_SIGINFO) == 0) {
        sigaction(sig, &action, &previous_actions[sig]);
      }
    }
    std::atexit(&RestoreFromGuard);
    return true;
  }();
  (void)installed;
}

class X11DesktopDisplay : public DesktopDisplay {
 public:
  X11DesktopDisplay(Display* display, const Clock& clock) : d_(display), own_input_(clock) {
    owner_.Bind();
    root_ = DefaultRootWindow(d_);
    int event_base = 0, error_base = 0;
    if (XScreenSaverQueryExtension(d_, &event_base, &error_base)) saver_ = XScreenSaverAllocInfo();
    int major = 0;
    has_randr_ = XQueryExtension(d_, "RANDR", &randr_opcode_, &event_base, &error_base) &&
                 XRRQueryVersion(d_, &major, &error_base) != 0;
  }

  ~X11DesktopDisplay() override {
    Restore();
    if (saver_ != nullptr) XFree(saver_);
    if (guard_ != nullptr) XCloseDisplay(guard_);
    XCloseDisplay(d_);
  }

  std::int16_t VUIDLETIME() override {
    owner_.Check("desktop display: owner thread only");
    if (saver_ != nullptr && XScreenSaverQueryInfo(d_, root_, saver_)) {
      return IdleSecondsFromMs(static_cast<std::int64_t>(saver_->idle));
    }
    return own_input_.Seconds();
  }

  void NoteInput() override {
    owner_.Check("desktop display: owner thread only");
    own_input_.NoteInput();
  }

  void SetKioskWindow(std::uint64_t window) override {
    owner_.Check("desktop display: owner thread only");
    kiosk_window_ = static_cast<Window>(window);
  }

  // The desktop's panels are windows of their own; the kiosk covers them
  // by asking the window manager to keep its window full screen and above
  // the others, and lets go again on 0.
  void VUTASKBAR(std::int32_t hide) override {
    owner_.Check("desktop display: owner thread only");
    if (kiosk_window_ == 0) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = kiosk_window_;
    e.xclient.message_type = XInternAtom(d_, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = hide != 0 ? 1 : 0;  // add : remove
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(d_, "_NET_WM_STATE_ABOVE", False));
    e.xclient.data.l[2] = static_cast<long>(XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False));
    e.xclient.data.l[3] = 1;  // asked by an application
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    if (hide != 0) XRaiseWindow(d_, kiosk_window_);
    XFlush(d_);
  }

  void VUCHANGEDISPLAY(std::int32_t bits, std::int32_t width, std::int32_t height,
                       std::int32_t flag) override {
    owner_.Check("desktop display: owner thread only");
    // The colour depth of a running X screen is fixed; only the size
    // changes, so `bits` has nothing to choose.
    (void)bits;
    if (flag == 99) {
      Restore();
      return;
    }
    if (!has_randr_) return Complain("the display has no RandR extension; its mode stays");
    XRRScreenConfiguration* config = XRRGetScreenInfo(d_, root_);
    if (config == nullptr) return Complain("the display's modes cannot be read; its mode stays");
    int count = 0;
    XRRScreenSize* sizes = XRRConfigSizes(config, &count);
    int wanted = -1;
    for (int i = 0; i < count; ++i) {
      if (sizes[i].width == width && sizes[i].height == height) wanted = i;
    }
    Rotation rotation = 0;
    const int current = XRRConfigCurrentConfiguration(config, &rotation);
    if (wanted < 0) {
      XRRFreeScreenConfigInfo(config);
      return Complain("the display has no " + std::to_string(width) + "x" + std::to_string(height) +
                      " mode; its mode stays");
    }
    if (!switched_) {
      // The mode from before the first switch is the one that comes back.
      Time config_time = 0;
      XRRConfigTimes(config, &config_time);
      saved_size_ = current;
      saved_rotation_ = rotation;
      saved_rate_ = XRRConfigCurrentRate(config);
      ArmGuard(static_cast<std::uint32_t>(config_time));
    }
    Status result = XRRSetScreenConfig(d_, config, root_, wanted, rotation, CurrentTime);
    XRRFreeScreenConfigInfo(config);
    if (result != RRSetConfigSuccess) {
      if (!switched_) DisarmGuard();
      return Complain("the display refused the " + std::to_string(width) + "x" +
                      std::to_string(height) + " mode");
    }
    switched_ = true;
    // The switch itself may move the server's configuration time, which
    // the pre-built request must carry.
    if (XRRScreenConfiguration* now = XRRGetScreenInfo(d_, root_)) {
      Time config_time = 0;
      XRRConfigTimes(now, &config_time);
      guard_request.config_timestamp = static_cast<std::uint32_t>(config_time);
      XRRFreeScreenConfigInfo(now);
    }
  }

 private:
  void Restore() {
    if (!switched_) return;
    switched_ = false;
    DisarmGuard();
    XRRScreenConfiguration* config = XRRGetScreenInfo(d_, root_);
    if (config == nullptr) return Complain("the display's earlier mode cannot be restored");
    Status result = XRRSetScreenConfigAndRate(d_, config, root_, saved_size_, saved_rotation_,
                                              saved_rate_, CurrentTime);
    XRRFreeScreenConfigInfo(config);
    if (result != RRSetConfigSuccess) Complain("the display refused its earlier mode");
  }

  void ArmGuard(std::uint32_t config_time) {
    if (guard_ == nullptr) {
      guard_ = XOpenDisplay(DisplayString(d_));
      // The server takes the request with its rate field only from a
      // client that told it which RandR version it speaks.
      int major = 0, minor = 0;
      if (guard_ != nullptr && XRRQueryVersion(guard_, &major, &minor) == 0) {
        XCloseDisplay(guard_);
        guard_ = nullptr;
      }
    }
    if (guard_ == nullptr) return;  // restores on the normal ways out only
    guard_request = SetScreenConfigRequest{
        static_cast<std::uint8_t>(randr_opcode_), kSetScreenConfig, sizeof(SetScreenConfigRequest) / 4,
        static_cast<std::uint32_t>(root_),        0,                 config_time,
        static_cast<std::uint16_t>(saved_size_), static_cast<std::uint16_t>(saved_rotation_),
        static_cast<std::uint16_t>(saved_rate_), 0};
    InstallGuardOnce();
    guard_fd.store(ConnectionNumber(guard_));
  }

  void DisarmGuard() { guard_fd.store(-1); }

  void Complain(const std::string& what) {
    std::fprintf(stderr, "desktop display: %s\n", what.c_str());
  }

  ThreadOwner owner_;
  Display* d_;
  Window root_ = 0;
  OwnInputIdle own_input_;
  XScreenSaverInfo* saver_ = nullptr;
  bool has_randr_ = false;
  int randr_opcode_ = 0;
  Window kiosk_window_ = 0;
  bool switched_ = false;
  int saved_size_ = 0;
  Rotation saved_rotation_ = 0;
  short saved_rate_ = 0;
  Display* guard_ = nullptr;  // only ever written to by RestoreFromGuard
};

}  // namespace

std::unique_ptr<DesktopDisplay> OpenDesktopDisplay(const Clock& clock) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return MakeHeadlessDesktopDisplay(clock);
  return std::make_unique<X11DesktopDisplay>(display, clock);
}

}  // namespace quillmar

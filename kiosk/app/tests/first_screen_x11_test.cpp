// The program on a real X server: cantavel started with no registry at all
// opens its 1024 by 768 frame and draws its first screen. The X server is a
// private Xvfb that picks its own display number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/testing/wait_until.h"
#include "platform/testing/scratch_dir.h"

// Last: Xlib defines macros that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

bool WaitFor(const std::function<bool()>& done) {
  return quillmar::testing::WaitUntil(done, std::chrono::seconds(60), std::chrono::milliseconds(20));
}

class Child {
 public:
  ~Child() { Stop(); }
  pid_t pid = -1;
  void Stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

// The top-level window whose name is `title`, or 0.
Window FindWindow(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool match = title == name;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = FindWindow(d, children[i], title);
  if (children) XFree(children);
  return found;
}

TEST(FirstScreenX11Test, MissingRegistryStartsWithDefaultsAndDrawsTheFirstScreen) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  quillmar::testing::ScratchDir dir("kiosk-x11");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Child xvfb;
  xvfb.pid = ::fork();
  if (xvfb.pid == 0) {
    ::close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
            "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
  const std::string display = ":" + number;

  std::filesystem::create_directories(dir / "data");
  Child kiosk;
  kiosk.pid = ::fork();
  if (kiosk.pid == 0) {
    if (::chdir((dir / "data").c_str()) != 0) _exit(126);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    ::setenv("QUILLMAR_REGISTRY_DIR", (dir / "no-registry").c_str(), 1);
    ::setenv("QUILLMAR_RUN_DIR", (dir / "run").c_str(), 1);
    ::execl(CANTAVEL_PATH, "cantavel", nullptr);
    _exit(127);
  }

  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  const std::string title = "Cantavel SongBook Search and Request Submission System v.1.10.01";
  Window w = 0;
  XWindowAttributes attrs{};
  ASSERT_TRUE(WaitFor([&] {
    w = FindWindow(d, DefaultRootWindow(d), title);
    return w && XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
  })) << "no frame window";
  EXPECT_EQ(attrs.width, 1024);
  EXPECT_EQ(attrs.height, 768);

  // The first screen is drawn: the frame holds the navigation bar's colours
  // and not one plain fill.
  std::size_t colours = 0;
  ASSERT_TRUE(WaitFor([&] {
    XImage* image = XGetImage(d, w, 0, 0, 1024, 768, AllPlanes, ZPixmap);
    if (!image) return false;
    EXPECT_EQ(image->width, 1024);
    EXPECT_EQ(image->height, 768);
    std::set<unsigned long> seen;
    for (int y = 0; y < 768; y += 6) {
      for (int x = 0; x < 1024; x += 6) seen.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    colours = seen.size();
    return colours > 50;
  })) << "only " << colours << " colours";
  XCloseDisplay(d);

  // A stop signal closes the frame without its question; the program ends.
  ::kill(kiosk.pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(kiosk.pid, &status, 0), kiosk.pid);
  kiosk.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

// The program on a real X server: cantavel started with no registry at all
// opens its 1024 by 768 frame and draws its first screen. The X server is a
// private Xvfb that picks its own display number.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/testing/scratch_dir.h"
#include "platform/testing/xvfb.h"

// Last: Xlib defines macros that clash with names in the headers above.
#include "kiosk/app/tests/kiosk_x11.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using quillmar::kiosk::testing::FindWindowNamed;
using quillmar::kiosk::testing::kFrameTitle;
using quillmar::kiosk::testing::KioskProcess;
using quillmar::kiosk::testing::WaitFor;

TEST(FirstScreenX11Test, MissingRegistryStartsWithDefaultsAndDrawsTheFirstScreen) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  quillmar::testing::ScratchDir dir("kiosk-x11");
  quillmar::testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();

  std::filesystem::create_directories(dir / "data");
  KioskProcess kiosk;
  ASSERT_TRUE(kiosk.Start(dir / "data", xvfb.display(),
                          {{"QUILLMAR_REGISTRY_DIR", (dir / "no-registry").string()},
                           {"QUILLMAR_RUN_DIR", (dir / "run").string()}}));

  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  Window w = 0;
  XWindowAttributes attrs{};
  ASSERT_TRUE(WaitFor([&] {
    w = FindWindowNamed(d, DefaultRootWindow(d), kFrameTitle);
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
  const int status = kiosk.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

// The program on a real X server: cantavel started with no registry at all
// opens its 1024 by 768 frame and draws its first screen; started on a few
// processors, every one of its threads runs on the first of them. The X
// server is a private Xvfb that picks its own display number.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kiosk/http/testing/http_stub.h"
#include "kiosk/state/kiosk_settings.h"
#include "platform/processors.h"
#include "platform/registry.h"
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

// Each thread of process `pid` as "name: processors" (the kernel's
// Cpus_allowed_list, such as "2" or "2-3").
std::vector<std::string> ThreadProcessors(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name, line, allowed = "?";
    std::getline(std::ifstream(task.path() / "comm"), name);
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line)) {
      if (line.rfind("Cpus_allowed_list:", 0) == 0) allowed = line.substr(line.find_first_not_of(" \t", 18));
    }
    out.push_back(name + ": " + allowed);
  }
  return out;
}

// Started as `taskset -c 2,3 cantavel` starts it (on the last two
// processors of this test's own set), the kiosk runs every thread on the
// first of them once its first screen shows: the toolkit's display-event
// thread, the peer link's engine and the sanitizers' helpers too, not only
// the threads started after the frame opened.
TEST(FirstScreenX11Test, EveryThreadRunsOnTheFirstProcessorItWasStartedWith) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  const std::vector<int>& own = quillmar::StartingProcessors();
  if (own.size() < 2) GTEST_SKIP() << "the test runs on one processor";
  const std::vector<int> given(own.end() - 2, own.end());
  quillmar::testing::ScratchDir dir("kiosk-x11-processors");
  quillmar::testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  std::filesystem::create_directories(dir / "data");

  // A keyboard kiosk (its start menu's focused button wears the yellow
  // frame) whose server has no songs: the song-list sync, a song book load
  // among its steps, is over once the start menu shows.
  quillmar::kiosk::testing::HttpStub server;
  server.Script({{quillmar::kiosk::testing::StubReply::Kind::Whole, "TOTALRECORDS=$0$$"}});
  quillmar::Registry registry(dir / "registry");
  using quillmar::Hive;
  using quillmar::kiosk::kKioskSettingsKey;
  ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "KeyMethod", "0").ok());
  ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "AutoIP", "2").ok());
  ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskSettingsKey, "ServerIP", server.base()).ok());

  // A process inherits the processors of the thread that starts it.
  KioskProcess kiosk;
  bool started = false;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : given) CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) return;
    started = kiosk.Start(dir / "data", xvfb.display(),
                          {{"QUILLMAR_REGISTRY_DIR", (dir / "registry").string()},
                           {"QUILLMAR_RUN_DIR", (dir / "run").string()}});
  }).join();
  ASSERT_TRUE(started);

  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  // The start menu's buttons lie below the logo, whose note has the frame's
  // colour too.
  ASSERT_TRUE(WaitFor([&] {
    const Window w = FindWindowNamed(d, DefaultRootWindow(d), kFrameTitle);
    XWindowAttributes attrs{};
    if (w == 0 || !XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return false;
    XImage* image = XGetImage(d, w, 0, 340, 1024, 320, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    bool framed = false;
    for (int y = 0; y < image->height && !framed; ++y) {
      for (int x = 0; x < image->width && !framed; ++x) framed = XGetPixel(image, x, y) == 0xffc43d;
    }
    XDestroyImage(image);
    return framed;
  })) << "no start menu";
  XCloseDisplay(d);

  const std::vector<std::string> threads = ThreadProcessors(kiosk.pid());
  ASSERT_GT(threads.size(), 1u);
  const std::string first = std::to_string(given.front());
  for (const std::string& thread : threads) {
    EXPECT_EQ(thread.substr(thread.rfind(": ") + 2), first) << thread << ", started on " << given.front() << ","
                                                            << given.back();
  }

  const int status = kiosk.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

// A performer at a kiosk with a physical keyboard ("KeyMethod" 0) and no
// profiles, on a private X server, with the keyboard only: from the start menu through a title
// search to a chosen song, the name (the appearance release and the e-mail
// opt-in when the kiosk's folder holds their texts) and the confirmation,
// until the request server, started under the stand-in host, has stored the
// request and the host prints it. The kiosk finds the server at its
// configured address and keeps its own copy of the server's song book. Runs
// in a private network.
//
// The test sees the kiosk only as a person does, on the screen: before each
// key it waits until the screen that takes the key is drawn (the probes
// below), so no key is typed into a screen that is not there yet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kiosk/testing/road_server.h"
#include "platform/registry.h"
#include "platform/testing/private_network.h"
#include "platform/testing/scratch_dir.h"
#include "platform/testing/wait_until.h"
#include "platform/testing/xvfb.h"
#include "common/records/layouts.h"
#include "tools/standin/host_session.h"
#include "tools/standin/songbook_writer.h"

// Last: Xlib defines macros that clash with names in the headers above.
#include "kiosk/app/tests/kiosk_x11.h"
#include "platform/testing/xtest_typist.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using quillmar::Hive;
using quillmar::kiosk::testing::FindWindowNamed;
using quillmar::kiosk::testing::kFrameTitle;
using quillmar::kiosk::testing::KioskProcess;
using quillmar::kiosk::testing::WaitFor;

// Each road's server has a port of its own, used by no other test: the
// tests run side by side in one network, and a server that finds its port
// taken moves to the next one up, where a kiosk of another test would find
// it.
constexpr int kPlainRoadPort = 18093;
constexpr int kTextsRoadPort = 18094;
constexpr const char* kKioskKey = R"(SOFTWARE\Quillmar\Brevatine)";

struct Rgb {
  int r, g, b;
};

// The kiosk's frame as the X server shows it. Places are given in the
// coordinates of the frame's stage, the area under the menu bar where the
// performer screens are drawn.
class Screen {
 public:
  explicit Screen(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~Screen() {
    if (image_) XDestroyImage(image_);
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // Finds the mapped frame and the top of its stage (the first row of the
  // screens' dark background under the light menu bar).
  bool FindFrame() {
    frame_ = FindWindowNamed(d_, DefaultRootWindow(d_), kFrameTitle);
    XWindowAttributes a{};
    if (!frame_ || !XGetWindowAttributes(d_, frame_, &a) || a.map_state != IsViewable) return false;
    if (!Grab()) return false;
    for (int y = 0; y < 120; ++y) {
      Rgb c = At(8, y, /*stage=*/false);
      if (c.r < 60 && c.g < 60 && c.b < 100) {
        stage_top_ = y;
        Window child;
        XTranslateCoordinates(d_, frame_, DefaultRootWindow(d_), 0, 0, &origin_x_, &origin_y_, &child);
        // The keyboard goes to the frame, as a desktop gives it to the
        // window in front (this X server runs no window manager).
        XSetInputFocus(d_, frame_, RevertToParent, CurrentTime);
        XSync(d_, False);
        return true;
      }
    }
    return false;
  }

  // Takes a fresh picture of the frame.
  bool Grab() {
    if (image_) XDestroyImage(image_);
    image_ = XGetImage(d_, frame_, 0, 0, 1024, 768, AllPlanes, ZPixmap);
    return image_ != nullptr;
  }

  Rgb At(int x, int y, bool stage = true) const {
    unsigned long p = XGetPixel(image_, x, stage ? y + stage_top_ : y);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }

 private:
  Display* d_;
  Window frame_ = 0;
  XImage* image_ = nullptr;
  int stage_top_ = 0;
  int origin_x_ = 0, origin_y_ = 0;
};

// What the probes look for.
bool Blue(Rgb c) { return c.b > 150 && c.b > c.r + 80; }
bool White(Rgb c) { return c.r > 245 && c.g > 245 && c.b > 245; }
bool Yellow(Rgb c) { return c.r > 200 && c.g > 200 && c.b < 120; }
bool Grey(Rgb c) { return c.r > 70 && c.r < 150 && std::abs(c.r - c.b) < 25 && std::abs(c.r - c.g) < 25; }

// Places on the stage (1024 by 744 under the menu bar).
constexpr int kTitleButtonX = 312, kTitleButtonY = 410;  // "SEARCH BY TITLE"
constexpr int kEntryX = 820, kEntryY = 198;              // the entry's empty right end
constexpr int kNextX = 749, kNextY = 630;                // the head of the NEXT arrow
constexpr int kPitchX = 374, kPitchY = 420;              // the key-change arrow (down)
constexpr int kLettersX = 36, kLettersY = 440;           // the song list's lit "A-Z" button
constexpr int kOptInEntryX = 820, kOptInEntryY = 478;    // the opt-in's entry, lower down

// With QUILLMAR_TEST_SHOTS naming a folder, a picture of the stage is kept
// there at each step and when a probe fails (Netpbm, for a person to look).
void SaveShot(Screen& s, const std::string& name) {
  const char* dir = std::getenv("QUILLMAR_TEST_SHOTS");
  if (!dir) return;
  s.Grab();
  std::ofstream out(std::string(dir) + "/" + name + ".ppm", std::ios::binary);
  out << "P6 1024 744 255\n";
  for (int y = 0; y < 744; ++y) {
    for (int x = 0; x < 1024; ++x) {
      Rgb c = s.At(x, y);
      out.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
    }
  }
}

// The kiosk's folder with or without "Release.txt" and "EmailOptin.txt".
enum class Texts { kNone, kReleaseAndOptIn };

void DriveTheRoad(Texts texts) {
  const int port = texts == Texts::kNone ? kPlainRoadPort : kTextsRoadPort;
  quillmar::kiosk::testing::RoadSite site("kiosk-keyboard-request");
  const quillmar::testing::ScratchDir& root = site.root;
  const fs::path server_dir = root / "server", kiosk_dir = root / "kiosk";
  fs::create_directories(server_dir);
  fs::create_directories(kiosk_dir);

  // The server's song book, and the kiosk's copy of it.
  {
    std::ofstream csv(root / "songs.csv");
    csv << "SONGNUMBER,TITLE,ARTIST,UNQDISKID\n"
           "55,Always On My Mind,Dravio Kestrune,CB1001-01\n"
           "56,Angel Eyes,Mara Vell,CB1001-02\n"
           "57,Angel,Shaggy,CB1001-03\n"
           "58,My Way,Dravio Kestrune,CB1001-04\n";
  }
  std::int64_t count = 0;
  ASSERT_TRUE(quillmar::standin::CsvToRecordFile(root / "songs.csv", quillmar::data::kSongListLayout,
                                                 server_dir / "SongList.tps", &count)
                  .ok());
  ASSERT_EQ(count, 4);
  fs::copy_file(server_dir / "SongList.tps", kiosk_dir / "SongList.tps");
  if (texts == Texts::kReleaseAndOptIn) {
    std::ofstream(kiosk_dir / "Release.txt") << "I agree that my performance may be filmed and shown.\n";
    std::ofstream(kiosk_dir / "EmailOptin.txt") << "Join our list for karaoke nights!\n";
  }

  quillmar::Registry& registry = site.registry;
  // A physical keyboard, no profiles, the server at its configured address.
  ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskKey, "KeyMethod", "0").ok());
  ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskKey, "UAC", "0").ok());
  ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskKey, "AutoIP", "2").ok());
  ASSERT_TRUE(registry
                  .Set(Hive::LocalMachine, kKioskKey, "ServerIP", "http://127.0.0.1:" + std::to_string(port))
                  .ok());
  // Long enough that a slow machine never sees the kiosk reset itself.
  ASSERT_TRUE(registry.Set(Hive::LocalMachine, kKioskKey, "ResetTime", "3000").ok());

  quillmar::standin::HostSession& host = site.host;
  ASSERT_TRUE(site.StartServer({.data = server_dir, .generated_songs = 0, .listening_port = port}));

  quillmar::testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  KioskProcess kiosk;
  ASSERT_TRUE(kiosk.Start(kiosk_dir, xvfb.display()));

  Screen screen(xvfb.display());
  ASSERT_TRUE(screen.ok());
  quillmar::testing::XTestTypist keys(xvfb.display());
  ASSERT_TRUE(keys.ok());
  auto shows = [&](const std::function<bool()>& probe) {
    bool ok = WaitFor([&] { return screen.Grab() && probe(); });
    if (!ok) SaveShot(screen, "failed");
    return ok;
  };

  // The start menu, once the song list is ready: "SEARCH BY TITLE" has
  // the focus, and Space chooses it (a guest here has no pointer).
  ASSERT_TRUE(WaitFor([&] { return screen.FindFrame() && Blue(screen.At(kTitleButtonX, kTitleButtonY)); }))
      << "no start menu";
  SaveShot(screen, "1-start");
  keys.Tap(XK_space);
  keys.Flush();

  // The title search: its entry takes keys once it is enabled (white).
  auto entry_screen = [&] {
    return White(screen.At(kEntryX, kEntryY)) && Grey(screen.At(kNextX, kNextY)) &&
           !Yellow(screen.At(kLettersX, kLettersY));
  };
  ASSERT_TRUE(shows(entry_screen)) << "no search entry";
  SaveShot(screen, "2-search");
  keys.Type("angel");
  keys.Tap(XK_Return);
  keys.Flush();

  // The song list: Down chooses the first row, which makes NEXT available.
  ASSERT_TRUE(shows([&] { return Yellow(screen.At(kLettersX, kLettersY)); })) << "no song list";
  SaveShot(screen, "3-list");
  keys.Tap(XK_Down);
  keys.Flush();
  ASSERT_TRUE(shows([&] { return !Grey(screen.At(kNextX, kNextY)); })) << "no song chosen";
  SaveShot(screen, "4-chosen");
  keys.Tap(XK_Return);
  keys.Flush();

  // The name entry, empty: NEXT greyed.
  ASSERT_TRUE(shows(entry_screen)) << "no name entry";
  SaveShot(screen, "5-name");
  keys.Type("mary");
  keys.Tap(XK_space);
  keys.Type("jo");
  keys.Tap(XK_Return);
  keys.Flush();

  if (texts == Texts::kReleaseAndOptIn) {
    // The release: no entry anywhere, AGREE available; Enter agrees.
    ASSERT_TRUE(shows([&] {
      return !White(screen.At(kEntryX, kEntryY)) && !White(screen.At(kOptInEntryX, kOptInEntryY)) &&
             Blue(screen.At(kNextX, kNextY)) && !Blue(screen.At(kPitchX, kPitchY)) &&
             !Blue(screen.At(kTitleButtonX, kTitleButtonY));
    })) << "no appearance release";
    SaveShot(screen, "6a-release");
    keys.Tap(XK_Return);
    keys.Flush();
    // The opt-in, its entry left empty: Enter goes on without an address.
    ASSERT_TRUE(shows([&] { return White(screen.At(kOptInEntryX, kOptInEntryY)); })) << "no opt-in";
    SaveShot(screen, "6b-optin");
    keys.Tap(XK_Return);
    keys.Flush();
  }

  // The confirmation with its key-change arrows: the right arrow sends, and
  // so does Enter.
  ASSERT_TRUE(shows([&] { return Blue(screen.At(kPitchX, kPitchY)); })) << "no confirmation";
  SaveShot(screen, "6-confirm");
  keys.Tap(texts == Texts::kNone ? XK_Right : XK_Return);
  keys.Flush();

  quillmar::kiosk::testing::HostPrintout printed;
  ASSERT_TRUE(quillmar::kiosk::testing::AwaitRequest(host, WaitFor, &printed));
  SaveShot(screen, "7-sent");
  std::fputs(printed.text.c_str(), stdout);
  EXPECT_NE(printed.text.find("name=\"mary jo\" songnumber=57 title=\"Angel\" artist=\"Shaggy\" key=0"),
            std::string::npos)
      << printed.text;
  EXPECT_EQ(printed.consumed, 1);

  // A stop signal closes the kiosk as a session that ends does.
  const int status = kiosk.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(KeyboardRequestX11Test, TitleSearchToARequestThatTheHostPrints) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  DriveTheRoad(Texts::kNone);
}

TEST(KeyboardRequestX11Test, ThroughTheReleaseAndTheOptInByKeysAlone) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  DriveTheRoad(Texts::kReleaseAndOptIn);
}

}  // namespace

// Kiosks replaced and restarted at a venue, one after another on one
// machine, against the real server under the stand-in host: each kiosk
// (its link and song-list sync) starts with an empty folder, finds the
// server by discovery and downloads its song book, then closes as a kiosk
// does at its end, and the next one starts at once on the ports it had.
// Runs in a private network.
#include <gtest/gtest.h>

#include <QPointer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kiosk/link/kiosk_link.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/state/kiosk_globals.h"
#include "kiosk/sync/peer_sync_peers.h"
#include "kiosk/sync/song_list_sync.h"
#include "kiosk/testing/road_server.h"
#include "platform/message_box.h"
#include "platform/registry.h"
#include "platform/testing/private_network.h"

namespace quillmar::kiosk {
namespace {

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Processes the GUI thread's events until `done` holds; false when it has
// not after `seconds`.
bool ProcessWithin(const std::function<bool()>& done, int seconds) {
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > cap) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// More new identities than the server keeps peers for one address (16,
// itself included), then restarts that keep the last identity, each
// within moments of the one before. Every kiosk has the whole book within
// the time a person at the venue would wait.
TEST(KioskLoopTest, EveryKioskStartedOnOneAddressGetsTheSongBook) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  testing::RoadSite site("kiosk-loop");
  ASSERT_TRUE(site.StartServer({}));
  const std::string book = FileBytes(site.root / "data" / "SongList.tps");
  ASSERT_FALSE(book.empty());
  struct Boxes {
    Boxes() { SetMessageProvider(&answers); }
    ~Boxes() { SetMessageProvider(nullptr); }
    ScriptedMessages answers;
  } boxes;

  constexpr int kNewIdentities = 20;
  constexpr int kRestarts = 6;
  std::vector<std::string> lines;
  for (int i = 0; i < kNewIdentities + kRestarts; ++i) {
    const bool restart = i >= kNewIdentities;
    SCOPED_TRACE((restart ? "restart " : "new identity ") + std::to_string(i));
    // A registry of its own holds a kiosk's identity; a restart keeps it.
    Registry registry(site.root / ("kiosk-registry-" + std::to_string(restart ? kNewIdentities - 1 : i)));
    const std::filesystem::path folder = site.root / ("kiosk-" + std::to_string(i));
    std::filesystem::create_directories(folder);
    KioskGlobals glo;
    glo.settings.AUTOIP = 1;
    glo.settings.KEYMETHOD = 1;
    peerlink::LinkConfig config;
    config.registry = &registry;
    KioskLink link(std::move(config));
    HttpRunner http;
    testing::RecordingNavigator navigator;
    QPointer<SongListSync> sync = new SongListSync(
        SyncSetup{glo, navigator, http, std::make_unique<PeerSyncPeers>(link), folder, &SystemClock(), {}, true,
                  [&lines, i](const std::string& line) { lines.push_back(std::to_string(i) + ": " + line); }});
    sync->Open();
    const bool done = ProcessWithin([&] { return !sync; }, 20);
    if (sync) delete sync.data();
    ASSERT_TRUE(done) << "no song book within 20 s; the kiosk said:\n" << ::testing::PrintToString(lines);
    EXPECT_EQ(navigator.verbs, std::vector<std::string>{"Reset"});
    EXPECT_EQ(glo.LinkCancelled, 0);
    EXPECT_TRUE(FileBytes(folder / "SongList.tps") == book);
    link.Close();
  }
}

}  // namespace
}  // namespace quillmar::kiosk

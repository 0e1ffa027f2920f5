// A kiosk and a request server on one machine with default settings: the
// server runs under the stand-in host, the kiosk (its frame, link and
// song-list sync, off screen) finds it by discovery, downloads its song
// book byte for byte, downloads it again only when it changed, and sends
// a request that reaches the host program. Runs in a private network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPointer>
#include <QTest>
#include <fstream>
#include <iterator>

#include "kiosk/link/kiosk_link.h"
#include "kiosk/notices/notice_listener.h"
#include "kiosk/notices/requests_closed.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/placeholder_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/songlist/song_list.h"
#include "kiosk/state/kiosk_settings.h"
#include "kiosk/sync/peer_sync_peers.h"
#include "kiosk/sync/song_list_sync.h"
#include "kiosk/testing/road_kiosk.h"
#include "kiosk/testing/road_server.h"
#include "platform/message_box.h"
#include "platform/registry.h"
#include "platform/testing/private_network.h"
#include "platform/testing/scratch_dir.h"
#include "tools/standin/host_session.h"
#include "tools/standin/songbook_writer.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ino_t Inode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SyncRoadTest, KioskFindsTheServerKeepsItsSongBookAndSendsARequest) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  // One machine, one registry: the server on its default port, the kiosk
  // with no settings at all.
  testing::RoadSite site("kiosk-sync-road");
  Registry& registry = site.registry;
  const std::filesystem::path data = site.root / "data";
  const std::filesystem::path kiosk = site.root / "kiosk";
  std::filesystem::create_directories(kiosk);
  ASSERT_TRUE(site.StartServer({}));

  ScriptedMessages messages;
  SetMessageProvider(&messages);
  KioskGlobals glo;
  glo.settings = ReadKioskSettings(registry);
  ApplyStartupRules(glo.settings, [](const std::filesystem::path&) { return false; });
  ASSERT_EQ(glo.settings.AUTOIP, 1);
  glo.settings.KEYMETHOD = 1;

  peerlink::LinkConfig config;
  config.registry = &registry;
  KioskLink link(std::move(config));
  HttpRunner http;
  ScreenTable table;
  RegisterRequestScreens(table);
  testing::FillWithPlaceholders(table);
  std::vector<std::string> verbs;
  MainFrame* frame_ptr = nullptr;
  QPointer<SongListSync> sync;
  int listeners = 0;
  std::function<void(Navigator&)> start_sync = [&](Navigator& navigator) {
    SyncSetup setup{glo, navigator, http, std::make_unique<PeerSyncPeers>(link), kiosk,
                    &SystemClock(), [&] { ++listeners; }, true};
    sync = new SongListSync(std::move(setup), frame_ptr ? frame_ptr->stage() : nullptr);
    sync->Open();
  };
  FrameHooks hooks;
  hooks.on_verb = [&](const std::string& v) { verbs.push_back(v); };
  hooks.start_song_list_sync = start_sync;
  {
    MainFrame frame(glo, http, [] { return std::int16_t{0}; }, table, hooks, true);
    frame_ptr = &frame;
    frame.show();

    // Found by discovery; the song book arrives whole.
    ASSERT_TRUE(ProcessUntil([&] { return frame.current_screen() != nullptr; }));
    EXPECT_EQ(verbs, std::vector<std::string>{"Reset"});
    EXPECT_EQ(glo.settings.SERVERADDRESS, "http://127.0.0.1:80");
    EXPECT_TRUE(link.server().known());
    EXPECT_EQ(Bytes(kiosk / "SongList.tps"), Bytes(data / "SongList.tps"));
    EXPECT_FALSE(std::filesystem::exists(kiosk / "SongListTemp.tps"));
    EXPECT_EQ(CurrentSongList()->size(), 100u);
    EXPECT_EQ(listeners, 1);

    // Unchanged: the copy stays the very same file.
    const ino_t before = Inode(kiosk / "SongList.tps");
    start_sync(frame);
    ASSERT_TRUE(ProcessUntil([&] { return !sync && verbs.size() == 2; }));
    EXPECT_EQ(Inode(kiosk / "SongList.tps"), before);

    // Changed at the server: downloaded again.
    ASSERT_TRUE(standin::GenerateSongBook(data / "New.tps", 120, 5).ok());
    std::filesystem::rename(data / "New.tps", data / "SongList.tps");
    start_sync(frame);
    ASSERT_TRUE(ProcessUntil([&] { return !sync && verbs.size() == 3; }));
    EXPECT_EQ(Bytes(kiosk / "SongList.tps"), Bytes(data / "SongList.tps"));
    EXPECT_EQ(CurrentSongList()->size(), 120u);
    EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;

    // A request from the kiosk reaches the host program.
    glo.SINGERNAME = "Mary Jo";
    glo.song = ChosenSong::Book(57, "Angel", "Shaggy");
    ASSERT_NE(testing::ConfirmAndSend(frame), nullptr);
    testing::HostPrintout printed;
    ASSERT_TRUE(testing::AwaitRequest(site.host, ProcessUntil, &printed));
    EXPECT_NE(printed.text.find("name=\"Mary Jo\" songnumber=57 title=\"Angel\" artist=\"Shaggy\""),
              std::string::npos)
        << printed.text;
    http.WaitForAll();
  }
  link.Close();
  SetMessageProvider(nullptr);
}

// A kiosk with a fixed "ServerIP" given as a host name, whose copy of the
// song book is in step with the server's: nothing is downloaded and
// nothing asks for the server's address, yet the link takes the peer at
// that address as the server once it sees it, and "'Remote2'" at the host
// brings up the requests-closed screen. (This is every restart of such a
// kiosk after its first.)
TEST(SyncRoadTest, FixedAddressKioskHearsItsServersNotices) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  constexpr int kPort = 18091;
  testing::RoadSite site("kiosk-fixed-address");
  const std::filesystem::path data = site.root / "data";
  const std::filesystem::path kiosk = site.root / "kiosk";
  std::filesystem::create_directories(kiosk);
  ASSERT_TRUE(site.StartServer({.listening_port = kPort}));
  std::filesystem::copy_file(data / "SongList.tps", kiosk / "SongList.tps");

  ScriptedMessages messages;
  SetMessageProvider(&messages);
  KioskGlobals glo = testing::FixedAddressKiosk("http://localhost:" + std::to_string(kPort));
  peerlink::LinkConfig config;
  config.registry = &site.registry;
  KioskLink link(std::move(config));
  HttpRunner http;
  ScreenTable table;
  RegisterStartScreen(table);
  RegisterRequestsClosed(table);
  testing::FillWithPlaceholders(table);
  std::vector<std::string> verbs;
  {
    MainFrame* frame_ptr = nullptr;
    QPointer<SongListSync> sync;
    std::unique_ptr<GuiNotices> sink;
    std::unique_ptr<NoticeListener> notices;
    // Wired as the program wires them.
    bool listening = false;
    link.OnServerKnown([&] {
      if (listening && notices) notices->Listen(SentByPeer(link.server().id));
    });
    link.ExpectServerAt(glo.settings.SERVERADDRESS);
    FrameHooks hooks;
    hooks.on_verb = [&](const std::string& v) { verbs.push_back(v); };
    hooks.start_song_list_sync = [&](Navigator& navigator) {
      auto listen = [&] {
        listening = true;
        notices->Listen(SentByPeer(link.server().id));
      };
      SyncSetup setup{glo, navigator, http, std::make_unique<PeerSyncPeers>(link), kiosk, &SystemClock(), listen,
                      true};
      sync = new SongListSync(std::move(setup), frame_ptr ? frame_ptr->stage() : nullptr);
      sync->Open();
    };
    MainFrame frame(glo, http, [] { return std::int16_t{0}; }, table, hooks, true);
    frame_ptr = &frame;
    sink = std::make_unique<GuiNotices>(link.gui_loop(), glo, frame);
    notices = std::make_unique<NoticeListener>(link.net(), *sink);
    frame.show();

    ASSERT_TRUE(ProcessUntil([&] { return !sync && frame.current_screen() != nullptr; }));
    EXPECT_EQ(verbs, std::vector<std::string>{"Reset"});
    EXPECT_EQ(glo.LinkCancelled, 0);
    ASSERT_TRUE(ProcessUntil([&] { return link.server().known(); }));
    EXPECT_EQ(link.server().ip, "127.0.0.1");
    EXPECT_EQ(link.server().address, glo.settings.SERVERADDRESS);

    ASSERT_TRUE(site.host.StopRequests().ok());
    ASSERT_TRUE(ProcessUntil([&] {
      PerformerScreen* closed = frame.requests_closed_screen();
      return closed && !closed->closed();
    }));
    EXPECT_EQ(glo.RequestsClosedByServer, 1);
    EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;
    http.WaitForAll();
    notices.reset();
    sink.reset();
  }
  link.Close();
  SetMessageProvider(nullptr);
  ASSERT_TRUE(site.host.EndServer().ok());
  EXPECT_EQ(site.host.WaitForServer(30000), 0);
}

}  // namespace
}  // namespace quillmar::kiosk

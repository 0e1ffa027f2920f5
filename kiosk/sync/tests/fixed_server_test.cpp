// A kiosk with a fixed server address ("AutoIP" 2) on a network with two
// request servers: it takes the song book from the server at its address,
// whichever of the two its link happens to see first. Both servers run on
// this machine (as link instances with the server's file and address
// services), so their peers share one IP address and differ by the port of
// their web servers. Runs in a private network.
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>

#include "kiosk/link/kiosk_link.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/sync/peer_sync_peers.h"
#include "peerlink/file_server.h"
#include "peerlink/kiosk_services.h"
#include "peerlink/tests/live_node.h"
#include "platform/file_util.h"
#include "platform/registry.h"
#include "platform/testing/private_network.h"
#include "platform/testing/scratch_dir.h"
#include "server/peer_services.h"

namespace quillmar::kiosk {
namespace {

using peerlink::testing::LiveNode;
using testing::ProcessUntil;

// A request server's peer side: its song book on the file service and its
// web address on the address service.
struct Server {
  Server(const std::filesystem::path& root, const std::string& name, std::string url_, std::string book_)
      : folder(root / name), url(std::move(url_)), book(std::move(book_)),
        node(Options(root)) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / peerlink::kSongBookFile, std::ios::binary) << book;
    auto& files = node.Make<peerlink::NetFileServer>(folder, std::vector<std::string>{peerlink::kSongBookFile});
    auto& address = node.Make<server::AddressServer>(url);
    node.Run([&] {
      files.Init(peerlink::kFileService, peerlink::kStartQuietly);
      address.Init(peerlink::kAddressService, peerlink::kStartQuietly);
      files.Announce(true);
      net_name = node.link().net_name();
    });
  }
  static LiveNode::Options Options(const std::filesystem::path& root) {
    LiveNode::Options o;
    o.host_name = "STAGEPC";  // one machine
    o.registry = root / "registry";
    return o;
  }

  std::filesystem::path folder;
  std::string url;
  std::string book;
  std::string net_name;
  LiveNode node;
};

TEST(FixedServerTest, TheSongBookComesFromTheServerAtTheConfiguredAddress) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  ::quillmar::testing::ScratchDir dir("kiosk-fixed-server");
  Server first(dir.path(), "first", "http://127.0.0.1:18181", "the first server's song book");
  Server second(dir.path(), "second", "http://127.0.0.1:18182", "the second server's song book");
  Registry registry(dir.path() / "registry");

  // Each server named in turn: a kiosk that took the peer it saw first
  // would get the same book both times.
  for (const Server* named : {&first, &second}) {
    SCOPED_TRACE(named->url);
    const std::filesystem::path local = dir.path() / "SongListTemp.tps";
    std::filesystem::remove(local);
    peerlink::LinkConfig config;
    config.registry = &registry;
    config.host_name = "KIOSK";
    KioskLink link(std::move(config));
    link.ExpectServerAt(named->url);
    PeerSyncPeers peers(link);
    bool done = false, failed = false;
    SyncPeers::Events events;
    events.transfer_done = [&](bool f, const std::string&) {
      done = true;
      failed = f;
    };
    peers.Start(std::move(events));
    // Both servers known to the kiosk's link before the download starts.
    ASSERT_TRUE(ProcessUntil([&] {
      peers.address_client().GetServers();
      return peers.address_client().servers().size() == 2;
    }));
    peers.Download(local, named->url, nullptr);
    // The sync window's once-a-second look, faster.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { peers.CheckIdle(); });
    look.start(50);
    ASSERT_TRUE(ProcessUntil([&] { return done; }));
    look.stop();
    EXPECT_FALSE(failed);
    std::string got;
    ASSERT_TRUE(ReadWholeFile(local, &got).ok());
    EXPECT_EQ(got, named->book);
    EXPECT_EQ(link.server().net_name, named->net_name);
    peers.Stop();
  }
}

}  // namespace
}  // namespace quillmar::kiosk

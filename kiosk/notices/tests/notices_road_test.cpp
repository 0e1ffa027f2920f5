// Notices from a request server to a kiosk over real sockets, in a private
// network: the real server under the stand-in host stops requests on
// "'Remote2'" and the kiosk shows its requests-closed screen; the server's
// notice sender stops and resumes requests and the kiosk follows, while a
// third peer's notice is dropped. The kiosk's frame, its link instance and
// its notice listener run in this process, as in the program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "kiosk/notices/notice_listener.h"
#include "kiosk/notices/requests_closed.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/placeholder_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/testing/road_server.h"
#include "peerlink/codes.h"
#include "peerlink/kiosk_services.h"
#include "peerlink/link.h"
#include "peerlink/owner_loop.h"
#include "peerlink/peer_net.h"
#include "platform/message_box.h"
#include "platform/qt/qt_owner_loop.h"
#include "platform/registry.h"
#include "platform/testing/private_network.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"
#include "server/peer_services.h"
#include "tools/standin/host_session.h"

namespace quillmar::kiosk {
namespace {

using peerlink::NetClient;
using peerlink::NetPacketType;
using peerlink::PeerLink;
using peerlink::PeerNet;
using testing::ProcessUntil;

constexpr int kPort = 18090;

// Asks "GetIPService" where the request server is, as the kiosk's song-list
// synchronisation does, and keeps the first answer's sender.
class AddressAsker : public NetClient {
 public:
  using NetClient::NetClient;
  void Ask() {
    set_broadcast(true);
    GetServers();
    NetPacketType& p = packet();
    p.command = peerlink::kWhereIsTheServer;
    PutField(p.to_net_name, "");
    p.bin_data_len = 0;
    p.options = 0;
    Send();
  }
  void Process() override {
    const NetPacketType& p = packet();
    if (p.command != peerlink::kServerAddress || server) return;
    server = p.direct_response;
    url.assign(p.bin_data, static_cast<std::size_t>(std::max(p.bin_data_len, 0)));
  }
  std::optional<peerlink::NetID> server;
  std::string url;
};

// A link instance whose peer objects live on the GUI thread, as in both
// programs.
struct GuiLink {
  GuiLink(Registry& registry, const std::string& host, OwnerLoop& gui) {
    peerlink::LinkConfig config;
    config.registry = &registry;
    config.host_name = host;
    link = std::make_unique<PeerLink>(std::move(config));
    link->DLLStartUp();
    net = std::make_unique<PeerNet>(*link);
    target = std::make_unique<peerlink::OwnerLoopTarget>(gui, [this](std::int32_t e) {
      for (peerlink::NetServer* o : objects) o->TakeEvent(e);
    });
  }
  ~GuiLink() {
    if (thread != 0) net->DetachThread(thread);
    target.reset();
    net.reset();
    link.reset();
  }
  // Attaches the GUI thread (the caller) to this instance.
  void Attach() { thread = net->AttachThread(target.get()); }

  std::unique_ptr<PeerLink> link;
  std::unique_ptr<PeerNet> net;
  std::unique_ptr<peerlink::OwnerLoopTarget> target;
  std::vector<peerlink::NetServer*> objects;
  std::int32_t thread = 0;
};

class NoticesRoadTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageProvider(&boxes_); }
  void TearDown() override {
    listener_.reset();
    notices_.reset();
    frame_.reset();
    kiosk_.reset();
    SetMessageProvider(nullptr);
  }

  // The kiosk: its link, its frame on the first screen, its listener.
  void StartKiosk() {
    glo_.settings.RESETTIME = 10;
    RegisterStartScreen(table_);
    RegisterRequestsClosed(table_);
    testing::FillWithPlaceholders(table_);
    FrameHooks hooks;
    hooks.start_song_list_sync = [](Navigator& frame) { frame.PostVerb(verb::kReset); };
    frame_ = std::make_unique<MainFrame>(glo_, http_, [] { return std::int16_t{0}; }, table_, hooks, true);
    frame_->show();
    ASSERT_TRUE(ProcessUntil([&] { return Current() == "StartScreen"; }));
    kiosk_ = std::make_unique<GuiLink>(site_.registry, "KIOSK", gui_);
    notices_ = std::make_unique<GuiNotices>(gui_, glo_, *frame_);
    listener_ = std::make_unique<NoticeListener>(*kiosk_->net, *notices_);
  }

  std::string Current() const {
    auto* s = frame_->current_screen();
    return s && !s->closed() ? s->name() : "";
  }
  bool ClosedScreenShown() const {
    auto* s = frame_->requests_closed_screen();
    return s && !s->closed() && s->isVisible();
  }

  testing::RoadSite site_{"kiosk-notices-road"};
  ScriptedMessages boxes_;
  QtOwnerLoop gui_;
  KioskGlobals glo_;
  HttpRunner http_;
  ScreenTable table_;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<GuiLink> kiosk_;
  std::unique_ptr<GuiNotices> notices_;
  std::unique_ptr<NoticeListener> listener_;
};

TEST_F(NoticesRoadTest, RemoteTwoFromTheHostShowsTheRequestsClosedScreen) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  standin::HostSession& host = site_.host;
  ASSERT_TRUE(site_.StartServer({.listening_port = kPort}));

  StartKiosk();
  // The listener's service is offered before the kiosk asks for the
  // server, so the server knows it when it answers.
  listener_->Listen({});
  kiosk_->Attach();
  AddressAsker asker(*kiosk_->net);
  kiosk_->objects.push_back(&asker);
  asker.Init(peerlink::kAddressService, peerlink::kStartQuietly);
  asker.Announce(true);
  // Asked again now and then until the answer comes, as the kiosk does.
  auto last_ask = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  ASSERT_TRUE(ProcessUntil([&] {
    if (asker.server) return true;
    if (std::chrono::steady_clock::now() - last_ask >= std::chrono::milliseconds(500)) {
      asker.Ask();
      last_ask = std::chrono::steady_clock::now();
    }
    return false;
  }));
  EXPECT_EQ(asker.url, "http://127.0.0.1:" + std::to_string(kPort));
  listener_->Listen(SentByPeer(*asker.server));

  ASSERT_TRUE(host.StopRequests().ok());
  ASSERT_TRUE(ProcessUntil([&] { return ClosedScreenShown(); }));
  EXPECT_EQ(glo_.RequestsClosedByServer, 1);
  listener_->Inspect([](ShutdownClient* c) { EXPECT_EQ(c->dropped(), 0); });
  EXPECT_TRUE(boxes_.shown().empty());

  asker.Kill(peerlink::kStopQuietly);
  kiosk_->objects.clear();
  ASSERT_TRUE(host.EndServer().ok());
  EXPECT_EQ(host.WaitForServer(30000), 0);
}

TEST_F(NoticesRoadTest, StoppedAndResumedByTheServerWhileAnotherPeersNoticeIsDropped) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  StartKiosk();
  // The server's peer services as the server's main window drives them
  // (they attach the GUI thread to the server's link themselves).
  GuiLink server(site_.registry, "STAGE", gui_);
  std::optional<server::ServerPeerServices> services;
  services.emplace(*server.net, gui_, site_.root.path());
  services->SetServerUrl("http://127.0.0.1:80");
  ASSERT_TRUE(services->Start());
  // Another machine's program with the server's net name, on the same
  // service.
  Registry other_registry(site_.root / "other-registry");
  GuiLink other(other_registry, "STAGE", gui_);
  other.Attach();
  NetClient stranger(*other.net);
  other.objects.push_back(&stranger);
  stranger.Init(peerlink::kNoticeService, peerlink::kStartQuietly);
  stranger.Announce(true);
  listener_->Listen(SentByPeer(server.link->own_id()));

  auto find_kiosk = [&](NetClient& sender) -> const peerlink::NetPublicServicesQType* {
    sender.GetServers();
    for (const auto& s : sender.servers()) {
      if (s.net_id == kiosk_->link->own_id()) return &s;
    }
    return nullptr;
  };
  ASSERT_TRUE(ProcessUntil([&] { return find_kiosk(services->notice_sender()) && find_kiosk(stranger); }));

  // The stranger's stop is dropped: it carries the server's net name, but
  // comes from another link instance.
  const peerlink::NetPublicServicesQType* kiosk = find_kiosk(stranger);
  NetPacketType& p = stranger.packet();
  PutField(p.to_net_name, kiosk->net_name);
  p.command = peerlink::kRequestsStopped;
  p.bin_data_len = 0;
  p.options = 0;
  stranger.Send();
  ASSERT_EQ(stranger.error(), peerlink::kOk);
  int dropped = 0;
  ASSERT_TRUE(ProcessUntil([&] {
    listener_->Inspect([&](ShutdownClient* c) { dropped = c ? c->dropped() : 0; });
    return dropped == 1;
  }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(ClosedScreenShown());
  EXPECT_EQ(glo_.RequestsClosedByServer, 0);

  // The server stops requests: one screen for two notices.
  services->SendNotice(server::kRequestsStopped);
  services->SendNotice(server::kRequestsStopped);
  ASSERT_TRUE(ProcessUntil([&] { return ClosedScreenShown(); }));
  PerformerScreen* closed = frame_->requests_closed_screen();
  std::vector<PerformerScreen*> seen{closed};
  // Both notices reach the frame ("Reset" each) before the resume.
  listener_->Inspect([](ShutdownClient*) {});

  // Taken again: the screen hands over and the first screen returns.
  services->SendNotice(server::kRequestsResumed);
  ASSERT_TRUE(ProcessUntil([&] {
    PerformerScreen* now = frame_->requests_closed_screen();
    if (now && std::find(seen.begin(), seen.end(), now) == seen.end()) seen.push_back(now);
    return !ClosedScreenShown() && glo_.RequestsClosedByServer == 0 && Current() == "StartScreen";
  }));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(boxes_.shown().empty());

  listener_.reset();
  stranger.Kill(peerlink::kStopQuietly);
  other.objects.clear();
  services->Stop();
  services.reset();
}

}  // namespace
}  // namespace quillmar::kiosk

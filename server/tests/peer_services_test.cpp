// The request server's peer services against kiosks on real sockets, in a
// private network: the address for every kiosk, the notices, the song
// book. The server's objects run in a Qt event loop on the test's thread,
// as they run on the GUI thread in the program; each kiosk is a link
// instance with an owner thread of its own.
#include "server/peer_services.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/tests/fake_network.h"
#include "peerlink/tests/let_go_hook.h"
#include "peerlink/tests/file_fetcher.h"
#include "peerlink/tests/live_node.h"
#include "platform/message_box.h"
#include "platform/qt/qt_owner_loop.h"
#include "platform/testing/private_network.h"
#include "platform/text.h"

namespace quillmar::server {
namespace {

using peerlink::NetClient;
using peerlink::NetPacketType;
using peerlink::PeerLink;
using peerlink::PeerNet;
using peerlink::testing::FileFetcher;
using peerlink::testing::LiveNode;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "peer_services_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// A kiosk's client of one service: keeps every command it receives.
class KioskClient : public NetClient {
 public:
  using NetClient::NetClient;
  struct Got {
    std::int32_t command;
    std::string data;
    std::string from;
  };
  void Process() override {
    const NetPacketType& p = packet();
    got.push_back({p.command, std::string(p.bin_data, static_cast<std::size_t>(p.bin_data_len)),
                   std::string(FieldText(p.from_net_name))});
  }
  void Tell(std::int32_t command, std::string_view to = "", std::string_view data = "") {
    set_broadcast(to.empty());
    GetServers();
    NetPacketType& p = packet();
    PutField(p.to_net_name, to);
    p.command = command;
    std::memcpy(p.bin_data, data.data(), data.size());
    p.bin_data_len = static_cast<std::int32_t>(data.size());
    p.options = 0;
    Send();
  }
  int Count(std::int32_t command, std::string_view from = "") {
    int n = 0;
    for (const Got& g : got) n += g.command == command && (from.empty() || g.from == from);
    return n;
  }
  std::vector<Got> got;
};

struct Kiosk {
  explicit Kiosk(LiveNode::Options o) : node(std::move(o)) {
    address = &node.Make<KioskClient>();
    notices = &node.Make<KioskClient>();
    fetcher = &node.Make<FileFetcher>();
    node.Run([&] {
      address->Init(kAddressService, kStartQuietly);
      notices->Init(kNoticeService, kStartQuietly);
      fetcher->Init(kFileService, 25);
      address->Announce(true);
    });
  }
  LiveNode node;
  KioskClient* address = nullptr;
  KioskClient* notices = nullptr;
  FileFetcher* fetcher = nullptr;
};

class PeerServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir_ = std::filesystem::temp_directory_path() /
           ("server-peers-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "data");
    SetMessageProvider(&messages_);
  }
  void TearDown() override {
    SetMessageProvider(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // The server, as the program sets it up, on this (the "GUI") thread.
  void StartServer() {
    registry_.emplace(dir_ / "registry");
    peerlink::LinkConfig config;
    config.registry = &*registry_;
    config.host_name = "STAGE";
    link_ = std::make_unique<PeerLink>(std::move(config));
    link_->DLLStartUp();
    char bytes[peerlink::RecoverySettings::kWireSize];
    peerlink::testing::FastRecovery().Encode(reinterpret_cast<std::uint8_t*>(bytes));
    link_->NetOptions(peerlink::kOptSetRecoveryOptions, bytes);
    net_ = std::make_unique<PeerNet>(*link_);
    services_ = std::make_unique<ServerPeerServices>(*net_, gui_, dir_ / "data");
    services_->SetServerUrl("http://10.0.0.5:81");  // after a port walk
    ASSERT_TRUE(services_->Start());
  }
  void StopServer() {
    services_.reset();
    net_.reset();
    link_.reset();
  }

  LiveNode::Options Machine() {
    LiveNode::Options o;
    o.host_name = "KIOSK";
    o.registry = dir_ / "registry";
    return o;
  }

  // Runs the GUI thread's loop until `done` holds on every kiosk's thread.
  bool Until(const std::function<bool()>& done, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      QCoreApplication::processEvents();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Reads kiosk state on the kiosk's thread.
  template <typename F>
  static auto On(Kiosk& k, F f) {
    decltype(f()) out{};
    k.node.Run([&] { out = f(); });
    return out;
  }

  std::filesystem::path dir_;
  ScriptedMessages messages_;
  std::optional<Registry> registry_;
  QtOwnerLoop gui_;
  std::unique_ptr<PeerLink> link_;
  std::unique_ptr<PeerNet> net_;
  std::unique_ptr<ServerPeerServices> services_;
};

TEST_F(PeerServicesTest, EveryKioskLearnsTheAddressAndHearsRequestsStopAndResume) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  StartServer();
  std::vector<std::unique_ptr<Kiosk>> kiosks;
  for (int i = 0; i < 3; ++i) kiosks.push_back(std::make_unique<Kiosk>(Machine()));
  auto all = [&](const std::function<bool(Kiosk&)>& f) {
    return Until([&] {
      for (auto& k : kiosks) {
        if (!f(*k)) return false;
      }
      return true;
    });
  };
  // Every kiosk sees the server's services (and the other kiosks' notice
  // and address services, which they offer too).
  ASSERT_TRUE(all([&](Kiosk& k) {
    return On(k, [&] {
      k.notices->GetServers();
      return k.notices->servers().size() == 3 && k.fetcher->servers().size() == 1;
    });
  }));

  // The third kiosk asks; all three get the address.
  kiosks[2]->node.Run([&] { kiosks[2]->address->Tell(kWhereIsTheServer); });
  ASSERT_TRUE(all([&](Kiosk& k) { return On(k, [&] { return k.address->Count(kServerAddress) == 1; }); }));
  for (auto& k : kiosks) {
    k->node.Run([&] {
      for (const auto& g : k->address->got) {
        if (g.command != kServerAddress) continue;
        EXPECT_EQ(g.data, "http://10.0.0.5:81");
        EXPECT_EQ(g.from, "STAGE");
      }
    });
  }

  // "Disable Requests" twice: 14, then 15, with no data.
  services_->SendNotice(kRequestsStopped);
  ASSERT_TRUE(all([&](Kiosk& k) { return On(k, [&] { return k.notices->Count(kRequestsStopped) == 1; }); }));
  services_->SendNotice(kRequestsResumed);
  ASSERT_TRUE(all([&](Kiosk& k) { return On(k, [&] { return k.notices->Count(kRequestsResumed) == 1; }); }));
  for (auto& k : kiosks) {
    k->node.Run([&] {
      for (const auto& g : k->notices->got) EXPECT_EQ(g.data, "");
    });
  }

  // Anything but 10 on the address service goes unanswered, also an
  // address from another server.
  kiosks[0]->node.Run([&] { kiosks[0]->address->Tell(kServerAddress, "STAGE", "http://1.2.3.4:80"); });
  kiosks[0]->node.Run([&] { kiosks[0]->address->Tell(7, "STAGE"); });
  kiosks[1]->node.Run([&] { kiosks[1]->address->Tell(kWhereIsTheServer, "STAGE"); });
  ASSERT_TRUE(all([&](Kiosk& k) { return On(k, [&] { return k.address->Count(kServerAddress, "STAGE") == 2; }); }));
  // A last question from the first kiosk, behind its two that go
  // unanswered, answered with a new address: the server takes one kiosk's
  // packets in order, and every kiosk gets the answers in the order they
  // were sent, so when the new address has arrived every answer to the
  // earlier packets would have arrived before it.
  services_->SetServerUrl("http://10.0.0.5:82");
  kiosks[0]->node.Run([&] { kiosks[0]->address->Tell(kWhereIsTheServer, "STAGE"); });
  auto answers = [&](Kiosk& k, std::string_view url) {
    return On(k, [&] {
      int n = 0;
      for (const auto& g : k.address->got) n += g.command == kServerAddress && g.data == url;
      return n;
    });
  };
  ASSERT_TRUE(all([&](Kiosk& k) { return answers(k, "http://10.0.0.5:82") >= 1; }));
  for (auto& k : kiosks) {
    EXPECT_EQ(answers(*k, "http://10.0.0.5:81"), 2);
    EXPECT_EQ(answers(*k, "http://10.0.0.5:82"), 1);
  }
  EXPECT_TRUE(messages_.shown().empty());

  // Closing the window ends the services; the kiosks see them go.
  services_->Stop();
  ASSERT_TRUE(all([&](Kiosk& k) {
    return On(k, [&] {
      k.notices->GetServers();
      return k.notices->servers().size() == 2 && k.fetcher->servers().empty();
    });
  }));
  kiosks.clear();
  StopServer();
}

TEST_F(PeerServicesTest, TheSongBookIsTheOnlyFileServed) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  std::string book(100000, '\0');
  for (std::size_t i = 0; i < book.size(); ++i) book[i] = static_cast<char>(i * 7);
  std::ofstream(dir_ / "data" / "SongList.tps", std::ios::binary) << book;
  std::ofstream(dir_ / "data" / "User.tps", std::ios::binary) << "accounts";
  StartServer();
  Kiosk kiosk(Machine());
  ASSERT_TRUE(Until([&] { return On(kiosk, [&] { return kiosk.fetcher->servers().size() == 1; }); }));
  struct Case {
    std::string name;
    std::int32_t failed;
  };
  for (const Case& c : std::vector<Case>{{"SongList.tps", -1},
                                         {"../User.tps", peerlink::kFileNotOpened},
                                         {"User.tps", peerlink::kFileNotOpened},
                                         {(dir_ / "data" / "User.tps").string(), peerlink::kFileNotOpened}}) {
    SCOPED_TRACE(c.name);
    kiosk.node.Run([&] { kiosk.fetcher->Ask(c.name); });
    ASSERT_TRUE(Until([&] { return On(kiosk, [&] { return kiosk.fetcher->done; }); }));
    kiosk.node.Run([&] {
      EXPECT_EQ(kiosk.fetcher->failed_command, c.failed);
      if (c.failed == -1) {
        EXPECT_TRUE(kiosk.fetcher->content == book);
      }
    });
  }
  StopServer();
}

TEST_F(PeerServicesTest, AFileServiceThatCannotStartIsReported) {
  std::filesystem::create_directories(dir_ / "registry");
  std::filesystem::create_directory(dir_ / "registry" / "HKEY_CURRENT_USER.reg");  // unwritable
  registry_.emplace(dir_ / "registry");
  peerlink::LinkConfig config;
  config.registry = &*registry_;
  link_ = std::make_unique<PeerLink>(std::move(config));
  link_->DLLStartUp();
  ASSERT_TRUE(link_->must_not_start());
  net_ = std::make_unique<PeerNet>(*link_);
  services_ = std::make_unique<ServerPeerServices>(*net_, gui_, dir_ / "data");
  EXPECT_FALSE(services_->Start());
  EXPECT_EQ(services_->file_server().error(), peerlink::kCouldNotLoad);
  ASSERT_FALSE(messages_.shown().empty());
  EXPECT_NE(messages_.shown()[0].text.find("Start the NetFileTransfervmKiosk Service"), std::string::npos);
  services_->SendNotice(kRequestsStopped);  // nothing to send it with: no effect
  StopServer();
}


// Forged announcements fill the server's peer table from one address; a
// kiosk that comes after them is still answered, on a fake network where
// every step is the test's own.
class ForgedAnnouncementsTest : public peerlink::testing::FakeNetworkTest {
 protected:
  ForgedAnnouncementsTest() : FakeNetworkTest("server-forged-announcements") {}
  std::string url_ = "http://10.0.0.1:81";
};

TEST_F(ForgedAnnouncementsTest, AKioskAfterAFloodIsAnsweredWithTheAddress) {
  using peerlink::testing::FakeNetwork;
  peerlink::DiscoveryOptions small;
  small.max_peers = 8;
  FakeNetwork::Node& server = net_->Add("STAGE", 0x0A000001, small);
  auto& address_server = Object<AddressServer>(server, url_);
  address_server.Init(kAddressService, kStartQuietly);
  address_server.Announce(true);
  server.TakeDatagrams();
  // One address, a hundred identities, each offering the address service,
  // so that the server's answers go to them too.
  const std::vector<std::string> offered = {kAddressService};
  for (int i = 0; i < 100; ++i) {
    const peerlink::NetID forged{4000 + i, 4, 1, 2376, 2326};
    FakeNetwork::Inject(server, peerlink::MakeRawICanDoPacket(peerlink::kICanDo, forged, offered, "PC", ""),
                        0x0A000042);
  }
  ASSERT_EQ(server.net->discovery().peers().size(), 8u);

  FakeNetwork::Node& kiosk_node = net_->Add("KIOSK", 0x0A000002);
  auto& kiosk = Object<KioskClient>(kiosk_node);
  kiosk.Init(kAddressService, kStartQuietly);
  kiosk.Announce(true);
  net_->Pump();
  // The server answered the kiosk's announcement: the kiosk knows it.
  kiosk.GetServers();
  std::vector<std::string> servers;
  for (const auto& s : kiosk.servers()) servers.push_back(s.net_name);
  EXPECT_NE(std::find(servers.begin(), servers.end(), "STAGE"), servers.end());

  kiosk.Tell(kWhereIsTheServer);
  net_->Pump();
  ASSERT_EQ(kiosk.Count(kServerAddress, "STAGE"), 1);
  for (const auto& g : kiosk.got) {
    if (g.command == kServerAddress) {
      EXPECT_EQ(g.data, url_);
    }
  }
  EXPECT_LE(server.net->discovery().peers().size(), 8u);
}

// Who hears the answer to the address question: the asker, every peer
// that proved its address, and the first few of those that only announced
// themselves, in the list's order.
TEST(AddressAnswerReceivers, TheAskerPeersThatProvedTheirAddressAndAFewOthers) {
  auto entry = [](int i) {
    peerlink::NetPublicServicesQType e{};
    e.net_id = peerlink::NetID{100 + i, 1, 1, 2376, 2326};
    return e;
  };
  struct Case {
    const char* what;
    int offered;
    int asker;  // -1: not among them
    std::vector<int> proved;
    std::vector<int> receivers;
  };
  const std::vector<Case> cases = {
      {"a few kiosks, none proved: all of them", 3, 2, {}, {0, 1, 2}},
      {"only announced, beyond the bound: the first eight and the asker", 12, 11, {},
       {0, 1, 2, 3, 4, 5, 6, 7, 11}},
      {"proved ones beyond the bound are all answered", 12, 11, {3, 9, 10},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"the asker first in the list, taking no other's place", 12, 0, {},
       {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"an asker that does not offer the service is not added", 10, -1, {9},
       {0, 1, 2, 3, 4, 5, 6, 7, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<peerlink::NetPublicServicesQType> offered;
    std::vector<bool> proved(static_cast<std::size_t>(c.offered), false);
    for (int i = 0; i < c.offered; ++i) offered.push_back(entry(i));
    for (int i : c.proved) proved[static_cast<std::size_t>(i)] = true;
    const peerlink::NetID asker = c.asker >= 0 ? entry(c.asker).net_id : peerlink::NetID{99, 9, 9, 1, 1};
    std::vector<int> got;
    for (const auto& e : AddressAnswerReceivers(offered, asker, proved)) got.push_back(e.net_id.guid1 - 100);
    EXPECT_EQ(got, c.receivers);
  }
}

// A flood of forged identities, each offering the address service, from
// as many addresses: a question costs the server a connection to the
// asker, to the kiosks that proved their address and to a few others, not
// to every forged peer in its table.
TEST_F(ForgedAnnouncementsTest, TheAddressGoesToTheAskerAndKiosksThatProvedTheirAddress) {
  using peerlink::testing::FakeNetwork;
  FakeNetwork::Node& server = net_->Add("STAGE", 0x0A000001);
  auto& address_server = Object<AddressServer>(server, url_);
  address_server.Init(kAddressService, kStartQuietly);
  address_server.Announce(true);
  server.TakeDatagrams();
  const std::vector<std::string> offered = {kAddressService};
  constexpr int kForged = 100;
  for (int i = 0; i < kForged; ++i) {
    const peerlink::NetID forged{4000 + i, 4, 1, 2376, 2326};
    FakeNetwork::Inject(server, peerlink::MakeRawICanDoPacket(peerlink::kICanDo, forged, offered, "PC", ""),
                        0x0B000000 + static_cast<std::uint32_t>(i));
  }
  struct Asker {
    FakeNetwork::Node* node;
    KioskClient* client;
  };
  std::vector<Asker> kiosks;
  for (int i = 0; i < 3; ++i) {
    FakeNetwork::Node& node = net_->Add("KIOSK" + std::to_string(i), 0x0A000002 + static_cast<std::uint32_t>(i));
    auto& client = Object<KioskClient>(node);
    client.Init(kAddressService, kStartQuietly);
    client.Announce(true);
    kiosks.push_back({&node, &client});
  }
  net_->Pump();
  // The first kiosk asks, and so proves its address; the third asks next.
  // The second has only announced itself, as the forged peers have. (A
  // forged peer that was sent the answer refuses the connection, and is
  // left out of the list afterwards.)
  struct Question {
    std::size_t asker;
    std::size_t receivers;  // the asker, the first kiosk, the first few of the others
  };
  for (const Question q : {Question{0, 1 + kAnnouncedOnlyAnswers}, Question{2, 2 + kAnnouncedOnlyAnswers}}) {
    SCOPED_TRACE(q.asker);
    const int connects = server.sockets->connects;
    kiosks[q.asker].client->Tell(kWhereIsTheServer);
    net_->Pump();
    EXPECT_EQ(address_server.last_answer_receivers(), q.receivers);
    EXPECT_LE(server.sockets->connects - connects, static_cast<int>(q.receivers));
  }
  EXPECT_EQ(kiosks[0].client->Count(kServerAddress, "STAGE"), 2);
  EXPECT_GE(kiosks[2].client->Count(kServerAddress, "STAGE"), 1);
  EXPECT_TRUE(messages_.shown().empty());
}

// A peer may leave between the look-up of the list and the send to it (a
// flood of forged peers makes them leave all the time). The address
// answers and the notices go on to the others and log the failure; no box
// holds the server's window for it.
TEST_F(ForgedAnnouncementsTest, APeerThatLeavesWhileAnswersOrNoticesGoOutIsLoggedNotShown) {
  using peerlink::testing::FakeNetwork;
  struct Case {
    const char* what;
    bool notice;  // the operator stops requests, or a kiosk asks for the address
  };
  int round = 0;
  for (const Case& c : {Case{"the address answer", false}, Case{"a notice", true}}) {
    SCOPED_TRACE(c.what);
    const std::size_t boxes = messages_.shown().size();
    const std::uint32_t at = 0x0A000100 * static_cast<std::uint32_t>(round + 1);
    FakeNetwork::Node& server = net_->Add("STAGE" + std::to_string(round), at + 1);
    peerlink::TaskLoop unused;  // the test's thread is the server's owner thread already
    std::unique_ptr<ServerPeerServices> services;
    AddressServer* address_server = nullptr;
    if (c.notice) {
      services = std::make_unique<ServerPeerServices>(*server.net, unused, dir_.path());
      ASSERT_TRUE(services->Start());
    } else {
      address_server = &Object<AddressServer>(server, url_);
      address_server->Init(kAddressService, kStartQuietly);
    }
    const std::vector<std::string> offered = {kAddressService, kNoticeService};
    std::vector<peerlink::NetID> forged;
    for (int i = 0; i < 4; ++i) {
      forged.push_back(peerlink::NetID{5000 + 10 * round + i, 5, 1, 2376, 2326});
      FakeNetwork::Inject(server, peerlink::MakeRawICanDoPacket(peerlink::kICanDo, forged.back(), offered, "PC", ""),
                          at + 2 + static_cast<std::uint32_t>(i));
    }
    FakeNetwork::Node& kiosk_node = net_->Add("KIOSK" + std::to_string(round), at + 10);
    auto& kiosk = Object<KioskClient>(kiosk_node);
    kiosk.Init(kAddressService, kStartQuietly);
    auto& listener = Object<KioskClient>(kiosk_node);
    listener.Init(kNoticeService, kStartQuietly);
    kiosk.Announce(true);
    net_->Pump();
    // The question reaches the server, which has not handled it yet.
    if (!c.notice) {
      kiosk.Tell(kWhereIsTheServer);
      net_->DeliverAll();
    }
    {
      // At the server's first send, every forged peer withdraws its services.
      peerlink::testing::AtLetGo leave(peerlink::LetGoPoint::kSendData, [&] {
        for (std::size_t i = 0; i < forged.size(); ++i) {
          FakeNetwork::Inject(server, peerlink::MakeRawICanDoPacket(peerlink::kICanDoBack, forged[i], {}, "PC", ""),
                              at + 2 + static_cast<std::uint32_t>(i));
        }
      });
      if (c.notice) services->SendNotice(kRequestsStopped);
      net_->Pump();
      EXPECT_GE(leave.reached(), 1);
    }
    peerlink::NetClient& sender = c.notice ? services->notice_sender() : *address_server;
    EXPECT_NE(sender.error_string().find("not in the receivers"), std::string::npos) << sender.error_string();
    ASSERT_EQ(messages_.shown().size(), boxes) << messages_.shown().back().text;
    EXPECT_EQ((c.notice ? listener : kiosk).Count(c.notice ? kRequestsStopped : kServerAddress), 1);
    services.reset();
    ++round;
  }
}

}  // namespace
}  // namespace quillmar::server

// Instances that find each other by discovery on real sockets: two and
// three on the loopback of a private network (one machine, next-instance
// ports), two in network namespaces of their own joined by a veth pair
// (broadcast to the local network), and file transfers through a relay
// that cuts, drops, duplicates and stalls packets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "peerlink/asio_sockets.h"
#include "peerlink/codes.h"
#include "peerlink/file_server.h"
#include "peerlink/peer_objects.h"
#include "peerlink/tests/fault_proxy.h"
#include "peerlink/tests/file_fetcher.h"
#include "peerlink/tests/live_node.h"
#include "peerlink/tests/payload_text.h"
#include "platform/testing/private_network.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

using testing::FaultProxy;
using testing::FileFetcher;
using testing::FrameAction;
using testing::LiveNode;
using testing::PayloadText;

// Answers "ping" with "pong from <its net name>" and keeps what it got.
class Talker : public NetClient {
 public:
  using NetClient::NetClient;
  void Process() override {
    const std::string text = PayloadText(packet());
    got.push_back(text + " <" + std::string(FieldText(packet().from_net_name)) + " " +
                  std::string(FieldText(packet().from_ip)) + ">");
    if (text != "ping") return;
    const std::string pong = "pong from " + net_.link().net_name();
    std::memcpy(packet().bin_data, pong.data(), pong.size());
    packet().bin_data_len = static_cast<std::int32_t>(pong.size());
    set_send_reply(true);
  }
  void ServersChanged() override { ++changes; }
  std::set<std::string> Names() {
    std::set<std::string> out;
    for (const auto& s : servers()) out.insert(s.net_name);
    return out;
  }
  void Say(std::string_view text, bool to_all) {
    set_broadcast(to_all);
    PutField(packet().to_net_name, "");
    std::memcpy(packet().bin_data, text.data(), text.size());
    packet().bin_data_len = static_cast<std::int32_t>(text.size());
    packet().options = 0;
    Send();
  }
  std::vector<std::string> got;
  int changes = 0;
};

class DiscoverySocketTest : public ::testing::Test {
 protected:
  LiveNode::Options Machine(const std::string& host) {
    LiveNode::Options o;
    o.host_name = host;
    o.registry = dir_ / "registry";
    return o;
  }

  ::quillmar::testing::ScratchDir dir_{"peerlink-discovery"};
};

TEST_F(DiscoverySocketTest, TwoInstancesOnOneMachineFindEachOtherAndTalk) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  LiveNode a(Machine("BAR"));
  LiveNode b(Machine("BAR"));
  Talker& ta = a.Make<Talker>();
  Talker& tb = b.Make<Talker>();
  a.Run([&] { ta.Init("Chat", 1); });
  b.Run([&] { tb.Init("Chat", 1); });
  ASSERT_TRUE(b.WaitFor([&] { return tb.Names() == std::set<std::string>{"BAR"}; }));
  ASSERT_TRUE(a.WaitFor([&] { return ta.Names() == std::set<std::string>{"BAR2"}; }));
  EXPECT_EQ(a.link().own_id().dgport, 2326);
  EXPECT_EQ(b.link().own_id().dgport, 2327);  // the next instance's ports

  b.Run([&] { tb.Say("ping", false); });
  ASSERT_TRUE(b.WaitFor([&] { return tb.got.size() == 1; }));
  EXPECT_EQ(tb.got[0], "pong from BAR <BAR 127.0.0.1>");
  a.Run([&] { EXPECT_EQ(ta.got, std::vector<std::string>{"ping <BAR2 127.0.0.1>"}); });
}

TEST_F(DiscoverySocketTest, ThreeInstancesSeeServicesComeAndGo) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  LiveNode a(Machine("PC"));
  LiveNode b(Machine("PC"));
  auto c = std::make_unique<LiveNode>(Machine("PC"));
  Talker& ta = a.Make<Talker>();
  Talker& tb = b.Make<Talker>();
  Talker& tc = c->Make<Talker>();
  for (auto [node, talker] : {std::pair{&a, &ta}, {&b, &tb}, {c.get(), &tc}}) {
    node->Run([t = talker] {
      t->Init("Chat", 17);
      t->Announce(true);
    });
  }
  ASSERT_TRUE(a.WaitFor([&] { return ta.Names() == std::set<std::string>{"PC2", "PC3"}; }));
  ASSERT_TRUE(b.WaitFor([&] { return tb.Names() == std::set<std::string>{"PC", "PC3"}; }));
  ASSERT_TRUE(c->WaitFor([&] { return tc.Names() == std::set<std::string>{"PC", "PC2"}; }));

  // One to every peer; each answers the asker.
  a.Run([&] { ta.Say("ping", true); });
  ASSERT_TRUE(a.WaitFor([&] { return ta.got.size() == 2; }));
  a.Run([&] {
    std::sort(ta.got.begin(), ta.got.end());
    EXPECT_EQ(ta.got, (std::vector<std::string>{"pong from PC2 <PC2 127.0.0.1>",
                                                "pong from PC3 <PC3 127.0.0.1>"}));
  });

  // The service goes and comes back.
  c->Run([&] {
    tc.Kill(18);
    tc.Announce(true);
  });
  ASSERT_TRUE(a.WaitFor([&] { return ta.Names() == std::set<std::string>{"PC2"}; }));
  ASSERT_TRUE(b.WaitFor([&] { return tb.Names() == std::set<std::string>{"PC"}; }));
  c->Run([&] {
    tc.Init("Chat", 17);
    tc.Announce(true);
  });
  ASSERT_TRUE(a.WaitFor([&] { return ta.Names() == std::set<std::string>{"PC2", "PC3"}; }));

  // An instance that closes down tells every peer that it offers nothing.
  ASSERT_EQ(c->link().NetCloseCallBackWindow(), kOk);
  ASSERT_TRUE(a.WaitFor([&] { return ta.Names() == std::set<std::string>{"PC2"}; }));
  ASSERT_TRUE(b.WaitFor([&] { return tb.Names() == std::set<std::string>{"PC"}; }));
  c.reset();
  // b still holds the ping that a sent it above. Counting on from it would
  // take that ping for the answer, and would miss the answer altogether
  // when it is taken in before the first look; so the list starts empty on
  // b's own thread, in the same step that sends.
  b.Run([&] {
    tb.got.clear();
    tb.Say("ping", false);
  });
  ASSERT_TRUE(b.WaitFor([&] { return !tb.got.empty(); }));
  b.Run([&] { EXPECT_EQ(tb.got, std::vector<std::string>{"pong from PC <PC 127.0.0.1>"}); });
  a.Run([&] { EXPECT_GT(ta.changes, 0); });  // read on the thread that writes it
}

TEST_F(DiscoverySocketTest, AnInstanceThatGoesAwayTellsItsPeers) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  LiveNode a(Machine("PC"));
  auto b = std::make_unique<LiveNode>(Machine("PC"));
  Talker& ta = a.Make<Talker>();
  Talker& tb = b->Make<Talker>();
  a.Run([&] { ta.Init("Chat", 1); });
  b->Run([&] { tb.Init("Chat", 1); });
  ASSERT_TRUE(a.WaitFor([&] { return ta.Names() == std::set<std::string>{"PC2"}; }));
  // The program ends without closing the link itself: its services layer
  // and then the link go, as at the end of a program.
  b.reset();
  EXPECT_TRUE(a.WaitFor([&] { return ta.Names().empty(); }));
}

// Two network namespaces of this test's own, joined by a veth pair, each
// instance on a thread moved into one of them.
class VethPair {
 public:
  VethPair() {
    const std::string id = std::to_string(::getpid());
    ns_ = {"qmpl" + id + "a", "qmpl" + id + "b"};
    const std::string va = "qv" + id + "a", vb = "qv" + id + "b";
    ok_ = Sh("ip netns add " + ns_[0]) && Sh("ip netns add " + ns_[1]) &&
          Sh("ip link add " + va + " type veth peer name " + vb) &&
          Sh("ip link set " + va + " netns " + ns_[0]) && Sh("ip link set " + vb + " netns " + ns_[1]) &&
          Sh("ip -n " + ns_[0] + " addr add 10.77.0.1/24 broadcast 10.77.0.255 dev " + va) &&
          Sh("ip -n " + ns_[1] + " addr add 10.77.0.2/24 broadcast 10.77.0.255 dev " + vb) &&
          Sh("ip -n " + ns_[0] + " link set lo up") && Sh("ip -n " + ns_[1] + " link set lo up") &&
          Sh("ip -n " + ns_[0] + " link set " + va + " up") &&
          Sh("ip -n " + ns_[1] + " link set " + vb + " up");
    veth_ = va;
  }
  ~VethPair() {
    Sh("ip link del " + veth_ + " 2>/dev/null");
    for (const std::string& ns : ns_) Sh("ip netns del " + ns + " 2>/dev/null");
  }
  bool ok() const { return ok_; }
  // Moves the calling thread into namespace 0 or 1.
  std::function<void()> Enter(int which) const {
    const std::string path = "/run/netns/" + ns_[static_cast<std::size_t>(which)];
    return [path] {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << path;
      ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
      ::close(fd);
    };
  }

 private:
  static bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }
  std::vector<std::string> ns_;
  std::string veth_;
  bool ok_ = false;
};

TEST_F(DiscoverySocketTest, BroadcastFindsAnInstanceOnAnotherMachine) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
  VethPair veth;
  ASSERT_TRUE(veth.ok());
  LiveNode::Options oa = Machine("STAGE");
  oa.registry = dir_ / "stage";
  oa.on_thread = veth.Enter(0);
  LiveNode::Options ob = Machine("KIOSK");
  ob.registry = dir_ / "kiosk";
  ob.on_thread = veth.Enter(1);
  {
    LiveNode kiosk(ob);
    LiveNode stage(oa);
    Talker& tk = kiosk.Make<Talker>();
    Talker& ts = stage.Make<Talker>();
    kiosk.Run([&] { tk.Init("Chat", 1); });  // nobody hears this one
    // The stage knows no address of the kiosk: only the broadcast to the
    // veth network reaches it.
    stage.Run([&] { ts.Init("Chat", 1); });
    ASSERT_TRUE(kiosk.WaitFor([&] { return tk.Names() == std::set<std::string>{"STAGE"}; }));
    kiosk.Run([&] { EXPECT_STREQ(tk.servers()[0].ip_str, "10.77.0.1"); });
    ASSERT_TRUE(stage.WaitFor([&] { return ts.Names() == std::set<std::string>{"KIOSK"}; }));
    kiosk.Run([&] { tk.Say("ping", false); });
    ASSERT_TRUE(kiosk.WaitFor([&] { return tk.got.size() == 1; }));
    EXPECT_EQ(tk.got[0], "pong from STAGE <STAGE 10.77.0.1>");
  }
}

// The kiosk's stream port is reached only through the relay: its datagrams
// come from 127.0.0.1 (where the server files it), while its stream socket
// listens on 127.0.0.4 behind the relay on 127.0.0.1.
class StreamBehindRelay : public SocketLayer {
 public:
  explicit StreamBehindRelay(const SocketContext& sc) : inner_(sc) {}
  void SetEvents(SocketEvents* e) override { inner_.SetEvents(e); }
  int BindDatagram(std::uint32_t ip, std::uint16_t port) override { return inner_.BindDatagram(ip, port); }
  int BindStream(std::uint32_t, std::uint16_t port) override { return inner_.BindStream(kHidden, port); }
  int Listen(int backlog) override { return inner_.Listen(backlog); }
  int StartNotifications() override { return inner_.StartNotifications(); }
  void CloseListeners() override { inner_.CloseListeners(); }
  void CloseEverything() override { inner_.CloseEverything(); }
  int SendDatagram(std::uint32_t ip, std::uint16_t port, std::span<const std::uint8_t> b) override {
    return inner_.SendDatagram(ip, port, b);
  }
  int Connect(int conn, std::uint32_t ip, std::uint16_t port) override { return inner_.Connect(conn, ip, port); }
  IoResult Send(int conn, std::span<const std::uint8_t> b) override { return inner_.Send(conn, b); }
  int RequestWritable(int conn) override { return inner_.RequestWritable(conn); }
  int Accept(int conn, std::uint32_t* ip) override { return inner_.Accept(conn, ip); }
  IoResult Receive(int conn, std::span<std::uint8_t> into) override { return inner_.Receive(conn, into); }
  void ResumeReading(int conn) override { inner_.ResumeReading(conn); }
  void Close(int conn) override { inner_.Close(conn); }
  static constexpr std::uint32_t kHidden = 0x7F000004;

 private:
  AsioSocketLayer inner_;
};

TEST_F(DiscoverySocketTest, FilesArriveWholeThroughCutsDropsDuplicatesAndStalls) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  std::filesystem::create_directories(dir_ / "data");
  LiveNode server(Machine("SERVER"));
  NetFileServer& files = server.Make<NetFileServer>(dir_ / "data", std::vector<std::string>{"SongList.tps"});
  server.Run([&] {
    files.Init("NetFileTransfervmKiosk", 17);
    files.Announce(true);
  });
  LiveNode::Options ko = Machine("KIOSK");
  ko.make_sockets = [](const SocketContext& sc) { return std::make_unique<StreamBehindRelay>(sc); };
  LiveNode kiosk(ko);
  kiosk.StartLink();
  const std::uint16_t port = kiosk.link().own_id().sport;
  // Faults on the server's packets to the kiosk: early ones for the small
  // files, then every 397th packet one of four kinds.
  const std::map<int, FrameAction> early = {
      {1, FrameAction::kDrop}, {3, FrameAction::kDuplicate}, {6, FrameAction::kCut},
      {9, FrameAction::kStall}};
  FaultProxy relay(0x7F000001, StreamBehindRelay::kHidden, port, [&early](int frame) {
    if (auto it = early.find(frame); it != early.end()) return it->second;
    if (frame < 20 || frame % 397 != 0) return FrameAction::kForward;
    static constexpr FrameAction kKinds[] = {FrameAction::kCut, FrameAction::kDrop,
                                             FrameAction::kDuplicate, FrameAction::kStall};
    return kKinds[(frame / 397) % 4];
  });
  ASSERT_TRUE(relay.listening());
  FileFetcher& fetcher = kiosk.Make<FileFetcher>();
  kiosk.Run([&] {
    fetcher.Init("NetFileTransfervmKiosk", 25);
    fetcher.Announce(true);
  });
  ASSERT_TRUE(kiosk.WaitFor([&] { return fetcher.servers().size() == 1; }));

  for (const std::size_t size : {0, 1, 16384, 16385, 50 * 1024 * 1024}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    {
      std::ofstream out(dir_ / "data" / "SongList.tps", std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    kiosk.Run([&] { fetcher.Ask("SongList.tps"); });
    ASSERT_TRUE(kiosk.WaitFor([&] { return fetcher.done; }, 60));
    kiosk.Run([&] {
      EXPECT_EQ(fetcher.announced_size, static_cast<std::int64_t>(size));
      EXPECT_EQ(fetcher.failed_command, size == 0 ? kFileReadError : -1);
      EXPECT_TRUE(fetcher.content == content) << "received " << fetcher.content.size() << " bytes";
      fetcher.content.clear();
    });
  }
  EXPECT_GT(relay.frames(), 3200);
  EXPECT_GT(server.link().statistics().resent_outgoing_packets, 0);
  EXPECT_GT(kiosk.link().statistics().duplicates_received, 0);
}

// Forged announcements cost nothing to send. Read one at a time, between
// the turns of busy connections, a flood of them fills the discovery
// socket's buffer and a real peer's announcement is lost among them; so one
// notice of the socket reads a batch of the datagrams waiting, and a bounded
// one, so that the connections still get their turns.
TEST(DatagramIntakeTest, OneNoticeReadsABoundedBatchOfTheWaitingDatagrams) {
  constexpr int kSent = 100;
  constexpr int kBatch = 64;
  struct Sink : SocketEvents {
    explicit Sink(NetEngine& e) : engine(e) {}
    void OnDatagram(std::span<const std::uint8_t>, std::uint32_t, int error) override {
      if (error != 0) return;
      const int n = ++got;
      // Queued behind what this notice does: it sees every datagram read
      // at the same notice as the first.
      if (n == 1) engine.Post([this] { at_first_notice = got.load(); });
      if (n == kSent) all.set_value();
    }
    void OnAcceptReady(int) override {}
    void OnSendingConnected(int, int) override {}
    void OnSendingWritable(int, int) override {}
    void OnSendingClosed(int, int) override {}
    void OnReadable(int) override {}
    NetEngine& engine;
    std::atomic<int> got{0};
    std::atomic<int> at_first_notice{0};
    std::promise<void> all;
  };
  RecursiveMutex lock;
  EngineHandlers handlers;
  NetEngine engine;
  engine.Start();
  auto sockets =
      std::make_unique<AsioSocketLayer>(SocketContext{engine, engine.context(), lock, handlers});
  Sink sink(engine);
  constexpr std::uint16_t kPort = 2626;
  {
    RecursiveMutexLock held(lock);
    sockets->SetEvents(&sink);
    ASSERT_EQ(sockets->BindDatagram(INADDR_LOOPBACK, kPort), 0);
    ASSERT_EQ(sockets->BindStream(INADDR_LOOPBACK, kPort), 0);
    ASSERT_EQ(sockets->Listen(5), 0);
  }
  // Every datagram waits in the socket's buffer before the first notice.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kSent; ++i) {
    ASSERT_EQ(::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
  }
  ::close(fd);
  {
    RecursiveMutexLock held(lock);
    ASSERT_EQ(sockets->StartNotifications(), 0);
  }
  sink.all.get_future().wait();  // the rest come at later notices
  // Queued after the job of the first notice, so that one has run.
  std::promise<void> drained;
  engine.Post([&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_EQ(sink.at_first_notice.load(), kBatch);
  EXPECT_EQ(sink.got.load(), kSent);

  handlers.Close();
  engine.Stop();
  RecursiveMutexLock held(lock);
  sockets->CloseEverything();
  sockets.reset();
}

}  // namespace
}  // namespace quillmar::peerlink

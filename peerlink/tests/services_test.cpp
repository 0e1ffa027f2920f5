// The services layer on fake sockets and a fake clock: local services and
// notices, discovery and the peer table, sending to a named peer and back
// to a requester. Instances are machines of a FakeNetwork; packets from
// peers that the test plays itself are built and injected by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/discovery.h"
#include "peerlink/local_services.h"
#include "peerlink/owner_loop.h"
#include "peerlink/peer_net.h"
#include "peerlink/peer_objects.h"
#include "peerlink/tests/fake_network.h"
#include "peerlink/tests/let_go_hook.h"
#include "platform/message_box.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

using testing::FakeNetwork;
using testing::SetRecovery;
using testing::kLoopbackIp;
using Node = FakeNetwork::Node;

constexpr std::uint32_t kServerIp = 0x0A000001;  // 10.0.0.1
constexpr std::uint32_t kPeerIp = 0x0A000009;    // 10.0.0.9
const NetID kPeer{7, 8, 5, 2377, 2327};
const NetID kProven{77, 7, 1, 2376, 2326};  // a peer that has sent packets

NetServiceType Service(std::string_view names, std::int32_t thread, std::int32_t event,
                       std::int32_t options) {
  NetServiceType s{};
  PutField(s.service_name, names);
  s.thread = thread;
  s.event = event;
  s.options = options;
  std::memset(s.reserved, ' ', sizeof s.reserved);
  return s;
}

std::vector<std::uint8_t> ICanDoFrom(const NetID& id, const std::vector<std::string>& names,
                                     std::string_view net_name = "KIOSK",
                                     std::int32_t type = kICanDo,
                                     std::string_view description = "Front bar") {
  return MakeRawICanDoPacket(type, id, names, net_name, description);
}

std::vector<std::uint8_t> DataFrom(const NetID& from, std::string_view from_name,
                                   std::string_view to_name, std::string_view service,
                                   std::int32_t packet_id, std::int32_t to_thread = 0) {
  NetPacketType p;
  ClearPacket(p);
  PutField(p.to_net_name, to_name);
  PutField(p.from_net_name, from_name);
  PutField(p.service_name, service);
  p.bin_data[0] = 'x';
  p.bin_data_len = 1;
  p.to_thread = to_thread;
  p.from_thread = 3;
  DataPacketContext ctx;
  ctx.from = from;
  ctx.own_net_name = from_name;
  ctx.packet_id = packet_id;
  std::vector<std::uint8_t> raw;
  EXPECT_EQ(MakeRawDataPacket(p, ctx, &raw), kOk);
  return raw;
}

struct SentICanDo {
  std::uint32_t ip;
  std::uint16_t port;
  ICanDoPacket packet;
};

// The ICanDo datagrams a node sent since the last look.
std::vector<SentICanDo> ICanDos(Node& n) {
  std::vector<SentICanDo> out;
  for (const auto& d : n.TakeDatagrams()) {
    const std::vector<std::uint8_t> bytes(d.bytes.begin(), d.bytes.end());
    ICanDoPacket p;
    EXPECT_EQ(ParseICanDoPacket(bytes, &p), kOk);
    out.push_back({d.ip, d.port, p});
  }
  return out;
}

// The data packets a node wrote on its sending connections since the last
// look (the connections are told they connected first).
std::vector<DataPacket> Written(Node& n) {
  std::vector<DataPacket> out;
  n.OnEngine([&] {
    n.link->mutex().AssertHeld();  // the engine holds it already, once
    n.link->TransportHeld();
    for (auto& [conn, c] : n.sockets->conns) {
      if (conn < kFirstSendingConn) continue;
      if (!c.connected) {
        c.connected = true;
        n.link->transport().SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kConnected, 0);
        n.link->transport().SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kWritable, 0);
      }
    }
  });
  std::lock_guard lock(n.link->mutex());
  for (auto& [conn, c] : n.sockets->conns) {
    std::string bytes = std::move(c.out);
    c.out.clear();
    for (std::size_t at = 0; at + kPacketInfoSize <= bytes.size();) {
      const std::vector<std::uint8_t> head(bytes.begin() + static_cast<long>(at),
                                           bytes.begin() + static_cast<long>(at + kPacketInfoSize));
      const PacketInfo info = ReadPacketInfo(head);
      const std::vector<std::uint8_t> packet(
          bytes.begin() + static_cast<long>(at),
          bytes.begin() + static_cast<long>(at + static_cast<std::size_t>(info.packet_length)));
      at += static_cast<std::size_t>(info.packet_length);
      if (info.packet_type != kDataPacket) continue;
      DataPacket d;
      EXPECT_EQ(ParseDataPacket(packet, &d), kOk);
      out.push_back(std::move(d));
    }
  }
  return out;
}

std::vector<std::string> Names(const std::vector<LocalServices::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name + "@" + std::to_string(e.thread));
  return out;
}

std::vector<std::int32_t> Drain(EventQueue& q) {
  std::vector<std::int32_t> out;
  while (auto e = q.TryTake()) out.push_back(*e);
  return out;
}

int Count(const std::vector<std::int32_t>& events, std::int32_t event) {
  return static_cast<int>(std::count(events.begin(), events.end(), event));
}

class ServicesTest : public testing::FakeNetworkTest {
 protected:
  ServicesTest() : FakeNetworkTest("peerlink-services") {}

  // A node with its ports bound and its ICanDo broadcasts under way.
  Node& Started(const std::string& name, std::uint32_t ip, DiscoveryOptions options = {}) {
    Node& n = net_->Add(name, ip, std::move(options));
    EXPECT_EQ(n.net->PeerNetSetService(Service("Base", n.thread, 2053, kServiceStart)), kOk);
    n.TakeDatagrams();
    return n;
  }

  void SetTime(int hour, int minute, int second = 0, int day = 12) {
    clock_.Set(LocalTime{2026, 12, day, hour, minute, second, 0});
  }

  std::optional<Discovery::Peer> PeerOf(Node& n, const NetID& id) {
    for (const auto& p : n.net->discovery().peers()) {
      if (p.id == id) return p;
    }
    return std::nullopt;
  }
  // A node with small tables that has heard its own announcement, and a peer
  // at `proven_ip` that has sent it a data packet over a stream connection,
  // so it is not announced-only.
  Node& SmallWithProvenPeer(const std::string& name, std::size_t max_peers,
                            std::size_t per_address, std::size_t max_services,
                            std::uint32_t proven_ip) {
    DiscoveryOptions small;
    small.max_peers = max_peers;
    small.max_peers_per_address = per_address;
    small.max_services = max_services;
    Node& n = Started(name, kServerIp, small);
    FakeNetwork::Inject(n, ICanDoFrom(n.id(), {}, name), kLoopbackIp);
    FakeNetwork::Inject(n, ICanDoFrom(kProven, {"X"}, "PROVEN"), proven_ip);
    EXPECT_EQ(FakeNetwork::InjectStream(n, DataFrom(kProven, "PROVEN", name, "Base", 1), proven_ip),
              kOk);
    return n;
  }
  std::map<std::string, bool> ServicesOf(Node& n, const NetID& id) {
    std::map<std::string, bool> out;
    for (const auto& s : n.net->discovery().services()) {
      if (s.id == id) out[s.name] = s.active;
    }
    return out;
  }
};

// --- Local services -----------------------------------------------------------------

TEST_F(ServicesTest, RegisteringAndWithdrawingServicesAnnouncesOnlyChanges) {
  Node& n = net_->Add("SERVER", kServerIp);
  const std::int32_t t = n.thread;
  struct Step {
    const char* what;
    std::string names;
    std::int32_t thread;
    std::int32_t options;
    std::vector<std::string> entries;
    std::int32_t broadcast;  // packet type, 0 for none
    std::string listed;      // the service list of that broadcast
  };
  const std::vector<Step> steps = {
      {"two names, each followed by a comma", "A,B,", t, 1, {"A@1", "B@1"}, kICanDo, "A,B,"},
      {"the same again changes nothing", "A,B,", t, 1, {"A@1", "B@1"}, 0, ""},
      {"the private bit is a change", "A,B,", t, 1 | 4, {"A@1", "B@1"}, kICanDo, ""},
      {"another thread's entry of A", "A", 9, 1, {"A@1", "A@9", "B@1"}, kICanDo, "A,"},
      {"a stop withdraws only the thread's own entry", "A", t, 2, {"A@9", "B@1"}, kICanDoBack, "A,"},
      {"option 16 keeps the change quiet", "C", t, 1 | 16, {"A@9", "B@1", "C@1"}, 0, ""},
      {"a blank name removes every service", "", t, 1, {}, kICanDo, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(n.net->PeerNetSetService(Service(s.names, s.thread, 2053, s.options)), kOk);
    {
      RecursiveMutexLock lock(n.net->local_services().lock());
      EXPECT_EQ(Names(n.net->local_services().entries()), s.entries);
    }
    const auto sent = ICanDos(n);
    if (s.broadcast == 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    // Every instance port of this machine and of the local network.
    std::set<std::pair<std::uint32_t, std::uint16_t>> to;
    for (const auto& d : sent) {
      to.insert({d.ip, d.port});
      EXPECT_EQ(d.packet.packet_type, s.broadcast);
      EXPECT_EQ(d.packet.service_list, s.listed);
    }
    EXPECT_EQ(to.size(), 10u);
    EXPECT_TRUE(to.count({kLoopbackIp, 2326}) && to.count({kLoopbackIp, 2330}));
    EXPECT_TRUE(to.count({0x0A0000FF, 2326}) && to.count({0x0A0000FF, 2330}));
  }
  // A name that leaves no room for the terminating zero changes nothing.
  EXPECT_EQ(n.net->PeerNetSetService(Service(std::string(80, 'N'), t, 2053, 1)), kBadParameters);
  RecursiveMutexLock lock(n.net->local_services().lock());
  EXPECT_TRUE(n.net->local_services().entries().empty());
}

TEST_F(ServicesTest, PacketsGoToTheServiceTheReceiverRuleNames) {
  Node& n = Started("SERVER", kServerIp);
  EventQueue other, priv;
  const std::int32_t t2 = n.link->threads().Attach(&other);
  const std::int32_t t3 = n.link->threads().Attach(&priv);
  ASSERT_EQ(n.net->PeerNetSetService(Service("Svc", n.thread, 2058, 1)), kOk);
  ASSERT_EQ(n.net->PeerNetSetService(Service("Svc", t2, 2063, 1 | 4)), kOk);
  ASSERT_EQ(n.net->PeerNetSetService(Service("Priv", t3, 2068, 1 | 4)), kOk);
  FakeNetwork::Inject(n, ICanDoFrom(kPeer, {"Svc"}), kPeerIp);
  Drain(n.queue);
  struct Case {
    std::string service;
    std::int32_t to_thread;
    EventQueue* queue;  // nullptr: refused
    std::int32_t event;
  };
  const std::vector<Case> cases = {
      {"Svc", 0, &n.queue, 2058},  // the first non-private entry
      {"Svc   ", 0, &n.queue, 2058},
      {"Svc", t2, &other, 2063},   // a private service takes replies to its thread
      {"svc", 0, nullptr, 0},      // names keep their letter case
      {"Priv", 0, nullptr, 0},     // nothing sent to the service at large
      {"Priv", t3, &priv, 2068},
      {"Svc", 40, nullptr, 0},
  };
  std::int32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service + " to thread " + std::to_string(c.to_thread));
    const int rc = FakeNetwork::Inject(n, DataFrom(kPeer, "KIOSK", "SERVER", c.service, id++, c.to_thread),
                                       kPeerIp);
    EXPECT_EQ(rc, c.queue ? kOk : kServiceNotSupported);
    for (EventQueue* q : {&n.queue, &other, &priv}) {
      const auto events = Drain(*q);
      if (q == c.queue) {
        EXPECT_EQ(events, std::vector<std::int32_t>{c.event});
      } else {
        EXPECT_TRUE(events.empty());
      }
    }
  }
}

TEST_F(ServicesTest, EventBlocksAreHandedOutThenReusedOldestFirst) {
  Node& n = net_->Add("SERVER", kServerIp);
  std::vector<std::int32_t> first;
  for (int i = 0; i < kEventBlocks; ++i) first.push_back(n.net->NetGetUniqueEvent());
  EXPECT_EQ(first.front(), 2053);
  EXPECT_EQ(first[1], 2058);
  EXPECT_EQ(first.back(), 3073);
  n.net->NetFreeUniqueEvent(2063);
  n.net->NetFreeUniqueEvent(2058);
  n.net->NetFreeUniqueEvent(2063);  // given back twice: still one block
  n.net->NetFreeUniqueEvent(2054);  // no block starts there
  EXPECT_EQ(n.net->NetGetUniqueEvent(), 2063);
  EXPECT_EQ(n.net->NetGetUniqueEvent(), 2058);
  EXPECT_EQ(n.net->NetGetUniqueEvent(), 3078);  // none free: above the range
  EXPECT_EQ(n.net->NetGetUniqueEvent(), 3083);
}

TEST_F(ServicesTest, NoticesReachTheRegistrationsTheyConcern) {
  Node& n = net_->Add("SERVER", kServerIp);
  EXPECT_EQ(n.net->PeerNetNotify(Service("", n.thread, 2100, 1)), kNotInitiated);
  ASSERT_EQ(n.net->PeerNetSetService(Service("Base", n.thread, 2053, 1)), kOk);
  EventQueue q2;
  const std::int32_t t2 = n.link->threads().Attach(&q2);
  EXPECT_EQ(n.net->PeerNetNotify(Service("Svc", n.thread, 2100, 1 | 2)), kBadParameters);
  ASSERT_EQ(n.net->PeerNetNotify(Service("", n.thread, 2101, 1)), kOk);
  ASSERT_EQ(n.net->PeerNetNotify(Service("Svc", n.thread, 2102, 1)), kOk);
  ASSERT_EQ(n.net->PeerNetNotify(Service("Other", t2, 2103, 1)), kOk);
  // Twice: a notice already waiting at its thread stands for both.
  ASSERT_EQ(n.net->PeerNetNotify(Service("Svc", n.thread, 2102, 1)), kOk);
  Drain(n.queue);
  struct Case {
    std::string name;
    bool all;
    std::vector<std::int32_t> mine, theirs;
  };
  const std::vector<Case> cases = {
      {"Svc", false, {2101, 2102}, {}},
      {"Other", false, {2101}, {2103}},
      {"", true, {2101, 2102}, {2103}},
      {"Svc", true, {2102}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.all ? " (all)" : ""));
    {
      RecursiveMutexLock lock(n.net->local_services().lock());
      n.net->local_services().SendPeerNetNotify(c.name, c.all);
    }
    EXPECT_EQ(Drain(n.queue), c.mine);
    EXPECT_EQ(Drain(q2), c.theirs);
  }
  auto notify = [&] {
    RecursiveMutexLock lock(n.net->local_services().lock());
    return n.net->local_services().notify();
  };
  ASSERT_EQ(n.net->PeerNetNotify(Service("Svc", n.thread, 0, 2)), kOk);
  EXPECT_EQ(notify().size(), 2u);
  ASSERT_EQ(n.net->PeerNetNotify(Service("", n.thread, 0, 2)), kOk);  // all of the thread
  ASSERT_EQ(notify().size(), 1u);
  EXPECT_EQ(notify()[0].thread, t2);
}

// A notice only says "look again", so one waiting at its thread stands for
// every change until the owner takes it; a change made after the owner took
// it, even while it still handles it, posts a new one. Other events (a
// packet waits, one for each) are never merged. Both kinds of owner thread
// keep it: a plain event queue, and the loop of a GUI thread.
TEST_F(ServicesTest, ANoticeWaitsAtItsThreadOnceUntilItIsTaken) {
  // An owner loop that keeps its tasks until the test runs them.
  struct HeldLoop : OwnerLoop {
    void RunOnOwner(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    std::deque<std::function<void()>> tasks;
  };
  struct Target {
    const char* what;
    EventTarget* target;
    std::function<std::size_t()> waiting;
    // Takes the next event and hands it to `handle`.
    std::function<void(const std::function<void(std::int32_t)>& handle)> take;
  };
  EventQueue queue;
  HeldLoop loop;
  std::function<void(std::int32_t)> handler;
  OwnerLoopTarget loop_target(loop, [&](std::int32_t e) { handler(e); });
  const std::vector<Target> targets = {
      {"an event queue", &queue, [&] { return queue.size(); },
       [&](const std::function<void(std::int32_t)>& handle) { handle(*queue.TryTake()); }},
      {"an owner loop", &loop_target, [&] { return loop.tasks.size(); },
       [&](const std::function<void(std::int32_t)>& handle) {
         handler = handle;
         std::function<void()> task = std::move(loop.tasks.front());
         loop.tasks.pop_front();
         task();
       }},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.what);
    for (int i = 0; i < 1000; ++i) t.target->PostCoalesced(2103);
    t.target->PostCoalesced(2108);  // another object's notices
    t.target->Post(2100);           // a packet waits
    t.target->Post(2100);           // and another
    EXPECT_EQ(t.waiting(), 4u);
    std::vector<std::int32_t> seen;
    // A change while the notice is handled: posted again.
    t.take([&](std::int32_t e) {
      seen.push_back(e);
      t.target->PostCoalesced(2103);
    });
    t.target->PostCoalesced(2108);  // still waits
    EXPECT_EQ(t.waiting(), 4u);
    while (t.waiting() > 0) t.take([&](std::int32_t e) { seen.push_back(e); });
    EXPECT_EQ(seen, (std::vector<std::int32_t>{2103, 2108, 2100, 2100, 2103}));
    t.target->PostCoalesced(2103);  // once taken, a new change is told again
    EXPECT_EQ(t.waiting(), 1u);
    t.take([](std::int32_t) {});
  }
}

// --- Discovery --------------------------------------------------------------------------

TEST_F(ServicesTest, TheAnswerWaitsOnTheEngineTimerNotOnTheReceivingThread) {
  net_->engine_answers = true;
  Node& n = Started("SERVER", kServerIp);
  n.OnEngine([&] {
    // The engine thread that received the ICanDo is still busy with it:
    // nothing may have been answered yet, whatever the delay drawn.
    n.link->mutex().AssertHeld();  // the engine holds it already, once
    n.link->TransportHeld();
    ASSERT_EQ(n.link->transport().AcceptNewMsg(ICanDoFrom(kPeer, {"Svc"}), kPeerIp), kOk);
    EXPECT_TRUE(n.sockets->datagrams.empty());
  });
  // The engine's timer sends the answer once that handling is done.
  auto answered = [&] {
    std::lock_guard lock(n.link->mutex());
    return !n.sockets->datagrams.empty();
  };
  for (int i = 0; i < 30000 && !answered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto sent = ICanDos(n);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ip, kPeerIp);
  EXPECT_EQ(sent[0].packet.packet_type, kICanDoBack);
}

TEST_F(ServicesTest, AnICanDoFilesThePeerAndIsAnsweredWhenItAsks) {
  Node& n = Started("SERVER", kServerIp);
  ASSERT_EQ(n.net->PeerNetNotify(Service("", n.thread, 2200, 1)), kOk);
  struct Step {
    const char* what;
    std::int32_t type;
    std::vector<std::string> names;
    std::map<std::string, bool> services;
    bool notice;  // the services changed: a notice waits
    bool answered;
  };
  const std::vector<Step> steps = {
      {"first ICanDo", kICanDo, {"X", "Y"}, {{"X", true}, {"Y", true}}, true, true},
      {"the same again (loopback and broadcast)", kICanDo, {"X", "Y"}, {{"X", true}, {"Y", true}}, false, true},
      {"no reply needed, nothing new", kICanDoNRN, {"Y", "X"}, {{"X", true}, {"Y", true}}, false, false},
      {"no reply needed, a new service", kICanDoNRN, {"X", "Y", "Z"},
       {{"X", true}, {"Y", true}, {"Z", true}}, true, true},
      {"an answer only tells", kICanDoBack, {"Z"}, {{"Z", true}}, true, false},
      {"an empty list: the peer offers nothing", kICanDoBack, {}, {}, true, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    n.pauses.clear();
    EXPECT_EQ(FakeNetwork::Inject(n, ICanDoFrom(kPeer, s.names, "KIOSK", s.type), kPeerIp), kOk);
    EXPECT_EQ(ServicesOf(n, kPeer), s.services);
    EXPECT_EQ(Drain(n.queue), s.notice ? std::vector<std::int32_t>{2200} : std::vector<std::int32_t>{});
    const auto sent = ICanDos(n);
    if (!s.answered) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, kPeerIp);
    EXPECT_EQ(sent[0].port, kPeer.dgport);
    EXPECT_EQ(sent[0].packet.packet_type, kICanDoBack);
    EXPECT_EQ(sent[0].packet.service_list, "Base,");
    ASSERT_EQ(n.pauses.size(), 1u);
    EXPECT_LE(n.pauses[0], 50);
  }
  const auto peer = PeerOf(n, kPeer);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->unique_name, "KIOSK");
  EXPECT_EQ(peer->ip, kPeerIp);
  // A name is kept once; text after the last comma is no name.
  std::vector<std::uint8_t> raw = ICanDoFrom(kPeer, {"A", "A", "tail"}, "KIOSK", kICanDoBack);
  raw[46] = static_cast<std::uint8_t>(raw[46] - 1);  // the list ends before the last comma
  EXPECT_EQ(FakeNetwork::Inject(n, raw, kPeerIp), kOk);
  EXPECT_EQ(ServicesOf(n, kPeer), (std::map<std::string, bool>{{"A", true}}));
}

TEST_F(ServicesTest, OwnAnnouncementsListOnlyServicesKeptInTheOwnTable) {
  Node& n = net_->Add("SERVER", kServerIp);
  ASSERT_EQ(n.net->PeerNetSetService(Service("Own", n.thread, 2053, 1)), kOk);
  ASSERT_EQ(n.net->PeerNetSetService(Service("Kept", n.thread, 2058, 1 | 512)), kOk);
  net_->PumpDatagrams();  // hears itself through 127.0.0.1 and the broadcast
  EXPECT_EQ(ServicesOf(n, n.id()), (std::map<std::string, bool>{{"Kept", true}}));
  ASSERT_TRUE(PeerOf(n, n.id()));
  EXPECT_EQ(PeerOf(n, n.id())->ip, kLoopbackIp);  // first heard through the loopback
}

TEST_F(ServicesTest, RestartsOlderRunsAndAddressChangesAreFollowedAndLogged) {
  Node& n = Started("SERVER", kServerIp);
  std::string on = "1";
  n.link->NetOptions(kOptLogErrors, std::span<char>(on.data(), on.size()));
  ASSERT_EQ(n.net->PeerNetNotify(Service("", n.thread, 2200, 1)), kOk);
  FakeNetwork::Inject(n, ICanDoFrom(kPeer, {"X"}), kPeerIp);
  // Something waits for the peer's run 5.
  NetPacketType p;
  ClearPacket(p);
  PutField(p.to_net_name, "KIOSK");
  PutField(p.service_name, "X");
  ASSERT_EQ(n.net->NetSend(&p), kOk);
  Drain(n.queue);
  n.TakeDatagrams();

  ::testing::internal::CaptureStderr();
  NetID run6 = kPeer;
  run6.runid = 6;
  FakeNetwork::Inject(n, ICanDoFrom(run6, {"Y"}), kPeerIp);
  EXPECT_FALSE(PeerOf(n, kPeer));
  EXPECT_TRUE(PeerOf(n, run6));
  EXPECT_EQ(ServicesOf(n, kPeer), (std::map<std::string, bool>{}));
  EXPECT_EQ(ServicesOf(n, run6), (std::map<std::string, bool>{{"Y", true}}));
  {
    RecursiveMutexLock lock(n.link->mutex());
    n.link->TransportHeld();
    EXPECT_EQ(n.link->transport().outgoing_count(), 0u);  // the earlier run's packet went with it
  }
  EXPECT_EQ(Count(Drain(n.queue), 2200), 1);  // for the restart and the new run's service

  // A late datagram of run 5 (or a forged one) changes nothing.
  FakeNetwork::Inject(n, ICanDoFrom(kPeer, {"Z"}), kPeerIp);
  EXPECT_EQ(ServicesOf(n, run6), (std::map<std::string, bool>{{"Y", true}}));
  EXPECT_FALSE(PeerOf(n, kPeer));
  EXPECT_EQ(FakeNetwork::Inject(n, DataFrom(kPeer, "KIOSK", "SERVER", "Base", 1), kPeerIp), kOk);
  {
    RecursiveMutexLock lock(n.link->mutex());
    n.link->TransportHeld();
    EXPECT_EQ(n.link->transport().in_msg_count(), 0u);  // not delivered
  }

  // A new address is taken and announced; a stored loopback address stays.
  n.TakeDatagrams();
  Drain(n.queue);
  FakeNetwork::Inject(n, DataFrom(run6, "KIOSK", "SERVER", "Base", 1), 0x0A00000A);
  EXPECT_EQ(PeerOf(n, run6)->ip, 0x0A00000Au);
  EXPECT_EQ(Count(Drain(n.queue), 2200), 1);
  const auto sent = ICanDos(n);
  ASSERT_EQ(sent.size(), 1u);  // asked the peer at its new address for its services
  EXPECT_EQ(sent[0].ip, 0x0A00000Au);
  const NetID local{7, 8, 1, 2378, 2328};
  FakeNetwork::Inject(n, ICanDoFrom(local, {"L"}, "LOCAL"), kLoopbackIp);
  FakeNetwork::Inject(n, ICanDoFrom(local, {"L"}, "LOCAL"), 0x0A00000B);
  EXPECT_EQ(PeerOf(n, local)->ip, kLoopbackIp);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("restarted: run 6"), std::string::npos) << log;
  EXPECT_NE(log.find("older NetID"), std::string::npos) << log;
  EXPECT_NE(log.find("changed its address from 10.0.0.9 to 10.0.0.10"), std::string::npos) << log;

  // A peer first met through a data packet is asked for its services.
  const NetID stranger{9, 9, 1, 2376, 2326};
  n.TakeDatagrams();
  FakeNetwork::Inject(n, DataFrom(stranger, "NEW", "SERVER", "Base", 1), 0x0A00000C);
  const auto asked = ICanDos(n);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].ip, 0x0A00000Cu);
  EXPECT_EQ(asked[0].packet.packet_type, kICanDo);
}

TEST_F(ServicesTest, EqualNetNamesAreMadeUnique) {
  Node& n = Started("SERVER", kServerIp);
  std::vector<std::string> names;
  for (int i = 0; i < 28; ++i) {
    const NetID id{100 + i, 1, 1, 2376, 2326};
    ASSERT_EQ(FakeNetwork::Inject(n, ICanDoFrom(id, {"S"}, "PC"), 0x0A000100u + static_cast<std::uint32_t>(i)), kOk);
    names.push_back(PeerOf(n, id)->unique_name);
  }
  EXPECT_EQ(names[0], "PC");
  EXPECT_EQ(names[1], "PCA");
  EXPECT_EQ(names[2], "PCZ");
  EXPECT_EQ(names[3], "PCY");
  EXPECT_EQ(names[26], "PCB");
  EXPECT_EQ(names[27], "PCBA");
}

// Announcements cost nothing to forge. However many arrive, and from
// however few addresses, the tables stay within their bounds and a
// newcomer is still filed with its services and answered; what gives way
// is the forged kind of peer, one that has only announced itself, never
// this instance's own entry or a peer that has sent it packets.
TEST_F(ServicesTest, AFloodOfAnnouncementsLeavesRoomForANewcomer) {
  struct Case {
    const char* what;
    std::size_t max_peers, per_address, max_services;
    int flood_addresses;  // the forged announcements come from this many addresses
    int forged_services;  // services each of them lists
  };
  const std::vector<Case> cases = {
      {"one address fills the peer table", 8, 16, 8192, 1, 1},
      {"one address keeps to its share", 8, 4, 8192, 1, 1},
      {"many addresses fill the peer table", 8, 16, 8192, 6, 1},
      {"long service lists fill the services table", 1024, 16, 12, 4, 4},
  };
  constexpr std::uint32_t kFlood = 0x0A000040;  // 10.0.0.64 and up
  const NetID newcomer{88, 8, 1, 2376, 2326};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A peer at the flooding address has talked to this instance.
    Node& n = SmallWithProvenPeer("SMALL" + std::to_string(round++), c.max_peers, c.per_address,
                                  c.max_services, kFlood);

    std::vector<std::string> forged_services;
    for (int s = 0; s < c.forged_services; ++s) forged_services.push_back("F" + std::to_string(s));
    for (int i = 0; i < 200; ++i) {
      const std::uint32_t from = kFlood + static_cast<std::uint32_t>(i % c.flood_addresses);
      FakeNetwork::Inject(n, ICanDoFrom(NetID{5000 + i, 5, 1, 2376, 2326}, forged_services, "PC"), from);
    }
    const auto peers = n.net->discovery().peers();
    EXPECT_LE(peers.size(), c.max_peers);
    EXPECT_LE(n.net->discovery().services().size(), c.max_services);
    std::map<std::uint32_t, std::size_t> per_address;
    for (const auto& p : peers) ++per_address[p.ip];
    for (const auto& [ip, count] : per_address) EXPECT_LE(count, c.per_address) << DottedAddress(ip);

    n.TakeDatagrams();
    EXPECT_EQ(FakeNetwork::Inject(n, ICanDoFrom(newcomer, {"GetIPService", "ShutdownService"}, "KIOSK"),
                                  kPeerIp),
              kOk);
    EXPECT_EQ(ServicesOf(n, newcomer),
              (std::map<std::string, bool>{{"GetIPService", true}, {"ShutdownService", true}}));
    const auto sent = ICanDos(n);
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const SentICanDo& d) {
      return d.ip == kPeerIp && d.packet.packet_type == kICanDoBack;
    }));
    EXPECT_TRUE(PeerOf(n, n.id()));
    ASSERT_TRUE(PeerOf(n, kProven));
    EXPECT_TRUE(PeerOf(n, kProven)->exchanged);
    EXPECT_EQ(ServicesOf(n, kProven), (std::map<std::string, bool>{{"X", true}}));
    EXPECT_LE(n.net->discovery().peers().size(), c.max_peers);
    EXPECT_LE(n.net->discovery().services().size(), c.max_services);
  }
}

// Every forged peer that comes, and every one that makes room for it,
// changes the peers of the services it lists. However many come before the
// owner thread looks, one notice waits for each registration, and the
// next change after the owner looked is told again.
TEST_F(ServicesTest, AFloodOfAnnouncementsLeavesOneNoticeWaitingForEachRegistration) {
  DiscoveryOptions small;
  small.max_peers = 64;
  Node& n = Started("SERVER", kServerIp, small);
  ASSERT_EQ(n.net->PeerNetNotify(Service("GetIPService", n.thread, 2203, 1)), kOk);
  ASSERT_EQ(n.net->PeerNetNotify(Service("ShutdownService", n.thread, 2208, 1)), kOk);
  ASSERT_EQ(n.net->PeerNetNotify(Service("", n.thread, 2213, 1)), kOk);
  EventQueue other;  // another owner thread, for the file service
  const std::int32_t t2 = n.link->threads().Attach(&other);
  ASSERT_EQ(n.net->PeerNetNotify(Service("NetFileTransfervmKiosk", t2, 2218, 1)), kOk);
  Drain(n.queue);
  auto forged = [&](int i) {
    const std::vector<std::string> services = {"GetIPService", "NetFileTransfervmKiosk",
                                               "ShutdownService", "SVC" + std::to_string(i)};
    FakeNetwork::Inject(n, ICanDoFrom(NetID{9000 + i, 9, 1, 2376, 2326}, services, "K" + std::to_string(i)),
                        0x0B000000 + static_cast<std::uint32_t>(i));
  };
  for (int i = 0; i < 500; ++i) forged(i);
  ASSERT_EQ(n.net->discovery().peers().size(), 64u);  // the flood made room for itself
  std::vector<std::int32_t> mine = Drain(n.queue);
  std::sort(mine.begin(), mine.end());
  EXPECT_EQ(mine, (std::vector<std::int32_t>{2203, 2208, 2213}));
  EXPECT_EQ(Drain(other), (std::vector<std::int32_t>{2218}));
  forged(500);
  mine = Drain(n.queue);
  std::sort(mine.begin(), mine.end());
  EXPECT_EQ(mine, (std::vector<std::int32_t>{2203, 2208, 2213}));
  EXPECT_EQ(Drain(other), (std::vector<std::int32_t>{2218}));
  n.link->threads().Detach(t2);  // the link's close-down tells it of the peers that go
}

// Which peer makes room: of the announced-only peers that are candidates
// (any of them when the peer table or the services table is full, only
// those at the newcomer's address when that address has its fill), the one
// silent for longest. An announcement heard again counts as hearing from
// it; a peer that has sent packets never goes, however long it is silent.
TEST_F(ServicesTest, TheAnnouncedOnlyPeerSilentForLongestMakesRoom) {
  struct Case {
    const char* what;
    std::size_t max_peers, per_address, max_services;
    std::uint32_t forged_ip[3];  // the addresses of the three forged peers, first heard first
    std::uint32_t newcomer_ip;
  };
  constexpr std::uint32_t kIpA = 0x0A000041, kIpB = 0x0A000042, kIpC = 0x0A000043,
                          kIpD = 0x0A000044;
  // This instance, the peer that talked (at the first forged peer's address)
  // and three forged peers fill the table, the address, or the four
  // services they list.
  const std::vector<Case> cases = {
      {"the peer table is full", 5, 16, 8192, {kIpA, kIpB, kIpC}, kIpD},
      {"the address has its fill", 1024, 4, 8192, {kIpA, kIpA, kIpA}, kIpA},
      {"the services table is full", 1024, 16, 4, {kIpA, kIpB, kIpC}, kIpD},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The peer that talked is heard from before anyone else.
    Node& n = SmallWithProvenPeer("SMALL" + std::to_string(round), c.max_peers, c.per_address,
                                  c.max_services, c.forged_ip[0]);
    std::vector<NetID> forged;
    for (int i = 0; i < 3; ++i) {
      clock_.AdvanceMs(60000);
      forged.push_back(NetID{6000 + 10 * round + i, 6, 1, 2376, 2326});
      ASSERT_EQ(FakeNetwork::Inject(n, ICanDoFrom(forged[i], {"F"}, "PC"), c.forged_ip[i]), kOk);
    }
    clock_.AdvanceMs(60000);
    FakeNetwork::Inject(n, ICanDoFrom(forged[0], {"F"}, "PC"), c.forged_ip[0]);  // heard again
    clock_.AdvanceMs(60000);
    ASSERT_EQ(n.net->discovery().peers().size(), 5u);
    ASSERT_EQ(n.net->discovery().services().size(), 4u);

    const NetID newcomer{88, 8 + round, 1, 2376, 2326};
    EXPECT_EQ(FakeNetwork::Inject(n, ICanDoFrom(newcomer, {"N"}, "KIOSK"), c.newcomer_ip), kOk);
    EXPECT_EQ(ServicesOf(n, newcomer), (std::map<std::string, bool>{{"N", true}}));
    EXPECT_FALSE(PeerOf(n, forged[1]));  // silent since the second minute
    EXPECT_EQ(ServicesOf(n, forged[1]), (std::map<std::string, bool>{}));
    EXPECT_TRUE(PeerOf(n, forged[0]));  // first heard, but heard again in the fourth minute
    EXPECT_TRUE(PeerOf(n, forged[2]));
    EXPECT_TRUE(PeerOf(n, kProven));
    EXPECT_TRUE(PeerOf(n, n.id()));
    EXPECT_EQ(n.net->discovery().peers().size(), 5u);
    ++round;
  }
}

// Kiosks come and go on one address, each binding the ports the one before
// it had. One address and port pair holds one live instance at a time, so
// a peer has gone when another identity talks over a stream from its
// address and ports, or when its stream port refuses a connection; a gone
// peer makes room however long it talked with this instance. An
// announcement alone (forged at no cost) moves no peer that talked, nor
// does a newcomer that talks from other ports while the address is full.
TEST_F(ServicesTest, GonePeersMakeRoomAndLivePeersKeepTheirs) {
  // How the newcomer comes: an announcement, packets over a stream, or
  // both; or an announcement and a data packet by datagram, which anyone
  // can forge with any source address.
  enum class Arrives { kAnnounces, kTalks, kAnnouncesThenTalks, kForged };
  struct Case {
    const char* what;
    NetID newcomer;  // kiosk 0 is {300, 3, 1, 2377, 2327}
    Arrives arrives;
    bool kiosk0_refuses;  // a connection to kiosk 0 was refused first
    int live_others;      // live instances on other ports at the address (3 fill it)
    bool kiosk0_stays, newcomer_filed;
  };
  const NetID kiosk0{300, 3, 1, 2377, 2327};
  const std::vector<Case> cases = {
      {"a new identity on its ports announces itself, then talks", {301, 3, 1, 2377, 2327},
       Arrives::kAnnouncesThenTalks, false, 3, false, true},
      {"a new identity on its ports talks at once", {302, 3, 1, 2377, 2327}, Arrives::kTalks, false, 1,
       false, true},
      {"the same identity restarted", {300, 3, 2, 2377, 2327}, Arrives::kAnnounces, false, 3, false, true},
      {"another identity on other ports, after kiosk 0 refused a connection",
       {303, 3, 1, 2378, 2328}, Arrives::kAnnounces, true, 3, false, true},
      {"a forged new identity on its ports, announced and with data by datagram",
       {304, 3, 1, 2377, 2327}, Arrives::kForged, false, 1, true, true},
      {"the forged one where the address is full", {305, 3, 1, 2377, 2327}, Arrives::kForged, false,
       3, true, false},
      {"another identity on other ports talks while the address is full of live peers",
       {306, 3, 1, 2378, 2328}, Arrives::kTalks, false, 3, true, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Four peers per address: kiosk 0 and three live instances on other
    // ports fill the kiosks' address; with one there is room.
    DiscoveryOptions small;
    small.max_peers_per_address = 4;
    const std::string name = "SERVER" + std::to_string(round++);
    Node& n = Started(name, kServerIp, small);
    FakeNetwork::Inject(n, ICanDoFrom(n.id(), {}, name), kLoopbackIp);
    auto talk = [&](const NetID& id, std::int32_t packet_id) {
      ASSERT_EQ(FakeNetwork::InjectStream(n, DataFrom(id, "KIOSK", name, "Base", packet_id), kPeerIp),
                kOk);
    };
    auto live = [](int i) {
      return NetID{310 + i, 3, 1, static_cast<std::uint16_t>(2380 + i),
                   static_cast<std::uint16_t>(2330 + i)};
    };
    for (int i = 0; i < c.live_others; ++i) {
      FakeNetwork::Inject(n, ICanDoFrom(live(i), {"GetIPService"}), kPeerIp);
      talk(live(i), 1);
    }
    FakeNetwork::Inject(n, ICanDoFrom(kiosk0, {"GetIPService"}), kPeerIp);
    talk(kiosk0, 1);
    ASSERT_TRUE(PeerOf(n, kiosk0) && PeerOf(n, kiosk0)->exchanged);
    if (c.kiosk0_refuses) {
      // The server sends to kiosk 0, whose stream port has nobody behind it.
      NetPacketType p;
      ClearPacket(p);
      PutField(p.to_net_name, PeerOf(n, kiosk0)->unique_name);
      PutField(p.service_name, "GetIPService");
      ASSERT_EQ(n.net->NetSend(&p), kOk);
      net_->DeliverAll();
      ASSERT_TRUE(PeerOf(n, kiosk0));
    }

    auto announce = [&](std::int32_t type) {
      FakeNetwork::Inject(n, ICanDoFrom(c.newcomer, {"GetIPService", "ShutdownService"}, "KIOSK", type),
                          kPeerIp);
    };
    if (c.arrives != Arrives::kTalks) announce(kICanDo);
    if (c.arrives == Arrives::kForged) {
      FakeNetwork::Inject(n, DataFrom(c.newcomer, "KIOSK", name, "Base", 1), kPeerIp);
    }
    if (c.arrives == Arrives::kTalks || c.arrives == Arrives::kAnnouncesThenTalks) {
      const int rc =
          FakeNetwork::InjectStream(n, DataFrom(c.newcomer, "KIOSK", name, "Base", 1), kPeerIp);
      EXPECT_EQ(rc, c.newcomer_filed ? kOk : kQueueError);
    }
    // Its answer to the question for its services that a peer first met
    // over a stream is asked (or, forged, once more).
    announce(kICanDoBack);

    EXPECT_EQ(static_cast<bool>(PeerOf(n, kiosk0)), c.kiosk0_stays);
    EXPECT_EQ(ServicesOf(n, kiosk0).empty(), !c.kiosk0_stays);
    if (c.kiosk0_stays) {
      EXPECT_TRUE(PeerOf(n, kiosk0)->exchanged);
    }
    EXPECT_EQ(static_cast<bool>(PeerOf(n, c.newcomer)), c.newcomer_filed);
    if (c.newcomer_filed) {
      EXPECT_EQ(ServicesOf(n, c.newcomer),
                (std::map<std::string, bool>{{"GetIPService", true}, {"ShutdownService", true}}));
      // Only a stream tells a real address.
      const bool talked = c.arrives == Arrives::kTalks || c.arrives == Arrives::kAnnouncesThenTalks;
      EXPECT_EQ(PeerOf(n, c.newcomer)->exchanged, talked);
    }
    // The live instances and this instance's own entry stay.
    for (int i = 0; i < c.live_others; ++i) EXPECT_TRUE(PeerOf(n, live(i)));
    EXPECT_TRUE(PeerOf(n, n.id()));
    if (!c.kiosk0_stays) {
      // Whatever waited for the gone kiosk went with it.
      RecursiveMutexLock lock(n.link->mutex());
      n.link->TransportHeld();
      EXPECT_EQ(n.link->transport().outgoing_count(), 0u);
    }
  }
}

// Only peers that exchanged packets with this instance stay without
// announcing themselves; one that has only announced itself goes once it
// has been silent past the ICanDo refresh interval and the inactivity time
// (20 + 5 minutes by default), with its services and whatever waited for it.
TEST_F(ServicesTest, AnnouncedOnlyPeersAgeOutAndPeersThatTalkedStay) {
  SetTime(23, 50);  // the ages run across midnight
  Node& n = Started("SERVER", kServerIp);
  FakeNetwork::Inject(n, ICanDoFrom(n.id(), {}, "SERVER"), kLoopbackIp);
  FakeNetwork::Inject(n, ICanDoFrom(kProven, {"X"}, "PROVEN"), 0x0A000040);
  ASSERT_EQ(FakeNetwork::InjectStream(n, DataFrom(kProven, "PROVEN", "SERVER", "Base", 1), 0x0A000040),
            kOk);
  for (int i = 0; i < 20; ++i) {
    FakeNetwork::Inject(n, ICanDoFrom(NetID{5000 + i, 5, 1, 2376, 2326}, {"GetIPService"}, "PC"),
                        0x0A000041 + static_cast<std::uint32_t>(i % 4));
  }
  // Something waits for one of them.
  NetPacketType p;
  ClearPacket(p);
  PutField(p.to_net_name, "PC");
  PutField(p.service_name, "GetIPService");
  ASSERT_EQ(n.net->NetSend(&p), kOk);
  std::size_t waiting = 0;
  auto outgoing = [&] {
    RecursiveMutexLock lock(n.link->mutex());
    n.link->TransportHeld();
    return n.link->transport().outgoing_count();
  };
  waiting = outgoing();
  const auto refresh_after = [&](int minutes) {
    clock_.AdvanceMs(minutes * 60000LL);
    n.OnEngine([&] { n.net->discovery().ReSendCanDoPackets(); });
  };
  const auto forged_left = [&] {
    std::size_t count = 0;
    for (const auto& peer : n.net->discovery().peers()) count += peer.id.guid2 == 5;
    return count;
  };

  refresh_after(10);
  const NetID late{99, 9, 1, 2376, 2326};  // announces itself ten minutes later
  FakeNetwork::Inject(n, ICanDoFrom(late, {"Y"}, "LATE"), kPeerIp);
  refresh_after(14);  // the forged ones: 24 minutes silent
  EXPECT_EQ(forged_left(), 20u);
  refresh_after(2);   // 26 minutes
  EXPECT_EQ(forged_left(), 0u);
  for (const auto& s : n.net->discovery().services()) EXPECT_NE(s.name, "GetIPService");
  EXPECT_EQ(outgoing(), waiting - 1);  // the packet for a forgotten peer went with it
  EXPECT_TRUE(PeerOf(n, late));
  EXPECT_TRUE(PeerOf(n, n.id()));
  refresh_after(10);  // the late one has stopped answering too: 26 minutes
  EXPECT_FALSE(PeerOf(n, late));
  EXPECT_EQ(ServicesOf(n, late), (std::map<std::string, bool>{}));
  refresh_after(600);
  EXPECT_TRUE(PeerOf(n, kProven));
  EXPECT_TRUE(PeerOf(n, n.id()));
}

TEST_F(ServicesTest, SilentPeersBecomeInactiveAtTheRefreshAcrossMidnightToo) {
  struct Case {
    const char* what;
    int heard_h, heard_m, refresh_h, refresh_m, refresh_day;
    bool silent;
  };
  const std::vector<Case> cases = {
      {"four minutes", 20, 0, 20, 4, 12, false},
      {"six minutes", 20, 0, 20, 6, 12, true},
      {"23:58 to 00:01", 23, 58, 0, 1, 13, false},
      {"23:58 to 00:04", 23, 58, 0, 4, 13, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetTime(c.heard_h, c.heard_m);
    Node& n = Started("SERVER" + std::to_string(round++), kServerIp);
    FakeNetwork::Inject(n, ICanDoFrom(kPeer, {"X", "Y"}), kPeerIp);
    n.TakeDatagrams();
    SetTime(c.refresh_h, c.refresh_m, 0, c.refresh_day);
    n.OnEngine([&] { n.net->discovery().ReSendCanDoPackets(); });
    EXPECT_EQ(ServicesOf(n, kPeer), (std::map<std::string, bool>{{"X", !c.silent}, {"Y", !c.silent}}));
    std::set<std::int32_t> types;
    for (const auto& d : ICanDos(n)) {
      if (d.ip == kPeerIp) types.insert(d.packet.packet_type);
    }
    // The refresh tells without asking; a silent peer is asked to answer.
    EXPECT_EQ(types, std::set<std::int32_t>{c.silent ? kICanDo : kICanDoNRN});
    if (!c.silent) continue;
    FakeNetwork::Inject(n, DataFrom(kPeer, "KIOSK", "SERVER" + std::to_string(round - 1), "Base", 1),
                        kPeerIp);
    EXPECT_EQ(ServicesOf(n, kPeer), (std::map<std::string, bool>{{"X", true}, {"Y", true}}));
    EXPECT_EQ(n.net->discovery().inactive_count(), 0);
    const auto sent = ICanDos(n);
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const SentICanDo& d) {
      return d.ip == kPeerIp && d.packet.packet_type == kICanDo;
    }));
  }
}

TEST_F(ServicesTest, SendErrorsMarkServicesInactiveAndRetriesSpreadOut) {
  Node& n = Started("SERVER", kServerIp);
  SetRecovery(*n.link, RecoverySettings{});  // one tick a second, by hand
  ASSERT_EQ(n.net->PeerNetNotify(Service("", n.thread, 2200, 1)), kOk);
  FakeNetwork::Inject(n, ICanDoFrom(kPeer, {"X", "Y"}), kPeerIp);
  Drain(n.queue);
  n.TakeDatagrams();
  n.link->set_inactive_services_timer_curr(5000);

  n.net->discovery().HandleSendError(kWsaConnectionRefused, kPeer);
  EXPECT_EQ(Drain(n.queue).size(), 1u);  // for both services
  EXPECT_EQ(n.net->discovery().inactive_count(), 2);
  EXPECT_EQ(n.link->inactive_services_timer_curr(), 100);  // the series starts again
  auto sent = ICanDos(n);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].port, kPeer.dgport);
  n.net->discovery().HandleSendError(kWsaConnectionRefused, kPeer);  // nothing active left
  EXPECT_TRUE(ICanDos(n).empty());
  NetServiceType svc = Service("X", 0, 0, 0);
  std::vector<NetPublicServicesQType> list;
  EXPECT_EQ(n.net->PeerNetGetServer(svc, &list), kServerNotFound);

  n.link->RestartCountdowns();
  std::vector<int> ticks;
  for (int tick = 1; tick <= 45; ++tick) {
    n.OnEngine([&] { n.link->TimerTick(); });
    for (const auto& d : ICanDos(n)) {
      if (d.ip == kPeerIp && d.port == kPeer.dgport) ticks.push_back(tick);
    }
  }
  std::vector<int> intervals;
  for (std::size_t i = 0; i < ticks.size(); ++i) intervals.push_back(ticks[i] - (i ? ticks[i - 1] : 0));
  EXPECT_EQ(intervals, (std::vector<int>{2, 2, 2, 3, 4, 5, 7, 9, 11}));

  // Anything from the peer brings its services back.
  FakeNetwork::Inject(n, DataFrom(kPeer, "KIOSK", "SERVER", "Base", 1), kPeerIp);
  EXPECT_EQ(ServicesOf(n, kPeer), (std::map<std::string, bool>{{"X", true}, {"Y", true}}));
  EXPECT_EQ(Count(Drain(n.queue), 2200), 1);
}

TEST_F(ServicesTest, ThePeersOfAServiceAreRefreshedInPlace) {
  Node& n = Started("SERVER", kServerIp);
  const NetID p1{11, 1, 1, 2376, 2326}, p2{12, 1, 1, 2376, 2326}, p3{13, 1, 1, 2376, 2326};
  FakeNetwork::Inject(n, ICanDoFrom(p1, {"Svc", "Other"}, "ONE"), 0x0A000011);
  FakeNetwork::Inject(n, ICanDoFrom(p2, {"Svc"}, "TWO", kICanDo, "Bar two"), 0x0A000012);
  std::vector<NetPublicServicesQType> list;
  const NetServiceType svc = Service("Svc", n.thread, 0, 0);
  ASSERT_EQ(n.net->PeerNetGetServer(svc, &list), kOk);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[1].net_name, "TWO");
  EXPECT_STREQ(list[1].ip_str, "10.0.0.18");
  EXPECT_STREQ(list[1].description, "Bar two");
  EXPECT_EQ(list[1].reserved[0], 'A');
  // An entry already listed keeps its fields; a peer gone from the table
  // leaves the list.
  std::strcpy(list[0].description, "kept as it was");
  NetPublicServicesQType gone = list[1];
  gone.net_id = p3;
  list.push_back(gone);
  ASSERT_EQ(n.net->PeerNetGetServer(svc, &list), kOk);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].description, "kept as it was");
  EXPECT_EQ(list[1].net_id, p2);
  // Every active service when the name is blank; -16 and an empty list when
  // nobody offers it.
  ASSERT_EQ(n.net->PeerNetGetServer(Service("", 0, 0, 0), &list), kOk);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(n.net->PeerNetGetServer(Service("Nobody", 0, 0, 0), &list), kServerNotFound);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(n.net->PeerNetGetServer(svc, nullptr), kBadParameters);
}

// A flood of forged peers makes the owners refresh lists of a thousand
// entries one after another. A refresh looks at each peer of the service,
// each entry of the caller's list and, when some entry is new, each peer
// of the table once: its steps grow with their number, not with a product
// of them.
TEST_F(ServicesTest, ThePeersOfAServiceAreRefreshedInStepsInProportionToTheirNumber) {
  Node& n = Started("SERVER", kServerIp);
  auto announce = [&](int i, std::vector<std::string> services) {
    FakeNetwork::Inject(n, ICanDoFrom(NetID{7000 + i, 7, 1, 2376, 2326}, services, "P" + std::to_string(i)),
                        0x0B000000 + static_cast<std::uint32_t>(i));
  };
  constexpr int kPeers = 400;
  for (int i = 0; i < kPeers; ++i) announce(i, {"Svc", "Own" + std::to_string(i)});
  const NetServiceType svc = Service("Svc", n.thread, 0, 0);
  std::vector<NetPublicServicesQType> list;
  auto refresh = [&] {
    const std::uint64_t before = n.net->discovery().list_steps();
    EXPECT_EQ(n.net->PeerNetGetServer(svc, &list), kOk);
    return n.net->discovery().list_steps() - before;
  };
  const std::size_t table = n.net->discovery().peers().size();
  struct Step {
    const char* what;
    std::function<void()> change;
    std::size_t listed;
  };
  const std::vector<Step> steps = {
      {"a first look: every entry is new", [] {}, kPeers},
      {"nothing changed: every entry is confirmed", [] {}, kPeers},
      {"half of them gone, as many new ones",
       [&] {
         for (int i = 0; i < kPeers / 2; ++i) announce(i, {"Own" + std::to_string(i)});
         for (int i = kPeers; i < kPeers + kPeers / 2; ++i) announce(i, {"Svc"});
       },
       kPeers},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    const std::size_t listed_before = list.size();
    const std::uint64_t cost = refresh();
    ASSERT_EQ(list.size(), s.listed);
    // Each peer of the service, each entry listed before, each peer of the
    // table: once each.
    EXPECT_LE(cost, s.listed + listed_before + table + kPeers / 2);
  }
  // Every entry names a peer that offers the service now.
  for (const NetPublicServicesQType& e : list) {
    EXPECT_EQ(ListText(e.service_name), "Svc");
    EXPECT_GE(e.net_id.guid1, 7000 + kPeers / 2);
  }
}

TEST_F(ServicesTest, BroadcastsReachThisMachineTheNetworksAndKnownPeers) {
  struct Case {
    const char* what;
    std::vector<Ipv4Interface> interfaces;
    bool one_socket_option;
    std::set<std::uint32_t> addresses;
    int one_socket;
  };
  const std::vector<Case> cases = {
      {"two networks",
       {{"eth0", "10.0.0.1", "10.0.0.255"}, {"eth1", "192.168.5.7", "192.168.5.255"}},
       false, {kLoopbackIp, 0x0A0000FF, 0xC0A805FF, kPeerIp}, 0},
      {"a point-to-point link only", {{"tun0", "10.8.0.2", ""}}, false,
       {kLoopbackIp, kPeerIp, testing::kBroadcastAll}, 1},
      {"no network", {}, false, {kLoopbackIp, kPeerIp, testing::kBroadcastAll}, 1},
      {"one socket to 255.255.255.255 (option 49)",
       {{"eth0", "10.0.0.1", "10.0.0.255"}}, true, {kLoopbackIp, kPeerIp, testing::kBroadcastAll}, 1},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node& n = net_->Add("SERVER" + std::to_string(round++), kServerIp);
    n.interfaces = c.interfaces;
    if (c.one_socket_option) {
      std::string one = "1";
      n.link->NetOptions(kOptBroadcastOneSocket, std::span<char>(one.data(), one.size()));
    }
    // Nothing to announce yet: no broadcast at all.
    n.net->PeerNetSendBroadCast(kICanDo, 0);
    EXPECT_TRUE(n.TakeDatagrams().empty());
    ASSERT_EQ(n.net->PeerNetSetService(Service("Svc", n.thread, 2053, 1 | 16)), kOk);
    FakeNetwork::Inject(n, ICanDoFrom(kPeer, {"X"}), kPeerIp);
    FakeNetwork::Inject(n, ICanDoFrom(NetID{1, 1, 1, 2378, 2328}, {"L"}), kLoopbackIp);
    n.TakeDatagrams();
    n.net->PeerNetSendBroadCast(kICanDo, 0);
    std::map<std::uint32_t, std::set<std::uint16_t>> ports;
    for (const auto& d : ICanDos(n)) ports[d.ip].insert(d.port);
    std::set<std::uint32_t> addresses;
    for (const auto& [ip, p] : ports) {
      addresses.insert(ip);
      EXPECT_EQ(p, (std::set<std::uint16_t>{2326, 2327, 2328, 2329, 2330})) << DottedAddress(ip);
    }
    EXPECT_EQ(addresses, c.addresses);
    EXPECT_EQ(n.one_socket_broadcasts, c.one_socket);
  }
}

TEST_F(ServicesTest, AProgramStartedWithTheMachineAnnouncesItselfAgain) {
  for (const std::int64_t uptime : {60000, 600000}) {
    SCOPED_TRACE(uptime);
    Node& n = net_->Add("SERVER" + std::to_string(uptime), kServerIp);
    n.uptime_ms = uptime;
    ASSERT_EQ(n.net->PeerNetSetService(Service("Svc", n.thread, 2053, 1)), kOk);
    SetRecovery(*n.link, RecoverySettings{});
    n.TakeDatagrams();
    std::vector<int> broadcast_ticks;
    for (int tick = 1; tick <= 301; ++tick) {
      n.OnEngine([&] { n.link->TimerTick(); });
      const auto sent = ICanDos(n);
      if (std::any_of(sent.begin(), sent.end(), [](const SentICanDo& d) { return d.ip == kLoopbackIp; })) {
        broadcast_ticks.push_back(tick);
      }
    }
    const std::vector<int> expected =
        uptime < 300000 ? std::vector<int>{31, 61, 301} : std::vector<int>{};
    EXPECT_EQ(broadcast_ticks, expected);
  }
}

// --- Sending -----------------------------------------------------------------------------

TEST_F(ServicesTest, NetSendFindsTheReceiverByNameOrAnswersTheRequester) {
  Node& n = Started("SERVER", kServerIp);
  FakeNetwork::Inject(n, ICanDoFrom(kPeer, {"X"}), kPeerIp);
  const NetID silent{21, 1, 1, 2376, 2326};
  FakeNetwork::Inject(n, DataFrom(silent, "MUTE", "SERVER", "Base", 1), 0x0A000015);  // no services
  auto packet = [](std::string_view to, std::int32_t options = 0) {
    NetPacketType p;
    ClearPacket(p);
    PutField(p.to_net_name, to);
    PutField(p.from_net_name, "SERVER");
    PutField(p.service_name, "X");
    p.to_thread = 4;
    p.from_thread = 1;
    p.options = options;
    return p;
  };
  // A request as it arrived: to us, from the kiosk's thread 1 to our 4.
  NetPacketType reply = packet("SERVER", kNetResponse);
  PutField(reply.from_net_name, "KIOSK");
  struct Case {
    const char* what;
    NetPacketType packet;
    NetID response;
    int result;
    std::int32_t options_after;
  };
  const std::vector<Case> cases = {
      {"to a named peer", packet("KIOSK"), {}, kOk, 0},
      {"trailing blanks of the name", packet("KIOSK   "), {}, kOk, 0},
      {"a peer that is not known", packet("NOBODY"), {}, kReceiverNotFound, 0},
      {"a blank name", packet(""), {}, kReceiverNotFound, 0},
      {"a peer that announced nothing", packet("MUTE"), {}, kReceiverNotFound, 0},
      {"a reply without an address", packet("", kNetResponse), NetID{}, kBadResponseAddress,
       kNetResponse},
      {"a reply", reply, kPeer, kOk, 0},
  };
  Written(n);
  std::int32_t expected_id = 0;
  {
    RecursiveMutexLock lock(n.link->mutex());
    n.link->TransportHeld();
    expected_id = n.link->transport().current_packet_id();
  }
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    c.packet.direct_response = c.response;
    EXPECT_EQ(n.net->NetSend(&c.packet), c.result);
    EXPECT_EQ(c.packet.options, c.options_after);
    const auto written = Written(n);
    if (c.result != kOk) {
      EXPECT_TRUE(written.empty());
      continue;
    }
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].packet_id, expected_id++);  // consecutive; a refusal takes none
    if (c.packet.options == 0 && c.response == kPeer) {
      // Names and threads swapped: the reply goes to the requester's thread.
      EXPECT_EQ(written[0].to_net_name, "KIOSK");
      EXPECT_EQ(written[0].from_net_name, "SERVER");
      EXPECT_EQ(written[0].to_thread, 1);
      EXPECT_EQ(written[0].from_thread, 4);
    }
  }
}

// The link lets go of its lock while an owner's send builds and queues its
// packet, while an option's message box waits for the operator and while a
// host name is looked up: another thread takes the lock meanwhile instead
// of waiting.
TEST_F(ServicesTest, TheLinkLetsGoOfItsLockForSendsBoxesAndLookups) {
  Node& n = Started("SERVER", kServerIp);
  FakeNetwork::Inject(n, ICanDoFrom(kPeer, {"X"}), kPeerIp);
  NetPacketType packet;
  ClearPacket(packet);
  PutField(packet.to_net_name, "KIOSK");
  PutField(packet.from_net_name, "SERVER");
  PutField(packet.service_name, "X");
  NetPacketType reply = packet;
  reply.options = kNetResponse;
  reply.direct_response = kPeer;
  std::string option;
  auto options = [&](int code, std::string text) {
    option = std::move(text);
    option.resize(64, ' ');
    return n.link->NetOptions(code, std::span<char>(option.data(), option.size()));
  };
  struct Case {
    const char* what;
    LetGoPoint point;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"a send to a named receiver", LetGoPoint::kSendData, [&] { EXPECT_EQ(n.net->NetSend(&packet), kOk); }},
      {"a reply", LetGoPoint::kSendData, [&] { EXPECT_EQ(n.net->NetSend(&reply), kOk); }},
      {"the message box of option 23", LetGoPoint::kOptionMessage,
       [&] { EXPECT_EQ(options(kOptSetBackProtocol, "1"), kOk); }},
      {"the name lookup of option 80", LetGoPoint::kNameLookup,
       [&] { options(kOptDnsLookup, "localhost"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool taken = false;
    {
      testing::AtLetGo probe(c.point, [&] {
        std::thread other([&] {
          RecursiveMutex& lock = n.link->mutex();
          if (lock.try_lock()) {
            taken = true;
            lock.unlock();
          }
        });
        other.join();
      });
      c.call();
      EXPECT_EQ(probe.reached(), 1);
    }
    EXPECT_TRUE(taken) << "the lock was free meanwhile";
  }
}

}  // namespace
}  // namespace quillmar::peerlink

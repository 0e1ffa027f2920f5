// Two link instances on real sockets, inside a private network namespace
// with only loopback up. Instance A (127.0.0.1) sends to instance B
// (127.0.0.2); in the fault tests A reaches B through a relay on 127.0.0.3
// that cuts, drops, duplicates or stalls packets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peerlink/asio_sockets.h"
#include "peerlink/codes.h"
#include "peerlink/engine_handlers.h"
#include "peerlink/link.h"
#include "peerlink/minimal_tables.h"
#include "peerlink/tests/fault_proxy.h"
#include "peerlink/tests/let_go_hook.h"
#include "peerlink/tests/loopback_instance.h"
#include "peerlink/tests/payload_text.h"
#include "platform/testing/private_network.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

using testing::FaultProxy;
using testing::FrameAction;
using testing::PayloadText;

constexpr std::uint32_t kIpA = 0x7F000001;
constexpr std::uint32_t kIpB = 0x7F000002;
constexpr std::uint32_t kIpProxy = 0x7F000003;
// Fast timer passes, so that resends happen within the test's time.
RecoverySettings Fast() {
  RecoverySettings r;
  r.general_timer = 1;
  r.short_timer_interval = 10;
  r.resend_after_interval = 30;
  return r;
}

// One running instance with its owner thread's queue.
struct Instance : testing::LoopbackInstance {
  Instance(Registry& registry, std::string name, std::uint32_t ip, NetEngine* engine = nullptr)
      : LoopbackInstance(registry, std::move(name), ip, Fast(), engine) {
    EXPECT_TRUE(started);
  }
};

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override { registry_.emplace(dir_.path()); }

  bool WaitFor(const std::function<bool()>& done, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  ::quillmar::testing::ScratchDir dir_{"peerlink-sockets"};
  std::optional<Registry> registry_;
};

TEST_F(SocketTest, TwoInstancesExchangePacketsBothWays) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  Instance a(*registry_, "HOSTA", kIpA);
  Instance b(*registry_, "HOSTB", kIpB);
  a.Know(b, kIpB);
  b.Know(a, kIpA);
  EXPECT_EQ(a.link->own_id().sport, 2376);
  EXPECT_EQ(b.link->own_id().runid, a.link->own_id().runid + 1);
  const std::string big(16384, 'z');
  for (int i = 0; i < 200; ++i) ASSERT_EQ(a.Send(b, i == 100 ? big : "n" + std::to_string(i)), kOk);
  ASSERT_EQ(b.Send(a, "reply"), kOk);
  const auto got = b.Collect(200);
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    const NetPacketType& p = got[static_cast<std::size_t>(i)];
    EXPECT_EQ(PayloadText(p), i == 100 ? big : "n" + std::to_string(i));
    // One record takes them all: what the full block left in it is blanked
    // past each later payload.
    const std::string_view tail(p.bin_data + PayloadText(p).size(),
                                sizeof p.bin_data - PayloadText(p).size());
    EXPECT_EQ(tail.find_first_not_of(' '), std::string_view::npos) << i;
  }
  EXPECT_EQ(FieldText(got[0].from_ip), "127.0.0.1");
  const auto replies = a.Collect(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(PayloadText(replies[0]), "reply");
  // The acknowledgements come back and empty both outgoing queues.
  EXPECT_TRUE(WaitFor([&] { return a.Outgoing() == 0 && b.Outgoing() == 0; }));
}

TEST_F(SocketTest, SecondInstanceOnOneAddressTakesTheNextPorts) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  Instance first(*registry_, "PC", kIpA);
  Instance second(*registry_, "PC", kIpA);
  EXPECT_EQ(second.link->own_id().dgport, 2327);
  EXPECT_EQ(second.link->own_id().sport, 2377);
  EXPECT_EQ(second.link->net_name(), "PC2");
  // Datagrams reach the instance's own UDP port.
  first.Know(second, kIpA);
  const std::vector<std::string> services = {"Svc"};
  const auto raw = MakeRawICanDoPacket(kICanDo, first.link->own_id(), services, "PC", "");
  EXPECT_EQ(first.link->SendPeerNetUDPMsg(kIpA, 2327, raw), kOk);
  EXPECT_TRUE(WaitFor([&] { return second.link->statistics().all_bytes_received >= 1; }));
}

TEST_F(SocketTest, AVanishedPeerRaisesNoSignal) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  std::signal(SIGPIPE, SIG_DFL);  // a write that raised it would end the test program
  Instance a(*registry_, "HOSTA", kIpA);
  auto b = std::make_unique<Instance>(*registry_, "HOSTB", kIpB);
  a.Know(*b, kIpB);
  b->Know(a, kIpA);
  ASSERT_EQ(a.Send(*b, "first"), kOk);
  ASSERT_EQ(b->Collect(1).size(), 1u);
  const NetID gone = b->link->own_id();
  b.reset();
  NetPacketType p;
  ClearPacket(p);
  PutField(p.to_net_name, "HOSTB");
  PutField(p.service_name, "Svc");
  p.bin_data_len = 16000;
  for (int i = 0; i < 50; ++i) a.link->SendData(gone, p);  // into a closed connection
  // The writes fail instead of ending the program, and the peer table hears
  // of the failure once a resend finds nobody listening any more.
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard lock(a.link->mutex());
    return !a.peers.send_errors().empty();
  }));
}

// The program's engine runs on while links on it are destroyed in the
// middle of their traffic, from the thread that owns them; under
// ThreadSanitizer this shows any handler of a link still running as it goes.
TEST_F(SocketTest, LinksDestroyedInMidTrafficLeaveTheEngineClean) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  NetEngine engine;
  engine.Start();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto a = std::make_unique<Instance>(*registry_, "HOSTA", kIpA, &engine);
    auto b = std::make_unique<Instance>(*registry_, "HOSTB", kIpB, &engine);
    a->Know(*b, kIpB);
    b->Know(*a, kIpA);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(a->Send(*b, std::string(4000, 'p')), kOk);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(b->Send(*a, "back"), kOk);
    ASSERT_FALSE(b->Collect(1).empty());
    // b goes while packets, acknowledgements and resends are under way.
    if (round % 2 == 0) {
      b.reset();
      a.reset();
    } else {
      a.reset();
      b.reset();
    }
  }
  // The engine still serves others.
  std::promise<void> served;
  engine.Post([&] { served.set_value(); });
  served.get_future().wait();
}

// An owner that collects slowly holds its sender back through the socket:
// what waits for collection stays near the pause mark however much the
// sender has queued, and every block arrives once and in order.
TEST_F(SocketTest, SlowOwnerKeepsTheReceiverBoundedAndEveryBlockInOrder) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  // The link's own timer settings: a slow owner must not look like loss.
  testing::LoopbackInstance a(*registry_, "HOSTA", kIpA);
  testing::LoopbackInstance b(*registry_, "HOSTB", kIpB);
  ASSERT_TRUE(a.started && b.started);
  a.Know(b, kIpB);
  b.Know(a, kIpA);
  constexpr std::size_t kPause = 256 * 1024, kResume = 64 * 1024;
  {
    RecursiveMutexLock lock(b.link->mutex());
    b.link->TransportHeld();
    HoldingLimits limits;
    limits.address_pause = kPause;
    limits.address_resume = kResume;
    b.link->transport().SetHoldingLimits(limits);
  }
  constexpr int kBlocks = 400;  // 6.5 MB, more than the sockets between them hold
  auto block = [](int i) {
    std::string text = std::to_string(i) + ":";
    text.resize(kMaxBinData, static_cast<char>('a' + i % 26));
    return text;
  };
  // One numbered set, as the file service sends a file.
  for (int i = 0; i < kBlocks; ++i) {
    const std::int32_t options = kSetMember | (i == kBlocks - 1 ? kLastOfSet : 0);
    ASSERT_EQ(a.Send(b, block(i), options, i, 7), kOk);
  }

  std::size_t most_waiting = 0;
  bool paused_seen = false;
  int got = 0;
  NetPacketType p;
  ClearPacket(p);
  while (got < kBlocks) {
    // Let the backlog build until the reader pauses or the rest is in.
    ASSERT_TRUE(WaitFor(
        [&] {
          RecursiveMutexLock lock(b.link->mutex());
          b.link->TransportHeld();
          most_waiting = std::max(most_waiting, b.link->transport().in_msg_bytes());
          paused_seen |= b.link->transport().paused_reader_count() > 0;
          return b.link->transport().paused_reader_count() > 0 ||
                 b.link->transport().in_msg_count() >= static_cast<std::size_t>(kBlocks - got);
        },
        60))
        << "stuck after " << got;
    for (int n = 0; n < 20 && got < kBlocks && b.link->Receive("", "", &p) == kOk; ++n, ++got) {
      ASSERT_EQ(PayloadText(p), block(got));
    }
  }
  EXPECT_TRUE(paused_seen);
  EXPECT_LE(most_waiting, kPause + kMaxDataPacket + kWaitingPacketOverhead);
  EXPECT_TRUE(b.Collect(1, 0).empty());
  EXPECT_TRUE(WaitFor([&] { return a.Outgoing() == 0; }));
}

// A peer at an address of its own writes members 0, 2, 3, ... of a set
// (never 1) as fast as the instance reads them, over a real connection:
// the instance holds at most its pause mark for that address and then
// reads no further; once that has lasted the stall time it drops the lot
// and closes the connection, and the peer's next connection starts again.
TEST_F(SocketTest, AHostilePeerIsHeldBackThenDropped) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  Instance b(*registry_, "HOSTB", kIpB);
  HoldingLimits limits;
  limits.address_pause = 256 * 1024;
  limits.address_resume = 64 * 1024;
  limits.stall_drop_ms = 300;
  {
    RecursiveMutexLock lock(b.link->mutex());
    b.link->TransportHeld();
    b.link->transport().SetHoldingLimits(limits);
  }
  constexpr std::uint32_t kEvil = 0x7F000009;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(kEvil);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(kIpB);
  to.sin_port = htons(b.link->own_id().sport);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // Never blocks for long: once the instance stops reading, the sends
  // time out, which is what the peer sees of being held back.
  timeval wait{0, 50000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  const NetID evil{9, 9, 1, 2399, 2349};
  std::size_t most = 0;
  bool dropped = false;
  for (int i = 0; i < 20000 && !dropped; ++i) {
    NetPacketType p = b.Packet(b, std::string(16000, 'e'), kSetMember, i == 0 ? 0 : i + 1, 3);
    PutField(p.from_net_name, "EVIL");
    DataPacketContext ctx;
    ctx.from = evil;
    ctx.own_net_name = "EVIL";
    ctx.packet_id = i + 1;
    std::vector<std::uint8_t> raw;
    ASSERT_EQ(MakeRawDataPacket(p, ctx, &raw), kOk);
    for (std::size_t at = 0; at < raw.size() && !dropped;) {
      const ssize_t n = ::send(fd, raw.data() + at, raw.size() - at, MSG_NOSIGNAL);
      if (n > 0) at += static_cast<std::size_t>(n);
      RecursiveMutexLock lock(b.link->mutex());
      b.link->TransportHeld();
      most = std::max(most, b.link->transport().held_bytes(kEvil));
      dropped = b.link->transport().dropped_addresses() > 0;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) dropped = true;  // closed on us
    }
  }
  ::close(fd);
  EXPECT_TRUE(WaitFor([&] {
    RecursiveMutexLock lock(b.link->mutex());
    b.link->TransportHeld();
    return b.link->transport().dropped_addresses() == 1 && b.link->transport().held_bytes(kEvil) == 0;
  }));
  EXPECT_LE(most, limits.address_pause + kMaxDataPacket + kWaitingPacketOverhead + kSetEntryCost);
}

TEST_F(SocketTest, EveryPacketArrivesOnceAndInSetOrderThroughFaults) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  struct Case {
    const char* what;
    std::map<int, FrameAction> faults;
  };
  const std::vector<Case> cases = {
      {"cut mid-packet", {{3, FrameAction::kCut}, {25, FrameAction::kCut}}},
      {"dropped packets", {{5, FrameAction::kDrop}, {6, FrameAction::kDrop}, {40, FrameAction::kDrop}}},
      {"duplicated packets", {{8, FrameAction::kDuplicate}, {30, FrameAction::kDuplicate}}},
      {"stalled packet", {{12, FrameAction::kStall}}},
      {"all at once",
       {{2, FrameAction::kDuplicate}, {4, FrameAction::kCut}, {9, FrameAction::kDrop},
        {15, FrameAction::kStall}, {33, FrameAction::kCut}}},
  };
  constexpr int kSets = 3, kMembers = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Instance a(*registry_, "HOSTA", kIpA);
    Instance b(*registry_, "HOSTB", kIpB);
    FaultProxy proxy(kIpProxy, kIpB, b.link->own_id().sport, [&c](int frame) {
      auto it = c.faults.find(frame);
      return it == c.faults.end() ? FrameAction::kForward : it->second;
    });
    ASSERT_TRUE(proxy.listening());
    a.Know(b, kIpProxy);
    b.Know(a, kIpA);
    for (int set = 0; set < kSets; ++set) {
      for (int n = 0; n < kMembers; ++n) {
        const std::int32_t options = kSetMember | (n == kMembers - 1 ? kLastOfSet : 0);
        ASSERT_EQ(a.Send(b, std::to_string(set) + ":" + std::to_string(n), options, n, set), kOk);
      }
    }
    const auto got = b.Collect(kSets * kMembers);
    std::set<std::string> seen;
    std::map<int, int> next_in_set;
    for (const NetPacketType& p : got) {
      EXPECT_TRUE(seen.insert(PayloadText(p)).second) << "twice: " << PayloadText(p);
      EXPECT_EQ(p.packet_number, next_in_set[p.set_number]++) << "out of order: " << PayloadText(p);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSets * kMembers));
    if (seen.size() != static_cast<std::size_t>(kSets * kMembers)) {
      std::size_t a_conns = 0;
      {
        RecursiveMutexLock lock(a.link->mutex());
        a.link->TransportHeld();
        a_conns = a.link->transport().sending_connection_count();
      }
      RecursiveMutexLock lock(b.link->mutex());
      b.link->TransportHeld();
      ADD_FAILURE() << "DEBUG in_msg=" << b.link->transport().in_msg_count()
                    << " ready=" << b.link->transport().ready_count()
                    << " order=" << b.link->transport().order_info_count()
                    << " received=" << b.link->statistics().data_packets_received
                    << " dups=" << b.link->statistics().duplicates_received
                    << " a_out=" << a.Outgoing() << " a_resent=" << a.link->statistics().resent_outgoing_packets
                    << " a_sent=" << a.link->statistics().data_packets_sent
                    << " a_conns=" << a_conns
                    << " a_acked=" << a.link->statistics().data_packets_acked
                    << " a_ackpk=" << a.link->statistics().ack_packets_received
                    << " b_ackpk=" << b.link->statistics().ack_packets_sent
                    << " frames=" << proxy.frames() << " pconns=" << proxy.connections()
                    << " b_refused=" << b.link->statistics().packets_refused
                    << " a_refused=" << a.link->statistics().packets_refused;
      for (const auto& p : got) ADD_FAILURE() << "got " << PayloadText(p);
    }
    // Nothing more arrives late.
    EXPECT_TRUE(b.Collect(1, 0).empty());
    EXPECT_TRUE(WaitFor([&] { return a.Outgoing() == 0; }));
    EXPECT_GE(proxy.frames(), kSets * kMembers);
    bool lossy = false;
    for (const auto& [frame, action] : c.faults) {
      lossy |= action == FrameAction::kCut || action == FrameAction::kDrop;
    }
    if (lossy) {
      EXPECT_GT(a.link->statistics().resent_outgoing_packets, 0);
    }
    if (c.faults.begin()->second == FrameAction::kDuplicate) {
      EXPECT_GT(b.link->statistics().duplicates_received, 0);
    }
  }
}

// The notices of a socket layer that a test drives by itself: the first
// connect's result.
struct ConnectNotice : SocketEvents {
  void OnDatagram(std::span<const std::uint8_t>, std::uint32_t, int) override {}
  void OnAcceptReady(int) override {}
  void OnSendingConnected(int, int error) override {
    if (!told) connected.set_value(error);
    told = true;
  }
  void OnSendingWritable(int, int) override {}
  void OnSendingClosed(int, int) override {}
  void OnReadable(int) override {}
  std::promise<int> connected;
  bool told = false;
};

// The engine's write pass copies into a socket without the lock. A write of
// another thread into the same connection meanwhile waits for the next
// write-ready notice instead of putting its bytes into the stream between
// the pass's.
TEST_F(SocketTest, AWriteWhileThePassWritesTheSameConnectionWaits) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(kIpB);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);

  RecursiveMutex lock;
  EngineHandlers handlers;
  NetEngine engine;
  engine.Start();
  ConnectNotice notice;
  auto sockets = std::make_unique<AsioSocketLayer>(SocketContext{engine, engine.context(), lock, handlers});
  {
    RecursiveMutexLock held(lock);
    sockets->SetEvents(&notice);
    ASSERT_EQ(sockets->Connect(kFirstSendingConn, kIpB, ntohs(at.sin_port)), 0);
  }
  ASSERT_EQ(notice.connected.get_future().get(), 0);
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  const std::string pass(1000, 'p'), other(10, 'o');
  IoResult others{};
  std::promise<IoResult> written;
  engine.Post([&] {
    RecursiveMutexLock held(lock);  // once, as the link's pass holds it
    testing::AtLetGo meanwhile(LetGoPoint::kSocketWrite, [&] {
      std::thread owner([&] {
        RecursiveMutexLock l(lock);
        others = sockets->Send(kFirstSendingConn, std::span<const std::uint8_t>(
                                                      reinterpret_cast<const std::uint8_t*>(other.data()),
                                                      other.size()));
      });
      owner.join();
    });
    const std::span<const std::uint8_t> part(reinterpret_cast<const std::uint8_t*>(pass.data()),
                                             pass.size());
    written.set_value(sockets->SendPartsWithoutLock(
        kFirstSendingConn, std::span<const std::span<const std::uint8_t>>(&part, 1), lock));
  });
  const IoResult r = written.get_future().get();
  EXPECT_EQ(r.bytes, static_cast<std::int64_t>(pass.size()));
  EXPECT_EQ(others.error, kWsaWouldBlock);
  EXPECT_EQ(others.bytes, 0);
  std::string arrived;
  char buf[4096];
  while (arrived.size() < pass.size()) {
    const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
    if (n <= 0) break;
    arrived.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(arrived, pass) << "nothing of the other write in between";

  std::promise<void> closed;
  engine.Post([&] {
    RecursiveMutexLock held(lock);
    sockets->CloseEverything();
    closed.set_value();
  });
  closed.get_future().wait();
  handlers.Close();
  engine.Stop();
  sockets.reset();
  ::close(peer);
  ::close(listener);
}

}  // namespace
}  // namespace quillmar::peerlink

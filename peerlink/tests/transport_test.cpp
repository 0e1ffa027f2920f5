// The transport on fake sockets and a fake clock: two nodes whose written
// bytes the test carries across by hand, so every cut, loss, duplicate and
// midnight is placed exactly.
#include "peerlink/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <tuple>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/tests/fake_sockets.h"
#include "peerlink/tests/let_go_hook.h"
#include "peerlink/tests/transport_rig.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

using testing::FakeSockets;
constexpr std::int32_t kEvent = testing::kRigEvent;

// The transport's engine-side calls, each run on the engine thread that
// stands in for the link's engine, and waited for. The rest (sending,
// collecting) the tests call on their own thread, as a peer object's thread
// would.
class EngineSide {
 public:
  EngineSide(NetEngine& engine, testing::TransportRig& rig) : engine_(engine), rig_(rig) {}

  template <typename F>
  auto Run(F task) -> decltype(task()) {
    return testing::RunOnEngine(engine_, std::move(task));
  }
  int SSPeerNet_AsyncWrite(int conn, Transport::SendingEvent event, int error) {
    return Run([&] { return rig_.SSPeerNet_AsyncWrite(conn, event, error); });
  }
  int SSPeerNet_AsyncAccept(int error) {
    return Run([&] { return rig_.SSPeerNet_AsyncAccept(error); });
  }
  int PeerNet_SS_AsyncReadDetails(int conn) {
    return Run([&] { return rig_.PeerNet_SS_AsyncReadDetails(conn); });
  }
  int AcceptNewMsg(std::span<const std::uint8_t> bytes, std::uint32_t from_ip) {
    return Run([&] { return rig_.AcceptNewMsg(bytes, from_ip); });
  }
  int CheckForOutGoingPeerNetPackets(const NetID& id) {
    return Run([&] { return rig_.CheckForOutGoingPeerNetPackets(id); });
  }
  void SendPeerNetAcknowledges() { Run([&] { rig_.SendPeerNetAcknowledges(); }); }
  void CheckForPeerNetResends() { Run([&] { rig_.CheckForPeerNetResends(); }); }
  void CloseInActivePeerNetConnections() { Run([&] { rig_.CloseInActivePeerNetConnections(); }); }
  void DropPeer(const NetID& id) { Run([&] { rig_.DropPeer(id); }); }
  void ResumePausedReaders() { Run([&] { rig_.ResumePausedReaders(); }); }
  void CheckPausedReaders() { Run([&] { rig_.CheckPausedReaders(); }); }
  void CheckSilentReceivers() { Run([&] { rig_.CheckSilentReceivers(); }); }

 private:
  NetEngine& engine_;
  testing::TransportRig& rig_;
};

// Discovery as the transport sees it: the senders of the discovery packets
// handed to it. Engine thread; read by the test once the engine is done.
struct HeardDiscovery : DiscoveryHandler {
  int AcceptICanDo(const ICanDoPacket& packet, std::uint32_t) override {
    heard.push_back(packet.net_name);
    return kOk;
  }
  void SendICanDoToInactivePeerNetServices() override {}
  void ReSendCanDoPackets() override {}
  void StartupBroadcast() override {}
  void CloseDown() override {}
  void CloseAll() override {}
  std::vector<std::string> heard;
};

struct TransportNode : testing::TransportRig {
  TransportNode(FakeClock& c, NetEngine& e, NetID netid, std::string n)
      : TransportRig(c, e, netid, std::move(n)), engine(e, *this) {
    Transport::Env env = Env();
    env.discovery = &discovery;
    env.bring_short_pass_forward = [this] { ++short_pass_forward; };
    env.resume_reading = [this] { ++resume_requests; };
    env.write_soon = [this] {
      if (!engine_writes) return false;
      ++write_passes_posted;
      return true;
    };
    Make(std::move(env));
  }
  // Runs the write pass on the engine thread, as the link does.
  void RunWritePass() {
    engine.Run([&] { TransportRig::RunWritePass(); });
  }
  int short_pass_forward = 0;
  int resume_requests = 0;
  // With engine_writes, large packets wait for a write pass (RunWritePass).
  bool engine_writes = false;
  int write_passes_posted = 0;
  HeardDiscovery discovery;
  EngineSide engine;
};

// A fake clock that, once told to, moves on after every reading.
struct SteppingClock : FakeClock {
  LocalTime Now() const override {
    const LocalTime t = FakeClock::Now();
    // The object is never const; only the reading's signature is.
    if (const int step = step_ms.load(); step > 0) const_cast<SteppingClock*>(this)->AdvanceMs(step);
    return t;
  }
  std::atomic<int> step_ms{0};
};

class TransportTest : public ::testing::Test {
 protected:
  TransportTest()
      : a_(clock_, Started(engine_), NetID{11, 12, 1, 2376, 2326}, "SERVER"),
        b_(clock_, engine_, NetID{21, 22, 1, 2377, 2327}, "KIOSK") {
    a_.peers.Add(b_.id, 0x7F000002, b_.name);
    b_.peers.Add(a_.id, 0x7F000001, a_.name);
  }

  NetPacketType Packet(const TransportNode& to, std::string_view payload, std::int32_t options = 0,
                       std::int32_t number = 0, std::int32_t set = 0) {
    NetPacketType p;
    ClearPacket(p);
    PutField(p.to_net_name, to.name);
    PutField(p.service_name, "Svc");
    std::memcpy(p.bin_data, payload.data(), payload.size());
    p.bin_data_len = static_cast<std::int32_t>(payload.size());
    p.from_thread = 1;
    p.options = options;
    p.packet_number = number;
    p.set_number = set;
    return p;
  }

  // The raw bytes of a data packet from `from` with a chosen id.
  std::string Raw(TransportNode& from, const TransportNode& to, std::string_view payload, std::int32_t id,
                  std::int32_t options = 0, std::int32_t number = 0, std::int32_t set = 0,
                  std::int32_t lowest = -1) {
    DataPacketContext ctx;
    ctx.from = from.id;
    ctx.own_net_name = from.name;
    ctx.packet_id = id;
    ctx.lowest_unack = lowest;
    std::vector<std::uint8_t> raw;
    EXPECT_EQ(MakeRawDataPacket(Packet(to, payload, options, number, set), ctx, &raw), kOk);
    return std::string(raw.begin(), raw.end());
  }

  // The raw bytes of a data packet for b_'s service `service` from a peer
  // that speaks the format but never lets its ids go (its lowest
  // unacknowledged id is always -1).
  std::string Forged(const NetID& from, std::string_view name, std::string_view payload,
                     std::int32_t id, std::int32_t options = 0, std::int32_t number = 0,
                     std::int32_t set = 0, std::string_view service = "Svc") {
    NetPacketType p = Packet(b_, payload, options, number, set);
    PutField(p.service_name, service);
    DataPacketContext ctx;
    ctx.from = from;
    ctx.own_net_name = name;
    ctx.packet_id = id;
    ctx.lowest_unack = -1;
    std::vector<std::uint8_t> raw;
    EXPECT_EQ(MakeRawDataPacket(p, ctx, &raw), kOk);
    return std::string(raw.begin(), raw.end());
  }

  // A new accepted connection of b_ from `ip`.
  int AcceptFrom(std::uint32_t ip) {
    b_.sockets.accept_ip = ip;
    EXPECT_EQ(b_.engine.SSPeerNet_AsyncAccept(0), kOk);
    b_.sockets.accept_ip = 0x7F000001;
    return b_.sockets.last_accepted;
  }

  // Delivers connect and write-ready notices to every new sending connection.
  void Connect(TransportNode& n) {
    std::vector<int> conns;
    for (auto& [conn, c] : n.sockets.conns) {
      if (conn >= kFirstSendingConn && !c.connected) conns.push_back(conn);
    }
    for (int conn : conns) {
      n.sockets.conns[conn].connected = true;
      n.engine.SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kConnected, 0);
      n.engine.SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kWritable, 0);
    }
  }

  // Bytes `from` wrote to its sending connections, in `chunk`-sized reads.
  void Carry(TransportNode& from, TransportNode& to, std::size_t chunk = SIZE_MAX) {
    Connect(from);
    std::vector<int> conns;
    for (auto& [conn, c] : from.sockets.conns) {
      if (conn >= kFirstSendingConn && !c.out.empty()) conns.push_back(conn);
    }
    for (int conn : conns) {
      FakeSockets::Conn& c = from.sockets.conns[conn];
      const std::string bytes = std::move(c.out);
      c.out.clear();
      Feed(to, Accepted(to, &from, c.serial), bytes, chunk);
    }
  }

  // The accepted connection of `to` that carries connection `serial` of `from`.
  int Accepted(TransportNode& to, TransportNode* from, int serial) {
    auto key = std::make_pair(from, serial);
    auto it = accepted_.find(key);
    if (it != accepted_.end() && to.sockets.conns.count(it->second)) return it->second;
    EXPECT_EQ(to.engine.SSPeerNet_AsyncAccept(0), kOk);
    accepted_[key] = to.sockets.last_accepted;
    return to.sockets.last_accepted;
  }

  void Feed(TransportNode& to, int conn, const std::string& bytes, std::size_t chunk = SIZE_MAX) {
    for (std::size_t i = 0; i < bytes.size(); i += chunk) {
      if (!to.sockets.conns.count(conn)) return;
      to.sockets.conns[conn].in.push_back(bytes.substr(i, chunk));
      to.engine.PeerNet_SS_AsyncReadDetails(conn);
    }
  }

  // The first sending connection of `n`.
  FakeSockets::Conn& Sending(TransportNode& n) { return n.sockets.conns.lower_bound(kFirstSendingConn)->second; }
  int SendingNumber(TransportNode& n) { return n.sockets.conns.lower_bound(kFirstSendingConn)->first; }

  std::vector<std::string> CollectAll(TransportNode& n) {
    std::vector<std::string> out;
    NetPacketType p;
    ClearPacket(p);
    while (n.Collect("", "", &p) == kOk) {
      out.emplace_back(p.bin_data, static_cast<std::size_t>(p.bin_data_len));
    }
    return out;
  }

  void SetTime(int hour, int minute, int second, int day = 12) {
    clock_.Set(LocalTime{2026, 12, day, hour, minute, second, 0});
  }

  static NetEngine& Started(NetEngine& engine) {
    engine.Start();
    return engine;
  }

  SteppingClock clock_;
  NetEngine engine_;
  TransportNode a_, b_;
  std::map<std::pair<TransportNode*, int>, int> accepted_;
};

// A packet's sent date and time are of one moment, at midnight too: here
// the clock moves on between any two readings.
TEST_F(TransportTest, APacketSentAtMidnightIsStampedWithOneMoment) {
  clock_.Set(LocalTime{2026, 12, 12, 23, 59, 59, 99});
  clock_.step_ms = 10;
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "late")), kOk);
  clock_.step_ms = 0;
  Carry(a_, b_);
  NetPacketType p;
  ClearPacket(p);
  ASSERT_EQ(b_.Collect("", "", &p), kOk);
  EXPECT_EQ(p.sent_date, DayNumberOf(LocalTime{2026, 12, 12}));
  EXPECT_EQ(p.sent_time, 8640000) << "23:59:59.99";
}

TEST_F(TransportTest, DeliversAndAcknowledges) {
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "one")), kOk);
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "two")), kOk);
  EXPECT_EQ(a_.current_packet_id(), 3);
  EXPECT_EQ(a_.sockets.connects, 1);  // one sending connection per peer
  Carry(a_, b_);
  EXPECT_EQ(b_.queue.size(), 2u);  // one event per packet ready
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(a_.outgoing_count(), 2u);  // written, awaiting acknowledgement
  EXPECT_EQ(a_.GetLowestUnAckPeerNetPacketID(b_.id), 1);

  b_.engine.SendPeerNetAcknowledges();
  Carry(b_, a_);
  EXPECT_EQ(b_.outgoing_count(), 0u);  // an ack leaves once written
  EXPECT_EQ(a_.outgoing_count(), 0u);
  EXPECT_EQ(a_.stats.data_packets_acked, 2);
  EXPECT_EQ(a_.GetLowestUnAckPeerNetPacketID(b_.id), -1);
}

TEST_F(TransportTest, PartialWritesAndSplitReadsKeepPacketsWhole) {
  a_.sockets.send_limit = 7;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "payload" + std::to_string(i))), kOk);
  }
  Carry(a_, b_, 5);  // every read brings five bytes
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"payload0", "payload1", "payload2"}));
  EXPECT_EQ(a_.stats.data_packets_sent, 3);
}

TEST_F(TransportTest, QueuedPacketsGoOutGatheredAndACutWriteGoesOnMidPacket) {
  const std::string big(3000, 'g');
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, big + std::to_string(i))), kOk);
  }
  const std::size_t packet = Raw(a_, b_, big + "0", 1).size();
  a_.sockets.budget = 2 * packet + 100;  // two packets and the start of the third
  Connect(a_);
  EXPECT_EQ(a_.sockets.gathers, (std::vector<std::size_t>{5, 3}))
      << "all five in one write; the next try after the cut is refused";
  EXPECT_EQ(a_.stats.data_packets_sent, 2);
  a_.sockets.budget = SIZE_MAX;
  a_.engine.SSPeerNet_AsyncWrite(SendingNumber(a_), Transport::SendingEvent::kWritable, 0);
  EXPECT_EQ(a_.sockets.gathers.back(), 3u) << "the rest of the third, then the other two";
  EXPECT_EQ(a_.stats.data_packets_sent, 5);
  EXPECT_EQ(Sending(a_).out.size(), 5 * packet);
  Carry(a_, b_, 1000);
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) expected.push_back(big + std::to_string(i));
  EXPECT_EQ(CollectAll(b_), expected);
}

TEST_F(TransportTest, LargePacketsWaitForTheWritePassWhichLetsGoOfTheLock) {
  a_.engine_writes = true;
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "hello")), kOk);
  Connect(a_);  // the connection's first write-ready notice asks for a pass
  EXPECT_EQ(a_.write_passes_posted, 1);
  a_.RunWritePass();
  ASSERT_EQ(a_.sockets.gathers.size(), 1u);
  // Once that one is acknowledged nothing of the link is under way, and a
  // small packet goes out at once.
  Carry(a_, b_);
  b_.engine.SendPeerNetAcknowledges();
  Carry(b_, a_);
  ASSERT_EQ(a_.outgoing_count(), 0u);
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "small")), kOk);
  EXPECT_EQ(a_.sockets.gathers.size(), 2u) << "a lone small packet goes out at once";
  EXPECT_EQ(a_.write_passes_posted, 1);

  // What follows it, while it awaits its acknowledgement, waits for one
  // pass: large packets, and small ones behind them alike.
  const std::string big(4000, 'b');
  for (int i = 0; i < 3; ++i) ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, big)), kOk);
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "behind")), kOk);
  EXPECT_EQ(a_.write_passes_posted, 2) << "one pass for all that waits";
  EXPECT_EQ(a_.sockets.gathers.size(), 2u) << "nothing written before the pass";
  EXPECT_EQ(a_.outgoing_unsent_count(), 4u);
  // Meanwhile an owner queues another packet: it goes out in the same pass,
  // which looks for more once its bytes are out, and asks for no other.
  {
    testing::AtLetGo meanwhile(LetGoPoint::kSocketWrite, [&] {
      ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "meanwhile")), kOk);
    });
    a_.RunWritePass();
  }
  EXPECT_EQ(a_.sockets.unlocked_writes, 3) << "the first pass, then this one twice";
  EXPECT_EQ(a_.write_passes_posted, 2) << "the pass under way took it";
  EXPECT_EQ(a_.outgoing_unsent_count(), 0u);
  Carry(a_, b_);
  EXPECT_EQ(CollectAll(b_),
            (std::vector<std::string>{"hello", "small", big, big, big, "behind", "meanwhile"}));
}

TEST_F(TransportTest, AConnectionClosedDuringTheWritePassSendsItsPacketsWholeOnTheNext) {
  a_.engine_writes = true;
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "first")), kOk);
  Connect(a_);
  const int first = SendingNumber(a_);
  {
    testing::AtLetGo closed(LetGoPoint::kSocketWrite, [&] {
      a_.engine.SSPeerNet_AsyncWrite(first, Transport::SendingEvent::kClosed, kWsaConnectionReset);
    });
    a_.RunWritePass();
  }
  // The broken connection is replaced at once (a packet still waits).
  EXPECT_EQ(a_.sending_connection_count(), 1u);
  EXPECT_EQ(a_.outgoing_unsent_count(), 1u) << "nothing counted as sent";
  Connect(a_);
  a_.RunWritePass();
  EXPECT_NE(SendingNumber(a_), first);
  Carry(a_, b_);
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"first"}));
}

// A connection that breaks while packets for its receiver wait is opened
// again at once; when the receiver's port refuses it, the packets of reply
// sets (watched ones) leave the queue and their watch learns that the
// receiver has gone, while other packets stay for the resend.
TEST_F(TransportTest, ARefusedReconnectTellsThatTheReceiverHasGone) {
  const std::uint32_t watch = a_.NewQueueWatch();
  const QueueWatch w{watch, a_.thread, kEvent + 4};
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "set 0"), w), kOk);
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "set 1"), w), kOk);
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "notice")), kOk);
  Connect(a_);
  const int first = SendingNumber(a_);
  a_.engine.SSPeerNet_AsyncWrite(first, Transport::SendingEvent::kClosed, kWsaConnectionReset);
  ASSERT_EQ(a_.sending_connection_count(), 1u) << "opened again at once";
  EXPECT_NE(SendingNumber(a_), first);
  EXPECT_FALSE(a_.WatchGone(watch)) << "a reset alone does not tell";
  EXPECT_EQ(a_.QueuedFor(watch), 2u);
  while (a_.queue.TryTake()) {
  }
  a_.engine.SSPeerNet_AsyncWrite(SendingNumber(a_), Transport::SendingEvent::kConnected,
                                 kWsaConnectionRefused);
  EXPECT_TRUE(a_.WatchGone(watch));
  EXPECT_EQ(a_.QueuedFor(watch), 0u);
  EXPECT_EQ(a_.outgoing_count(), 1u) << "the notice stays for the resend";
  EXPECT_EQ(a_.queue.TryTake(), std::optional<std::int32_t>(kEvent + 4)) << "the sender is told";
  a_.DropWatched(watch);
  EXPECT_FALSE(a_.WatchGone(watch));
}

TEST_F(TransportTest, WouldBlockWaitsForWriteReady) {
  a_.SendDataPacket(b_.id, Packet(b_, "first"));
  Connect(a_);
  const int conn = a_.sockets.conns.begin()->first;
  a_.sockets.would_block = true;
  a_.SendDataPacket(b_.id, Packet(b_, "second"));
  EXPECT_TRUE(a_.IsWaitingForWrite(conn));
  a_.sockets.would_block = false;
  a_.SendDataPacket(b_.id, Packet(b_, "third"));  // queued, not written
  EXPECT_EQ(a_.outgoing_unsent_count(), 2u);
  a_.engine.SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kWritable, 0);
  EXPECT_EQ(a_.outgoing_unsent_count(), 0u);
  Carry(a_, b_);
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(TransportTest, AcknowledgementGoesOutBeforeQueuedData) {
  // b_ has received something from a_ and has data of its own waiting.
  Feed(b_, Accepted(b_, &a_, 1000), Raw(a_, b_, "x", 1));
  b_.sockets.would_block = true;
  b_.SendDataPacket(a_.id, Packet(a_, "data"));
  Connect(b_);
  b_.engine.SendPeerNetAcknowledges();
  b_.sockets.would_block = false;
  b_.engine.SSPeerNet_AsyncWrite(SendingNumber(b_), Transport::SendingEvent::kWritable, 0);
  const std::string& out = Sending(b_).out;
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ(out[4], kAckPacket);  // the first packet on the stream is the acknowledgement
}

TEST_F(TransportTest, PacketCutMidwayRestartsFromItsFirstByte) {
  a_.sockets.budget = 50;  // 50 bytes go out, then the socket is full
  a_.SendDataPacket(b_.id, Packet(b_, "whole packet"));
  Carry(a_, b_);  // b_ holds half a packet
  const int first = a_.sockets.conns.begin()->first;
  // The connection dies with the packet half written.
  a_.engine.SSPeerNet_AsyncWrite(first, Transport::SendingEvent::kClosed, kWsaConnectionReset);
  EXPECT_EQ(a_.peers.send_errors(), (std::vector<int>{kWsaConnectionReset}));
  for (auto& [conn, c] : b_.sockets.conns) c.peer_closed = true;
  b_.engine.PeerNet_SS_AsyncReadDetails(b_.sockets.last_accepted);
  EXPECT_EQ(b_.accepted_connection_count(), 0u);
  EXPECT_TRUE(CollectAll(b_).empty());

  a_.sockets.budget = SIZE_MAX;
  ASSERT_EQ(a_.engine.CheckForOutGoingPeerNetPackets(b_.id), kOk);
  Connect(a_);
  const std::string& out = a_.sockets.conns.begin()->second.out;
  ASSERT_GE(out.size(), 12u);
  EXPECT_EQ(out[0], 12);  // the new stream starts with a header
  EXPECT_EQ(static_cast<std::size_t>(static_cast<std::uint8_t>(out[8])), out.size());
  Carry(a_, b_);
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"whole packet"}));
}

TEST_F(TransportTest, AckOfPacketBeingWrittenKeepsTheStreamFramed) {
  a_.SendDataPacket(b_.id, Packet(b_, "first"));
  a_.sockets.budget = 0;
  Connect(a_);
  a_.sockets.budget = 30;
  const int conn = a_.sockets.conns.begin()->first;
  a_.engine.SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kWritable, 0);
  // Its acknowledgement arrives while only 30 bytes are out (a late ack of
  // an earlier copy); the rest must still follow so the receiver stays framed.
  const std::vector<AckItem> items = {{kReceivedRange, 1, 1}};
  const auto ack = MakeAckPacket(b_.id, -1, items);
  ASSERT_EQ(a_.engine.AcceptNewMsg(ack, 0x7F000002), kOk);
  a_.SendDataPacket(b_.id, Packet(b_, "second"));
  a_.sockets.budget = SIZE_MAX;
  a_.engine.SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kWritable, 0);
  Carry(a_, b_);
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"first", "second"}));
}

TEST_F(TransportTest, DuplicatesAreDeliveredOnceAndAcknowledgedAgain) {
  const int conn = Accepted(b_, &a_, 1000);
  const std::string raw = Raw(a_, b_, "once", 1);
  Feed(b_, conn, raw);
  b_.engine.SendPeerNetAcknowledges();
  Feed(b_, conn, raw);
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"once"}));
  EXPECT_EQ(b_.stats.duplicates_received, 1);
  EXPECT_EQ(b_.short_pass_forward, 1);  // the next tick acknowledges it again
  Connect(b_);
  Sending(b_).out.clear();
  b_.engine.SendPeerNetAcknowledges();
  EXPECT_FALSE(Sending(b_).out.empty());

  // An id below the sender's base counts as a duplicate too.
  Feed(b_, conn, Raw(a_, b_, "new", 5, 0, 0, 0, /*lowest=*/5));
  EXPECT_EQ(b_.ReceivedBase(a_.id), 5);
  Feed(b_, conn, Raw(a_, b_, "old", 3));
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"new"}));
  EXPECT_EQ(b_.stats.duplicates_received, 2);
}

TEST_F(TransportTest, SetMembersAreDeliveredInSetOrder) {
  const int conn = Accepted(b_, &a_, 1000);
  auto member = [&](int number, std::int32_t id) {
    const std::int32_t options = kSetMember | (number == 3 ? kLastOfSet : 0);
    return Raw(a_, b_, "m" + std::to_string(number), id, options, number, 7);
  };
  Feed(b_, conn, member(0, 1));
  Feed(b_, conn, member(2, 3));
  Feed(b_, conn, member(1, 2));
  Feed(b_, conn, member(3, 4));
  EXPECT_EQ(b_.in_msg_count(), 4u);
  EXPECT_EQ(b_.ready_count(), 2u);  // 0 and 1; 2 and 3 wait for their turn
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"m0", "m1", "m2", "m3"}));
  // The set's entry stays, finished: a member sent after the last is
  // dropped on arrival, not held back for ever.
  EXPECT_EQ(b_.order_info_count(), 1u);
  Feed(b_, conn, member(4, 5));
  EXPECT_EQ(b_.in_msg_count(), 0u);

  // Members of a set whose first packet never came are never announced.
  const std::size_t events = b_.queue.size();
  Feed(b_, conn, Raw(a_, b_, "orphan", 9, kSetMember, 1, 8));
  EXPECT_EQ(b_.queue.size(), events);
  NetPacketType p;
  EXPECT_EQ(b_.Collect("", "", &p), kRequestNotFound);
}

TEST_F(TransportTest, CollectMatchesServiceAndSender) {
  b_.services.Add("Other", b_.thread, kEvent + 5);
  const int conn = Accepted(b_, &a_, 1000);
  Feed(b_, conn, Raw(a_, b_, "svc", 1));
  NetPacketType p;
  ClearPacket(p);
  EXPECT_EQ(b_.Collect("Other", "", &p), kRequestNotFound);
  EXPECT_EQ(b_.Collect("Svc", "NOBODY", &p), kRequestNotFound);
  ASSERT_EQ(b_.Collect("Svc", "SERVER", &p), kOk);
  EXPECT_EQ(FieldText(p.service_name), "Svc");
  EXPECT_EQ(FieldText(p.from_ip), "127.0.0.1");
  EXPECT_EQ(p.direct_response, a_.id);
  EXPECT_EQ(b_.Collect("", "", &p), kNoRequest);
}

// The acknowledgement items of the packets b_ wrote since the last look.
std::vector<AckItem> WrittenAckItems(std::string& out) {
  std::vector<AckItem> items;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
  for (std::size_t at = 0; at + kPacketInfoSize <= out.size();) {
    const std::size_t length = ReadPacketInfo(std::span(bytes + at, kPacketInfoSize)).packet_length;
    AckPacket ack;
    if (ParseAckPacket(std::span(bytes + at, length), &ack) == kOk) {
      items.insert(items.end(), ack.items.begin(), ack.items.end());
    }
    at += length;
  }
  out.clear();
  return items;
}

// A packet for a service that does not exist is refused, and acknowledged
// so that its sender does not send it again, but its id is not remembered
// once that acknowledgement went out: a peer that floods a service nobody
// offers leaves nothing behind. The same packet again is refused again.
TEST_F(TransportTest, PacketForMissingServiceIsRefusedAcknowledgedAndForgotten) {
  NetPacketType p = Packet(b_, "lost");
  PutField(p.service_name, "Nobody");
  DataPacketContext ctx;
  ctx.from = a_.id;
  ctx.packet_id = 1;
  std::vector<std::uint8_t> raw;
  MakeRawDataPacket(p, ctx, &raw);
  const std::vector<AckItem> acked_one = {{kReceivedRange, 1, 1}};
  for (int time = 0; time < 2; ++time) {
    SCOPED_TRACE(time);
    EXPECT_EQ(b_.engine.AcceptNewMsg(raw, 0x7F000001), kServiceNotSupported);
    EXPECT_EQ(b_.received_ids_count(), 1u) << "until it is acknowledged";
    b_.engine.SendPeerNetAcknowledges();
    Connect(b_);
    EXPECT_EQ(WrittenAckItems(Sending(b_).out), acked_one);
    EXPECT_EQ(b_.received_ids_count(), 0u);
    EXPECT_EQ(b_.held_ids(0x7F000001), 0u);
  }
  EXPECT_EQ(b_.stats.duplicates_received, 0);
}

// A sender that never lets its ids go (its lowest unacknowledged id always
// -1) is remembered for its newest ids only, its window: older ones are
// forgotten once acknowledged. One that comes again from below the window
// counts as a duplicate (acknowledged again, not delivered); a gap inside
// the window is still filled, and a duplicate inside it still caught.
TEST_F(TransportTest, ASendersRememberedIdsStayWithinItsWindow) {
  HoldingLimits limits;
  limits.ids_per_sender = 100;
  b_.SetHoldingLimits(limits);
  const NetID peer{70, 70, 1, 2399, 2349};
  const std::uint32_t ip = 0x0A000070;
  const int conn = AcceptFrom(ip);
  std::vector<std::string> got;
  const auto collect = [&] {
    for (const std::string& text : CollectAll(b_)) got.push_back(text);
  };
  for (int id = 1; id <= 1000; ++id) {
    if (id == 990) continue;  // lost on the way
    Feed(b_, conn, Forged(peer, "PEER", "n" + std::to_string(id), id));
    collect();
    ASSERT_LE(b_.received_ids_count(), 100u + 50u) << "the window and what awaits its acknowledgement";
  }
  ASSERT_EQ(got.size(), 999u);
  b_.engine.SendPeerNetAcknowledges();
  EXPECT_EQ(b_.received_ids_count(), 100u);
  EXPECT_EQ(b_.held_ids(ip), 100u);

  got.clear();
  Connect(b_);
  Sending(b_).out.clear();
  Feed(b_, conn, Forged(peer, "PEER", "n990", 990));  // the gap, sent again
  Feed(b_, conn, Forged(peer, "PEER", "n995", 995));  // a duplicate in the window
  Feed(b_, conn, Forged(peer, "PEER", "n5", 5));      // one from long ago
  collect();
  EXPECT_EQ(got, std::vector<std::string>{"n990"});
  EXPECT_EQ(b_.stats.duplicates_received, 2);
  b_.engine.SendPeerNetAcknowledges();
  // All three are acknowledged (the gap maybe by the pass its arrival ran).
  std::vector<AckItem> again = WrittenAckItems(Sending(b_).out);
  std::sort(again.begin(), again.end(),
            [](const AckItem& x, const AckItem& y) { return x.start_packet_id < y.start_packet_id; });
  EXPECT_EQ(again, (std::vector<AckItem>{
                       {kReceivedRange, 5, 5}, {kReceivedRange, 990, 990}, {kReceivedRange, 995, 995}}));
  EXPECT_EQ(b_.received_ids_count(), 100u) << "the old one is forgotten again";
}

// A peer that takes none of its acknowledgements (here its connection
// never comes up; a port that refuses, or a peer that never reads, does the
// same) gets no more than a few waiting for it: the oldest make room, so
// the queue that every write walks stays short. Once it connects, the
// newest go out.
TEST_F(TransportTest, AcknowledgementsWaitingForAPeerThatTakesNoneStayFew) {
  const int conn = Accepted(b_, &a_, 1000);
  for (int id = 1; id <= 1000; ++id) {
    Feed(b_, conn, Raw(a_, b_, "p", id));  // an acknowledgement pass every 50th
    CollectAll(b_);
  }
  EXPECT_EQ(b_.outgoing_count(), kMaxWaitingAcks);
  Connect(b_);
  EXPECT_EQ(WrittenAckItems(Sending(b_).out),
            (std::vector<AckItem>{{kReceivedRange, 801, 850},
                                  {kReceivedRange, 851, 900},
                                  {kReceivedRange, 901, 950},
                                  {kReceivedRange, 951, 1000}}));
  EXPECT_EQ(b_.outgoing_count(), 0u);
}

TEST_F(TransportTest, AcknowledgementRanges) {
  const int conn = Accepted(b_, &a_, 1000);
  for (int id : {1, 2, 3, 4, 5, 6, 7, 9}) Feed(b_, conn, Raw(a_, b_, "p", id));
  b_.engine.SendPeerNetAcknowledges();
  Connect(b_);
  std::string out = Sending(b_).out;
  AckPacket ack;
  ASSERT_EQ(ParseAckPacket(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()),
                           &ack),
            kOk);
  EXPECT_EQ(ack.items, (std::vector<AckItem>{{kReceivedRange, 1, 7}, {kReceivedRange, 9, 9}}));

  // 1001 separate ranges go out as two packets of 1000 and 1 items.
  b_.settings.acknowledge_after_x_msgs = 100000;
  Sending(b_).out.clear();
  for (int i = 0; i < 1001; ++i) Feed(b_, conn, Raw(a_, b_, "p", 100 + 2 * i));
  b_.engine.SendPeerNetAcknowledges();
  out = Sending(b_).out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
  const std::size_t first_len = kAckHeaderSize + 1000 * kAckItemSize;
  ASSERT_EQ(out.size(), first_len + kAckHeaderSize + kAckItemSize);
  ASSERT_EQ(ParseAckPacket(std::span(bytes, first_len), &ack), kOk);
  EXPECT_EQ(ack.items.size(), 1000u);
  ASSERT_EQ(ParseAckPacket(std::span(bytes + first_len, out.size() - first_len), &ack), kOk);
  EXPECT_EQ(ack.items, (std::vector<AckItem>{{kReceivedRange, 2100, 2100}}));
}

TEST_F(TransportTest, AcknowledgementPassAfterEveryFiftiethPacket) {
  const int conn = Accepted(b_, &a_, 1000);
  for (int id = 1; id <= 49; ++id) Feed(b_, conn, Raw(a_, b_, "p", id));
  EXPECT_EQ(b_.sockets.connects, 0);
  Feed(b_, conn, Raw(a_, b_, "p", 50));
  EXPECT_EQ(b_.outgoing_count(), 1u);  // the acknowledgement, queued at once
}

TEST_F(TransportTest, AcknowledgedIdsNeverSentAreSkippedAndTheStreamStays) {
  a_.SendDataPacket(b_.id, Packet(b_, "one"));
  a_.SendDataPacket(b_.id, Packet(b_, "two"));
  a_.SendDataPacket(b_.id, Packet(b_, "three"));
  Carry(a_, b_);
  // b_ writes on its own connection to a_; one packet carries ranges that
  // name ids a_ never sent beside one that it did.
  b_.SendDataPacket(a_.id, Packet(a_, "before"));
  Carry(b_, a_);
  const std::vector<AckItem> items = {{kReceivedRange, INT_MIN, INT_MAX}, {kReceivedRange, 1, INT_MAX},
                                      {kReceivedRange, 0, 1},           {kReceivedRange, 3, 2},
                                      {kReceivedRange, 2, 2},           {kReceivedRange, 4, 9}};
  const std::vector<std::uint8_t> ack = MakeAckPacket(b_.id, -1, items);
  const int conn = Accepted(a_, &b_, Sending(b_).serial);
  Feed(a_, conn, std::string(ack.begin(), ack.end()));
  EXPECT_EQ(a_.outgoing_count(), 2u);  // only id 2 went
  EXPECT_EQ(a_.stats.data_packets_acked, 1);
  EXPECT_EQ(a_.stats.packets_refused, 0);
  // The stream carries on.
  ASSERT_TRUE(a_.sockets.conns.count(conn));
  b_.SendDataPacket(a_.id, Packet(a_, "after"));
  Carry(b_, a_);
  EXPECT_EQ(CollectAll(a_), (std::vector<std::string>{"before", "after"}));
}

TEST_F(TransportTest, ResendAfterIntervalOnANewConnection) {
  SetTime(20, 0, 0);
  a_.SendDataPacket(b_.id, Packet(b_, "again"));
  Connect(a_);
  const int first = a_.sockets.conns.begin()->first;
  clock_.AdvanceMs(44'000);
  a_.engine.CheckForPeerNetResends();
  EXPECT_EQ(a_.stats.resent_outgoing_packets, 0);
  clock_.AdvanceMs(2'000);
  a_.engine.CheckForPeerNetResends();
  EXPECT_EQ(a_.stats.resent_outgoing_packets, 1);
  EXPECT_EQ(a_.sockets.closed, (std::vector<int>{first}));  // closed before the resend
  Carry(a_, b_);
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"again"}));
}

TEST_F(TransportTest, ResendAcrossMidnight) {
  SetTime(23, 59, 30);
  a_.SendDataPacket(b_.id, Packet(b_, "late"));
  Connect(a_);
  SetTime(0, 0, 10, 13);
  a_.peers.set_always_fresh(true);
  a_.engine.CheckForPeerNetResends();
  EXPECT_EQ(a_.stats.resent_outgoing_packets, 1);
}

TEST_F(TransportTest, SilentPeerIsWaitedForThenForgotten) {
  SetTime(20, 0, 0);
  a_.SendDataPacket(b_.id, Packet(b_, "x"));
  Connect(a_);
  clock_.AdvanceMs(60'000);
  const std::int32_t now = TimeOfDay(clock_);
  struct Case {
    const char* what;
    std::int32_t last_icando;
    bool inactive;
    int resent;
  };
  for (const Case& c : {Case{"fresh", now - 100, false, 1}, Case{"fresh, service inactive", now - 100, true, 0},
                        Case{"silent past the inactive mark", now - 40000, false, 0}}) {
    a_.stats.resent_outgoing_packets = 0;
    a_.peers.SetLastICanDo(b_.id, c.last_icando);
    a_.peers.SetInactive(b_.id, c.inactive);
    clock_.AdvanceMs(46'000);
    a_.engine.CheckForPeerNetResends();
    EXPECT_EQ(a_.stats.resent_outgoing_packets, c.resent) << c.what;
    clock_.AdvanceMs(-46'000);
  }
  a_.peers.SetLastICanDo(b_.id, now - 400000);
  a_.engine.CheckForPeerNetResends();
  EXPECT_EQ(a_.peers.forgotten(), (std::vector<NetID>{b_.id}));
  EXPECT_EQ(a_.outgoing_count(), 0u);
  EXPECT_EQ(a_.sending_connection_count(), 0u);
}

TEST_F(TransportTest, IdleConnectionsCloseButNotJustAfterMidnight) {
  SetTime(23, 59, 50);
  a_.SendDataPacket(b_.id, Packet(b_, "x"));
  Carry(a_, b_);
  SetTime(0, 0, 30, 13);  // within the first INACTIVECONNECTIONTIMEOUT of the day
  a_.engine.CloseInActivePeerNetConnections();
  b_.engine.CloseInActivePeerNetConnections();
  EXPECT_EQ(a_.sending_connection_count(), 1u);
  SetTime(0, 0, 46, 13);
  a_.engine.CloseInActivePeerNetConnections();
  b_.engine.CloseInActivePeerNetConnections();
  EXPECT_EQ(a_.sending_connection_count(), 0u);
  EXPECT_EQ(b_.accepted_connection_count(), 0u);
}

// A packet that its checks refuse is dropped, and the packets around it in
// the same read are handed over: its sender's next packets are not lost
// with it. Only a header of another version, or a length that cannot be
// framed (nothing after it can be trusted), ends the connection. A
// discovery packet, which belongs to datagrams, is refused on a stream
// before discovery sees it: whatever it names, the peer table stays as the
// peer's datagrams made it.
TEST_F(TransportTest, StreamFraming) {
  // Two packets in one read are both handed over.
  int conn = Accepted(b_, &a_, 1);
  Feed(b_, conn, Raw(a_, b_, "p", 1) + Raw(a_, b_, "q", 2));
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"p", "q"}));

  const auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    const char le[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                        static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    s.replace(at, 4, le, 4);
  };
  // An acknowledgement whose items do not fill whole items.
  const std::vector<AckItem> one = {{kReceivedRange, 1, 1}};
  std::vector<std::uint8_t> ack = MakeAckPacket(a_.id, -1, one);
  std::string broken_ack(ack.begin(), ack.end());
  broken_ack += "12345";
  put32(broken_ack, 8, static_cast<std::uint32_t>(broken_ack.size()));
  // The stream's peer under another name, with other services.
  const std::vector<std::string> others = {"Other", "Another"};
  const std::vector<std::uint8_t> icando_bytes =
      MakeRawICanDoPacket(kICanDo, a_.id, others, "OTHERNAME", "other");
  const std::string icando(icando_bytes.begin(), icando_bytes.end());
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;  // of a good data packet
    int code;     // what the packet's checks say
    bool closes;  // the connection ends with it
  };
  const std::vector<Case> cases = {
      {"a thread number out of range", [&](std::string s) { put32(s, 60, 65); return s; },
       kCorruptPacket, false},
      {"an unknown packet type", [&](std::string s) { put32(s, 4, 99); return s; },
       kUnknownPacketType, false},
      {"names out of place", [](std::string s) { s[40] = 0; s[41] = 0; return s; }, kCorruptPacket,
       false},
      {"no longer than its header",
       [&](std::string s) {
         s.resize(kPacketInfoSize);
         put32(s, 8, static_cast<std::uint32_t>(kPacketInfoSize));
         return s;
       },
       kDataTooShort, false},
      {"an acknowledgement of broken length", [&](std::string) { return broken_ack; },
       kNotAllDataReceived, false},
      {"a discovery packet", [&](std::string) { return icando; }, kUnknownPacketType, false},
      {"another version", [&](std::string s) { put32(s, 0, 11); return s; }, kIncompatibleVersion,
       true},
      {"a negative length", [&](std::string s) { put32(s, 8, 0x80000000u); return s; },
       kCorruptPacket, true},
      {"a length past the largest packet",
       [&](std::string s) { put32(s, 8, static_cast<std::uint32_t>(kMaxStreamPacket + 1)); return s; }, kCorruptPacket, true},
  };
  int serial = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++serial;
    const std::string bad = c.damage(Raw(a_, b_, "x", 10 * serial));
    const std::int64_t refused = b_.stats.packets_refused;
    conn = Accepted(b_, &a_, serial);
    Feed(b_, conn,
         Raw(a_, b_, "before", 10 * serial + 1) + bad + Raw(a_, b_, "after", 10 * serial + 2));
    EXPECT_EQ(b_.stats.packets_refused, refused + 1);
    if (c.closes) {
      EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"before"}));
      EXPECT_FALSE(b_.sockets.conns.count(conn)) << "closed";
      continue;
    }
    EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"before", "after"}));
    ASSERT_TRUE(b_.sockets.conns.count(conn)) << "still open";
    Feed(b_, conn, bad);
    EXPECT_EQ(b_.LastResult(conn), c.code);
    EXPECT_TRUE(b_.sockets.conns.count(conn));
  }
  EXPECT_EQ(b_.discovery.heard, std::vector<std::string>{}) << "discovery heard a stream";
  // The same packet by datagram goes to discovery.
  EXPECT_EQ(b_.engine.AcceptNewMsg(icando_bytes, 0x7F000001), kOk);
  EXPECT_EQ(b_.discovery.heard, std::vector<std::string>{"OTHERNAME"});
}

TEST_F(TransportTest, ConnectionLimits) {
  for (int i = 0; i < 1000; ++i) {
    NetID peer{99, 99, 1, static_cast<std::uint16_t>(3000 + i), 2326};
    a_.peers.Add(peer, 0x7F000003, "P" + std::to_string(i));
    ASSERT_EQ(a_.CreatePeerNetSendingSocket(peer), kOk);
  }
  NetID last{99, 99, 1, 5000, 2326};
  a_.peers.Add(last, 0x7F000003, "LAST");
  EXPECT_EQ(a_.CreatePeerNetSendingSocket(last), kTooManySendingSockets);

  // Every address its own few connections: a new one beyond sixteen from
  // one address closes the oldest of them; 1000 in all.
  b_.sockets.accept_ip = 0x0A000042;
  for (std::size_t i = 0; i < kMaxConnectionsPerAddress; ++i) {
    ASSERT_EQ(b_.engine.SSPeerNet_AsyncAccept(0), kOk);
  }
  const int oldest = b_.sockets.conns.begin()->first;
  EXPECT_EQ(b_.engine.SSPeerNet_AsyncAccept(0), kOk);
  EXPECT_EQ(b_.sockets.closed, std::vector<int>{oldest});
  EXPECT_EQ(b_.accepted_connection_count(), kMaxConnectionsPerAddress);
  for (std::size_t i = kMaxConnectionsPerAddress; i < 1000; ++i) {
    b_.sockets.accept_ip = 0x0B000000 + static_cast<std::uint32_t>(i);
    ASSERT_EQ(b_.engine.SSPeerNet_AsyncAccept(0), kOk);
  }
  EXPECT_EQ(b_.engine.SSPeerNet_AsyncAccept(0), kTooManyListeningSockets);
  EXPECT_EQ(b_.sockets.dropped_accepts, 1);  // taken off the backlog, not left pending
}

TEST_F(TransportTest, UnknownPeerAndRefusedConnect) {
  NetID stranger{5, 5, 5, 1, 1};
  EXPECT_EQ(a_.SendDataPacket(stranger, Packet(b_, "x")), kAddressNotFound);
  a_.sockets.connect_error = kWsaConnectionRefused;
  EXPECT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "x")), kWsaConnectionRefused);
  EXPECT_EQ(a_.current_packet_id(), 1);  // a refused packet takes no id
  EXPECT_EQ(a_.outgoing_count(), 0u);
}

TEST_F(TransportTest, RestartedPeerIsDropped) {
  const int conn = Accepted(b_, &a_, 1);
  Feed(b_, conn, Raw(a_, b_, "held", 2, kSetMember, 1, 3));
  b_.SendDataPacket(a_.id, Packet(a_, "queued"));
  b_.engine.DropPeer(a_.id);
  EXPECT_EQ(b_.in_msg_count(), 0u);
  EXPECT_EQ(b_.outgoing_count(), 0u);
  EXPECT_EQ(b_.received_ids_count(), 0u);
  EXPECT_EQ(b_.sending_connection_count(), 0u);
}

}  // namespace
}  // namespace quillmar::peerlink

namespace quillmar::peerlink {
namespace {

// The receiving side holds a sender back while its owner falls behind: the
// packets waiting for collection stay under the pause mark (plus the one
// packet that crossed it), the rest waits in the socket, and every packet
// still arrives once, in order, with the record's tail blanked whatever the
// previous packet held.
TEST_F(TransportTest, SlowOwnerHoldsTheSenderBackAndLosesNothing) {
  constexpr int kPackets = 60;
  constexpr std::size_t kCost = 1000 + kWaitingPacketOverhead;  // per waiting packet
  HoldingLimits limits;
  limits.address_pause = 4 * kCost;
  limits.address_resume = 2 * kCost;
  b_.SetHoldingLimits(limits);
  auto payload = [](int i) { return std::string(i % 2 ? 1000 : 1000 - 37, 'a' + i % 26) + std::to_string(i); };
  for (int i = 0; i < kPackets; ++i) {
    ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, payload(i))), kOk);
  }
  Carry(a_, b_, 3000);  // each read notice brings up to 3000 bytes
  const int conn = b_.sockets.last_accepted;
  EXPECT_EQ(b_.paused_reader_count(), 1u);
  EXPECT_LT(b_.in_msg_count(), static_cast<std::size_t>(kPackets));
  EXPECT_FALSE(b_.sockets.conns[conn].in.empty()) << "the rest waits in the socket";

  NetPacketType p;
  ClearPacket(p);
  std::size_t most_waiting = 0;
  int got = 0;
  for (int guard = 0; got < kPackets && guard < 10 * kPackets; ++guard) {
    most_waiting = std::max(most_waiting, b_.in_msg_bytes());
    if (b_.Collect("", "", &p) == kOk) {
      const std::string expected = payload(got);
      ASSERT_EQ(std::string(p.bin_data, static_cast<std::size_t>(p.bin_data_len)), expected) << got;
      ASSERT_EQ(std::string(p.bin_data + expected.size(), 40), std::string(40, ' ')) << got;
      ++got;
      continue;
    }
    if (b_.paused_reader_count() > 0) {
      // The owner drained the queue: the link asked for reading to go on,
      // which the engine does.
      ASSERT_GT(b_.resume_requests, 0);
      b_.engine.ResumePausedReaders();
    } else {
      b_.engine.PeerNet_SS_AsyncReadDetails(conn);  // the socket's next notice
    }
  }
  EXPECT_FALSE(b_.sockets.resumed.empty());
  EXPECT_EQ(got, kPackets);
  EXPECT_LE(most_waiting, 5 * kCost);
  EXPECT_EQ(b_.in_msg_bytes(), 0u);
  EXPECT_EQ(b_.paused_reader_count(), 0u);
  // Holding back never cost an acknowledgement: every packet is recorded.
  EXPECT_EQ(b_.stats.data_packets_received, kPackets);
}

// An owner that collects nothing holds its sender back for good: the
// connection stays unread however long, and once the address's holding
// has not shrunk for the stall time, what it holds is dropped and its
// connection closed. A slow owner that still takes packets keeps the pause.
TEST_F(TransportTest, StalledOwnerHoldsTheSenderBackThenItIsDropped) {
  HoldingLimits limits;
  limits.address_pause = 3000;
  limits.address_resume = 100;
  limits.stall_drop_ms = 10000;
  b_.SetHoldingLimits(limits);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, std::string(1000, 'x'))), kOk);
  }
  Carry(a_, b_, 2500);
  const int conn = b_.sockets.last_accepted;
  ASSERT_EQ(b_.paused_reader_count(), 1u);
  ASSERT_EQ(b_.in_msg_count(), 3u);
  // A slow owner that still makes progress keeps the pause.
  NetPacketType p;
  ClearPacket(p);
  for (int tick = 0; tick < 2; ++tick) {
    clock_.AdvanceMs(limits.stall_drop_ms - 1);
    ASSERT_EQ(b_.Collect("", "", &p), kOk);
    b_.engine.CheckPausedReaders();
  }
  EXPECT_EQ(b_.dropped_addresses(), 0u);
  // Then none taken for a while: still held back, never read on.
  clock_.AdvanceMs(limits.stall_drop_ms - 1);
  b_.engine.CheckPausedReaders();
  EXPECT_EQ(b_.paused_reader_count(), 1u);
  EXPECT_TRUE(b_.sockets.resumed.empty());
  EXPECT_FALSE(b_.sockets.conns[conn].in.empty()) << "the rest waits in the socket";
  // None for the whole stall time: dropped.
  clock_.AdvanceMs(1);
  b_.engine.CheckPausedReaders();
  EXPECT_EQ(b_.dropped_addresses(), 1u);
  EXPECT_EQ(b_.paused_reader_count(), 0u);
  EXPECT_EQ(b_.in_msg_count(), 0u);
  EXPECT_EQ(b_.held_bytes(0x7F000001), 0u);
  EXPECT_EQ(b_.accepted_connection_count(), 0u);
  EXPECT_EQ(b_.sockets.closed, std::vector<int>{conn});
}

// A peer that speaks the wire format but means harm writes each flood shape
// straight onto its own accepted connection. Whatever the shape, what its
// address holds stays under the pause mark plus one packet (its ids under
// the id cap): the connection is held back instead of read, and once the
// address has held that long without any of it taken, all of it is dropped
// and the connection closed. Packets for a service nobody offers leave
// nothing to hold. A good transfer from another peer completes meanwhile.
TEST_F(TransportTest, FloodsOfAHostilePeerStayUnderTheCap) {
  HoldingLimits limits;
  limits.address_pause = 64 * 1024;
  limits.address_resume = 16 * 1024;
  limits.ids_per_address = 2000;
  limits.stall_drop_ms = 10000;
  b_.SetHoldingLimits(limits);
  const std::string block(16000, 'h');
  struct Case {
    const char* what;
    // The i-th packet: payload, options, packet number, set, service.
    std::function<std::tuple<std::string, std::int32_t, std::int32_t, std::int32_t, std::string>(int)>
        packet;
    bool owner_collects;  // the owner takes whatever of the peer is ready
    std::function<void(const NetID& evil)> after_first;  // run after the first packet
    bool held_back = true;  // the flood fills its address's holding
  };
  const std::vector<Case> cases = {
      {"held-back members: packet 0, then 2, 3, ... but never 1",
       [&](int i) { return std::make_tuple(block, kSetMember, i == 0 ? 0 : i + 1, 1, std::string("Svc")); },
       true, nullptr},
      {"a never-ending set its owner does not take",
       [&](int i) { return std::make_tuple(block, kSetMember, i, 2, std::string("Svc")); }, false,
       nullptr},
      {"members after the end of their set",
       [&](int i) {
         return std::make_tuple(std::string("m"), kSetMember | (i == 1 ? kLastOfSet : 0), i, 3,
                                std::string("Svc"));
       },
       true, nullptr},
      {"members after their receiver gave up",
       [&](int i) { return std::make_tuple(std::string("g"), kSetMember, i, 4, std::string("Svc")); },
       true,
       [&](const NetID& evil) { b_.FinishSet(evil, 1, "Svc", 4); }},
      {"sets begun and never ended",
       [&](int i) { return std::make_tuple(std::string("s"), kSetMember, 0, 100 + i, std::string("Svc")); },
       true, nullptr},
      {"packets for a service nobody offers",
       [&](int) { return std::make_tuple(std::string("n"), 0, 0, 0, std::string("Nobody")); }, true,
       nullptr, /*held_back=*/false},
      {"packets its owner never takes",
       [&](int) { return std::make_tuple(block, 0, 0, 0, std::string("Svc")); }, false, nullptr},
  };
  std::uint32_t ip = 0x0A000060;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++ip;
    const NetID evil{66, static_cast<std::int32_t>(ip), 1, 2399, 2349};
    const int conn = AcceptFrom(ip);
    const std::size_t dropped = b_.dropped_addresses();
    std::size_t most_held = 0, most_ids = 0;
    bool paused = false;
    NetPacketType p;
    ClearPacket(p);
    for (int i = 0; i < 5000 && !paused; ++i) {
      const auto [payload, options, number, set, service] = c.packet(i);
      Feed(b_, conn, Forged(evil, "EVIL", payload, i + 1, options, number, set, service));
      if (i == 0 && c.after_first) c.after_first(evil);
      if (c.owner_collects) {
        while (b_.Collect("", "EVIL", &p) == kOk) {
        }
      }
      most_held = std::max(most_held, b_.held_bytes(ip));
      most_ids = std::max(most_ids, b_.held_ids(ip));
      paused = b_.paused_reader_count() > 0;
    }
    EXPECT_LE(most_held, limits.address_pause + kMaxDataPacket + kWaitingPacketOverhead + kSetEntryCost);
    EXPECT_LE(most_ids, limits.ids_per_address);
    if (!c.held_back) {
      // Each id waits only for the next acknowledgement pass.
      EXPECT_FALSE(paused);
      EXPECT_LE(most_ids, static_cast<std::size_t>(b_.settings.acknowledge_after_x_msgs));
      continue;
    }
    EXPECT_TRUE(paused) << "the flood is held back";

    // A good transfer from another peer completes meanwhile.
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "good" + std::to_string(i))), kOk);
    }
    Carry(a_, b_);
    int good = 0;
    while (b_.Collect("Svc", "SERVER", &p) == kOk) ++good;
    EXPECT_EQ(good, 50);

    // Held that long with nothing taken: dropped, and nothing of it stays.
    clock_.AdvanceMs(limits.stall_drop_ms);
    b_.engine.CheckPausedReaders();
    EXPECT_EQ(b_.dropped_addresses(), dropped + 1);
    EXPECT_EQ(b_.held_bytes(ip), 0u);
    EXPECT_EQ(b_.held_ids(ip), 0u);
    EXPECT_FALSE(b_.sockets.conns.count(conn)) << "its connection is closed";
    EXPECT_EQ(b_.paused_reader_count(), 0u);
  }
}

// Peers at many addresses, each far under the marks of its own address,
// send packets that their owner takes at once but never let their ids go:
// the ids count towards what all addresses together hold. None of them is
// held back (each holds less than its share when it adds), and the total
// stays at its mark instead of growing without end: each time it is full,
// the address holding the most makes room. A good transfer goes through.
// What the send queue holds for receivers that take nothing, by the table:
// a packet past its receiver's, its address's or the total bound makes room
// by dropping the most silent set (its receiver's, its address's, or for
// the total those of the addresses over their fair share while its own is
// under it; never the set it belongs to), and the packets of a receiver
// that acknowledges nothing for the silent time are dropped. A dropped
// set's sender hears that its receiver has gone; the bounds hold after
// every packet.
TEST_F(TransportTest, TheSendQueueHoldsABoundedAmountAndDropsTheMostSilentSetsFirst) {
  struct Receiver {
    NetID id;
    std::uint32_t ip;
  };
  // Two instances at one address, and one at each of two more.
  const std::vector<Receiver> receivers = {
      {NetID{31, 1, 1, 2400, 2350}, 0x0A000001},
      {NetID{32, 1, 1, 2401, 2351}, 0x0A000001},
      {NetID{33, 1, 1, 2402, 2352}, 0x0A000002},
      {NetID{34, 1, 1, 2403, 2353}, 0x0A000003},
  };
  for (const Receiver& r : receivers) a_.peers.Add(r.id, r.ip, "R" + std::to_string(r.id.guid1));
  struct Set {
    int receiver;
    int packets;
    bool watched = true;
  };
  constexpr std::size_t kAny = 1000;
  struct Case {
    const char* what;
    std::size_t receiver, address, total;  // the bounds, in packets
    std::size_t floor;                     // the least fair share, in packets
    std::vector<Set> sets;                 // queued in this order, a second apart
    int refused;                           // packets refused
    std::vector<int> left;                 // packets of each set still queued
    // Then the clock moves on by the silent time, while the receiver
    // `acknowledging` (-1: none) takes its first packet halfway.
    bool quiet = false;
    int acknowledging = -1;
    std::vector<int> left_after_quiet = {};
  };
  const std::vector<Case> cases = {
      {"a receiver's bound drops its most silent set", 10, kAny, kAny, 0,
       {{0, 4}, {0, 4}, {0, 3}}, 0, {0, 4, 3}},
      {"a set never makes room for itself", 4, kAny, kAny, 0, {{0, 6}}, 2, {4}},
      {"packets of no set go one at a time, the oldest first", 4, kAny, kAny, 0,
       {{0, 3, false}, {0, 3}}, 0, {1, 3}},
      {"an address's bound drops the most silent set of any instance there", kAny, 10, kAny, 0,
       {{0, 6}, {1, 6}}, 0, {0, 6}},
      {"under its fair share of the total a receiver takes the room from those over theirs", kAny,
       kAny, 12, 0, {{0, 6}, {2, 6}, {3, 4}}, 0, {0, 6, 4}},
      {"over its fair share of the total a receiver gives up its own", kAny, kAny, 12, 0,
       {{0, 4}, {2, 4}, {2, 6}}, 0, {4, 0, 6}},
      {"with nothing of its own to give up, one over its share is refused", kAny, kAny, 12, 0,
       {{0, 4}, {2, 4}, {3, 5}}, 1, {4, 4, 4}},
      {"under the least fair share it takes the room, however many hold", kAny, kAny, 12, 6,
       {{0, 4}, {2, 4}, {3, 5}}, 0, {0, 4, 5}},
      {"receivers that take nothing for the silent time lose their packets", kAny, kAny, kAny, 0,
       {{0, 2}, {2, 2}, {3, 1, false}}, 0, {2, 2, 1}, true, 2, {0, 1, 0}},
  };
  // What one packet costs: its buffer's capacity and the overhead.
  const std::string payload(1000, 'q');
  ASSERT_EQ(a_.SendDataPacket(receivers[3].id, Packet(b_, payload)), kOk);
  const std::size_t unit = a_.queued_total();
  ASSERT_GE(unit, payload.size() + kQueuedPacketOverhead);
  a_.engine.DropPeer(receivers[3].id);
  ASSERT_EQ(a_.queued_total(), 0u);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SendLimits limits;
    limits.per_receiver = c.receiver * unit;
    limits.per_address = c.address * unit;
    limits.total = c.total * unit;
    limits.share_floor = c.floor * unit;
    a_.SetSendLimits(limits);
    std::vector<std::uint32_t> watches;
    int refused = 0;
    for (const Set& set : c.sets) {
      clock_.AdvanceMs(1000);
      const std::uint32_t watch = set.watched ? a_.NewQueueWatch() : 0;
      watches.push_back(watch);
      const QueueWatch w{watch, a_.thread, kEvent + 4};
      const Receiver& r = receivers[static_cast<std::size_t>(set.receiver)];
      for (int i = 0; i < set.packets; ++i) {
        const int rc = a_.SendDataPacket(r.id, Packet(b_, payload), w);
        if (rc == kQueueError) ++refused;
        ASSERT_TRUE(rc == kOk || rc == kQueueError) << rc;
        EXPECT_LE(a_.queued_bytes(r.id), limits.per_receiver);
        EXPECT_LE(a_.queued_bytes_at(r.ip), limits.per_address);
        EXPECT_LE(a_.queued_total(), limits.total);
      }
    }
    EXPECT_EQ(refused, c.refused);
    auto left = [&] {
      std::vector<int> out;
      std::size_t watched = 0;
      for (const std::uint32_t watch : watches) {
        out.push_back(static_cast<int>(a_.QueuedFor(watch)));
        watched += a_.QueuedFor(watch);
      }
      // The one set of no watch a case has holds what the watches do not.
      for (std::size_t i = 0; i < watches.size(); ++i) {
        if (watches[i] == 0) out[i] = static_cast<int>(a_.outgoing_count() - watched);
      }
      return out;
    };
    EXPECT_EQ(left(), c.left);
    // The sender of a dropped set is told, and finds its receiver gone.
    bool dropped = false;
    for (std::size_t i = 0; i < watches.size(); ++i) {
      if (watches[i] == 0) continue;
      EXPECT_EQ(a_.WatchGone(watches[i]), c.left[i] == 0) << i;
      dropped |= c.left[i] == 0;
    }
    bool told = false;
    while (auto e = a_.queue.TryTake()) told |= *e == kEvent + 4;
    EXPECT_EQ(told, dropped);
    if (c.quiet) {
      const std::int64_t silent = limits.silent_drop_ms;
      clock_.AdvanceMs(silent / 2);
      a_.engine.CheckSilentReceivers();
      EXPECT_EQ(left(), c.left) << "not yet";
      const NetID& from = receivers[static_cast<std::size_t>(c.acknowledging)].id;
      const std::int32_t first = a_.GetLowestUnAckPeerNetPacketID(from);
      const std::vector<AckItem> items = {AckItem{kReceivedRange, first, first}};
      const std::vector<std::uint8_t> ack = MakeAckPacket(from, -1, items);
      a_.engine.AcceptNewMsg(ack, receivers[static_cast<std::size_t>(c.acknowledging)].ip);
      clock_.AdvanceMs(silent - silent / 2);
      a_.engine.CheckSilentReceivers();
      EXPECT_EQ(left(), c.left_after_quiet);
      for (std::size_t i = 0; i < watches.size(); ++i) {
        if (watches[i] != 0) {
          EXPECT_EQ(a_.WatchGone(watches[i]), c.left_after_quiet[i] == 0) << i;
        }
      }
      EXPECT_EQ(a_.silent_receivers_dropped(), 2u);
    }
    for (const Receiver& r : receivers) a_.engine.DropPeer(r.id);
    while (a_.queue.TryTake()) {
    }
    EXPECT_EQ(a_.queued_total(), 0u);
  }
}

TEST_F(TransportTest, IdsThatPeersAtManyAddressesNeverLetGoStayUnderTheTotal) {
  HoldingLimits limits;
  limits.total_pause = 64 * 1024;
  limits.total_resume = 32 * 1024;
  b_.SetHoldingLimits(limits);
  constexpr int kAddresses = 8, kPackets = 200;  // each address: 200 ids, 19 KB
  NetPacketType p;
  ClearPacket(p);
  for (int a = 0; a < kAddresses; ++a) {
    const std::uint32_t ip = 0x0A000080 + static_cast<std::uint32_t>(a);
    const NetID evil{68, static_cast<std::int32_t>(ip), 1, 2399, 2349};
    const int conn = AcceptFrom(ip);
    for (int i = 0; i < kPackets; ++i) {
      Feed(b_, conn, Forged(evil, "EVIL", "i", i + 1));
      while (b_.Collect("", "EVIL", &p) == kOk) {
      }
      ASSERT_LE(b_.held_total(), limits.total_pause + kReceivedIdCost);
    }
    EXPECT_EQ(b_.held_ids(ip), static_cast<std::size_t>(kPackets)) << "all of it taken";
  }
  EXPECT_EQ(b_.paused_reader_count(), 0u);
  EXPECT_GE(b_.evicted_addresses(), static_cast<std::size_t>(kAddresses - 4));
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "good" + std::to_string(i))), kOk);
  }
  Carry(a_, b_);
  int good = 0;
  while (b_.Collect("Svc", "SERVER", &p) == kOk) ++good;
  EXPECT_EQ(good, 20) << "a good transfer goes through";
}

// Two hostile addresses fill what all addresses together may hold, one
// with the ids its packets leave behind and one with set members held back
// for a member that never comes, and come back at once whenever they are
// evicted. A third address, a kiosk asking its question now and then, is
// read at once every time: its packet is ready within the one read notice
// that brings it, and nothing of it is ever dropped, however long the
// attack lasts.
TEST_F(TransportTest, TwoAddressesFillingTheTotalNeverShutAThirdOut) {
  HoldingLimits limits;
  limits.total_pause = 64 * 1024;
  limits.total_resume = 32 * 1024;
  limits.address_pause = 48 * 1024;
  limits.ids_per_address = 500;  // 48 000 bytes of ids
  limits.stall_drop_ms = 10000;
  b_.SetHoldingLimits(limits);
  struct Hostile {
    std::uint32_t ip;
    NetID id;
    const char* name;
    int conn = 0;
    std::int32_t next_id = 1;
    std::int32_t set = 0;
    std::int32_t member = 0;
  };
  Hostile ids{0x0A0000A1, NetID{71, 1, 1, 2399, 2349}, "EVILIDS"};
  Hostile held{0x0A0000A2, NetID{72, 2, 1, 2399, 2349}, "EVILSET"};
  const auto connected = [&](Hostile& h) {
    if (h.conn != 0 && b_.sockets.conns.count(h.conn)) return;
    h.conn = AcceptFrom(h.ip);  // evicted: back at once
    h.set++;
    h.member = 0;
  };
  const std::uint32_t kiosk_ip = 0x0A0000A3;
  const NetID kiosk{73, 3, 1, 2399, 2349};
  const int kiosk_conn = AcceptFrom(kiosk_ip);
  NetPacketType p;
  ClearPacket(p);
  // The first leaves ids behind: its packets are taken at once. The second
  // holds members back: 0, then 2, 3, ... but never 1. Together they fill
  // the total, the first with `id_fill` ids.
  const auto fill = [&](std::size_t id_fill) {
    connected(ids);
    for (int i = 0; i < 1000 && b_.held_ids(ids.ip) < id_fill; ++i) {
      Feed(b_, ids.conn, Forged(ids.id, ids.name, "i", ids.next_id++));
      while (b_.Collect("", ids.name, &p) == kOk) {
      }
    }
    connected(held);
    for (int i = 0; i < 1000 && b_.held_total() < limits.total_pause; ++i) {
      const std::int32_t number = held.member == 0 ? 0 : held.member + 1;
      ++held.member;
      Feed(b_, held.conn,
           Forged(held.id, held.name, std::string(1000, 'h'), held.next_id++, kSetMember, number,
                  held.set));
      while (b_.Collect("", held.name, &p) == kOk) {
      }
    }
  };
  constexpr int kRounds = 6;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    // Which of the two holds the most changes from round to round: 420 ids
    // outweigh the held members beside them, 160 do not.
    fill(round % 2 == 1 ? 420 : 160);
    ASSERT_GE(b_.held_total(), limits.total_pause) << "the two fill the total";
    ASSERT_GT(b_.held_ids(ids.ip), 0u);
    ASSERT_GT(b_.held_bytes(held.ip), 0u);
    const auto weight = [&](const Hostile& h) {
      return b_.held_bytes(h.ip) + b_.held_ids(h.ip) * kReceivedIdCost;
    };
    const bool ids_most = weight(ids) > weight(held);
    ASSERT_EQ(ids_most, round % 2 == 1);
    const Hostile& most = ids_most ? ids : held;
    const Hostile& other = ids_most ? held : ids;
    const std::size_t other_bytes = b_.held_bytes(other.ip), other_ids = b_.held_ids(other.ip);

    // The kiosk's question: taken and ready within its one read notice.
    const std::size_t events = b_.queue.size();
    Feed(b_, kiosk_conn, Forged(kiosk, "KIOSK", "question " + std::to_string(round), round));
    EXPECT_EQ(b_.queue.size(), events + 1) << "its owner is told at once";
    ASSERT_EQ(b_.Collect("", "KIOSK", &p), kOk);
    EXPECT_EQ(std::string(p.bin_data, static_cast<std::size_t>(p.bin_data_len)),
              "question " + std::to_string(round));
    EXPECT_LE(b_.held_total(), limits.total_pause + kMaxDataPacket + kWaitingPacketOverhead);
    EXPECT_TRUE(b_.sockets.conns.count(kiosk_conn)) << "never dropped";
    EXPECT_EQ(b_.held_ids(kiosk_ip), static_cast<std::size_t>(round)) << "never dropped";
    // The one holding the most made room, and only it.
    EXPECT_EQ(b_.held_bytes(most.ip) + b_.held_ids(most.ip), 0u) << most.name;
    EXPECT_FALSE(b_.sockets.conns.count(most.conn)) << most.name;
    EXPECT_EQ(b_.held_bytes(other.ip), other_bytes) << other.name;
    EXPECT_EQ(b_.held_ids(other.ip), other_ids) << other.name;
    EXPECT_TRUE(b_.sockets.conns.count(other.conn)) << other.name;
  }
  EXPECT_GE(b_.evicted_addresses(), static_cast<std::size_t>(kRounds));
  // However long they hold the total full, coming back at once whenever
  // they are dropped for holding still, the kiosk's address (which holds
  // the ids of its questions) is never dropped.
  for (int tick = 0; tick < 3; ++tick) {
    fill(420);
    ASSERT_GE(b_.held_total(), limits.total_pause);
    Feed(b_, held.conn,
         Forged(held.id, held.name, "more", held.next_id++, kSetMember, held.member + 1, held.set));
    EXPECT_GT(b_.paused_reader_count(), 0u) << "over its share of a full total: held back";
    clock_.AdvanceMs(limits.stall_drop_ms);
    b_.engine.CheckPausedReaders();
  }
  EXPECT_TRUE(b_.sockets.conns.count(kiosk_conn));
  EXPECT_EQ(b_.held_ids(kiosk_ip), static_cast<std::size_t>(kRounds));
}

// After a broken connection the members sent behind a lost one arrive first
// and are held back until the address holds its fill; the lost member,
// sent again on a new connection, is taken all the same, and everything
// held drains in order as the owner collects.
TEST_F(TransportTest, ALostMemberThatComesAgainDrainsWhatWasHeldBack) {
  HoldingLimits limits;
  limits.address_pause = 8000;
  limits.address_resume = 2000;
  b_.SetHoldingLimits(limits);
  constexpr int kMembers = 20;
  auto member = [&](int number) {
    const std::int32_t options = kSetMember | (number == kMembers - 1 ? kLastOfSet : 0);
    return Raw(a_, b_, std::string(1000, 'a' + number), number + 1, options, number, 5);
  };
  const int first = Accepted(b_, &a_, 1);
  Feed(b_, first, member(0));
  std::vector<std::string> got = CollectAll(b_);
  std::string behind;
  for (int n = 2; n < kMembers; ++n) behind += member(n);
  Feed(b_, first, behind, 1500);
  EXPECT_EQ(b_.paused_reader_count(), 1u);
  EXPECT_TRUE(CollectAll(b_).empty()) << "member 1 is missing";
  // Member 1 again, on a new connection: taken, though the address is full.
  const int second = Accepted(b_, &a_, 2);
  Feed(b_, second, member(1));
  for (int guard = 0; guard < 100 && got.size() < static_cast<std::size_t>(kMembers); ++guard) {
    for (const std::string& p : CollectAll(b_)) got.push_back(p);
    b_.engine.ResumePausedReaders();  // as the link does when asked to
    b_.engine.PeerNet_SS_AsyncReadDetails(first);
  }
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kMembers));
  for (int n = 0; n < kMembers; ++n) EXPECT_EQ(got[static_cast<std::size_t>(n)][0], 'a' + n);
  EXPECT_EQ(b_.dropped_addresses(), 0u);
}

// Members of a set still waiting when their receiver gives up on it, and
// packets waiting for a service that is withdrawn, are dropped at once.
TEST_F(TransportTest, WaitingPacketsNobodyWillTakeAreDropped) {
  const int conn = Accepted(b_, &a_, 1000);
  auto member = [&](int number, std::int32_t id) {
    return Raw(a_, b_, "m" + std::to_string(number), id, kSetMember, number, 7);
  };
  Feed(b_, conn, member(0, 1));
  Feed(b_, conn, member(1, 2));
  Feed(b_, conn, member(3, 4));  // held back
  ASSERT_EQ(b_.in_msg_count(), 3u);
  b_.FinishSet(a_.id, 1, "Svc", 7);
  EXPECT_EQ(b_.in_msg_count(), 0u);
  Feed(b_, conn, member(2, 3));
  EXPECT_EQ(b_.in_msg_count(), 0u) << "a late member is dropped on arrival";
  EXPECT_EQ(b_.received_ids_count(), 4u) << "yet acknowledged, so it is not sent again";

  Feed(b_, conn, Raw(a_, b_, "plain", 5));
  ASSERT_EQ(b_.in_msg_count(), 1u);
  b_.services.Remove("Svc", b_.thread);
  b_.DropUndeliverable();
  EXPECT_EQ(b_.in_msg_count(), 0u);
  EXPECT_EQ(b_.in_msg_bytes(), 0u);
  EXPECT_EQ(b_.held_bytes(0x7F000001), kSetEntryCost) << "the finished set's entry";
}

// A paused connection whose sender is dropped (a restarted or forgotten
// peer) is read on: nothing of that sender waits any more.
TEST_F(TransportTest, DroppedSenderReleasesItsConnection) {
  HoldingLimits limits;
  limits.address_pause = 2000;
  limits.address_resume = 500;
  b_.SetHoldingLimits(limits);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, std::string(1000, 'y'))), kOk);
  }
  Carry(a_, b_, 2500);
  ASSERT_EQ(b_.paused_reader_count(), 1u);
  b_.engine.DropPeer(a_.id);
  EXPECT_EQ(b_.in_msg_bytes(), 0u);
  EXPECT_GT(b_.resume_requests, 0);
  b_.engine.ResumePausedReaders();
  EXPECT_EQ(b_.paused_reader_count(), 0u);
  EXPECT_EQ(b_.sockets.resumed.size(), 1u);
}


// --- Let-go points ------------------------------------------------------------
// Each test takes a step at one let-go point (testing::AtLetGo), where
// another thread can step in, and shows that the code after it finds its
// state again.

// Runs `step` on a thread of its own, as an owner's thread, and waits for it.
template <typename F>
void OnOwnerThread(F step) {
  std::thread owner(std::move(step));
  owner.join();
}

// A reply set dropped by its sender while its packets are being written, and
// a new packet queued at once: the bytes on their way stay as they were
// (their buffers are not reused while a write holds them), and the new
// packet follows them whole.
TEST_F(TransportTest, ASetDroppedWhileItIsWrittenLeavesTheBytesOnTheirWay) {
  a_.engine_writes = true;
  const std::uint32_t watch = a_.NewQueueWatch();
  const QueueWatch w{watch, a_.thread, kEvent + 4};
  const std::string first(5000, 'f'), second(5000, 's');
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, first), w), kOk);
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, second), w), kOk);
  Connect(a_);
  {
    testing::AtLetGo dropped(LetGoPoint::kSocketWrite, [&] {
      OnOwnerThread([&] {
        a_.DropWatched(watch);
        ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "after")), kOk);
      });
    });
    a_.RunWritePass();
    EXPECT_EQ(dropped.reached(), 2) << "the set's write, then the new packet's";
  }
  EXPECT_EQ(a_.QueuedFor(watch), 0u);
  Carry(a_, b_);
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{first, second, "after"}));
}

// A long packet is built without the lock; a packet queued meanwhile by
// another owner takes the next id, and the long one the id after it: the ids
// follow the queue's order, and neither is refused as queued twice.
TEST_F(TransportTest, APacketQueuedWhileAnotherIsBuiltTakesTheIdBeforeIt) {
  const std::string big(6000, 'b');
  {
    testing::AtLetGo meanwhile(LetGoPoint::kBuildPacket, [&] {
      OnOwnerThread([&] { EXPECT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "meanwhile")), kOk); });
    });
    ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, big), QueueWatch{}, true), kOk);
    EXPECT_EQ(meanwhile.reached(), 1);
  }
  EXPECT_EQ(a_.current_packet_id(), 3);
  EXPECT_EQ(a_.outgoing_count(), 2u);
  Carry(a_, b_);
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"meanwhile", big}));
}

// A read's data packets are prepared without the lock. Meanwhile the owner
// may collect, or give up on the set they belong to: they are filed with
// the set's state as it is once the lock is held again.
TEST_F(TransportTest, ASetsStateChangedWhileAReadIsPreparedRulesItsMembers) {
  struct Case {
    const char* what;
    std::function<void(TransportNode&)> meanwhile;  // the owner's step
    std::vector<std::string> collected_after;      // what the owner collects after the read
  };
  const std::vector<Case> cases = {
      {"the receiver gives up on the set",
       [this](TransportNode& b) { b.FinishSet(a_.id, 1, "Svc", 7); }, {}},
      {"the owner collects the set's start",
       [this](TransportNode& b) { EXPECT_EQ(CollectAll(b), (std::vector<std::string>{"m0"})); },
       {"m1", "m2"}},
  };
  int serial = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransportNode b(clock_, engine_, NetID{31, 32, 1, 2378, 2328}, "KIOSK2");
    b.peers.Add(a_.id, 0x7F000001, a_.name);
    auto member = [&](int number, std::int32_t id) {
      return Raw(a_, b, "m" + std::to_string(number), id, kSetMember, number, 7);
    };
    const int conn = Accepted(b, &a_, ++serial);
    Feed(b, conn, member(0, 1));
    {
      testing::AtLetGo step(LetGoPoint::kPrepareRead, [&] { OnOwnerThread([&] { c.meanwhile(b); }); });
      Feed(b, conn, member(1, 2) + member(2, 3));
      EXPECT_EQ(step.reached(), 1);
    }
    EXPECT_EQ(CollectAll(b), c.collected_after);
    EXPECT_EQ(b.in_msg_count(), 0u);
    EXPECT_EQ(b.in_msg_bytes(), 0u);
    EXPECT_EQ(b.received_ids_count(), 3u) << "every member is acknowledged";
  }
}

// The owner events of a read are posted without the lock, after the read's
// packets are filed. An owner that collects meanwhile, and so releases the
// next member of a set, is told of it at once, not at some later read.
TEST_F(TransportTest, AMemberReleasedWhileAReadsEventsArePostedIsAnnouncedAtOnce) {
  const int conn = Accepted(b_, &a_, 1000);
  auto member = [&](int number, std::int32_t id) {
    return Raw(a_, b_, "m" + std::to_string(number), id, kSetMember, number, 7);
  };
  Feed(b_, conn, member(0, 1));
  Feed(b_, conn, member(2, 3));  // waits for member 1
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"m0"}));
  while (b_.queue.TryTake()) {
  }
  {
    testing::AtLetGo collected(LetGoPoint::kPostEvents, [&] {
      OnOwnerThread([&] {
        NetPacketType p;
        ClearPacket(p);
        ASSERT_EQ(b_.Collect("", "", &p), kOk);  // member 1, which releases member 2
        EXPECT_EQ(std::string(p.bin_data, 2), "m1");
      });
    });
    Feed(b_, conn, member(1, 2));
    EXPECT_EQ(collected.reached(), 1);
  }
  EXPECT_EQ(b_.queue.size(), 2u) << "member 1's event, and member 2's";
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"m2"}));
}

// A long payload is copied to its owner without the lock; the engine
// dropping its sender meanwhile takes nothing from the copy, and nothing
// is released twice.
TEST_F(TransportTest, APayloadCopiedWhileItsSenderIsDroppedArrivesWhole) {
  std::string big(6000, ' ');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const int conn = Accepted(b_, &a_, 1000);
  Feed(b_, conn, Raw(a_, b_, big, 1));
  Feed(b_, conn, Raw(a_, b_, "other", 2));
  NetPacketType p;
  ClearPacket(p);
  {
    testing::AtLetGo dropped(LetGoPoint::kCollectCopy, [&] { b_.engine.DropPeer(a_.id); });
    ASSERT_EQ(b_.Collect("", "", &p, true), kOk);
    EXPECT_EQ(dropped.reached(), 1);
  }
  EXPECT_EQ(std::string(p.bin_data, static_cast<std::size_t>(p.bin_data_len)), big);
  EXPECT_EQ(b_.in_msg_count(), 0u);
  EXPECT_EQ(b_.in_msg_bytes(), 0u);
  EXPECT_EQ(b_.held_bytes(0x7F000001), 0u);
}

// A write on an owner's thread that finds its connection broken does not
// close it there (the engine may be reading or writing it without the
// lock): the engine's next pass closes it, tells the peer table, and sends
// the packet on a new connection.
TEST_F(TransportTest, AWriteThatFailsOnAnOwnersThreadLeavesTheCloseToTheEngine) {
  a_.engine_writes = true;
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "first")), kOk);
  Connect(a_);
  a_.RunWritePass();
  Carry(a_, b_);
  ASSERT_EQ(CollectAll(b_), (std::vector<std::string>{"first"}));
  b_.engine.SendPeerNetAcknowledges();
  Carry(b_, a_);
  ASSERT_EQ(a_.outgoing_count(), 0u);
  const int first = SendingNumber(a_);
  const int passes = a_.write_passes_posted;
  a_.sockets.send_error = kWsaConnectionReset;
  ASSERT_EQ(a_.SendDataPacket(b_.id, Packet(b_, "second")), kOk);  // written at once, and fails
  EXPECT_TRUE(a_.sockets.closed.empty()) << "not closed on the owner's thread";
  EXPECT_EQ(a_.write_passes_posted, passes + 1) << "the engine is asked to close it";
  a_.sockets.send_error = 0;
  a_.RunWritePass();
  EXPECT_EQ(a_.sockets.closed, (std::vector<int>{first}));
  EXPECT_EQ(a_.peers.send_errors(), (std::vector<int>{kWsaConnectionReset}));
  EXPECT_EQ(a_.sending_connection_count(), 1u) << "a new one for the packet that waits";
  Connect(a_);
  a_.RunWritePass();
  Carry(a_, b_);
  EXPECT_EQ(CollectAll(b_), (std::vector<std::string>{"second"}));
}

// Only the engine thread closes a connection while the engine runs: a close
// from an owner's thread while the engine reads the connection without the
// lock would pull the connection from under the read. It is caught there.
TEST_F(TransportTest, AConnectionClosedFromAnOwnersThreadWhileItIsReadIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int conn = Accepted(b_, &a_, 1000);
  EXPECT_DEATH(
      {
        testing::AtLetGo closing(LetGoPoint::kSocketRead, [&] {
          OnOwnerThread([&] {
            RecursiveMutexLock held(b_.transport->lock());
            b_.transport->CloseAll();
          });
        });
        Feed(b_, conn, Raw(a_, b_, "read", 1));
      },
      "thread rule broken: engine thread only");
}

}  // namespace
}  // namespace quillmar::peerlink

// Link instances on fake sockets, each on a machine of its own, joined by a
// network the test drives by hand: Pump() carries datagrams (to an
// address, to 127.0.0.1 of the sender's machine, to a broadcast address)
// and stream bytes to the instance that would receive them, and hands the
// events posted to each instance's owner thread to its peer objects. The
// engine's side of each instance (receiving, socket notices, timer jobs)
// runs on that instance's engine thread, one step at a time, and the test
// waits for each step; the owner side runs on the test's thread. So every
// step is deterministic; the time is a fake clock and the engine's own
// timer never fires (tests run TimerTick or the jobs themselves through
// OnEngine).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/link.h"
#include "peerlink/peer_net.h"
#include "peerlink/peer_objects.h"
#include "peerlink/tests/fake_sockets.h"
#include "peerlink/transport.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/registry.h"
#include "platform/testing/scratch_dir.h"

namespace quillmar::peerlink::testing {

inline constexpr std::uint32_t kLoopbackIp = 0x7F000001;
inline constexpr std::uint32_t kBroadcastAll = 0xFFFFFFFF;

// Timer settings with a tick once a day: the engine's own timer stays
// silent while a test runs.
inline void SilenceEngineTimer(PeerLink& link, RecoverySettings r = {}) {
  r.general_timer = 8640000;
  char bytes[RecoverySettings::kWireSize];
  r.Encode(reinterpret_cast<std::uint8_t*>(bytes));
  link.NetOptions(kOptSetRecoveryOptions, bytes);
}

// Sets the recovery settings (the engine keeps the tick it has armed).
inline void SetRecovery(PeerLink& link, const RecoverySettings& r) {
  char bytes[RecoverySettings::kWireSize];
  r.Encode(reinterpret_cast<std::uint8_t*>(bytes));
  link.NetOptions(kOptSetRecoveryOptions, bytes);
}

class FakeNetwork {
 public:
  struct Node {
    std::string name;
    std::uint32_t ip = 0;
    std::optional<Registry> registry;
    FakeSockets* sockets = nullptr;
    std::unique_ptr<PeerLink> link;
    std::unique_ptr<PeerNet> net;
    EventQueue queue;
    std::int32_t thread = 0;
    std::vector<NetServer*> objects;  // get every event, in this order
    std::vector<Ipv4Interface> interfaces;
    std::int64_t uptime_ms = 3600000;
    std::vector<int> pauses;       // the delays before each ICanDoBack
    std::uint32_t random = 0;      // next "random" number
    int one_socket_broadcasts = 0;
    std::map<int, bool> told_connected;
    bool reachable = true;  // false: connections to it are refused

    NetID id() { return link->own_id(); }
    // Runs `task` on the instance's engine thread with its lock held, and
    // waits for it.
    void OnEngine(const std::function<void()>& task) { link->RunOnEngineAndWait(task); }
    // Datagrams written so far, and forgets them.
    std::vector<FakeSockets::Datagram> TakeDatagrams() {
      std::vector<FakeSockets::Datagram> out;
      out.swap(sockets->datagrams);
      return out;
    }
  };

  FakeNetwork(std::filesystem::path dir, FakeClock& clock) : dir_(std::move(dir)), clock_(clock) {}

  // Nodes added from now on answer ICanDo packets from their engine's timer.
  bool engine_answers = false;
  ~FakeNetwork() {
    for (auto& n : nodes_) n->net.reset();
  }

  // A new instance "name" at `ip`, its owner thread attached (the test's
  // own thread), its ports not yet bound.
  Node& Add(const std::string& name, std::uint32_t ip, DiscoveryOptions extra = {}) {
    auto node = std::make_unique<Node>();
    Node& n = *node;
    n.name = name;
    n.ip = ip;
    n.registry.emplace(dir_ / name);
    const std::uint32_t guid2 = 1000 + static_cast<std::uint32_t>(nodes_.size());
    LinkConfig config;
    config.registry = &*n.registry;
    config.clock = &clock_;
    config.host_name = name;
    config.random = [guid2] { return guid2; };
    config.write_on_engine = false;  // writes stay on the test's thread
    config.engine_timer = false;     // the tests tick the timer jobs themselves
    config.make_sockets = [&n](const SocketContext&) {
      auto s = std::make_unique<FakeSockets>();
      n.sockets = s.get();
      return s;
    };
    n.link = std::make_unique<PeerLink>(std::move(config));
    n.link->DLLStartUp();
    SilenceEngineTimer(*n.link);
    n.interfaces = {Ipv4Interface{"eth0", DottedAddress(ip), DottedAddress((ip & 0xFFFFFF00) | 0xFF)}};
    DiscoveryOptions options = std::move(extra);
    if (!options.interfaces) options.interfaces = [&n] { return n.interfaces; };
    if (!options.uptime_ms) options.uptime_ms = [&n] { return n.uptime_ms; };
    // Answers at once, noting the delay, so the test's steps stay in order;
    // with engine_answers the link's timer answers instead.
    if (!options.answer_after && !engine_answers) {
      options.answer_after = [&n](int ms, std::function<void()> answer) {
        n.pauses.push_back(ms);
        answer();
      };
    }
    if (!options.random) options.random = [&n] { return n.random++; };
    if (!options.broadcast_one_socket) {
      options.broadcast_one_socket = [&n](std::uint32_t, std::span<const std::uint8_t> bytes,
                                          std::uint16_t first, int count) {
        ++n.one_socket_broadcasts;
        for (int i = 0; i < count; ++i) {
          n.sockets->datagrams.push_back({kBroadcastAll, static_cast<std::uint16_t>(first + i),
                                          std::string(bytes.begin(), bytes.end())});
        }
        return 0;
      };
    }
    n.net = std::make_unique<PeerNet>(*n.link, std::move(options));
    n.thread = n.net->AttachThread(&n.queue);
    nodes_.push_back(std::move(node));
    return n;
  }

  // Carries everything until nothing moves.
  void Pump(int rounds = 200) {
    for (int i = 0; i < rounds; ++i) {
      bool moved = false;
      for (auto& n : nodes_) moved |= DeliverDatagrams(*n);
      for (auto& n : nodes_) moved |= DeliverStreams(*n);
      for (auto& n : nodes_) moved |= RunEvents(*n);
      if (!moved) return;
    }
    ADD_FAILURE() << "the fake network did not settle";
  }

  // Datagrams and stream bytes, no events.
  void DeliverAll() {
    bool moved = true;
    while (moved) {
      moved = false;
      for (auto& n : nodes_) moved |= DeliverDatagrams(*n);
      for (auto& n : nodes_) moved |= DeliverStreams(*n);
    }
  }

  // Hands the next `count` events of the node to its objects.
  void Step(Node& n, int count) {
    for (int i = 0; i < count; ++i) {
      std::optional<std::int32_t> e = n.queue.TryTake();
      if (!e) return;
      for (NetServer* o : std::vector<NetServer*>(n.objects)) o->TakeEvent(*e);
    }
  }

  // Datagrams only (no stream bytes, no events).
  void PumpDatagrams() {
    bool moved = true;
    while (moved) {
      moved = false;
      for (auto& n : nodes_) moved |= DeliverDatagrams(*n);
    }
  }

  bool RunEvents(Node& n) {
    bool moved = false;
    for (int guard = 0; guard < 100000; ++guard) {
      std::optional<std::int32_t> e = n.queue.TryTake();
      if (!e) break;
      moved = true;
      for (NetServer* o : std::vector<NetServer*>(n.objects)) o->TakeEvent(*e);
    }
    return moved;
  }

  // Delivers one packet's bytes to `to` as if from `from_ip`.
  static int Inject(Node& to, std::span<const std::uint8_t> bytes, std::uint32_t from_ip) {
    int rc = 0;
    to.OnEngine([&] {
      to.link->mutex().AssertHeld();  // the engine holds it already, once
      to.link->TransportHeld();
      rc = to.link->transport().AcceptNewMsg(bytes, from_ip);
    });
    return rc;
  }

  // Delivers one packet's bytes to `to` on a stream connection accepted
  // from `from_ip`, as a peer there sends them; returns the result of the
  // packet's handling.
  static int InjectStream(Node& to, std::span<const std::uint8_t> bytes, std::uint32_t from_ip) {
    int rc = 0;
    to.OnEngine([&] {
      to.link->mutex().AssertHeld();  // the engine holds it already, once
      to.link->TransportHeld();
      to.sockets->accept_ip = from_ip;
      to.link->transport().SSPeerNet_AsyncAccept(0);
      const int conn = to.sockets->last_accepted;
      to.sockets->conns[conn].in.emplace_back(bytes.begin(), bytes.end());
      while (to.sockets->conns.count(conn) && !to.sockets->conns[conn].in.empty()) {
        to.link->transport().PeerNet_SS_AsyncReadDetails(conn);
      }
      rc = to.link->transport().LastResult(conn);
    });
    return rc;
  }

 private:
  bool Receives(const Node& n, const Node& from, std::uint32_t ip, std::uint16_t port) const {
    if (!n.link->ports_bound() || n.link->own_id().dgport != port) return false;
    if (ip == kLoopbackIp) return n.ip == from.ip;
    if (ip == kBroadcastAll) return true;
    if ((ip & 0xFF) == 0xFF) return (ip & 0xFFFFFF00) == (n.ip & 0xFFFFFF00);  // a /24 network
    return ip == n.ip;
  }

  bool DeliverDatagrams(Node& from) {
    std::vector<FakeSockets::Datagram> out = from.TakeDatagrams();
    for (const FakeSockets::Datagram& d : out) {
      const std::uint32_t source = d.ip == kLoopbackIp ? kLoopbackIp : from.ip;
      for (auto& n : nodes_) {
        if (!Receives(*n, from, d.ip, d.port)) continue;
        const std::vector<std::uint8_t> bytes(d.bytes.begin(), d.bytes.end());
        Inject(*n, bytes, source);
      }
    }
    return !out.empty();
  }

  // The stream port each node listens on (0: not bound), read before any
  // node's lock is taken: the rig never holds two links' locks at once, so
  // it sets up no lock order that the links themselves do not have.
  std::map<const Node*, std::uint16_t> ListeningPorts() const {
    std::map<const Node*, std::uint16_t> ports;
    for (const auto& n : nodes_) ports[n.get()] = n->link->ports_bound() ? n->link->own_id().sport : 0;
    return ports;
  }

  Node* StreamTarget(const std::map<const Node*, std::uint16_t>& ports, const Node& from,
                     std::uint32_t ip, std::uint16_t port) {
    for (auto& n : nodes_) {
      const bool address = ip == n->ip || (ip == kLoopbackIp && n->ip == from.ip);
      if (address && ports.at(n.get()) == port && n->reachable) return n.get();
    }
    return nullptr;
  }

  bool DeliverStreams(Node& from) {
    bool moved = false;
    const std::map<const Node*, std::uint16_t> ports = ListeningPorts();
    // What the sending connections of `from` carry, taken on its engine:
    // connect notices first (a refused one for a target that is gone).
    struct Carried {
      Node* to;
      int serial;
      std::uint32_t source;
      std::string bytes;
    };
    std::vector<Carried> carried;
    from.OnEngine([&] {
      from.link->mutex().AssertHeld();  // the engine holds it already, once
      from.link->TransportHeld();
      std::vector<int> conns;
      for (auto& [conn, c] : from.sockets->conns) {
        if (conn >= kFirstSendingConn) conns.push_back(conn);
      }
      for (int conn : conns) {
        auto it = from.sockets->conns.find(conn);
        if (it == from.sockets->conns.end()) continue;
        Node* to = StreamTarget(ports, from, it->second.ip, it->second.port);
        if (!to) {
          moved = true;
          from.link->transport().SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kConnected,
                                                       kWsaConnectionRefused);
          continue;
        }
        if (!it->second.connected) {
          it->second.connected = true;
          moved = true;
          from.link->transport().SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kConnected, 0);
          from.link->transport().SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kWritable, 0);
          it = from.sockets->conns.find(conn);
          if (it == from.sockets->conns.end()) continue;
        }
        if (it->second.out.empty()) continue;
        const std::uint32_t source = it->second.ip == kLoopbackIp ? kLoopbackIp : from.ip;
        carried.push_back({to, it->second.serial, source, std::move(it->second.out)});
        it->second.out.clear();
      }
    });
    // Then each target reads them on its own engine; the rig never holds
    // two links' locks at once.
    for (Carried& c : carried) {
      moved = true;
      Node* to = c.to;
      to->OnEngine([&] {
        to->link->mutex().AssertHeld();  // the engine holds it already, once
        to->link->TransportHeld();
        const auto key = std::make_pair(&from, c.serial);
        auto acc = accepted_.find(key);
        if (acc == accepted_.end() || !to->sockets->conns.count(acc->second)) {
          to->sockets->accept_ip = c.source;
          to->link->transport().SSPeerNet_AsyncAccept(0);
          acc = accepted_.insert_or_assign(key, to->sockets->last_accepted).first;
        }
        const int accepted = acc->second;
        to->sockets->conns[accepted].in.push_back(std::move(c.bytes));
        while (to->sockets->conns.count(accepted) && !to->sockets->conns[accepted].in.empty()) {
          to->link->transport().PeerNet_SS_AsyncReadDetails(accepted);
        }
      });
    }
    return moved;
  }

  std::filesystem::path dir_;
  FakeClock& clock_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::map<std::pair<Node*, int>, int> accepted_;
};

// A test on a fake network: a scratch folder, a fake clock, message boxes
// answered from a script, and the peer objects the test makes, each known
// to its node. The objects go before the network, the message provider last.
class FakeNetworkTest : public ::testing::Test {
 protected:
  explicit FakeNetworkTest(std::string_view scratch_name, LocalTime start = {2026, 12, 12, 20, 0, 0, 0})
      : dir_(scratch_name), clock_(start) {}

  void SetUp() override {
    SetMessageProvider(&messages_);
    net_.emplace(dir_ / "net", clock_);
  }
  void TearDown() override {
    objects_.clear();
    net_.reset();
    SetMessageProvider(nullptr);
  }

  // A peer object of type T on node `n`, owned by the test.
  template <typename T, typename... Args>
  T& Object(FakeNetwork::Node& n, Args&&... args) {
    auto o = std::make_unique<T>(*n.net, std::forward<Args>(args)...);
    T& ref = *o;
    n.objects.push_back(&ref);
    objects_.push_back(std::move(o));
    return ref;
  }

  ::quillmar::testing::ScratchDir dir_;
  FakeClock clock_;
  ScriptedMessages messages_;
  std::optional<FakeNetwork> net_;
  std::vector<std::unique_ptr<NetServer>> objects_;
};

}  // namespace quillmar::peerlink::testing

// One link instance on real sockets bound to one loopback address, without
// discovery: a static peer table that the owner fills with Know(), and one
// service "Svc" whose events go to the calling thread's queue. The socket
// tests and the link's throughput benchmark both run on it. Use it only in
// a private network namespace.
#pragma once

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/link.h"
#include "peerlink/minimal_tables.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace quillmar::peerlink::testing {

inline constexpr std::int32_t kLoopbackServiceEvent = 2053;

class LoopbackInstance {
 public:
  // `recovery`: the link's timer settings (default: the link's own);
  // `engine`: the program's engine (default: the link runs its own).
  LoopbackInstance(Registry& registry, std::string name, std::uint32_t ip,
                   std::optional<RecoverySettings> recovery = std::nullopt,
                   NetEngine* engine = nullptr)
      : peers(SystemClock()) {
    LinkConfig config;
    config.registry = &registry;
    config.engine = engine;
    config.host_name = std::move(name);
    link = std::make_unique<PeerLink>(std::move(config));
    link->DLLStartUp();
    std::string listen = DottedAddress(ip);
    listen.resize(128, ' ');
    link->NetOptions(kOptSetListeningIp, listen);
    if (recovery) {
      char bytes[RecoverySettings::kWireSize];
      recovery->Encode(reinterpret_cast<std::uint8_t*>(bytes));
      link->NetOptions(kOptSetRecoveryOptions, bytes);
    }
    peers.set_always_fresh(true);
    thread = link->threads().Attach(&queue);
    services.Add("Svc", thread, kLoopbackServiceEvent);
    link->SetPeerDirectory(&peers);
    link->SetServiceDirectory(&services);
    started = link->LoadCallBackWindow() == kOk && link->StartPeerNetListeningPorts() == kOk;
  }
  // Knows `other` at `ip`. The other's identity is read before this link's
  // lock is taken: holding two links' locks at once would set up a lock
  // order that the links themselves never have.
  void Know(LoopbackInstance& other, std::uint32_t ip) {
    const NetID id = other.link->own_id();
    const std::string name = other.link->net_name();
    std::lock_guard lock(link->mutex());
    peers.Add(id, ip, name);
  }

  // A data packet for the service "Svc" of `to`.
  NetPacketType Packet(LoopbackInstance& to, std::string_view payload, std::int32_t options = 0,
                       std::int32_t number = 0, std::int32_t set = 0) {
    NetPacketType p;
    ClearPacket(p);
    PutField(p.to_net_name, to.link->net_name());
    PutField(p.service_name, "Svc");
    std::memcpy(p.bin_data, payload.data(), payload.size());
    p.bin_data_len = static_cast<std::int32_t>(payload.size());
    p.from_thread = thread;
    p.options = options;
    p.packet_number = number;
    p.set_number = set;
    return p;
  }

  int Send(LoopbackInstance& to, std::string_view payload, std::int32_t options = 0,
           std::int32_t number = 0, std::int32_t set = 0) {
    return link->SendData(to.link->own_id(), Packet(to, payload, options, number, set));
  }

  // Collects until `count` packets arrived; `seconds` only ends a hung wait.
  std::vector<NetPacketType> Collect(std::size_t count, int seconds = 20) {
    std::vector<NetPacketType> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (!queue.Take(20)) continue;
      NetPacketType p;
      ClearPacket(p);
      while (link->Receive("", "", &p) == kOk) got.push_back(p);
    }
    return got;
  }

  std::size_t Outgoing() {
    RecursiveMutexLock lock(link->mutex());
    link->TransportHeld();
    return link->transport().outgoing_count();
  }

  StaticPeerTable peers;
  LocalServiceTable services;
  EventQueue queue;
  std::int32_t thread = 0;
  std::unique_ptr<PeerLink> link;  // declared last: it goes first
  bool started = false;  // the engine runs and both ports are bound
};

}  // namespace quillmar::peerlink::testing

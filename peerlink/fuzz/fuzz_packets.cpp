// Feeds arbitrary bytes to every packet check of the link, as one datagram
// and as a stream cut into reads of varying size, through the transport
// with fake sockets, and as a discovery datagram through a link whose
// discovery keeps a peer table. Nothing may read outside the bytes given.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "peerlink/link.h"
#include "peerlink/peer_net.h"
#include "peerlink/tests/fake_sockets.h"
#include "peerlink/tests/transport_rig.h"
#include "peerlink/transport.h"
#include "peerlink/wire_format.h"

using namespace quillmar;
using namespace quillmar::peerlink;

namespace {

// One engine thread for every input: the engine's side of the link runs
// there, as in the programs.
NetEngine& Engine() {
  static NetEngine engine;
  engine.Start();
  return engine;
}

// The bytes as a discovery datagram (and, when they parse as one, once more
// as the packet of a peer already filed) to a link with discovery, local
// services and fake sockets; answers go out at once.
void AsDiscovery(std::span<const std::uint8_t> bytes, FakeClock& clock) {
  // Never written: the identity is not loaded.
  static Registry registry(std::filesystem::temp_directory_path() / "fuzz-peerlink-registry");
  LinkConfig config;
  config.registry = &registry;
  config.clock = &clock;
  config.host_name = "FUZZ";
  config.engine = &Engine();
  config.make_sockets = [](const SocketContext&) { return std::make_unique<testing::FakeSockets>(); };
  PeerLink link(std::move(config));
  DiscoveryOptions options;
  options.interfaces = [] {
    return std::vector<Ipv4Interface>{{"eth0", "10.0.0.1", "10.0.0.255"}};
  };
  options.uptime_ms = [] { return std::int64_t{60000}; };
  options.answer_after = [](int, std::function<void()> answer) { answer(); };
  options.random = [] { return 7u; };
  options.broadcast_one_socket = [](std::uint32_t, std::span<const std::uint8_t>, std::uint16_t,
                                    int) { return 0; };
  PeerNet net(link, std::move(options));
  // What arrives is handled on the link's engine thread, as in the programs.
  link.RunOnEngineAndWait([&] {
    // The engine runs this with the link's lock held, out of the
    // compiler's sight; the lock is re-entrant.
    RecursiveMutexLock lock(net.local_services().lock());
    net.local_services().Start("Svc", 1, 2053, kServiceStart);
    RecursiveMutexLock transport_lock(link.transport().lock());
    link.transport().AcceptNewMsg(bytes, 0x0A000002);
    link.transport().AcceptNewMsg(bytes, 0x7F000001);
    std::vector<NetPublicServicesQType> list;
    net.discovery().FillServerList("", &list);
    net.discovery().SendICanDoToInactivePeerNetServices();
    net.discovery().ReSendCanDoPackets();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  DataPacket dp;
  AckPacket ap;
  ICanDoPacket ip;
  PacketInfo info;
  ParseDataPacket(bytes, &dp);
  ParseAckPacket(bytes, &ap);
  ParseICanDoPacket(bytes, &ip);
  CheckPacketInfo(bytes, &info);

  static FakeClock clock;
  NetEngine& engine = Engine();
  testing::TransportRig rig(clock, engine, NetID{1, 2, 3, 2376, 2326}, "FUZZ");
  rig.Make(rig.Env());
  testing::FakeSockets& sockets = rig.sockets;
  rig.SetCurrentPacketId(100);

  // The engine's side runs on its thread, as in the programs; the
  // collecting in between on this one, as an owner thread's would.
  auto on_engine = [&engine](const std::function<void()>& task) { testing::RunOnEngine(engine, task); };

  // As one datagram.
  on_engine([&] { rig.AcceptNewMsg(bytes, 0x7F000001); });
  AsDiscovery(bytes, clock);

  // As a stream: the first byte picks the size of each read.
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64 * 37;
  on_engine([&] {
    rig.SSPeerNet_AsyncAccept(0);
    const int conn = sockets.last_accepted;
    for (std::size_t i = 1; i < size && sockets.conns.count(conn); i += chunk) {
      sockets.conns[conn].in.emplace_back(reinterpret_cast<const char*>(data + i),
                                          std::min(chunk, size - i));
      rig.PeerNet_SS_AsyncReadDetails(conn);
    }
  });
  NetPacketType out;
  ClearPacket(out);
  while (rig.Collect("", "", &out) == kOk) {
  }
  on_engine([&] {
    rig.SendPeerNetAcknowledges();
    rig.CheckForPeerNetResends();
  });
  return 0;
}

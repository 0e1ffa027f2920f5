// Discovery and the peer table: ICanDo datagrams to this machine, to the
// local networks and to every known peer; the peer instances heard
// (qAutoNetID) with their unique net names and run counters; the public
// services they announced (qNetServices), marked inactive when a peer
// stops answering, retried at growing intervals and restored by anything
// that comes from it; and the list of the peers of a service that the
// peer objects ask for.
//
// Threads: the receiving side (ICanDo packets, filing the senders of
// packets, their upkeep) and the timer jobs run on the engine thread only
// (checked); broadcasts, look-ups and send errors also on the peer
// objects' threads. Every public method takes the link's lock (re-entrant)
// for its whole run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "peerlink/interfaces.h"
#include "peerlink/link.h"
#include "peerlink/local_services.h"
#include "platform/net_interfaces.h"

namespace quillmar::peerlink {

// What discovery takes from the machine; tests give fakes.
struct DiscoveryOptions {
  // The IPv4 interfaces with their broadcast addresses (default: the
  // machine's, LocalIpv4Interfaces).
  std::function<std::vector<Ipv4Interface>()> interfaces;
  // Milliseconds since the machine started (default: the system's).
  std::function<std::int64_t()> uptime_ms;
  // Sends an ICanDoBack (`answer`) after the short random delay, in
  // milliseconds (default: a timer of the link's engine, so the engine
  // thread, which also serves the web pages, never waits for it).
  std::function<void(int ms, std::function<void()> answer)> answer_after;
  std::function<std::uint32_t()> random;
  // One datagram to 255.255.255.255 on `count` ports from `first_port`,
  // through a socket of its own bound to `bind_ip` (0: every interface).
  // Returns 0 or a WinSock error.
  std::function<int(std::uint32_t bind_ip, std::span<const std::uint8_t> bytes,
                    std::uint16_t first_port, int count)>
      broadcast_one_socket;
  // Bounds of the tables: peers and services beyond them are refused, so
  // a flood of forged identities cannot grow them without end.
  std::size_t max_peers = 1024;
  std::size_t max_services = 8192;
};

class Discovery : public PeerDirectory, public DiscoveryHandler {
 public:
  // ICanDo options of PeerNetSendBroadCast.
  static constexpr std::int32_t kRefreshSilent = 1;  // peers silent too long become inactive
  static constexpr std::int32_t kAllInactive = 2;    // every known peer becomes inactive

  Discovery(PeerLink& link, LocalServices& local, DiscoveryOptions options = {});

  // --- PeerDirectory (the transport's view) ------------------------------------
  std::uint32_t AddressOf(const NetID& id) override;
  int FileSender(const NetID& id, std::string_view net_name, std::uint32_t ip,
                 bool* older_run) override;
  void TryRestoreInactiveServices(const NetID& id) override;
  void CheckIfServiceIsInactive(const NetID& id) override;
  void HandleSendError(int error, const NetID& id) override;
  PeerState StateOf(const NetID& id) override;
  void Forget(const NetID& id) override;

  // --- DiscoveryHandler (the engine's view) --------------------------------------
  int AcceptICanDo(const ICanDoPacket& packet, std::uint32_t from_ip) override;
  void SendICanDoToInactivePeerNetServices() override;
  void ReSendCanDoPackets() override;
  void StartupBroadcast() override;
  void CloseDown() override;
  void CloseAll() override;

  // --- The peer objects' view ------------------------------------------------------
  // PeerNetSendBroadCast: packet type 1, 2 or 3; options 0, kRefreshSilent
  // or kAllInactive.
  void PeerNetSendBroadCast(std::int32_t packet_type, std::int32_t options);
  // SendRemotePeerNet: one ICanDo datagram to every instance port of the
  // address.
  void SendRemotePeerNet(std::string_view dotted_address, std::int32_t packet_type);
  // PeerNetGetServer without the engine checks: refreshes `list` with the
  // active peers of the service (every service when the name is blank).
  // 0, or -16 when the list ends up empty.
  int FillServerList(std::string_view service_name, std::vector<NetPublicServicesQType>* list);
  // The peer whose unique net name is `name`, when it announced any service.
  std::optional<NetID> FindReceiver(std::string_view name);

  // --- Inspection (tests, statistics) ------------------------------------------------
  // One known peer, as the table holds it.
  struct Peer {
    NetID id;
    std::uint32_t ip = 0;
    std::string unique_name;
    std::int32_t last_icando = 0;
  };
  struct ServiceView {
    NetID id;
    std::string name;
    std::string description;
    bool active = true;
  };
  std::vector<Peer> peers();
  std::vector<ServiceView> services();
  int inactive_count();

 private:
  using IdBytes = std::array<std::uint8_t, kNetIDSize>;
  struct Service {
    NetID id;
    std::string description;
    bool active = true;
  };
  // qNetServices: by the 16 bytes of the NetID, then the service name.
  using ServiceKey = std::pair<IdBytes, std::string>;

  static IdBytes Bytes(const NetID& id);
  Peer* FindPeer(const NetID& id) REQUIRES(link_.mutex());
  int ProcessPeerNetqAutoNetID(const NetID& id, std::string_view net_name, std::uint32_t ip,
                               bool from_icando, bool announce, bool* older_run)
      REQUIRES(link_.mutex());
  // The net name made unique within the table; nullopt when none is found.
  std::optional<std::string> UniqueName(std::string_view wanted) const REQUIRES(link_.mutex());
  void StoreLastPeerNetCanDoReceived(const NetID& id) REQUIRES(link_.mutex());
  // Marks the peer's active services inactive; true when any was.
  bool MarkInactive(const NetID& id) REQUIRES(link_.mutex());
  void DeleteServicesOf(const NetID& id, bool notify) REQUIRES(link_.mutex());
  std::vector<std::uint8_t> ICanDo(std::int32_t packet_type);
  // DGSendMsg: one ICanDo datagram to one port of one address.
  void SendICanDoTo(std::uint32_t ip, std::uint16_t port, std::int32_t packet_type);
  void BroadcastOneSocket(std::int32_t packet_type);
  std::int32_t Now() const;
  // The services table is kept under the link's lock (given to it at
  // construction, checked there): holding the link's lock holds the
  // table's, which this tells the compiler for the rest of the caller's scope.
  void LocalHeld() const REQUIRES(link_.mutex()) ASSERT_CAPABILITY(local_.lock()) {}

  PeerLink& link_;
  LocalServices& local_;
  DiscoveryOptions options_;
  std::vector<Peer> peers_ GUARDED_BY(link_.mutex());  // qAutoNetID, in the order first heard
  std::map<ServiceKey, Service> services_ GUARDED_BY(link_.mutex());
  int inactive_count_ GUARDED_BY(link_.mutex()) = 0;
  // A discovery broadcast has run in this process.
  bool broadcast_ran_ GUARDED_BY(link_.mutex()) = false;
};

}  // namespace quillmar::peerlink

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
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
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
  // Bounds of the tables, so that a flood of forged identities cannot grow
  // them without end. Announcements cost nothing to forge, so a full table
  // does not shut newcomers out: a peer that has only announced itself,
  // silent for longest, makes room (see Discovery).
  std::size_t max_peers = 1024;
  std::size_t max_services = 8192;
  // Peers kept for one source address. One machine runs at most a few
  // instances (each binds one of the datagram ports that discovery
  // covers); the rest of the room is there for machines that share an
  // address. A newcomer beyond it takes the place of that address's own
  // gone or announced-only peer silent for longest, or is refused.
  std::size_t max_peers_per_address = 16;
};

// The peer table holds two kinds of peer. One that has only announced
// itself (ICanDo datagrams, whose source anyone can forge; a data packet
// that came by datagram proves no more) is "announced-only"; it ages out
// once it has been silent longer than the ICanDo refresh interval plus the
// inactivity time (every live instance announces itself at each refresh
// and answers when asked), and when a table is full the announced-only
// peer silent for longest makes room. A peer that has sent a data or
// acknowledgement packet over a stream connection (so from a real address)
// is kept as the link always kept it, and so is this instance's own entry,
// until it has gone. Gone means either of:
// - another identity sent packets over a stream from the peer's address
//   with the peer's own two ports: one address and port pair holds one
//   live instance at a time, so the peer is dropped (as an earlier run is);
// - a connection to its stream port was refused: no instance listens
//   there, and a later run of it would have a new identity. Such a peer
//   makes room and ages out as an announced-only one does.
// An announcement alone never moves a peer that sent packets over a
// stream: a forged one cannot take a live peer's place.
class Discovery : public PeerDirectory, public DiscoveryHandler {
 public:
  // ICanDo options of PeerNetSendBroadCast.
  static constexpr std::int32_t kRefreshSilent = 1;  // peers silent too long become inactive
  static constexpr std::int32_t kAllInactive = 2;    // every known peer becomes inactive

  Discovery(PeerLink& link, LocalServices& local, DiscoveryOptions options = {});

  // --- PeerDirectory (the transport's view) ------------------------------------
  std::uint32_t AddressOf(const NetID& id) override;
  int FileSender(const NetID& id, std::string_view net_name, std::uint32_t ip, bool over_stream,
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
  // 0, or -16 when the list ends up empty. Its cost grows with the peers
  // of the service and the list's length, never with their product: under
  // a flood of forged peers the owners refresh lists of a thousand entries
  // one after another.
  int FillServerList(std::string_view service_name, std::vector<NetPublicServicesQType>* list);
  // Of the peers `ids`, those that proved their address: they sent packets
  // over a stream connection (an announcement proves nothing, anyone can
  // forge its source) and no connection to them was refused since. One
  // look at the table for the whole list.
  std::vector<bool> ProvedTheirAddress(std::span<const NetID> ids);
  // The peer whose unique net name is `name`, when it announced any service;
  // NetSend's look-up, so the peer is marked as one this instance sends to.
  std::optional<NetID> FindReceiver(std::string_view name);

  // --- Inspection (tests, statistics) ------------------------------------------------
  // One known peer, as the table holds it.
  struct Peer {
    NetID id;
    std::uint32_t ip = 0;
    std::string unique_name;
    std::int32_t last_icando = 0;
    // A data or acknowledgement packet came from it over a stream
    // connection: not announced-only.
    bool exchanged = false;
    // A connection to its stream port was refused since it last sent
    // anything over a stream: it has gone.
    bool refused = false;
    // When it was last heard from (the link clock's monotonic ms).
    std::int64_t heard_ms = 0;
    // A packet to it was handed to the transport (NetSend found it by name),
    // so the transport may hold packets or a connection for it.
    bool sent_to = false;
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
  // The table entries, list entries and peers FillServerList has looked
  // at since the start: what a refresh costs, counted rather than timed.
  std::uint64_t list_steps();

 private:
  // 127.0.0.1: a peer there runs on this machine.
  static constexpr std::uint32_t kLoopback = 0x7F000001;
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
  // `over_stream`: the packet came over a stream connection from `ip`.
  int ProcessPeerNetqAutoNetID(const NetID& id, std::string_view net_name, std::uint32_t ip,
                               bool from_icando, bool announce, bool over_stream,
                               bool* older_run) REQUIRES(link_.mutex());
  // `id` sent packets over a stream from `ip`: every other identity filed
  // there with the same two ports has gone, and is dropped.
  void DropGoneAtItsPorts(const NetID& id, std::uint32_t ip) REQUIRES(link_.mutex());
  // The net name made unique within the table; nullopt when none is found.
  std::optional<std::string> UniqueName(std::string_view wanted) const REQUIRES(link_.mutex());
  void StoreLastPeerNetCanDoReceived(const NetID& id) REQUIRES(link_.mutex());
  // Room for a new peer from `ip`: within the address's share and the
  // table's bound, making it by evicting announced-only peers. False
  // (logged) when every candidate is kept.
  bool MakeRoomForPeer(std::uint32_t ip) REQUIRES(link_.mutex());
  // Room for `needed` more services, besides those of `sender`: evicts
  // announced-only peers, silent longest first. False when it cannot.
  bool MakeRoomForServices(std::size_t needed, const NetID& sender) REQUIRES(link_.mutex());
  // `own` is this instance's NetID, which is never announced-only.
  bool AnnouncedOnly(const Peer& p, const NetID& own) const;
  // Announced-only, or gone (refused a connection): it makes room for
  // others and ages out.
  bool Replaceable(const Peer& p, const NetID& own) const;
  // The replaceable peer silent for longest among those `among` takes;
  // peers_.size() when there is none.
  std::size_t LongestSilent(const std::function<bool(const Peer&)>& among) const
      REQUIRES(link_.mutex());
  std::size_t ServiceCount(const IdBytes& key) const REQUIRES(link_.mutex());
  // Forgets the replaceable peers_[i] with its services and queued packets,
  // telling the threads that asked about its services.
  void Evict(std::size_t i, std::string_view why) REQUIRES(link_.mutex());
  // Forgets peers_[i], which another instance has replaced (a later run of
  // it, or another identity at its address and ports), with its services
  // and queued packets; the caller tells the threads once for all it drops.
  void DropReplaced(std::size_t i) REQUIRES(link_.mutex());
  // Takes peers_[i] out of the table and its name out of the name index.
  void ErasePeer(std::size_t i) REQUIRES(link_.mutex());
  // Forgets the replaceable peers silent for longer than their lifetime.
  void AgeOutReplaceable() REQUIRES(link_.mutex());
  std::int64_t NowMs() const;
  // Marks the peer's active services inactive; true when any was.
  bool MarkInactive(const NetID& id) REQUIRES(link_.mutex());
  void DeleteServicesOf(const NetID& id, bool notify) REQUIRES(link_.mutex());
  // Adds or removes one entry of services_ with its place in
  // peers_of_service_.
  void AddService(const IdBytes& key, const std::string& name, Service service)
      REQUIRES(link_.mutex());
  std::map<ServiceKey, Service>::iterator EraseService(std::map<ServiceKey, Service>::iterator it)
      REQUIRES(link_.mutex());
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
  // The unique net names of peers_: a flood of announcements under one
  // name makes every newcomer try many names before it finds a free one.
  std::unordered_set<std::string> unique_names_ GUARDED_BY(link_.mutex());
  std::map<ServiceKey, Service> services_ GUARDED_BY(link_.mutex());
  // services_ by service name: the peers of each name, in services_ order.
  std::map<std::string, std::set<IdBytes>, std::less<>> peers_of_service_
      GUARDED_BY(link_.mutex());
  std::uint64_t list_steps_ GUARDED_BY(link_.mutex()) = 0;
  int inactive_count_ GUARDED_BY(link_.mutex()) = 0;
  // A discovery broadcast has run in this process.
  bool broadcast_ran_ GUARDED_BY(link_.mutex()) = false;
};

}  // namespace quillmar::peerlink

// Discovery's announcements: the ICanDo datagrams this instance sends (to
// itself, to the local networks and to every known peer), those it receives,
// and the timer jobs that repeat them and close down. The table they fill,
// with its bounds, its aging and its look-ups, is in peer_table.cpp.
#include "peerlink/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>

#include "peerlink/codes.h"
#include "peerlink/transport.h"
#include "platform/text.h"
#include "platform/thread_check.h"

namespace quillmar::peerlink {
namespace {

constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;
// 24 × 60 × 60 × 100 = 8,640,000.
constexpr std::int32_t kOneDay = 8640000;  // hundredths

// CLOCK_BOOTTIME also counts time spent suspended. On failure it returns 0, which
// PeerNetSendBroadCast reads as an unknown uptime. Example: 12 s plus 345,678,901 ns gives 12345
// ms.
std::int64_t MachineUptimeMs() {
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The socket is bound to bind_ip on port 0, which lets the system choose the port. SO_BROADCAST is
// required before anything can be sent to the all-ones address. The first error stops the sends
// and is the one returned.
int BroadcastThroughOwnSocket(std::uint32_t bind_ip, std::span<const std::uint8_t> bytes,
                              std::uint16_t first_port, int count) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return WinSockFromErrno(errno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(bind_ip);
  int one = 1;
  int rc = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    rc = WinSockFromErrno(errno);
  }
  // Stops at the first error or past port 65535. Example: first_port 65530 with count 10 sends six
  // datagrams, to ports 65530 through 65535. A short send counts as kNotAllDataSent.
  for (int i = 0; rc == 0 && i < count && first_port + i <= 65535; ++i) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kAllOnes);
    to.sin_port = htons(static_cast<std::uint16_t>(first_port + i));
    const ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0) {
      rc = WinSockFromErrno(errno);
    } else if (static_cast<std::size_t>(n) != bytes.size()) {
      rc = kNotAllDataSent;
    }
  }
  ::close(fd);
  return rc;
}

}  // namespace

Discovery::Discovery(PeerLink& link, LocalServices& local, DiscoveryOptions options)
    : link_(link), local_(local), options_(std::move(options)) {
  // LocalHeld() relies on the services table living under the link's lock.
  if (&local.lock() != &link.mutex()) {
    ThreadRuleBroken("the services table is kept under the link's lock",
                     {__FILE__, __LINE__, __func__});
  }
  // Each option left empty gets its default here, so the rest of the class calls them without
  // checking.
  if (!options_.interfaces) options_.interfaces = LocalIpv4Interfaces;
  if (!options_.uptime_ms) options_.uptime_ms = MachineUptimeMs;
  if (!options_.answer_after) {
    // Captures the link by reference, so the link must outlive every pending answer.
    options_.answer_after = [&link](int ms, std::function<void()> answer) {
      link.RunAfter(ms, std::move(answer));
    };
  }
  if (!options_.random) {
    // The engine is shared, so every copy of the function draws from one generator, seeded once.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    options_.random = [engine] { return static_cast<std::uint32_t>((*engine)()); };
  }
  if (!options_.broadcast_one_socket) options_.broadcast_one_socket = BroadcastThroughOwnSocket;
}

// In the unit that last_icando is kept in and that kOneDay is measured in; see ReSendCanDoPackets.
std::int32_t Discovery::Now() const { return TimeOfDay(link_.clock()); }

// --- Sending ICanDo datagrams ------------------------------------------------------

std::vector<std::uint8_t> Discovery::ICanDo(std::int32_t packet_type) {
  // Also run from the answer timer, which holds the lock out of the
  // compiler's sight; the lock is re-entrant.
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  const std::vector<std::string> names = local_.PublicNames();
  bool cut = false;
  // When the name list is too long, `cut` is set and a shorter packet is still returned.
  std::vector<std::uint8_t> bytes = MakeRawICanDoPacket(
      packet_type, link_.own_id(), names, link_.net_name(), link_.description(), &cut);
  if (cut) {
    link_.log().Error("ERROR - The string of services exceeds the maximum length of " +
                      std::to_string(kMaxServiceList) + ". Some services will not be sent.");
  }
  return bytes;
}

void Discovery::SendICanDoTo(std::uint32_t ip, std::uint16_t port, std::int32_t packet_type) {
  // Address 0 means none is known, so nothing is sent.
  if (ip == 0) return;
  link_.SendPeerNetUDPMsg(ip, port, ICanDo(packet_type));
}

void Discovery::SendRemotePeerNet(std::string_view dotted_address, std::int32_t packet_type) {
  RecursiveMutexLock lock(link_.mutex());
  // Whitespace is trimmed before parsing, but the error log shows the text as given.
  const std::optional<std::uint32_t> ip = ParseDottedAddress(Trim(dotted_address));
  if (!ip) {
    link_.log().Error("Remote send error. Could not process IP Address. IPcstr = " +
                      std::string(dotted_address));
    return;
  }
  const std::vector<std::uint8_t> bytes = ICanDo(packet_type);
  const int base = link_.base_datagram_port();
  const int count = link_.max_instances();
  // One copy goes to each port from base to base + count - 1, stopping at 65535. Example: base
  // 6000 and count 4 reach ports 6000 through 6003.
  for (int i = 0; i < count && base + i <= 65535; ++i) {
    link_.SendPeerNetUDPMsg(*ip, static_cast<std::uint16_t>(base + i), bytes);
  }
}

// A failed broadcast is only logged; the caller goes on.
void Discovery::BroadcastOneSocket(std::int32_t packet_type) {
  const std::vector<std::uint8_t> bytes = ICanDo(packet_type);
  const int rc = options_.broadcast_one_socket(link_.listening_ip(), bytes,
                                               link_.base_datagram_port(), link_.max_instances());
  if (rc != 0) {
    link_.log().Error("Error Sending BroadCast to 255.255.255.255 Error = " + std::to_string(rc) +
                      " " + ErrorText(rc));
  }
}

void Discovery::PeerNetSendBroadCast(std::int32_t packet_type, std::int32_t options) {
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  // Only the first run checks for activity. With nothing to announce it returns without setting
  // broadcast_ran_, so the next call checks again.
  if (!broadcast_ran_) {
    link_.TransportHeld();
    const bool anything = !peers_.empty() || !local_.notify().empty() ||
                          !local_.entries().empty() || !services_.empty() ||
                          link_.transport().sending_connection_count() > 0 ||
                          link_.transport().accepted_connection_count() > 0 ||
                          link_.transport().outgoing_count() > 0;
    if (!anything) {
      link_.log().Info("Will skip PeerNetSendBroadCast as there are no PeerNet Services.");
      return;
    }
    broadcast_ran_ = true;
    // Peers whose network or firewall comes up after ours would miss the
    // first announcement of a program started with the machine.
    const std::int64_t uptime = options_.uptime_ms();
    // 300000 ms is five minutes of machine uptime; an uptime of 0 (unknown) never enables them.
    if (uptime > 0 && uptime < 300000) link_.EnableStartupBroadcasts();
  }

  SendRemotePeerNet("127.0.0.1", packet_type);

  if (link_.broadcast_one_socket()) {
    BroadcastOneSocket(packet_type);
  } else {
    bool any_broadcast_address = false;
    for (const Ipv4Interface& iface : options_.interfaces()) {
      const std::optional<std::uint32_t> ip = ParseDottedAddress(iface.address);
      // Unparsable, zero and loopback addresses are skipped, and so are interfaces without a
      // broadcast address. If none is left, the all-ones broadcast below is used instead.
      if (!ip || *ip == 0 || *ip == kLoopback || iface.broadcast.empty()) continue;
      any_broadcast_address = true;
      SendRemotePeerNet(iface.broadcast, packet_type);
    }
    if (!any_broadcast_address) BroadcastOneSocket(packet_type);
  }

  const std::int32_t now = Now();
  const std::int32_t mark_after = link_.settings().mark_inactive_after_this_long;
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    // Copied, so the values used below do not depend on the table entry while MarkInactive and the
    // sends run.
    const Peer peer = peers_[i];
    if (peer.ip == kLoopback || peer.ip == 0) continue;
    std::int32_t type = packet_type;
    // kAllInactive marks every peer inactive; kRefreshSilent marks only the silent ones. A marked
    // peer is asked with kICanDo, and the others get packet_type. Example: mark_after 30000,
    // last_icando 100000 and now 140000 give 130000 < 140000, so that peer is marked. The 64-bit
    // sum cannot overflow.
    if (options == kAllInactive) {
      MarkInactive(peer.id);
      type = kICanDo;
    } else if (options == kRefreshSilent &&
               static_cast<std::int64_t>(peer.last_icando) + mark_after < now) {
      link_.log().Info("We haven't heard from " + DottedAddress(peer.ip) + " since " +
                       std::to_string(peer.last_icando));
      MarkInactive(peer.id);
      type = kICanDo;
    }
    SendRemotePeerNet(DottedAddress(peer.ip), type);
  }
}

// --- Receiving ---------------------------------------------------------------------------

int Discovery::AcceptICanDo(const ICanDoPacket& p, std::uint32_t from_ip) {
  link_.AssertInEngineThread();
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  if (!p.has_net_name) {
    link_.log().Info("Warning. Received a packet with no FromNetName. This may cause problems");
  }
  if (!p.has_description) {
    link_.log().Info("Warning received a packet with no description. Setting description = ''");
  }
  const bool self = p.from == link_.own_id();
  bool older_run = false;
  if (int rc = ProcessPeerNetqAutoNetID(p.from, p.net_name, from_ip, true, false, false, &older_run);
      rc != kOk) {
    link_.log().Error("Error. Could not create qNetID entry.");
    return rc;
  }
  // When the peer table reports older_run, the packet changes no services and gets no answer.
  if (older_run) return kOk;
  StoreLastPeerNetCanDoReceived(p.from);
  if (inactive_count_ > 0) TryRestoreInactiveServices(p.from);

  // Every name ends at a ","; what follows the last one is not a name.
  const IdBytes key = Bytes(p.from);
  std::vector<std::string> names;
  std::string_view list = p.service_list;
  // A name counts only if a comma follows it. Example: "A,B,,A,C" yields A and B: the empty name
  // and the repeated A are skipped, and C has no closing comma.
  for (std::size_t start = 0, comma; (comma = list.find(',', start)) != std::string_view::npos;
       start = comma + 1) {
    const std::string_view name = list.substr(start, comma - start);
    if (name.empty()) continue;
    if (name.size() > kMaxServiceName) {
      link_.log().Error("Error. Received a service name longer than " +
                        std::to_string(kMaxServiceName) + " characters. Ignoring it.");
      continue;
    }
    // In this instance's own packet, local services without keep are not stored as peer services.
    if (self && local_.IsOwnWithoutKeep(name)) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.emplace_back(name);
  }
  // The sender's own entries are replaced, so they leave room for its list.
  if (!MakeRoomForServices(names.size(), p.from)) {
    // Example: max_services 100, with 95 stored, 5 of them the sender's: others is 90 and room is
    // 10, so 14 names are cut to 10. When others reaches the maximum, room is 0 and no names are
    // kept.
    const std::size_t others = services_.size() - ServiceCount(key);
    const std::size_t room = others < options_.max_services ? options_.max_services - others : 0;
    link_.log().Error("Error. The table of peer services is full. Some services of " +
                      DottedAddress(from_ip) + " are not kept.");
    names.resize(std::min(room, names.size()));
  }

  std::size_t known = 0;
  bool changed = false;
  // Services are ordered by (id bytes, name), so lower_bound with an empty name reaches the
  // sender's first entry. The names and the stored keys are both unique, so equal counts with
  // every stored name present mean the two sets are equal.
  for (auto it = services_.lower_bound({key, ""}); it != services_.end() && it->first.first == key;
       ++it) {
    ++known;
    if (std::find(names.begin(), names.end(), it->first.second) == names.end()) changed = true;
  }
  changed = changed || known != names.size();
  if (changed) {
    // Replaces the sender's whole set, then sends a notify for each new name.
    DeleteServicesOf(p.from, true);
    for (const std::string& name : names) {
      AddService(key, name, Service{p.from, p.description, true});
      local_.SendPeerNetNotify(name, false);
    }
  }

  // A kICanDo is always answered; a kICanDoNRN is answered only when the sender's services
  // changed.
  if ((p.packet_type == kICanDo || (p.packet_type == kICanDoNRN && changed)) &&
      link_.reply_transport() == 0) {
    // Spread the answers of many instances to one broadcast. The answer
    // waits on a timer, not on this thread: the engine thread holds the
    // link's lock here and serves every other socket of the program too.
    const int n = static_cast<int>(std::clamp<std::size_t>(services_.size(), 2, 50));
    // The delay is 0 to n ms. Example: 10 services give n = 10, so 0 to 10 ms; an empty table
    // gives 0 to 2 ms.
    const int ms = static_cast<int>(options_.random() % static_cast<std::uint32_t>(n + 1));
    link_.log().Info("Waiting " + std::to_string(ms) + " milliseconds before sending ICanDoBack");
    const std::uint16_t port = p.from.dgport;
    // Captures this, so the Discovery must outlive the timer. The reply goes to the datagram port
    // named in the packet, not to the datagram's source port.
    options_.answer_after(ms, [this, from_ip, port] { SendICanDoTo(from_ip, port, kICanDoBack); });
  }
  if (!p.service_list.empty()) {
    link_.TransportHeld();
    link_.transport().CheckForOutGoingPeerNetPackets(p.from);
  }
  return kOk;
}

// --- Timer jobs and close-down ----------------------------------------------------------------

void Discovery::SendICanDoToInactivePeerNetServices() {
  link_.AssertInEngineThread();
  RecursiveMutexLock lock(link_.mutex());
  std::vector<NetID> ids;
  for (const auto& [key, s] : services_) {
    // Services are ordered by id bytes, so one peer's entries sit together and checking only the
    // last id collects each peer once.
    if (!s.active && (ids.empty() || !(ids.back() == s.id))) ids.push_back(s.id);
  }
  if (ids.empty()) return;
  const std::vector<std::uint8_t> bytes = ICanDo(kICanDo);
  for (const NetID& id : ids) {
    const Peer* peer = FindPeer(id);
    if (!peer) {
      link_.log().Error("Error. Can not find IP in qNetID");
      continue;
    }
    link_.SendPeerNetUDPMsg(peer->ip, id.dgport, bytes);
  }
  const RecoverySettings s = link_.settings();
  // Grows the interval by inc percent. Example: inc 50 and a current value of 2000 give 150 × 2000
  // / 100 = 3000, clamped to the maximum. A current value of 0 stays 0.
  const std::int64_t next = (static_cast<std::int64_t>(s.inactive_services_timer_inc) + 100) *
                            link_.inactive_services_timer_curr() / 100;
  link_.set_inactive_services_timer_curr(
      static_cast<std::int32_t>(std::clamp<std::int64_t>(next, 0, s.inactive_services_timer_max)));
}

void Discovery::ReSendCanDoPackets() {
  link_.AssertInEngineThread();
  RecursiveMutexLock lock(link_.mutex());
  const std::int32_t now = Now();
  for (Peer& p : peers_) {
    // A last_icando after now was recorded before midnight. Example: last_icando 8,639,000 with
    // now 100 becomes -1000, so the silence test in PeerNetSendBroadCast measures 1100 since then.
    if (p.last_icando > now) {
      p.last_icando -= kOneDay;
      link_.log().Info("Attention. Adjusted qNetID times over midnight");
    }
  }
  AgeOutReplaceable();
  PeerNetSendBroadCast(kICanDoNRN, kRefreshSilent);
}

void Discovery::StartupBroadcast() {
  link_.AssertInEngineThread();
  PeerNetSendBroadCast(kICanDo, 0);
}

void Discovery::CloseDown() {
  link_.AssertInEngineThread();
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  // The local table is emptied first so that the broadcast below carries an empty list.
  local_.Clear();
  // An empty list tells every peer that this instance offers nothing now.
  PeerNetSendBroadCast(kICanDoBack, 0);
}

void Discovery::CloseAll() {
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  // Notifies for the active services before the table is cleared, while their names are still
  // there.
  for (const auto& [key, s] : services_) {
    if (s.active) local_.SendPeerNetNotify(key.second, false);
  }
  services_.clear();
  peers_of_service_.clear();
  inactive_count_ = 0;
  peers_.clear();
  unique_names_.clear();
  local_.ClearNotify();
  local_.Clear();
  local_.set_broadcast_sent(false);
}

}  // namespace quillmar::peerlink

#include "peerlink/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <set>

#include "peerlink/codes.h"
#include "peerlink/transport.h"
#include "platform/text.h"
#include "platform/thread_check.h"

namespace quillmar::peerlink {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;
constexpr std::int32_t kOneDay = 8640000;  // hundredths

std::int64_t MachineUptimeMs() {
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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

// Copies a text into a zero-terminated field of a peer-list entry.
void PutListText(char* field, std::string_view text) {
  std::memset(field, 0, kNameWidth);
  std::memcpy(field, text.data(), std::min(text.size(), kNameWidth - 1));
}

}  // namespace

Discovery::Discovery(PeerLink& link, LocalServices& local, DiscoveryOptions options)
    : link_(link), local_(local), options_(std::move(options)) {
  // LocalHeld() relies on the services table living under the link's lock.
  if (&local.lock() != &link.mutex()) {
    ThreadRuleBroken("the services table is kept under the link's lock",
                     {__FILE__, __LINE__, __func__});
  }
  if (!options_.interfaces) options_.interfaces = LocalIpv4Interfaces;
  if (!options_.uptime_ms) options_.uptime_ms = MachineUptimeMs;
  if (!options_.answer_after) {
    options_.answer_after = [&link](int ms, std::function<void()> answer) {
      link.RunAfter(ms, std::move(answer));
    };
  }
  if (!options_.random) {
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    options_.random = [engine] { return static_cast<std::uint32_t>((*engine)()); };
  }
  if (!options_.broadcast_one_socket) options_.broadcast_one_socket = BroadcastThroughOwnSocket;
}

Discovery::IdBytes Discovery::Bytes(const NetID& id) {
  IdBytes b{};
  EncodeNetID(id, b.data());
  return b;
}

std::int32_t Discovery::Now() const { return TimeOfDay(link_.clock()); }

Discovery::Peer* Discovery::FindPeer(const NetID& id) {
  for (Peer& p : peers_) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// --- Sending ICanDo datagrams ------------------------------------------------------

std::vector<std::uint8_t> Discovery::ICanDo(std::int32_t packet_type) {
  // Also run from the answer timer, which holds the lock out of the
  // compiler's sight; the lock is re-entrant.
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  const std::vector<std::string> names = local_.PublicNames();
  bool cut = false;
  std::vector<std::uint8_t> bytes = MakeRawICanDoPacket(
      packet_type, link_.own_id(), names, link_.net_name(), link_.description(), &cut);
  if (cut) {
    link_.log().Error("ERROR - The string of services exceeds the maximum length of " +
                      std::to_string(kMaxServiceList) + ". Some services will not be sent.");
  }
  return bytes;
}

void Discovery::SendICanDoTo(std::uint32_t ip, std::uint16_t port, std::int32_t packet_type) {
  if (ip == 0) return;
  link_.SendPeerNetUDPMsg(ip, port, ICanDo(packet_type));
}

void Discovery::SendRemotePeerNet(std::string_view dotted_address, std::int32_t packet_type) {
  RecursiveMutexLock lock(link_.mutex());
  const std::optional<std::uint32_t> ip = ParseDottedAddress(Trim(dotted_address));
  if (!ip) {
    link_.log().Error("Remote send error. Could not process IP Address. IPcstr = " +
                      std::string(dotted_address));
    return;
  }
  const std::vector<std::uint8_t> bytes = ICanDo(packet_type);
  const int base = link_.base_datagram_port();
  const int count = link_.max_instances();
  for (int i = 0; i < count && base + i <= 65535; ++i) {
    link_.SendPeerNetUDPMsg(*ip, static_cast<std::uint16_t>(base + i), bytes);
  }
}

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
    if (uptime > 0 && uptime < 300000) link_.EnableStartupBroadcasts();
  }

  SendRemotePeerNet("127.0.0.1", packet_type);

  if (link_.broadcast_one_socket()) {
    BroadcastOneSocket(packet_type);
  } else {
    bool any_broadcast_address = false;
    for (const Ipv4Interface& iface : options_.interfaces()) {
      const std::optional<std::uint32_t> ip = ParseDottedAddress(iface.address);
      if (!ip || *ip == 0 || *ip == kLoopback || iface.broadcast.empty()) continue;
      any_broadcast_address = true;
      SendRemotePeerNet(iface.broadcast, packet_type);
    }
    if (!any_broadcast_address) BroadcastOneSocket(packet_type);
  }

  const std::int32_t now = Now();
  const std::int32_t mark_after = link_.settings().mark_inactive_after_this_long;
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    const Peer peer = peers_[i];
    if (peer.ip == kLoopback || peer.ip == 0) continue;
    std::int32_t type = packet_type;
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
  if (int rc = ProcessPeerNetqAutoNetID(p.from, p.net_name, from_ip, true, false, &older_run);
      rc != kOk) {
    link_.log().Error("Error. Could not create qNetID entry.");
    return rc;
  }
  if (older_run) return kOk;
  StoreLastPeerNetCanDoReceived(p.from);
  if (inactive_count_ > 0) TryRestoreInactiveServices(p.from);

  // Every name ends at a ","; what follows the last one is not a name.
  const IdBytes key = Bytes(p.from);
  std::vector<std::string> names;
  std::string_view list = p.service_list;
  for (std::size_t start = 0, comma; (comma = list.find(',', start)) != std::string_view::npos;
       start = comma + 1) {
    const std::string_view name = list.substr(start, comma - start);
    if (name.empty()) continue;
    if (name.size() > kMaxServiceName) {
      link_.log().Error("Error. Received a service name longer than " +
                        std::to_string(kMaxServiceName) + " characters. Ignoring it.");
      continue;
    }
    if (self && local_.IsOwnWithoutKeep(name)) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.emplace_back(name);
  }
  // The sender's own entries are replaced, so they leave room for its list.
  if (!MakeRoomForServices(names.size(), p.from)) {
    const std::size_t others = services_.size() - ServiceCount(key);
    const std::size_t room = others < options_.max_services ? options_.max_services - others : 0;
    link_.log().Error("Error. The table of peer services is full. Some services of " +
                      DottedAddress(from_ip) + " are not kept.");
    names.resize(std::min(room, names.size()));
  }

  std::size_t known = 0;
  bool changed = false;
  for (auto it = services_.lower_bound({key, ""}); it != services_.end() && it->first.first == key;
       ++it) {
    ++known;
    if (std::find(names.begin(), names.end(), it->first.second) == names.end()) changed = true;
  }
  changed = changed || known != names.size();
  if (changed) {
    DeleteServicesOf(p.from, true);
    for (const std::string& name : names) {
      services_.emplace(ServiceKey{key, name}, Service{p.from, p.description, true});
      local_.SendPeerNetNotify(name, false);
    }
  }

  if ((p.packet_type == kICanDo || (p.packet_type == kICanDoNRN && changed)) &&
      link_.reply_transport() == 0) {
    // Spread the answers of many instances to one broadcast. The answer
    // waits on a timer, not on this thread: the engine thread holds the
    // link's lock here and serves every other socket of the program too.
    const int n = static_cast<int>(std::clamp<std::size_t>(services_.size(), 2, 50));
    const int ms = static_cast<int>(options_.random() % static_cast<std::uint32_t>(n + 1));
    link_.log().Info("Waiting " + std::to_string(ms) + " milliseconds before sending ICanDoBack");
    const std::uint16_t port = p.from.dgport;
    options_.answer_after(ms, [this, from_ip, port] { SendICanDoTo(from_ip, port, kICanDoBack); });
  }
  if (!p.service_list.empty()) {
    link_.TransportHeld();
    link_.transport().CheckForOutGoingPeerNetPackets(p.from);
  }
  return kOk;
}

int Discovery::FileSender(const NetID& id, std::string_view net_name, std::uint32_t ip,
                          bool* older_run) {
  link_.AssertInEngineThread();
  RecursiveMutexLock lock(link_.mutex());
  return ProcessPeerNetqAutoNetID(id, net_name, ip, false, true, older_run);
}

int Discovery::ProcessPeerNetqAutoNetID(const NetID& id, std::string_view net_name,
                                        std::uint32_t ip, bool from_icando, bool announce,
                                        bool* older_run) {
  LocalHeld();
  *older_run = false;
  // A data or acknowledgement packet came over a stream connection: the peer
  // is no longer announced-only.
  auto talked = [&](Peer& peer) {
    if (from_icando) return;
    peer.exchanged = true;
    peer.heard_ms = NowMs();
  };
  if (Peer* peer = FindPeer(id)) {
    talked(*peer);
    // A stored loopback address stays: the peer runs on this machine.
    if (ip != 0 && ip != peer->ip && peer->ip != kLoopback) {
      link_.log().Error("Peer " + peer->unique_name + " changed its address from " +
                        DottedAddress(peer->ip) + " to " + DottedAddress(ip));
      peer->ip = ip;
      local_.SendPeerNetNotify("", true);
      if (!from_icando) SendICanDoTo(ip, id.dgport, kICanDo);
    }
    return kOk;
  }

  bool dropped = false;
  std::optional<std::pair<std::uint32_t, std::uint16_t>> first;
  for (std::size_t i = 0; i < peers_.size();) {
    const Peer old = peers_[i];
    if (!old.id.SameSlot(id)) {
      ++i;
      continue;
    }
    if (!first) first.emplace(old.ip, old.id.dgport);
    if (old.id.runid > id.runid) {
      // Either a late packet of an earlier run or someone using the slot's
      // identity with a run counter that is not the latest.
      link_.log().Error("Received a packet for an older NetID. Ignoring it. Run " +
                        std::to_string(id.runid) + " from " + DottedAddress(ip) + ", run " +
                        std::to_string(old.id.runid) + " of " + old.unique_name + " is known");
      *older_run = true;
      return kOk;
    }
    link_.log().Error("Peer " + old.unique_name + " restarted: run " + std::to_string(id.runid) +
                      " from " + DottedAddress(ip) + " replaces run " +
                      std::to_string(old.id.runid) + " from " + DottedAddress(old.ip));
    DeleteServicesOf(old.id, false);
    link_.TransportHeld();
    link_.transport().DropPeer(old.id);
    ErasePeer(i);
    dropped = true;
  }
  if (first && !from_icando) SendICanDoTo(first->first, first->second, kICanDo);

  if (!MakeRoomForPeer(ip)) return kQueueError;
  std::optional<std::string> unique = UniqueName(net_name);
  if (!unique) {
    link_.log().Error("Error. Could not write to Queue. Error = no unique net name for " +
                      std::string(net_name));
    return kQueueError;
  }
  if (*unique != Clip(net_name)) {
    link_.log().Info(
        "Warning. Had to make a unique NetName = " + *unique +
        " Either there are two machines with the same name, or the remote machine is unable to "
        "store it's GUID in the registry entry (HKEY_CURRENT_USER\\Software\\Corvane\\NetKit)");
  }
  unique_names_.insert(*unique);
  peers_.push_back(Peer{id, ip, std::move(*unique), 0, false, NowMs(), false});
  talked(peers_.back());
  if (dropped) local_.SendPeerNetNotify("", true);
  // A peer first met through a data packet: ask for its services. After an
  // ICanDo its handling answers anyway.
  if (announce && !from_icando) SendICanDoTo(ip, id.dgport, kICanDo);
  return kOk;
}

std::optional<std::string> Discovery::UniqueName(std::string_view wanted) const {
  std::string name(Clip(wanted).substr(0, kMaxServiceName));
  auto taken = [this](const std::string& n) REQUIRES(link_.mutex()) {
    return unique_names_.contains(n);
  };
  // PC, PCA, PCZ, PCY ... PCB, PCBA, ...: at most one candidate per peer
  // before a free one turns up.
  const std::size_t limit = 26 * (peers_.size() + 2);
  int c = 0;
  for (std::size_t tries = 0; taken(name); ++tries, --c) {
    if (tries > limit) return std::nullopt;
    const int r = ((c % 26) + 26) % 26;
    const char letter = static_cast<char>('A' + r);
    if (r == 0 && name.size() < kMaxServiceName) {
      name += letter;
    } else if (name.empty()) {
      name += letter;
    } else {
      name.back() = letter;
    }
  }
  return name;
}

void Discovery::StoreLastPeerNetCanDoReceived(const NetID& id) {
  if (Peer* peer = FindPeer(id)) {
    peer->last_icando = Now();
    peer->heard_ms = NowMs();
  }
}

// --- Room in the tables ------------------------------------------------------------------

std::int64_t Discovery::NowMs() const { return link_.clock().MonotonicMs(); }

bool Discovery::AnnouncedOnly(const Peer& p, const NetID& own) const {
  return !p.exchanged && !(p.id == own);
}

std::size_t Discovery::ServiceCount(const IdBytes& key) const {
  std::size_t n = 0;
  for (auto it = services_.lower_bound({key, ""}); it != services_.end() && it->first.first == key;
       ++it) {
    ++n;
  }
  return n;
}

std::size_t Discovery::LongestSilent(const std::function<bool(const Peer&)>& among) const {
  const NetID own = link_.own_id();
  std::size_t found = peers_.size();
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    const Peer& p = peers_[i];
    if (!AnnouncedOnly(p, own) || !among(p)) continue;
    if (found == peers_.size() || p.heard_ms < peers_[found].heard_ms) found = i;
  }
  return found;
}

void Discovery::Evict(std::size_t i, std::string_view why) {
  LocalHeld();
  const Peer p = peers_[i];
  link_.log().Info("Forgetting " + p.unique_name + " at " + DottedAddress(p.ip) +
                   ", which has only announced itself, silent for " +
                   std::to_string((NowMs() - p.heard_ms) / 1000) + " s: " + std::string(why));
  DeleteServicesOf(p.id, true);
  // Nothing came from it over a stream, so the transport can hold something
  // for it only when this instance sent to it; its tables are not searched
  // for every forged announcement.
  if (p.sent_to) {
    link_.TransportHeld();
    link_.transport().DropPeer(p.id);
  }
  ErasePeer(i);
}

void Discovery::ErasePeer(std::size_t i) {
  unique_names_.erase(peers_[i].unique_name);
  peers_.erase(peers_.begin() + static_cast<long>(i));
}

void Discovery::AgeOutAnnouncedOnly() {
  // Every live instance announces itself at each ICanDo refresh, and one
  // silent past the inactivity time is asked to answer at ours: a peer
  // silent for both has gone, or never was.
  const RecoverySettings s = link_.settings();
  const std::int64_t lifetime_ms =
      (static_cast<std::int64_t>(s.long_timer_interval) + s.mark_inactive_after_this_long) * 10;
  const std::int64_t now = NowMs();
  const NetID own = link_.own_id();
  for (std::size_t i = peers_.size(); i-- > 0;) {
    if (AnnouncedOnly(peers_[i], own) && now - peers_[i].heard_ms > lifetime_ms) {
      Evict(i, "aged out");
    }
  }
}

bool Discovery::MakeRoomForPeer(std::uint32_t ip) {
  auto at_address = [this, ip]() REQUIRES(link_.mutex()) {
    return static_cast<std::size_t>(std::count_if(
        peers_.begin(), peers_.end(), [ip](const Peer& p) { return p.ip == ip; }));
  };
  // A peer past its lifetime is silent for longer than any other, so the
  // one evicted below is the one ageing out would have taken first.
  if (at_address() >= options_.max_peers_per_address) {
    const std::size_t i = LongestSilent([ip](const Peer& p) { return p.ip == ip; });
    if (i == peers_.size()) {
      link_.log().Error("Error. Could not write to Queue. Error = " + DottedAddress(ip) +
                        " already has " + std::to_string(options_.max_peers_per_address) +
                        " peers that exchanged packets with this instance; ignoring another");
      return false;
    }
    Evict(i, "its address has no room for another peer");
  }
  if (peers_.size() >= options_.max_peers) {
    const std::size_t i = LongestSilent([](const Peer&) { return true; });
    if (i == peers_.size()) {
      link_.log().Error("Error. Could not write to Queue. Error = the peer table is full (" +
                        std::to_string(options_.max_peers) + " peers); ignoring " +
                        DottedAddress(ip));
      return false;
    }
    Evict(i, "the peer table is full, a newcomer from " + DottedAddress(ip) + " takes its place");
  }
  return true;
}

bool Discovery::MakeRoomForServices(std::size_t needed, const NetID& sender) {
  const IdBytes key = Bytes(sender);
  auto fits = [&]() REQUIRES(link_.mutex()) {
    return services_.size() - ServiceCount(key) + needed <= options_.max_services;
  };
  while (!fits()) {
    const std::size_t i = LongestSilent([&](const Peer& p) REQUIRES(link_.mutex()) {
      return !(p.id == sender) && ServiceCount(Bytes(p.id)) > 0;
    });
    if (i == peers_.size()) return false;
    Evict(i, "the table of peer services is full");
  }
  return true;
}

// --- Active and inactive services -------------------------------------------------------

bool Discovery::MarkInactive(const NetID& id) {
  LocalHeld();
  const IdBytes key = Bytes(id);
  bool any = false;
  for (auto it = services_.lower_bound({key, ""}); it != services_.end() && it->first.first == key;
       ++it) {
    if (!it->second.active) continue;
    it->second.active = false;
    ++inactive_count_;
    any = true;
    link_.set_inactive_services_timer_curr(link_.settings().inactive_services_timer_min);
    local_.SendPeerNetNotify(it->first.second, false);
  }
  return any;
}

void Discovery::DeleteServicesOf(const NetID& id, bool notify) {
  LocalHeld();
  const IdBytes key = Bytes(id);
  for (auto it = services_.lower_bound({key, ""}); it != services_.end() && it->first.first == key;) {
    if (notify) local_.SendPeerNetNotify(it->first.second, false);
    if (!it->second.active) {
      if (--inactive_count_ < 0) {
        link_.log().Error("Error. InActiveServicesCount < 0. Corrected!");
        inactive_count_ = 0;
      }
    }
    it = services_.erase(it);
  }
}

void Discovery::TryRestoreInactiveServices(const NetID& id) {
  link_.AssertInEngineThread();
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  if (inactive_count_ <= 0) return;
  const IdBytes key = Bytes(id);
  bool restored = false;
  for (auto it = services_.lower_bound({key, ""}); it != services_.end() && it->first.first == key;
       ++it) {
    if (it->second.active) continue;
    local_.SendPeerNetNotify(it->first.second, false);
    it->second.active = true;
    restored = true;
    if (--inactive_count_ < 0) {
      link_.log().Error("Error. InActiveServicesCount < 0. Corrected!");
      inactive_count_ = 0;
    }
  }
  if (!restored) return;
  const Peer* peer = FindPeer(id);
  const std::uint32_t ip = peer ? peer->ip : 0;
  link_.log().Info("We received packets from IP = " + DottedAddress(ip) +
                   " Marking their Services as Active again. Will send ICanDo to it now.");
  SendICanDoTo(ip, id.dgport, kICanDo);
}

void Discovery::CheckIfServiceIsInactive(const NetID& id) {
  link_.AssertInEngineThread();
  RecursiveMutexLock lock(link_.mutex());
  const IdBytes key = Bytes(id);
  for (auto it = services_.lower_bound({key, ""}); it != services_.end() && it->first.first == key;
       ++it) {
    if (!it->second.active) {
      const Peer* peer = FindPeer(id);
      link_.log().Info("Received a packet for an Inactive Service (Will try and activate again). "
                       "NetName = " + (peer ? peer->unique_name : std::string()));
      link_.set_inactive_services_timer_curr(0);
      return;
    }
  }
}

void Discovery::HandleSendError(int error, const NetID& id) {
  RecursiveMutexLock lock(link_.mutex());
  if (error == kWsaConnectionAborted || error == kWsaConnectionReset) {
    link_.log().Info("Err Handling: Err = " + std::to_string(error) +
                     " (Remote side did a hard abort)");
  } else {
    link_.log().Error("Error Handling: Error = " + std::to_string(error) + " " + ErrorText(error));
  }
  if (!MarkInactive(id)) {
    link_.log().Info("Nothing to do.");
    return;
  }
  if (const Peer* peer = FindPeer(id)) SendICanDoTo(peer->ip, id.dgport, kICanDo);
}

PeerState Discovery::StateOf(const NetID& id) {
  link_.AssertInEngineThread();
  RecursiveMutexLock lock(link_.mutex());
  const Peer* peer = FindPeer(id);
  if (!peer) return {};
  PeerState s;
  s.known = true;
  s.last_icando = peer->last_icando;
  const IdBytes key = Bytes(id);
  for (auto it = services_.lower_bound({key, ""}); it != services_.end() && it->first.first == key;
       ++it) {
    if (!it->second.active) s.has_inactive_service = true;
  }
  return s;
}

std::uint32_t Discovery::AddressOf(const NetID& id) {
  RecursiveMutexLock lock(link_.mutex());
  if (const Peer* peer = FindPeer(id)) return peer->ip;
  link_.log().Info("IP Address Not Found: Could not find IP Address in qAutoNetID. Error = " +
                   std::to_string(kAddressNotFound));
  return 0;
}

void Discovery::Forget(const NetID& id) {
  link_.AssertInEngineThread();
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  DeleteServicesOf(id, false);
  for (std::size_t i = peers_.size(); i-- > 0;) {
    if (peers_[i].id == id) ErasePeer(i);
  }
  local_.SendPeerNetNotify("", true);
}

// --- Timer jobs and close-down ----------------------------------------------------------------

void Discovery::SendICanDoToInactivePeerNetServices() {
  link_.AssertInEngineThread();
  RecursiveMutexLock lock(link_.mutex());
  std::vector<NetID> ids;
  for (const auto& [key, s] : services_) {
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
    if (p.last_icando > now) {
      p.last_icando -= kOneDay;
      link_.log().Info("Attention. Adjusted qNetID times over midnight");
    }
  }
  AgeOutAnnouncedOnly();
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
  local_.Clear();
  // An empty list tells every peer that this instance offers nothing now.
  PeerNetSendBroadCast(kICanDoBack, 0);
}

void Discovery::CloseAll() {
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  for (const auto& [key, s] : services_) {
    if (s.active) local_.SendPeerNetNotify(key.second, false);
  }
  services_.clear();
  inactive_count_ = 0;
  peers_.clear();
  unique_names_.clear();
  local_.ClearNotify();
  local_.Clear();
  local_.set_broadcast_sent(false);
}

// --- Look-ups ----------------------------------------------------------------------------------

int Discovery::FillServerList(std::string_view service_name,
                              std::vector<NetPublicServicesQType>* list) {
  RecursiveMutexLock lock(link_.mutex());
  for (NetPublicServicesQType& e : *list) e.reserved[0] = ' ';
  service_name = Clip(service_name);
  for (const auto& entry : services_) {
    const auto& key = entry.first;
    const auto& s = entry.second;
    if (!s.active || (!service_name.empty() && key.second != service_name)) continue;
    auto same = std::find_if(list->begin(), list->end(), [&](const NetPublicServicesQType& e) {
      return ListText(e.service_name) == key.second && e.net_id == s.id;
    });
    if (same != list->end()) {
      same->reserved[0] = 'A';
      continue;
    }
    NetPublicServicesQType e{};
    const Peer* peer = FindPeer(s.id);
    PutListText(e.description, s.description);
    PutListText(e.net_name, peer ? peer->unique_name : std::string());
    PutListText(e.ip_str, peer ? DottedAddress(peer->ip) : std::string());
    e.speed = 0;
    PutListText(e.service_name, key.second);
    e.net_id = s.id;
    std::memset(e.reserved, ' ', sizeof e.reserved);
    e.reserved[0] = 'A';
    list->push_back(e);
  }
  std::erase_if(*list, [](const NetPublicServicesQType& e) { return e.reserved[0] != 'A'; });
  if (list->empty()) {
    link_.log().Info("Records(p_qExternalPublicServices) = 0. Returning ServerNotFound");
    return kServerNotFound;
  }
  return kOk;
}

std::optional<NetID> Discovery::FindReceiver(std::string_view name) {
  RecursiveMutexLock lock(link_.mutex());
  name = Clip(name);
  for (Peer& p : peers_) {
    if (p.unique_name != name) continue;
    const IdBytes key = Bytes(p.id);
    auto it = services_.lower_bound({key, ""});
    if (it == services_.end() || it->first.first != key) return std::nullopt;
    p.sent_to = true;  // the caller hands it a packet now
    return p.id;
  }
  return std::nullopt;
}

std::vector<Discovery::Peer> Discovery::peers() {
  RecursiveMutexLock lock(link_.mutex());
  return peers_;
}

std::vector<Discovery::ServiceView> Discovery::services() {
  RecursiveMutexLock lock(link_.mutex());
  std::vector<ServiceView> out;
  for (const auto& [key, s] : services_) {
    out.push_back(ServiceView{s.id, key.second, s.description, s.active});
  }
  return out;
}

int Discovery::inactive_count() {
  RecursiveMutexLock lock(link_.mutex());
  return inactive_count_;
}

}  // namespace quillmar::peerlink

// The peer table: the peer instances heard and the services they announced,
// filed, kept within their bounds and aged out, marked inactive and restored;
// the transport's view of it (PeerDirectory) and the peer objects' look-ups.
// Apart from discovery.cpp, which sends and receives the announcements that
// fill it.
#include "peerlink/discovery.h"

#include <algorithm>
#include <cstring>

#include "peerlink/codes.h"
#include "peerlink/transport.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

// Copies a text into a zero-terminated field of a peer-list entry.
void PutListText(char* field, std::string_view text) {
  std::memset(field, 0, kNameWidth);
  std::memcpy(field, text.data(), std::min(text.size(), kNameWidth - 1));
}

}  // namespace

Discovery::IdBytes Discovery::Bytes(const NetID& id) {
  IdBytes b{};
  EncodeNetID(id, b.data());
  return b;
}

Discovery::Peer* Discovery::FindPeer(const NetID& id) {
  for (Peer& p : peers_) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// --- Filing peers ----------------------------------------------------------------------

int Discovery::FileSender(const NetID& id, std::string_view net_name, std::uint32_t ip,
                          bool over_stream, bool* older_run) {
  link_.AssertInEngineThread();
  RecursiveMutexLock lock(link_.mutex());
  return ProcessPeerNetqAutoNetID(id, net_name, ip, false, true, over_stream, older_run);
}

int Discovery::ProcessPeerNetqAutoNetID(const NetID& id, std::string_view net_name,
                                        std::uint32_t ip, bool from_icando, bool announce,
                                        bool over_stream, bool* older_run) {
  LocalHeld();
  *older_run = false;
  // A data or acknowledgement packet: the peer was heard from. Over a
  // stream connection it is no longer announced-only, and it is there:
  // whatever was filed before at its address and ports has gone.
  bool proven_now = false;
  auto talked = [&](Peer& peer) {
    if (from_icando) return;
    peer.heard_ms = NowMs();
    if (!over_stream) return;
    proven_now = !peer.exchanged || peer.refused;
    peer.exchanged = true;
    peer.refused = false;
  };
  if (Peer* peer = FindPeer(id)) {
    talked(*peer);
    if (proven_now) DropGoneAtItsPorts(id, ip);
    peer = FindPeer(id);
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
    DropReplaced(i);
    dropped = true;
  }
  if (first && !from_icando) SendICanDoTo(first->first, first->second, kICanDo);

  // A newcomer that talks over a stream is there, so it takes the place
  // of whatever gone instance its address and ports still name.
  if (!from_icando && over_stream) DropGoneAtItsPorts(id, ip);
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
  peers_.push_back(Peer{id, ip, std::move(*unique), 0, false, false, NowMs(), false});
  talked(peers_.back());
  if (dropped) local_.SendPeerNetNotify("", true);
  // A peer first met through a data packet: ask for its services. After an
  // ICanDo its handling answers anyway.
  if (announce && !from_icando) SendICanDoTo(ip, id.dgport, kICanDo);
  return kOk;
}

void Discovery::DropGoneAtItsPorts(const NetID& id, std::uint32_t ip) {
  LocalHeld();
  const NetID own = link_.own_id();
  bool dropped = false;
  for (std::size_t i = peers_.size(); i-- > 0;) {
    const Peer old = peers_[i];
    if (old.ip != ip || old.id.sport != id.sport || old.id.dgport != id.dgport) continue;
    // Its own earlier runs went when it was filed; this instance stays.
    if (old.id.SameSlot(id) || old.id == own) continue;
    link_.log().Error("Peer " + old.unique_name + " at " + DottedAddress(ip) +
                      " has gone: another instance sends from its address and ports " +
                      std::to_string(id.sport) + "/" + std::to_string(id.dgport));
    DropReplaced(i);
    dropped = true;
  }
  if (dropped) local_.SendPeerNetNotify("", true);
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

bool Discovery::Replaceable(const Peer& p, const NetID& own) const {
  return AnnouncedOnly(p, own) || (p.refused && !(p.id == own));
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
    if (!Replaceable(p, own) || !among(p)) continue;
    if (found == peers_.size() || p.heard_ms < peers_[found].heard_ms) found = i;
  }
  return found;
}

void Discovery::Evict(std::size_t i, std::string_view why) {
  LocalHeld();
  const Peer p = peers_[i];
  const char* kind =
      p.exchanged ? ", which refused a connection," : ", which has only announced itself,";
  link_.log().Info("Forgetting " + p.unique_name + " at " + DottedAddress(p.ip) + kind +
                   " silent for " + std::to_string((NowMs() - p.heard_ms) / 1000) +
                   " s: " + std::string(why));
  DeleteServicesOf(p.id, true);
  // Unless something came from it over a stream, the transport can hold
  // something for it only when this instance sent to it; its tables are not
  // searched for every forged announcement.
  if (p.exchanged || p.sent_to) {
    link_.TransportHeld();
    link_.transport().DropPeer(p.id);
  }
  ErasePeer(i);
}

void Discovery::DropReplaced(std::size_t i) {
  const NetID id = peers_[i].id;
  DeleteServicesOf(id, false);
  link_.TransportHeld();
  link_.transport().DropPeer(id);
  ErasePeer(i);
}

void Discovery::ErasePeer(std::size_t i) {
  unique_names_.erase(peers_[i].unique_name);
  peers_.erase(peers_.begin() + static_cast<long>(i));
}

void Discovery::AgeOutReplaceable() {
  // Every live instance announces itself at each ICanDo refresh, and one
  // silent past the inactivity time is asked to answer at ours: a peer
  // silent for both has gone, or never was. One that refused a connection
  // has gone already.
  const RecoverySettings s = link_.settings();
  const std::int64_t lifetime_ms =
      (static_cast<std::int64_t>(s.long_timer_interval) + s.mark_inactive_after_this_long) * 10;
  const std::int64_t now = NowMs();
  const NetID own = link_.own_id();
  for (std::size_t i = peers_.size(); i-- > 0;) {
    if (Replaceable(peers_[i], own) && now - peers_[i].heard_ms > lifetime_ms) {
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
                        " live peers that exchanged packets with this instance; ignoring another");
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
    it = EraseService(it);
  }
}

void Discovery::AddService(const IdBytes& key, const std::string& name, Service service) {
  if (services_.emplace(ServiceKey{key, name}, std::move(service)).second) {
    peers_of_service_[name].insert(key);
  }
}

std::map<Discovery::ServiceKey, Discovery::Service>::iterator Discovery::EraseService(
    std::map<ServiceKey, Service>::iterator it) {
  if (auto of = peers_of_service_.find(it->first.second); of != peers_of_service_.end()) {
    of->second.erase(it->first.first);
    if (of->second.empty()) peers_of_service_.erase(of);
  }
  return services_.erase(it);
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
  if (error == kWsaConnectionRefused) {
    // Nobody listens at its stream port: the instance has gone (a later
    // run of it has another identity), so it makes room for others. A
    // refusal cannot be forged from elsewhere, as an announcement can.
    if (Peer* peer = FindPeer(id); peer && !(id == link_.own_id())) peer->refused = true;
  }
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

// --- Look-ups ----------------------------------------------------------------------------------

int Discovery::FillServerList(std::string_view service_name,
                              std::vector<NetPublicServicesQType>* list) {
  RecursiveMutexLock lock(link_.mutex());
  service_name = Clip(service_name);
  // The caller's entries by service name and peer, each stale until the
  // table confirms it; the first of two equal entries is the one kept.
  // The list is not changed before the end, so the names stay in place.
  std::map<std::pair<std::string_view, IdBytes>, std::size_t> listed;
  for (std::size_t i = 0; i < list->size(); ++i) {
    ++list_steps_;
    NetPublicServicesQType& e = (*list)[i];
    e.reserved[0] = ' ';
    listed.emplace(std::pair{ListText(e.service_name), Bytes(e.net_id)}, i);
  }
  // The peers by NetID, made when the first new entry needs one.
  std::map<IdBytes, const Peer*> peer_of;
  auto find_peer = [&](const IdBytes& key) REQUIRES(link_.mutex()) -> const Peer* {
    if (peer_of.empty()) {
      for (const Peer& p : peers_) {
        ++list_steps_;
        peer_of.emplace(Bytes(p.id), &p);
      }
    }
    auto it = peer_of.find(key);
    return it == peer_of.end() ? nullptr : it->second;
  };
  std::vector<NetPublicServicesQType> added;
  auto take = [&](const ServiceKey& key, const Service& s) REQUIRES(link_.mutex()) {
    ++list_steps_;
    if (!s.active) return;
    if (auto same = listed.find({key.second, key.first}); same != listed.end()) {
      (*list)[same->second].reserved[0] = 'A';
      return;
    }
    NetPublicServicesQType e{};
    const Peer* peer = find_peer(key.first);
    PutListText(e.description, s.description);
    PutListText(e.net_name, peer ? peer->unique_name : std::string());
    PutListText(e.ip_str, peer ? DottedAddress(peer->ip) : std::string());
    e.speed = 0;
    PutListText(e.service_name, key.second);
    e.net_id = s.id;
    std::memset(e.reserved, ' ', sizeof e.reserved);
    e.reserved[0] = 'A';
    added.push_back(e);
  };
  if (service_name.empty()) {
    for (const auto& [key, s] : services_) take(key, s);
  } else if (auto of = peers_of_service_.find(service_name); of != peers_of_service_.end()) {
    for (const IdBytes& id : of->second) {
      const ServiceKey key{id, of->first};
      take(key, services_.at(key));
    }
  }
  list->insert(list->end(), added.begin(), added.end());
  std::erase_if(*list, [](const NetPublicServicesQType& e) { return e.reserved[0] != 'A'; });
  if (list->empty()) {
    link_.log().Info("Records(p_qExternalPublicServices) = 0. Returning ServerNotFound");
    return kServerNotFound;
  }
  return kOk;
}

std::vector<bool> Discovery::ProvedTheirAddress(std::span<const NetID> ids) {
  RecursiveMutexLock lock(link_.mutex());
  std::set<IdBytes> proved;
  for (const Peer& p : peers_) {
    if (p.exchanged && !p.refused) proved.insert(Bytes(p.id));
  }
  std::vector<bool> out;
  out.reserve(ids.size());
  for (const NetID& id : ids) out.push_back(proved.contains(Bytes(id)));
  return out;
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

std::uint64_t Discovery::list_steps() {
  RecursiveMutexLock lock(link_.mutex());
  return list_steps_;
}

}  // namespace quillmar::peerlink

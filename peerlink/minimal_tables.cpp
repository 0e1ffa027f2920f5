/*
 * Keeps peers in a map keyed by NetID and local services in a multimap keyed by name, both filled
 * by hand, and answers the transport's directory calls from them. Peers are looked up by id,
 * except that FindByName scans them all. Send errors and forgotten ids are recorded in order for
 * later inspection.
 */
#include "peerlink/minimal_tables.h"

#include <algorithm>

#include "platform/text.h"

namespace quillmar::peerlink {

void StaticPeerTable::Add(const NetID& id, std::uint32_t ip, std::string net_name) {
  // Overwrites any earlier record of the id, clearing its inactive mark and stamping the current
  // time of day.
  peers_[id] = Peer{ip, std::move(net_name), TimeOfDay(clock_), false};
}

void StaticPeerTable::SetLastICanDo(const NetID& id, std::int32_t time) {
  if (auto it = peers_.find(id); it != peers_.end()) it->second.last_icando = time;
}

void StaticPeerTable::SetInactive(const NetID& id, bool inactive) {
  if (auto it = peers_.find(id); it != peers_.end()) it->second.inactive = inactive;
}

std::optional<NetID> StaticPeerTable::FindByName(std::string_view net_name) const {
  for (const auto& [id, p] : peers_) {
    if (p.net_name == Clip(net_name)) return id;
  }
  return std::nullopt;
}

std::uint32_t StaticPeerTable::AddressOf(const NetID& id) {
  auto it = peers_.find(id);
  return it == peers_.end() ? 0 : it->second.ip;
}

int StaticPeerTable::FileSender(const NetID& id, std::string_view net_name, std::uint32_t ip,
                                bool, bool* older_run) {
  *older_run = false;
  // A known id is left as it is. An unknown one is refused when a peer in the same slot has a
  // higher runid; otherwise it is entered with last ICanDo 0. The result is always 0, and
  // over_stream is not read.
  if (peers_.count(id)) return 0;
  for (const auto& [known, p] : peers_) {
    if (known.SameSlot(id) && known.runid > id.runid) {
      *older_run = true;
      return 0;
    }
  }
  peers_[id] = Peer{ip, std::string(Clip(net_name)), 0, false};
  return 0;
}

void StaticPeerTable::TryRestoreInactiveServices(const NetID& id) { SetInactive(id, false); }

void StaticPeerTable::HandleSendError(int error, const NetID& id) {
  send_errors_.push_back(error);
  SetInactive(id, true);
}

PeerState StaticPeerTable::StateOf(const NetID& id) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return {};
  // "Fresh" is a second ago: a stamp later than the caller's "now" would read
  // as a day old (the clock passed midnight).
  const std::int32_t last =
      always_fresh_ ? std::max(TimeOfDay(clock_) - 100, 1) : it->second.last_icando;
  return PeerState{true, last, always_fresh_ ? false : it->second.inactive};
}

void StaticPeerTable::Forget(const NetID& id) {
  peers_.erase(id);
  forgotten_.push_back(id);
}

void LocalServiceTable::Add(std::string name, std::int32_t thread, std::int32_t event,
                            std::int32_t options) {
  // Equal names may repeat. emplace puts each one after its equals, so FindReceiver with thread 0
  // picks the earliest non-private one.
  entries_.emplace(std::move(name), Entry{thread, event, options});
}

void LocalServiceTable::Remove(const std::string& name, std::int32_t thread) {
  auto [first, last] = entries_.equal_range(name);
  // Only the first entry of the name for that thread is removed.
  for (auto it = first; it != last; ++it) {
    if (it->second.thread == thread) {
      entries_.erase(it);
      return;
    }
  }
}

std::optional<ServiceTarget> LocalServiceTable::FindReceiver(std::string_view service_name,
                                                             std::int32_t to_thread) {
  auto [first, last] = entries_.equal_range(std::string(Clip(service_name)));
  for (auto it = first; it != last; ++it) {
    if (to_thread != 0 ? it->second.thread == to_thread : !(it->second.options & kPrivate)) {
      return ServiceTarget{it->second.thread, it->second.event};
    }
  }
  return std::nullopt;
}

}  // namespace quillmar::peerlink

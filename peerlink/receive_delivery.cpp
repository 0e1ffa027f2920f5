// The receive side: received ids and their acknowledgement, duplicates,
// ordered sets and delivery to the owners.
#include <algorithm>
#include <cstring>

#include "peerlink/codes.h"
#include "peerlink/let_go.h"
#include "peerlink/receive_side.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

void PutText(char* field, std::size_t width, std::string_view text) {
  PutField(field, width, text.substr(0, std::min(text.size(), width)));
}

}  // namespace

std::size_t ReceiveSide::ready_count() const {
  std::size_t n = 0;
  for (const auto& [key, m] : in_msgs_) n += m.ready ? 1 : 0;
  return n;
}

std::optional<std::int32_t> ReceiveSide::ReceivedBase(const NetID& id) const {
  auto it = senders_.find(id);
  if (it == senders_.end()) return std::nullopt;
  return it->second.base;
}

void ReceiveSide::Announce(const std::string& service_name, std::int32_t to_thread) {
  if (!env_.services) return;
  if (auto target = env_.services->FindReceiver(service_name, to_thread)) {
    PostEvent(target->thread, target->event);
  } else {
    env_.log->Info(
        "There's a packet in qAutoInMsg that no longer has a local service. Local ServiceName = " +
        service_name);
  }
}

void ReceiveSide::FillInMsg(const DataPacketView& p, std::uint32_t from_ip,
                          BufferPool::Buffer payload, InKey* key, InMsg* m) {
  key->from = p.from;
  key->from_thread = p.from_thread;
  key->service_name.assign(Clip(p.service_name));
  key->set_number = p.set_number;
  key->packet_number = p.packet_number;
  m->command = p.command;
  // The one copy of the payload on the receiving side: from the receive
  // buffer into a (reused) buffer that waits for the owner.
  m->payload = std::move(payload);
  m->payload.assign(p.payload.begin(), p.payload.end());
  m->to_net_name.assign(p.to_net_name);
  m->from_net_name.assign(p.from_net_name);
  m->packet_id = p.packet_id;
  m->options = p.options;
  m->sent_date = p.sent_date;
  m->sent_time = p.sent_time;
  m->to_thread = p.to_thread;
  m->from_ip = from_ip;
  m->ready = false;
}

ReceiveSide::InMsgNode ReceiveSide::TakeInMsgNode() {
  if (InMsgNode node = spare_in_msgs_.Take(); !node.empty()) return node;
  std::multimap<InKey, InMsg> one;
  one.emplace(InKey{}, InMsg{});
  return one.extract(one.begin());
}

void ReceiveSide::RecycleInMsgNode(InMsgNode node) {
  if (node.empty()) return;
  pool_.Give(std::move(node.mapped().payload));
  spare_in_msgs_.Give(std::move(node));
}

int ReceiveSide::AcceptDataPacket(std::span<const std::uint8_t> bytes, std::uint32_t from_ip,
                                PreparedPacket* prepared, bool admitted) {
  DataPacketView parsed;
  if (prepared) {
    if (prepared->parse_rc != kOk) return prepared->parse_rc;
  } else if (int rc = ParseDataPacketView(bytes, &parsed); rc != kOk) {
    return rc;
  }
  const DataPacketView& p = prepared ? prepared->view : parsed;
  // A stream is held back before such a packet is read (CutPackets); what
  // comes by datagram meanwhile is refused unrecorded, so a sender that
  // means it sends it again later.
  if (!admitted && !AdmitDataPacket(from_ip, bytes)) {
    env_.log->Error("Refused a data packet from " + DottedAddress(from_ip) +
                    ": its peers hold as much as may be held");
    return kQueueError;
  }
  ++env_.stats->data_packets_received;
  env_.peers->TryRestoreInactiveServices(p.from);
  bool older_run = false;
  // Only a packet cut from a stream was `admitted` before it came here.
  if (int rc = env_.peers->FileSender(p.from, p.from_net_name, from_ip, admitted, &older_run);
      rc != kOk) {
    return rc;
  }
  if (older_run) return kOk;
  env_.peers->CheckIfServiceIsInactive(p.from);
  TruncatePeerNetReceivedQueues(p.from, p.lowest_unack);
  if (!AddToPeerNetReceivePacketsList(p.from, p.packet_id, from_ip)) {
    ++env_.stats->duplicates_received;
    return kOk;
  }

  int result = kOk;
  std::optional<ServiceTarget> target;
  if (env_.services) target = env_.services->FindReceiver(Clip(p.service_name), p.to_thread);
  if (!target) {
    env_.log->Info("Received a packet for a local service that does not exist. Local ServiceName = " +
                   std::string(p.service_name));
    result = kServiceNotSupported;
    // Acknowledged, so that its sender does not send it again, but not
    // remembered: a peer that floods a service nobody offers costs no more
    // than the ids that wait for the next acknowledgement pass.
    ForgetOnceAcknowledged(p.from, p.packet_id);
  } else {
    // The entry was built before the lock was taken when the packet came
    // in a read (CutPacketsHeld); it is built here for a datagram.
    InMsgNode node;
    if (prepared) {
      node = std::move(prepared->node);
    } else {
      node = TakeInMsgNode();
      FillInMsg(p, from_ip, pool_.Take(), &node.key(), &node.mapped());
    }
    const InKey& key = node.key();
    bool ready = false;
    bool drop = false;
    if (!(p.options & kSetMember)) {
      ready = true;
    } else {
      const auto last = order_info_.end();
      const auto set =
          FindSet(order_info_, key.service_name, p.from, p.from_thread, p.set_number);
      if (set != last && (set->second.finished != 0 || p.packet_number <= 0)) {
        // After its end, or after its receiver gave up on it, nothing of a
        // set is kept; nor a second start of a set under way.
        env_.log->Info("Dropped member " + std::to_string(p.packet_number) + " of set " +
                       std::to_string(p.set_number) + " from " + DottedAddress(from_ip) +
                       (set->second.finished != 0 ? ": the set has ended" : ": the set has begun"));
        drop = true;
      } else if (p.packet_number <= 0) {
        order_info_.emplace(key.service_name,
                            OrderInfo{p.from, p.from_thread, p.set_number, 1, from_ip, 0});
        Hold(from_ip, kSetEntryCost);
        ready = true;
      } else if (set != last && set->second.expected_packet_number == p.packet_number) {
        ready = true;
        ++set->second.expected_packet_number;
      }
      // Otherwise it waits for its turn, or for the start of a set not yet
      // seen; what it holds counts for its address all the same.
    }
    if (drop) {
      RecycleInMsgNode(std::move(node));
    } else {
      InMsg& m = node.mapped();
      if (ready) MarkReady(m);
      const std::size_t cost = m.payload.size() + kWaitingPacketOverhead;
      in_msg_bytes_ += cost;
      Hold(from_ip, cost);
      // Packets mostly come in key order (a sender's packets have one key
      // outside sets, and a set's members follow one another): the end is
      // the place to look first.
      in_msgs_.insert(in_msgs_.end(), std::move(node));
      if (ready) PostEvent(target->thread, target->event);
    }
  }

  const std::int32_t every = env_.settings->acknowledge_after_x_msgs;
  if (every > 0 && env_.stats->data_packets_received % every == 0) SendPeerNetAcknowledges();
  return result;
}

int ReceiveSide::AcceptAckPacket(std::span<const std::uint8_t> bytes, std::uint32_t from_ip,
                                 bool over_stream) {
  AckPacket a;
  if (int rc = ParseAckPacket(bytes, &a); rc != kOk) return rc;
  ++env_.stats->ack_packets_received;
  env_.peers->TryRestoreInactiveServices(a.from);
  bool older_run = false;
  if (int rc = env_.peers->FileSender(a.from, "", from_ip, over_stream, &older_run); rc != kOk) {
    return rc;
  }
  if (older_run) return kOk;
  env_.peers->CheckIfServiceIsInactive(a.from);
  TruncatePeerNetReceivedQueues(a.from, a.lowest_unack);
  Acknowledged(a.from, a.items);
  return kOk;
}

bool ReceiveSide::InPeerNetReceivedPacketsBase(const SenderIds& sender, std::int32_t packet_id) {
  return packet_id < sender.floor || (sender.base && packet_id < *sender.base);
}

bool ReceiveSide::AddToPeerNetReceivePacketsList(const NetID& id, std::int32_t packet_id,
                                               std::uint32_t from_ip) {
  SenderIds& sender = senders_[id];
  const bool old = InPeerNetReceivedPacketsBase(sender, packet_id);
  bool fresh = !old;
  const ReceivedKey key{id, packet_id};
  auto it = received_.lower_bound(key);
  if (it == received_.end() || it->first != key) {
    // An old id is entered only to be acknowledged again; a new one is kept
    // for duplicates while it is among its sender's newest.
    const Received entry{false, from_ip, !old};
    // Ids mostly come in order, each one after the last: the entry goes in
    // at its place without a second search, in a node of one let go.
    if (auto node = spare_received_.Take(); node.empty()) {
      received_.emplace_hint(it, key, entry);
    } else {
      node.key() = key;
      node.mapped() = entry;
      received_.insert(it, std::move(node));
    }
    HoldId(from_ip);
    if (!old && ++sender.kept > holdings_.limits().ids_per_sender) ShiftWindow(id, sender);
  } else {
    it->second.acknowledged = false;  // acknowledge it again: our acknowledgement may have been lost
    fresh = false;
  }
  if (!fresh && env_.bring_short_pass_forward) env_.bring_short_pass_forward();
  return fresh;
}

void ReceiveSide::ShiftWindow(const NetID& id, SenderIds& sender) {
  for (auto r = received_.lower_bound(ReceivedKey{id, INT32_MIN});
       r != received_.end() && r->first.net_id == id; ++r) {
    if (!r->second.kept) continue;  // already on its way out
    sender.floor = r->first.packet_id + 1;
    if (r->second.acknowledged) {
      EraseReceived(r);
    } else {
      r->second.kept = false;
      --sender.kept;
    }
    return;
  }
}

void ReceiveSide::ForgetOnceAcknowledged(const NetID& id, std::int32_t packet_id) {
  auto r = received_.find(ReceivedKey{id, packet_id});
  if (r == received_.end() || !r->second.kept) return;
  r->second.kept = false;
  if (auto s = senders_.find(id); s != senders_.end() && s->second.kept > 0) --s->second.kept;
}

void ReceiveSide::TruncatePeerNetReceivedQueues(const NetID& id, std::int32_t lowest_unack) {
  OnEngineThread();
  if (lowest_unack == -1) return;
  SenderIds& sender = senders_[id];
  if (sender.base && *sender.base >= lowest_unack) return;
  sender.base = lowest_unack;
  for (auto r = received_.lower_bound(ReceivedKey{id, INT32_MIN});
       r != received_.end() && r->first.net_id == id && r->first.packet_id < lowest_unack;) {
    r = EraseReceived(r);
  }
}

void ReceiveSide::SendPeerNetAcknowledges() {
  OnEngineThread();
  std::optional<NetID> peer;
  std::vector<AckItem> items;
  bool open = false;
  AckItem range;
  auto close_range = [&]() REQUIRES(lock_) {
    if (!open) return true;
    open = false;
    items.push_back(range);
    if (items.size() >= kMaxAckItems) return QueueAcks(*peer, items);
    return true;
  };
  for (auto it = received_.begin(); it != received_.end();) {
    if (it->second.acknowledged) {
      ++it;
      continue;
    }
    const ReceivedKey key = it->first;
    bool sent_something = false;
    if (!peer || !(*peer == key.net_id)) {
      if (peer) {
        if (!close_range() || !QueueAcks(*peer, items)) return;
        sent_something = true;
      }
      peer = key.net_id;
    }
    if (open && key.packet_id == range.end_packet_id + 1) {
      range.end_packet_id = key.packet_id;
    } else {
      if (!close_range()) return;
      sent_something = true;
      open = true;
      range = AckItem{kReceivedRange, key.packet_id, key.packet_id};
    }
    // Sending may reach back into the tables: find our place again.
    if (sent_something) it = received_.find(key);
    if (it == received_.end()) {
      it = received_.upper_bound(key);
      continue;
    }
    if (it->second.kept) {
      it->second.acknowledged = true;
      ++it;
    } else {
      it = EraseReceived(it);  // it waited only for this acknowledgement
    }
  }
  if (peer && close_range()) QueueAcks(*peer, items);
}

void ReceiveSide::DropReceivedFrom(const NetID& id) {
  for (auto it = order_info_.begin(); it != order_info_.end();) {
    it = it->second.from == id ? EraseOrderInfo(it) : std::next(it);
  }
  // Nothing of it waits any more: a connection held back for it reads on
  // (Release asks for that).
  for (auto it = in_msgs_.begin(); it != in_msgs_.end();) {
    it = it->first.from == id ? EraseInMsg(it) : std::next(it);
  }
  for (auto r = received_.lower_bound(ReceivedKey{id, INT32_MIN});
       r != received_.end() && r->first.net_id == id;) {
    r = EraseReceived(r);
  }
  senders_.erase(id);
}

void ReceiveSide::ClearReceived() {
  received_.clear();
  senders_.clear();
  in_msgs_.clear();
  order_info_.clear();
  holdings_.Clear();
  in_msg_bytes_ = 0;
  resume_posted_ = false;
}

std::multimap<ReceiveSide::InKey, ReceiveSide::InMsg>::iterator ReceiveSide::EraseInMsg(
    std::multimap<InKey, InMsg>::iterator it, BufferPool::Buffer* keep) {
  const std::size_t cost = it->second.payload.size() + kWaitingPacketOverhead;
  const std::uint32_t ip = it->second.from_ip;
  // The last ready one taken: a connection held back may wait with the
  // packet that the held-back members need.
  if (it->second.ready && holdings_.RemoveReady(ip)) PostResume();
  in_msg_bytes_ -= std::min(in_msg_bytes_, cost);
  if (keep) {
    *keep = std::move(it->second.payload);
  } else {
    pool_.Give(std::move(it->second.payload));
  }
  const auto next = std::next(it);
  spare_in_msgs_.Give(in_msgs_.extract(it));
  Release(ip, cost);
  return next;
}

std::multimap<std::string, ReceiveSide::OrderInfo>::iterator ReceiveSide::EraseOrderInfo(
    std::multimap<std::string, OrderInfo>::iterator it) {
  const std::uint32_t ip = it->second.ip;
  it = order_info_.erase(it);
  Release(ip, kSetEntryCost);
  return it;
}

std::map<ReceiveSide::ReceivedKey, ReceiveSide::Received>::iterator ReceiveSide::EraseReceived(
    std::map<ReceivedKey, Received>::iterator it) {
  const std::uint32_t ip = it->second.ip;
  if (it->second.kept) {
    if (auto s = senders_.find(it->first.net_id); s != senders_.end() && s->second.kept > 0) {
      --s->second.kept;
    }
  }
  const auto next = std::next(it);
  spare_received_.Give(received_.extract(it));
  ReleaseId(ip);
  return next;
}

void ReceiveSide::MarkFinished(std::multimap<std::string, OrderInfo>::iterator it) {
  it->second.finished = ++finished_count_;
  const NetID from = it->second.from;
  std::size_t kept = 0;
  auto oldest = order_info_.end();
  for (auto o = order_info_.begin(); o != order_info_.end(); ++o) {
    if (o->second.finished == 0 || !(o->second.from == from)) continue;
    ++kept;
    if (oldest == order_info_.end() || o->second.finished < oldest->second.finished) oldest = o;
  }
  if (kept > kFinishedSetsKept) EraseOrderInfo(oldest);
}

void ReceiveSide::FinishSet(const NetID& from, std::int32_t from_thread,
                          std::string_view service_name, std::int32_t set_number) {
  const std::string service(Clip(service_name));
  auto set = FindSet(order_info_, service, from, from_thread, set_number);
  if (set == order_info_.end()) {
    const std::uint32_t ip = env_.peers->AddressOf(from);
    set = order_info_.emplace(service, OrderInfo{from, from_thread, set_number, 1, ip, 0});
    Hold(ip, kSetEntryCost);
  }
  if (set->second.finished == 0) MarkFinished(set);
  for (auto it = in_msgs_.lower_bound(InKey{from, from_thread, service, set_number, INT32_MIN});
       it != in_msgs_.end() && it->first.from == from && it->first.from_thread == from_thread &&
       it->first.service_name == service && it->first.set_number == set_number;) {
    it = EraseInMsg(it);
  }
}

void ReceiveSide::DropUndeliverable() {
  for (auto it = in_msgs_.begin(); it != in_msgs_.end();) {
    const bool deliverable =
        env_.services && env_.services->FindReceiver(it->first.service_name, it->second.to_thread);
    if (deliverable) {
      ++it;
      continue;
    }
    env_.log->Info("Dropped a waiting packet of service " + it->first.service_name +
                   ": no local service takes it any more");
    it = EraseInMsg(it);
  }
}

void BlankPastPayload(NetPacketType& packet, std::size_t from) {
  if (from < sizeof packet.bin_data) {
    std::memset(packet.bin_data + from, ' ', sizeof packet.bin_data - from);
  }
}

int ReceiveSide::Collect(std::string_view service_name, std::string_view from_net_name,
                       NetPacketType* out, bool let_go, std::size_t* blank_later) {
  if (in_msgs_.empty()) return kNoRequest;
  service_name = Clip(service_name);
  from_net_name = Clip(from_net_name);
  auto it = in_msgs_.begin();
  for (; it != in_msgs_.end(); ++it) {
    if (!it->second.ready) continue;
    if (!service_name.empty() && it->first.service_name != service_name) continue;
    if (!from_net_name.empty() && Clip(it->second.from_net_name) != from_net_name) continue;
    break;
  }
  if (it == in_msgs_.end()) {
    env_.log->Info("Could not find a packet in qAutoInMsg to deliver");
    return kRequestNotFound;
  }
  const InKey& key = it->first;
  const InMsg& m = it->second;

  if (m.options & kSetMember) {
    const auto oit =
        FindSet(order_info_, key.service_name, key.from, key.from_thread, key.set_number);
    if (oit == order_info_.end()) {
      env_.log->Info("Problem here loc:found2 = false!!");
    } else if (m.options & kLastOfSet) {
      // Kept a while as finished: a member that comes after the end is
      // dropped on arrival.
      MarkFinished(oit);
    } else {
      if (key.packet_number == oit->second.expected_packet_number) {
        ++oit->second.expected_packet_number;
      }
      // The members of a set lie together in packet number order: look the
      // expected one up rather than walk past the members already ready,
      // which for a large set held back behind a slow owner would cost a
      // walk over the whole backlog per packet collected.
      const InKey wanted{key.from, key.from_thread, key.service_name, key.set_number,
                         oit->second.expected_packet_number};
      for (auto [next, end] = in_msgs_.equal_range(wanted); next != end; ++next) {
        if (!next->second.ready) {
          MarkReady(next->second);
          Announce(wanted.service_name, next->second.to_thread);
          break;
        }
      }
    }
  }

  NetPacketType& p = *out;
  p.command = m.command;
  p.bin_data_len = static_cast<std::int32_t>(m.payload.size());
  PutText(p.to_net_name, kNameWidth, m.to_net_name);
  PutText(p.from_net_name, kNameWidth, m.from_net_name);
  PutText(p.service_name, kNameWidth, key.service_name);
  p.packet_number = key.packet_number;
  p.set_number = key.set_number;
  p.options = m.options;
  p.sent_date = m.sent_date;
  p.sent_time = m.sent_time;
  p.to_thread = m.to_thread;
  p.from_thread = key.from_thread;
  p.direct_response = key.from;
  const std::uint32_t ip = env_.peers->AddressOf(key.from);
  PutText(p.from_ip, sizeof p.from_ip, ip ? DottedAddress(ip) : std::string());
  // The packet leaves the table with its payload, which is copied into the
  // caller's record after: with `let_go` without the lock, so that the
  // engine thread reads and hands over the next packets meanwhile instead
  // of waiting for the copy.
  BufferPool::Buffer payload;
  EraseInMsg(it, &payload);
  const std::size_t length = std::min(payload.size(), sizeof p.bin_data);
  if (blank_later) *blank_later = length;
  const auto copy = [&p, &payload, length, blank_later] {
    // The payload, then blanks to the end of the field (not the whole
    // field blanked first: for a full block that would write it twice).
    if (length > 0) std::memcpy(p.bin_data, payload.data(), length);  // an empty one has no data()
    if (!blank_later) BlankPastPayload(p, length);
  };
  if (let_go && payload.size() > kCopyWithoutLockBytes) {
    LetGo(lock_, LetGoPoint::kCollectCopy, copy);
  } else {
    copy();
  }
  pool_.Give(std::move(payload));
  return kOk;
}

}  // namespace quillmar::peerlink

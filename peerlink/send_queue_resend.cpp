// The send queue: acknowledgements sent and received, and resends.
#include <algorithm>

#include "peerlink/codes.h"
#include "peerlink/send_queue.h"

namespace quillmar::peerlink {

// The outgoing map is ordered by destination, then packet id. So the first entry for id holds its
// lowest queued packet id. The result is -1 when FirstOf reaches the end or lands on another
// peer's entry.
std::int32_t SendQueue::GetLowestUnAckPeerNetPacketID(const NetID& id) const {
  const auto first = FirstOf(id);
  return first != outgoing_.end() && first->first.to == id ? first->first.packet_id : -1;
}

// The caller's items are cleared on every path except the empty one. The result is false only when
// the peer has no address. A failed send still returns true, because its error goes to the peer
// table.
bool SendQueue::SendAckCollection(const NetID& peer, std::vector<AckItem>& items) {
  if (items.empty()) return true;
  // An address of 0 counts as unknown. The items are dropped rather than kept for a later try.
  if (env_.peers->AddressOf(peer) == 0) {
    env_.log->Error("IP Address Not Found: Could not find IP Address in qNetID");
    items.clear();
    return false;
  }
  // Besides the items, the packet carries the lowest id still queued to this peer, or -1 when
  // nothing is queued.
  std::vector<std::uint8_t> raw = MakeAckPacket(*env_.own_id, GetLowestUnAckPeerNetPacketID(peer), items);
  items.clear();
  if (int rc = SendPeerNetAsyncTCPMsg(peer, std::move(raw), 0); rc != kOk) {
    env_.peers->HandleSendError(rc, peer);
  }
  return true;
}

// Only kReceivedRange items free packets. The watches of every packet freed are gathered across
// all items and notified once at the end.
void SendQueue::FreeAcknowledged(const NetID& from, const std::vector<AckItem>& items) {
  std::vector<QueueWatch> freed;
  bool taken = false;
  for (const AckItem& item : items) {
    if (item.ack_type != kReceivedRange) {
      env_.log->Info("Acknowledgement item of type " + std::to_string(item.ack_type) + " noted");
      continue;
    }
    // Every id this instance sent lies in 1 .. current id - 1. A range that
    // names any other id was not written for this run (a peer that still
    // acknowledges an earlier run, or a forgery): it is skipped, as an id
    // no longer queued is, and the rest of the packet and the stream stay.
    if (item.start_packet_id < 1 || item.end_packet_id < item.start_packet_id ||
        item.end_packet_id >= current_packet_id_) {
      env_.log->Error("Error. Could not locate record in qOutGoingPacketsList. Error = ids " +
                      std::to_string(item.start_packet_id) + " to " +
                      std::to_string(item.end_packet_id) + " were never sent");
      continue;
    }
    // The count is the width of the range, even for ids already freed. For example, a range of 5
    // to 9 adds 5. The 64-bit cast keeps the subtraction from overflowing.
    env_.stats->data_packets_acked +=
        static_cast<std::int64_t>(item.end_packet_id) - item.start_packet_id + 1;
    // Walk the queued packets of the range rather than the ids it names.
    for (auto it = outgoing_.lower_bound(OutKey{from, item.start_packet_id, 0});
         it != outgoing_.end() && it->first.to == from &&
         it->first.packet_id <= item.end_packet_id;) {
      it = EraseOutgoing(it, &freed);
      taken = true;
    }
  }
  // It took something: its silence starts again.
  if (taken) {
    // This runs only when at least one packet was freed. A packet whose ranges all failed leaves
    // taken_ms as it was.
    if (auto r = receivers_.find(from); r != receivers_.end()) r->second.taken_ms = NowMs();
  }
  NotifyWatches(freed);
}

// One pass over every queued packet. Connection work is done at most once per peer, and each
// packet is resumed by key after any call that may change the map.
void SendQueue::CheckForPeerNetResends() {
  OnEngineThread();
  const std::int32_t now = Now();
  const RecoverySettings& s = *env_.settings;
  std::vector<NetID> connection_checked;
  for (auto it = outgoing_.begin(); it != outgoing_.end();) {
    const OutKey key = it->first;
    OutPacket& p = it->second;
    // A packet is due when its last send is older than resend_after_interval, or lies after now.
    // For example, with an interval of 4500, a packet sent at 1000 is due at now 5600, since 1000
    // < 1100.
    if (!(p.last_send_time < now - s.resend_after_interval || p.last_send_time > now)) {
      ++it;
      continue;
    }
    const NetID id = key.to;
    bool send = true;
    if (s.resend_only_send_if_host_active == 1) {
      send = false;
      PeerState st = env_.peers->StateOf(id);
      if (!st.known) {
        env_.log->Error("Error. NetID not found in qAutoNetID.. Error = " +
                        std::to_string(kAddressNotFound));
        send = true;
      } else {
        // A last ICanDo time after now counts as 0. With the defaults and now 40000, last 5000
        // fails 40000 < 35000 but passes 40000 < 365000, so the packet waits.
        const std::int32_t last = st.last_icando > now ? 0 : st.last_icando;
        if (now < last + s.mark_inactive_after_this_long) {
          send = !st.has_inactive_service;
          if (!send) env_.log->Info("This packet has an InActive Service. Won't resend just yet.");
        } else if (now < last + s.delete_packet_after_this_long) {
          env_.log->Info(
              "This packet's qAutoNetID.LastTimeOfCanDoReceived is old enough now that we will "
              "wait for newer ICanDo packet before sending.");
        } else {
          env_.log->Error(
              "Warning. This packet's qAutoNetID.LastTimeOfCanDoReceived is too old. Will delete "
              "the NetID, and all it packets and connections.");
          // ForgetPeer can erase this very entry. The walk therefore resumes from the copied key,
          // not from the iterator.
          ForgetPeer(id);
          it = outgoing_.upper_bound(key);
          continue;
        }
      }
    }
    if (!send) {
      env_.log->Info(
          "Okay need to resend, but the host is not contactable via the ICANDO process. Will wait "
          "for now.  PacketID = " + std::to_string(key.packet_id));
      ++it;
      continue;
    }
    // A packet still being written is left alone. A whole one restarts at byte 0 and is queued as
    // unsent again, and its send time becomes now so it waits a full interval more.
    if (p.all_sent) {
      p.bytes_sent = 0;
      p.all_sent = false;
      InsertUnsent(key);
      p.last_send_time = now;
      ++env_.stats->resent_outgoing_packets;
    }
    if (std::find(connection_checked.begin(), connection_checked.end(), id) ==
        connection_checked.end()) {
      connection_checked.push_back(id);
      const std::uint32_t ip = env_.peers->AddressOf(id);
      int conn = 0;
      // An address of 0 is handled like a missing connection, so a new socket is created.
      SendingConnection* c = ip ? FindSending(ip, id.sport, &conn) : nullptr;
      if (!c) {
        CreatePeerNetSendingSocket(id);
      } else if (c->broken != 0) {
        CloseBroken(conn, c->broken);  // it opens a new one while packets wait
      } else if (c->waiting_for_write) {
        env_.log->Info("Relax mode. The Socket is being setup or used. Socket = " +
                       std::to_string(conn));
      } else if (s.resend_close_connection_before_resend == 1) {
        ClosePeerNetSendingSocket(conn);
        CreatePeerNetSendingSocket(id);
      } else if (int rc = env_.sockets->RequestWritable(conn); rc != 0) {
        env_.log->Error(
            "Error calling WSAAsyncSelect() again on socket. Closing Socket. Error = " +
            std::to_string(rc));
        ClosePeerNetSendingSocket(conn);
        // This ends the whole pass. The packets not yet visited wait for the next call.
        return;
      }
    }
    it = outgoing_.upper_bound(key);
  }
}

void SendQueue::DropQueuedFor(const NetID& id) {
  // Every sending connection to id is closed before its queued packets are erased.
  for (int conn : SendingTo(id)) ClosePeerNetSendingSocket(conn);
  // Its reply sets stop: the instance is gone or replaced.
  std::vector<QueueWatch> freed;
  for (auto it = FirstOf(id); it != outgoing_.end() && it->first.to == id;) {
    it = EraseOutgoing(it, &freed, true);
  }
  NotifyWatches(freed);
}

void SendQueue::ClearQueue() {
  // All containers and totals reset together. Watches are dropped without being notified.
  outgoing_.clear();
  unsent_.clear();
  watched_.clear();
  receivers_.clear();
  address_bytes_.clear();
  queued_total_ = 0;
  write_due_.clear();
  write_posted_ = false;
}

}  // namespace quillmar::peerlink

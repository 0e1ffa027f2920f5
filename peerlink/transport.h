// The stream transport of the link and what makes it reliable: sending
// connections (one per peer address and stream port) and accepted ones,
// the outgoing packet queue written as the sockets allow, framing of the
// received bytes, packet ids, duplicate detection, acknowledgement in
// ranges, resend, ordered delivery of numbered sets, and forgetting a peer
// that fell silent.
//
// It is made of three parts, each with its own state and invariants: the
// connection table (connections.h), the send queue with its write pass
// (send_queue.h) and the receive side (receive_side.h). Transport joins
// them and carries what crosses from one to another: an acknowledgement
// received frees packets in the send queue, the acknowledgement pass
// queues its packets there, the send queue's watches post their events
// through the receive side (held while a read is cut), and dropping a peer
// or closing everything reaches every part. The connection table is a
// virtual base of the other two, so the three share one table and one
// reference to the link's lock: the compiler checks every use of every
// part's state against that one lock.
//
// Threads: as its parts (transport_base.h): every method is called with
// the link's lock held, on the engine thread (checked where it matters) or
// on a peer object's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "peerlink/connections.h"
#include "peerlink/receive_side.h"
#include "peerlink/send_queue.h"
#include "peerlink/transport_base.h"

namespace quillmar::peerlink {

class Transport final : private SendQueue, private ReceiveSide {
 public:
  using Env = TransportEnv;

  // `lock` is the link's lock; the transport's state lives under it.
  Transport(RecursiveMutex& lock, Env env);

  RecursiveMutex& lock() const RETURN_CAPABILITY(lock_) { return lock_; }

  // Replaces the seams (the link's setters).
  void SetSeams(PeerDirectory* peers, LocalServiceDirectory* services, DiscoveryHandler* discovery)
      REQUIRES(lock_) {
    env_.peers = peers;
    env_.services = services;
    env_.discovery = discovery;
  }

  // --- Sending (send_queue.h) ------------------------------------------------
  using SendQueue::SetCurrentPacketId;
  using SendQueue::current_packet_id;
  using SendQueue::NewQueueWatch;
  using SendQueue::QueuedFor;
  using SendQueue::WatchGone;
  using SendQueue::DropWatched;
  using SendQueue::Unwatch;
  using SendQueue::SendDataPacket;
  using SendQueue::SendPeerNetAsyncTCPMsg;
  using SendQueue::CheckForOutGoingPeerNetPackets;
  using Connections::CreatePeerNetSendingSocket;

  // --- Socket notices (engine thread) ---------------------------------------
  using SendQueue::SendingEvent;
  using SendQueue::RunWritePass;
  using SendQueue::SSPeerNet_AsyncWrite;
  // SSPeerNet_AsyncAccept: the listening port has a connection to accept.
  int SSPeerNet_AsyncAccept(int error) REQUIRES(lock_);
  using ReceiveSide::PeerNet_SS_AsyncReadDetails;
  using ReceiveSide::AcceptNewMsg;

  // --- Receiving flow control (engine thread) -------------------------------
  using ReceiveSide::ResumePausedReaders;
  using ReceiveSide::CheckPausedReaders;
  using ReceiveSide::SetHoldingLimits;
  using ReceiveSide::holding_limits;

  // --- What the send queue holds ----------------------------------------------
  using SendQueue::SetSendLimits;
  using SendQueue::send_limits;
  using SendQueue::CheckSilentReceivers;

  // --- Timer passes (engine thread) -----------------------------------------
  void CloseInActivePeerNetConnections() REQUIRES(lock_);
  using ReceiveSide::SendPeerNetAcknowledges;
  using SendQueue::CheckForPeerNetResends;

  // --- Delivery ---------------------------------------------------------------
  using ReceiveSide::Collect;
  using ReceiveSide::FinishSet;
  using ReceiveSide::DropUndeliverable;

  // --- Peer upkeep ------------------------------------------------------------
  // Drops everything of `id` kept here: held and waiting received packets,
  // set order, sending connections, queued packets, received ids and base.
  // Discovery calls it for the earlier run of a restarted peer.
  void DropPeer(const NetID& id) REQUIRES(lock_);
  using ReceiveSide::TruncatePeerNetReceivedQueues;
  using SendQueue::GetLowestUnAckPeerNetPacketID;
  // Closes every connection and empties every table.
  void CloseAll() REQUIRES(lock_);

  // --- Inspection (tests, option 30) -------------------------------------------
  using SendQueue::outgoing_count;
  using SendQueue::outgoing_unsent_count;
  using SendQueue::queued_bytes;
  using SendQueue::queued_bytes_at;
  using SendQueue::queued_total;
  using SendQueue::dropped_sets;
  using SendQueue::silent_receivers_dropped;
  using ReceiveSide::received_ids_count;
  using ReceiveSide::in_msg_count;
  using ReceiveSide::in_msg_bytes;
  using ReceiveSide::held_bytes;
  using ReceiveSide::held_total;
  using ReceiveSide::held_ids;
  using ReceiveSide::paused_reader_count;
  using ReceiveSide::dropped_addresses;
  using ReceiveSide::evicted_addresses;
  using ReceiveSide::ready_count;
  using ReceiveSide::order_info_count;
  using Connections::sending_connection_count;
  using Connections::accepted_connection_count;
  using ReceiveSide::ReceivedBase;
  using Connections::IsWaitingForWrite;
  using Connections::LastResult;

 private:
  // What crosses the parts.
  void NotifyOwner(std::int32_t thread, std::int32_t event) override REQUIRES(lock_);
  void ForgetPeer(const NetID& id) override REQUIRES(lock_);
  bool QueueAcks(const NetID& peer, std::vector<AckItem>& items) override REQUIRES(lock_);
  void Acknowledged(const NetID& from, const std::vector<AckItem>& items) override
      REQUIRES(lock_);
};

}  // namespace quillmar::peerlink

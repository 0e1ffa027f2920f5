// The send queue of the link's stream transport with its write pass: the
// packets queued for the peers (data packets until acknowledged,
// acknowledgement packets until written), the marks of those not yet
// written whole, the watches senders pace themselves by, gathered writes,
// the resend pass, what the queue holds for each receiver with its bounds,
// and the spare nodes and buffer holders that spare the senders an
// allocation a packet.
//
// What the queue holds is bounded on every sending path (replies, answers
// and notices to every peer of a service, acknowledgement packets), since
// a peer may ask for much and take nothing. A packet counts its buffer's
// capacity and kQueuedPacketOverhead; the bounds are per receiving
// instance, per address (the instances at one address together) and in
// total (SendLimits). A packet that would pass one of them makes room
// first by dropping sets, the most silent first: a set is the packets
// queued under one watch (a reply set), or one packet queued without; the
// most silent is the one whose oldest packet still unacknowledged was
// queued first. Within its own bounds a receiver gives up its own sets
// (never the set the packet belongs to); for the total, a receiver whose
// address holds less than its fair share (the total divided among the
// addresses that hold something, and never less than share_floor, which
// holds a reply window) takes the room from the addresses that hold more
// than theirs, or from the others should none, so it is never held back by
// them, while one over its share gives up its own. A packet for which no
// room can be made is refused (-30); a reply set's window always fits its
// receiver's bound.
// A dropped set's watch is marked gone, so its sender stops it.
//
// A receiver that has taken nothing for silent_drop_ms while data packets
// wait for it (no acknowledgement freed any of them; counted from the
// first of them) has them dropped and its sets stopped
// (CheckSilentReceivers, every timer tick), whether or not it goes on
// announcing itself. The time is longer than a resend interval and two
// acknowledgement passes, which is the longest a live receiver whose
// packets were lost goes without acknowledging.
//
// Invariants, between calls:
// - every entry of unsent_ names an entry of outgoing_, one not yet written
//   whole (or to be written again by a resend); a data packet written
//   whole is all_sent and waits only for its acknowledgement; an
//   acknowledgement packet leaves the queue once written whole;
// - a watch's count is the number of its packets in outgoing_; a watch is
//   forgotten when its count falls to 0, unless its receiver has gone;
// - receivers_ has an entry exactly for the instances with packets in the
//   queue: bytes the sum of their packets' costs, data_packets the number
//   of their data packets; address_bytes_ sums the receivers of each
//   address (entries above 0 only), queued_total_ all of them;
// - at most kMaxWaitingAcks acknowledgement packets wait unwritten for one
//   peer;
// - data packet ids in the queue lie below current_packet_id_, which only
//   grows while a run lasts;
// - a packet's buffer is held by its entry, and while a write is under way
//   also by that write (and by a connection's partial write): RecycleRaw
//   gives a buffer back to the pool only from its last holder;
// - write_due_ lists each connection at most once; write_posted_ is true
//   exactly while a write pass has been asked of the engine and not run.
//
// Threads: see transport_base.h. Senders queue on their own threads; the
// write pass, the socket notices and the resend pass run on the engine
// thread (checked). It lets go of the lock at two points: the write pass
// while bytes are copied into a socket (LetGoPoint::kSocketWrite, in the
// socket layer; no other write of that connection starts meanwhile, as it
// is marked `writing`), and SendDataPacket while a long packet's bytes are
// built (kBuildPacket; it is numbered only once the lock is held again).
// Each finds its state again afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "peerlink/connections.h"

namespace quillmar::peerlink {

// Acknowledgement packets that may wait unwritten for one peer. A peer that
// does not take them (its port refuses, or it never reads) would otherwise
// get one more with every acknowledgement pass, and every write to any peer
// would walk past them all; beyond this the oldest waiting one is dropped,
// as one that could not be queued: its ids are acknowledged again should
// their packets come again.
inline constexpr std::size_t kMaxWaitingAcks = 4;

// A write gathers the queued packets of one connection into a single send
// of at most this many packets, stopping once it holds this many bytes:
// one system call instead of one a packet, and the socket buffer filled in
// large pieces.
inline constexpr std::size_t kGatherPackets = 32;
inline constexpr std::size_t kGatherBytes = 256u << 10;
// A packet up to this size is written at once by the thread that queues
// it when it is alone (nothing else of the link queued or awaiting its
// acknowledgement): a lone message goes out without waiting for the engine
// thread, and there would be nothing to gather it with. Larger ones, and
// the packets of a stream, are left to the engine's write pass, which
// gathers what is queued while it writes.
inline constexpr std::size_t kWriteAtOnceBytes = 2048;

// The bounds of what the send queue holds (see the top of this file). A
// receiver's bound holds two reply windows of the largest packets (a reply
// window is 128 packets, about 2.1 MB); an address's holds two receivers'.
inline constexpr std::size_t kReceiverQueueBytes = 6u << 20;
inline constexpr std::size_t kAddressQueueBytes = 12u << 20;
inline constexpr std::size_t kTotalQueueBytes = 48u << 20;
// A fair share is never less than this: a reply window of the largest
// packets (about 2.1 MB) with room to spare, so that a receiver taking one
// answer is under its share however many addresses hold something.
inline constexpr std::size_t kShareFloorBytes = 3u << 20;
inline constexpr std::int64_t kSilentReceiverMs = 90000;
// What a queued packet costs besides its buffer: its entry, its unsent
// mark and its buffer's holder.
inline constexpr std::size_t kQueuedPacketOverhead = 256;

// The bounds above, settable for tests.
struct SendLimits {
  std::size_t per_receiver = kReceiverQueueBytes;
  std::size_t per_address = kAddressQueueBytes;
  std::size_t total = kTotalQueueBytes;
  std::size_t share_floor = kShareFloorBytes;
  std::int64_t silent_drop_ms = kSilentReceiverMs;
};


// A sender that paces itself by its own packets still queued (unsent, or
// written and not yet acknowledged): the packets queued under one watch
// number are counted until they leave the queue, and whenever some leave
// it (acknowledged, or dropped with their peer) `event` is posted to
// `thread`, once per acknowledgement packet or drop.
//
// A watch whose receiver has gone is marked so (WatchGone) and its packets
// leave the queue at once: the receiver's instance refused a connection
// (a connection that breaks, reset or closed, is opened again at once to
// find out), or was replaced by a later run of itself (or forgotten), or
// took nothing for the silent time, or its set was dropped to make room
// (see the bounds above). A sender with a long set for it then stops
// instead of waiting for room that never comes. The packets of one watch
// go to one receiver.
struct QueueWatch {
  std::uint32_t id = 0;  // 0: not watched
  std::int32_t thread = 0;
  std::int32_t event = 0;
};

class SendQueue : protected virtual Connections {
 public:
  // The instance's next packet id (NetMem:StartingPacketID = 1 when the
  // first service registers).
  void SetCurrentPacketId(std::int32_t id) REQUIRES(lock_) { current_packet_id_ = id; }
  std::int32_t current_packet_id() const REQUIRES(lock_) { return current_packet_id_; }

  std::uint32_t NewQueueWatch() REQUIRES(lock_) { return ++last_queue_watch_; }
  // Packets queued under the watch and still in the queue.
  std::size_t QueuedFor(std::uint32_t watch) const REQUIRES(lock_);
  // The watch's receiver has gone (see QueueWatch).
  bool WatchGone(std::uint32_t watch) const REQUIRES(lock_);
  // The sender is done with the watch: its packets still queued leave the
  // queue, and the watch is forgotten.
  void DropWatched(std::uint32_t watch) REQUIRES(lock_);
  // The sender no longer follows the watch: its packets stay queued as
  // packets of no watch, and the watch is forgotten.
  void Unwatch(std::uint32_t watch) REQUIRES(lock_);

  // Builds a data packet for `to` with the current packet id, queues it,
  // and advances the id when it was queued. Returns 0 or the error (-4,
  // -20, -29, -30, a WinSock error); the caller (NetSend) reports a failure
  // to the peer table with HandleSendError. With `let_go`, the lock is let
  // go while the bytes are built (it is free then only when the caller
  // holds it once), so that anything may have changed by the time the
  // packet is queued.
  int SendDataPacket(const NetID& to, const NetPacketType& packet, const QueueWatch& watch = {},
                     bool let_go = false) REQUIRES(lock_);
  // SendPeerNetAsyncTCPMsg: queues built bytes for `to` (packet id 0 marks
  // an acknowledgement packet) and writes at once when the connection allows.
  int SendPeerNetAsyncTCPMsg(const NetID& to, std::vector<std::uint8_t> raw,
                             std::int32_t packet_id, const QueueWatch& watch = {}) REQUIRES(lock_);
  // Opens a sending connection when unsent packets wait for `id` and none
  // is open (discovery calls it when the peer is heard).
  int CheckForOutGoingPeerNetPackets(const NetID& id) REQUIRES(lock_);

  // --- Socket notices (engine thread) ---------------------------------------
  enum class SendingEvent { kConnected, kWritable, kClosed };
  // Writes the connections that had packets queued since the last pass.
  // Packets queued on an owner thread are written here, on the engine
  // thread: the owner goes back to preparing the next packet at once, and
  // the packets queued meanwhile go out gathered into one send.
  // Called by the link's posted pass, which holds the lock once: with
  // `let_go`, the pass lets go of it while bytes are copied into the
  // sockets; without, it keeps the lock throughout.
  void RunWritePass(bool let_go) REQUIRES(lock_);
  // SSPeerNet_AsyncWrite: a notice of sending connection `conn` (connect
  // done, room to write, or closed by the peer); what waits is written by
  // the next write pass.
  int SSPeerNet_AsyncWrite(int conn, SendingEvent event, int error) REQUIRES(lock_);

  // --- Timer pass (engine thread) ---------------------------------------------
  void CheckForPeerNetResends() REQUIRES(lock_);
  // Every timer tick: the data packets of receivers that have taken
  // nothing for the silent time are dropped, and their sets stopped.
  void CheckSilentReceivers() REQUIRES(lock_);

  // The lowest id of a data packet for `id` still queued; -1 when none is.
  std::int32_t GetLowestUnAckPeerNetPacketID(const NetID& id) const REQUIRES(lock_);

  void SetSendLimits(const SendLimits& limits) REQUIRES(lock_) { send_limits_ = limits; }
  const SendLimits& send_limits() const REQUIRES(lock_) { return send_limits_; }

  // --- Inspection (tests, option 30) -------------------------------------------
  std::size_t outgoing_count() const REQUIRES(lock_) { return outgoing_.size(); }
  std::size_t outgoing_unsent_count() const REQUIRES(lock_) { return unsent_.size(); }
  // What the queue holds (the packets' costs) for one receiving instance,
  // for the instances at one address, and for all.
  std::size_t queued_bytes(const NetID& id) const REQUIRES(lock_);
  std::size_t queued_bytes_at(std::uint32_t ip) const REQUIRES(lock_);
  std::size_t queued_total() const REQUIRES(lock_) { return queued_total_; }
  // Sets dropped to make room, and receivers whose packets were dropped
  // for their silence.
  std::size_t dropped_sets() const REQUIRES(lock_) { return dropped_sets_; }
  std::size_t silent_receivers_dropped() const REQUIRES(lock_) { return silent_dropped_; }

 protected:
  SendQueue() {}  // the connection table is made by Transport

  // Queues an acknowledgement packet of `items` for `peer` (emptied);
  // false when the peer's address is unknown.
  bool SendAckCollection(const NetID& peer, std::vector<AckItem>& items) REQUIRES(lock_);
  // `from` acknowledged the id ranges of `items`: their packets leave the
  // queue, and their watches are told.
  void FreeAcknowledged(const NetID& from, const std::vector<AckItem>& items) REQUIRES(lock_);
  // Closes sending connection `conn`; a packet that went out only in part
  // on it starts again from its first byte on the next connection.
  void ClosePeerNetSendingSocket(int conn) REQUIRES(lock_);
  // DropPeer's part here: `id`'s sending connections close and its packets
  // leave the queue, their watches marked gone.
  void DropQueuedFor(const NetID& id) REQUIRES(lock_);
  // Empties the queue (the connections are closed by the caller).
  void ClearQueue() REQUIRES(lock_);

  // Posts `event` to an owner thread (held while a read's packets are cut).
  virtual void NotifyOwner(std::int32_t thread, std::int32_t event) REQUIRES(lock_) = 0;
  // Drops everything of `id` and forgets the peer (its last ICanDo is too old).
  virtual void ForgetPeer(const NetID& id) REQUIRES(lock_) = 0;

 private:
  struct OutPacket {  // qAutoOutGoingPacketsList with its data entry (the receiver is in its key)
    bool all_sent = false;
    std::int32_t original_time = 0;
    std::int32_t last_send_time = 0;
    std::shared_ptr<BufferPool::Buffer> raw;
    std::size_t bytes_sent = 0;
    QueueWatch watch;
    std::size_t cost = 0;        // what it counts for in the bounds
    std::int64_t queued_ms = 0;  // when it was queued (the link clock's milliseconds)
  };
  // What the queue holds for one receiving instance.
  struct Receiver {
    std::uint32_t ip = 0;
    std::size_t bytes = 0;
    std::size_t data_packets = 0;
    // When it last took something (an acknowledgement freed some of its
    // packets), or when its first waiting data packet was queued.
    std::int64_t taken_ms = 0;
  };
  // Which receivers a set to drop may be taken from.
  enum class Scope { kReceiver, kAddress, kOverShare, kOthers };

  std::int64_t NowMs() const REQUIRES(lock_) { return env_.clock->MonotonicMs(); }
  // Counts a packet just queued, or leaving the queue, in the bounds.
  void Account(const OutKey& key, std::uint32_t ip, const OutPacket& p) REQUIRES(lock_);
  void Unaccount(const OutKey& key, const OutPacket& p) REQUIRES(lock_);
  // Makes room for a packet of `cost` for `to` at `ip` (see the top of
  // this file), never dropping the set of `own_watch`; false when none
  // can be made.
  bool MakeRoom(const NetID& to, std::uint32_t ip, std::size_t cost, std::uint32_t own_watch)
      REQUIRES(lock_);
  // Drops the most silent set among the receivers of `scope` (relative to
  // `to` at `ip`, with `share` for kOverShare); false when there is none.
  bool DropMostSilentSet(Scope scope, const NetID& to, std::uint32_t ip, std::size_t share,
                         std::uint32_t own_watch) REQUIRES(lock_);
  // The oldest packet queued for `id` outside `own_watch`; end() when none.
  std::map<OutKey, OutPacket>::const_iterator OldestFor(const NetID& id,
                                                        std::uint32_t own_watch) const
      REQUIRES(lock_);
  std::size_t AddressBytes(std::uint32_t ip) const REQUIRES(lock_);
  // The first entry of `id`'s packets in the queue (acknowledgements first).
  std::map<OutKey, OutPacket>::iterator FirstOf(const NetID& id) REQUIRES(lock_) {
    return outgoing_.lower_bound(OutKey{id, 0, 0});
  }
  std::map<OutKey, OutPacket>::const_iterator FirstOf(const NetID& id) const REQUIRES(lock_) {
    return outgoing_.lower_bound(OutKey{id, 0, 0});
  }
  // Whether any packet waits for `id` in the queue.
  bool HasQueued(const NetID& id) const REQUIRES(lock_) {
    const auto first = FirstOf(id);
    return first != outgoing_.end() && first->first.to == id;
  }
  // Drops the data packets of `id` (of `watch` only, when not 0), marking
  // their watches gone and telling their senders; returns how many went.
  std::size_t DropDataOf(const NetID& id, std::uint32_t watch = 0) REQUIRES(lock_);

  // Removes a queued packet; the watch it was queued under goes into
  // `freed` (once) for NotifyWatches, and with `gone` its receiver is
  // marked gone.
  std::map<OutKey, OutPacket>::iterator EraseOutgoing(std::map<OutKey, OutPacket>::iterator it,
                                                      std::vector<QueueWatch>* freed,
                                                      bool gone = false) REQUIRES(lock_);
  void NotifyWatches(const std::vector<QueueWatch>& freed) REQUIRES(lock_);
  // Makes room for one more acknowledgement packet to `to` (see
  // kMaxWaitingAcks).
  void DropOldestWaitingAck(const NetID& to) REQUIRES(lock_);
  // The instance `id` refused a connection: the watched packets for it
  // leave the queue and their watches are marked gone.
  void ReceiverGone(const NetID& id, int error) REQUIRES(lock_);
  // Writes what waits for `conn`, gathered; with `let_go` (the lock held
  // once), without the lock while the bytes go out.
  int SendPeerNetAsyncTCPMsgWrite(int conn, bool let_go = false) REQUIRES(lock_);
  // Writes what waits for `conn`; a connection found broken is closed, and
  // its packets go out on a new one. On an owner's thread the close is left
  // to the engine (`broken`).
  void WriteOrClose(int conn, bool let_go = false) REQUIRES(lock_);
  // `conn` has packets to write: in the next write pass, or at once when
  // no pass can be posted.
  void ScheduleWrite(int conn) REQUIRES(lock_);
  void SendingErrorCheck(int conn, int error) REQUIRES(lock_);
  // Closes sending connection `conn` after `error` (0: the peer closed it)
  // and learns what it can of the receiver (see the definition).
  void CloseBroken(int conn, int error) REQUIRES(lock_);
  void RecycleRaw(std::shared_ptr<BufferPool::Buffer>& raw) REQUIRES(lock_);
  // Files a queued packet and its unsent mark, in nodes let go by earlier
  // packets when there are; false when either was there already.
  bool InsertOutgoing(const OutKey& key, OutPacket packet) REQUIRES(lock_);
  bool InsertUnsent(const OutKey& key) REQUIRES(lock_);
  // Removes a queued packet's entry (its buffer already recycled) or its
  // unsent mark, keeping the node for the next packet.
  std::map<OutKey, OutPacket>::iterator EraseOutgoingNode(std::map<OutKey, OutPacket>::iterator it)
      REQUIRES(lock_);
  void EraseUnsent(const OutKey& key) REQUIRES(lock_);

  std::int32_t current_packet_id_ GUARDED_BY(lock_) = 1;
  std::int32_t ack_counter_ GUARDED_BY(lock_) = 0;
  std::map<OutKey, OutPacket> outgoing_ GUARDED_BY(lock_);
  // Keys of the entries not yet written whole, so that a write finds the
  // next one without walking the packets that await their acknowledgement.
  std::set<OutKey> unsent_ GUARDED_BY(lock_);
  std::uint32_t last_queue_watch_ GUARDED_BY(lock_) = 0;
  struct Watched {
    std::size_t queued = 0;  // packets in the queue
    bool gone = false;       // their receiver has gone
    NetID to;                // where its packets go
  };
  std::map<std::uint32_t, Watched> watched_ GUARDED_BY(lock_);
  static constexpr std::size_t kSpareNodes = 256;
  // Nodes of sent packets' entries and unsent marks, and the holders of
  // their buffers, let go and kept for the next packets (up to kSpareNodes
  // each): the sender's thread would otherwise allocate three blocks a
  // packet under the lock, and the engine thread free them under it when
  // the packets are acknowledged.
  Spares<std::map<OutKey, OutPacket>::node_type> spare_outgoing_ GUARDED_BY(lock_){kSpareNodes};
  Spares<std::set<OutKey>::node_type> spare_unsent_ GUARDED_BY(lock_){kSpareNodes};
  Spares<std::shared_ptr<BufferPool::Buffer>> spare_raws_ GUARDED_BY(lock_){kSpareNodes};
  // Connections with packets queued for the next write pass, each once
  // (a list that keeps its room: a set would allocate a node per pass).
  std::vector<int> write_due_ GUARDED_BY(lock_);
  bool write_posted_ GUARDED_BY(lock_) = false;
  // What the queue holds (see the invariants).
  SendLimits send_limits_ GUARDED_BY(lock_);
  std::map<NetID, Receiver> receivers_ GUARDED_BY(lock_);
  std::map<std::uint32_t, std::size_t> address_bytes_ GUARDED_BY(lock_);
  std::size_t queued_total_ GUARDED_BY(lock_) = 0;
  std::size_t dropped_sets_ GUARDED_BY(lock_) = 0;
  std::size_t silent_dropped_ GUARDED_BY(lock_) = 0;
};

}  // namespace quillmar::peerlink

// The receive side of the link's stream transport: cutting the bytes of
// accepted connections into packets and framing them, the packets' checks
// and dispatch, the received ids of every sender with its window
// (duplicates) and their acknowledgement, the packets waiting for their
// owners and the order of numbered sets, what every address holds and its
// fairness (Holdings), and the owners' events held while a read is cut.
//
// What the receiving side holds for the peers at one address (the device
// that sends) is bounded, and kept fair to every device, by the rules of
// Holdings (peerlink/holdings.h). Here, on the transport's side:
// - a connection whose address may not add to its holding (Admit) is read
//   no further before its next data packet, so TCP holds the sender back
//   (its socket fills, its packets stay queued there; unread, they are not
//   acknowledged and come again later); a data packet that comes by
//   datagram meanwhile is refused. Reading goes on when the holdings allow
//   (ResumePausedReaders).
//   One packet is taken all the same: the member that a set with later
//   members held back waits for, once nothing else of the address waits to
//   be collected, so that a sender whose lost packets come again after a
//   broken connection gets its held-back members drained;
// - an address evicted to make room for one under its fair share, or held
//   back without progress for the stall time, is dropped: everything held
//   for it goes (waiting packets, set entries, remembered ids), its
//   connections are closed, and the log says so. Its senders' packets that
//   were not acknowledged come again on new connections;
// - a sender's remembered ids are its newest ids_per_sender (the window),
//   besides those not yet acknowledged; an id below the window counts as a
//   duplicate, as one below the sender's own mark does. The id of a packet
//   refused for a service that does not exist is kept only until it has
//   been acknowledged, so its sender does not send it again;
// - at most connections_per_address accepted connections per address (the
//   connection table's rule).
//
// Invariants, between calls:
// - what holdings_ counts for an address is exactly what is kept for it
//   here: its waiting packets (payload and kWaitingPacketOverhead each), its
//   set entries (kSetEntryCost each) and its remembered ids; its ready
//   count is that of its waiting packets marked ready; in_msg_bytes_ is the
//   sum of the waiting packets' costs;
// - a waiting packet is ready exactly when it may be collected: outside a
//   set, the start of a set, or the member its set expects next;
// - a sender's `kept` counts its received ids kept for duplicates, at most
//   ids_per_sender; ids below its floor or its base are duplicates;
// - at most kFinishedSetsKept finished sets are remembered per sender;
// - held_events_ is empty whenever cutting_ is 0.
//
// Threads: see transport_base.h. Reads, resumes, ticks and the
// acknowledgement pass run on the engine thread (checked); collecting and
// finishing sets run on owner threads. It lets go of the lock at four
// points: the socket read copies bytes in (LetGoPoint::kSocketRead, in the
// socket layer: only the engine thread changes the accepted connections,
// so the read's entry stays), a read's data packets are parsed and their
// entries built (kPrepareRead; the connection is found again by its
// serial, and each packet is filed with every check as for one built under
// the lock), the owners' events of a read are posted (kPostEvents), and a
// long collected payload is copied (kCollectCopy; the packet has left the
// table by then). Each finds its state again afterwards.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "peerlink/connections.h"
#include "peerlink/holdings.h"

namespace quillmar::peerlink {

// Finished sets remembered per sender, so that members arriving after the
// end of their set (or after their receiver gave up on it) are dropped at
// once instead of held back for a start that never comes.
inline constexpr std::size_t kFinishedSetsKept = 8;

class ReceiveSide : protected virtual Connections {
 public:
  // --- Socket notices (engine thread) ---------------------------------------
  // PeerNet_SS_AsyncReadDetails: accepted connection `conn` has bytes (or
  // its end) to read; whole packets are cut out of them.
  int PeerNet_SS_AsyncReadDetails(int conn) REQUIRES(lock_);
  // n_acceptNewMsg: checks and dispatches one datagram or cut stream packet.
  int AcceptNewMsg(std::span<const std::uint8_t> bytes, std::uint32_t from_ip) REQUIRES(lock_);

  // --- Receiving flow control (engine thread) -------------------------------
  // Reads again from the paused connections that the holdings let go on:
  // first the packets already in their buffers, then the socket.
  void ResumePausedReaders() REQUIRES(lock_);
  // Every timer tick: a paused connection counts as in use, and an address
  // held back without its holding shrinking for the stall time is dropped.
  void CheckPausedReaders() REQUIRES(lock_);
  void SetHoldingLimits(const HoldingLimits& limits) REQUIRES(lock_) {
    holdings_.SetLimits(limits);
  }
  const HoldingLimits& holding_limits() const REQUIRES(lock_) { return holdings_.limits(); }

  // --- Timer pass (engine thread) ---------------------------------------------
  // Acknowledges the received ids not yet acknowledged (also every
  // acknowledge_after_x_msgs data packets).
  void SendPeerNetAcknowledges() REQUIRES(lock_);

  // --- Delivery ---------------------------------------------------------------
  // The collecting part of PeerNetReceive: the first packet ready for
  // collection whose service and sender names match (blank matches any) is
  // copied into *out and removed; the next member of its set is released.
  // Returns 0, -13 (nothing waits) or -14 (nothing matches). With
  // `let_go`, the lock is let go while the payload is copied (it is free
  // then only when the caller holds it once).
  // The data field is blanks past the payload. With `blank_later`, that
  // part is left as it was and its start goes into *blank_later: the
  // caller blanks it (BlankPastPayload) once it has let go of the lock,
  // which for a short packet is most of the work of a collection (the
  // field holds 16 KB) and needs nothing of the link.
  int Collect(std::string_view service_name, std::string_view from_net_name,
              NetPacketType* out, bool let_go = false, std::size_t* blank_later = nullptr)
      REQUIRES(lock_);

  // The receiver of a set has finished with it or given up (a download
  // that failed): its members still waiting are dropped, and members that
  // come later are dropped on arrival.
  void FinishSet(const NetID& from, std::int32_t from_thread, std::string_view service_name,
                 std::int32_t set_number) REQUIRES(lock_);
  // Drops the waiting packets that no local service would take any more
  // (their service was withdrawn); owner thread or engine.
  void DropUndeliverable() REQUIRES(lock_);

  // --- Peer upkeep ------------------------------------------------------------
  void TruncatePeerNetReceivedQueues(const NetID& id, std::int32_t lowest_unack) REQUIRES(lock_);

  // --- Inspection (tests, option 30) -------------------------------------------
  std::size_t received_ids_count() const REQUIRES(lock_) { return received_.size(); }
  std::size_t in_msg_count() const REQUIRES(lock_) { return in_msgs_.size(); }
  // Bytes of the packets waiting for their owners (payload and overhead).
  std::size_t in_msg_bytes() const REQUIRES(lock_) { return in_msg_bytes_; }
  // What is held for the peers at `ip` (waiting packets and set entries),
  // and for all addresses together (with their remembered ids).
  std::size_t held_bytes(std::uint32_t ip) const REQUIRES(lock_) { return holdings_.bytes(ip); }
  std::size_t held_total() const REQUIRES(lock_) { return holdings_.total(); }
  std::size_t held_ids(std::uint32_t ip) const REQUIRES(lock_) { return holdings_.ids(ip); }
  std::size_t paused_reader_count() const REQUIRES(lock_) { return holdings_.held_back(); }
  // Addresses dropped for holding without progress, and evicted to make
  // room for one under its fair share.
  std::size_t dropped_addresses() const REQUIRES(lock_) { return dropped_addresses_; }
  std::size_t evicted_addresses() const REQUIRES(lock_) { return evicted_addresses_; }
  std::size_t ready_count() const REQUIRES(lock_);
  std::size_t order_info_count() const REQUIRES(lock_) { return order_info_.size(); }
  std::optional<std::int32_t> ReceivedBase(const NetID& id) const REQUIRES(lock_);

 protected:
  ReceiveSide() {}  // the connection table is made by Transport

  // Posts `event` to an owner thread; while a read's packets are being cut,
  // once they all are (in the order posted).
  void PostEvent(std::int32_t thread, std::int32_t event) REQUIRES(lock_);
  // DropPeer's part here: everything received of `id` (held and waiting
  // packets, set order, received ids and base).
  void DropReceivedFrom(const NetID& id) REQUIRES(lock_);
  // Empties every table (the connections are closed by the caller).
  void ClearReceived() REQUIRES(lock_);

  // Queues an acknowledgement packet of `items` for `peer` (the send
  // queue's SendAckCollection).
  virtual bool QueueAcks(const NetID& peer, std::vector<AckItem>& items) REQUIRES(lock_) = 0;
  // `from` acknowledged the ranges of `items` (the send queue frees them).
  virtual void Acknowledged(const NetID& from, const std::vector<AckItem>& items)
      REQUIRES(lock_) = 0;

 private:
  struct Received {  // qReceivedPacketsList
    bool acknowledged = false;
    std::uint32_t ip = 0;  // where it came from
    // Kept for duplicates (within its sender's window); otherwise it waits
    // only for its acknowledgement and is forgotten as that goes out.
    bool kept = true;
  };
  // What is known of the ids of one sending instance.
  struct SenderIds {
    // The highest LOWESTUNACKPACKETID it has sent (qReceivedPacketsBase).
    std::optional<std::int32_t> base;
    // Ids below were forgotten as its window moved on past them.
    std::int32_t floor = INT32_MIN;
    std::size_t kept = 0;  // its entries kept for duplicates
  };
  struct ReceivedKey {
    NetID net_id;
    std::int32_t packet_id;
    friend auto operator<=>(const ReceivedKey&, const ReceivedKey&) = default;
  };
  struct InKey {  // order of qAutoInMsg
    NetID from;
    std::int32_t from_thread;
    std::string service_name;
    std::int32_t set_number;
    std::int32_t packet_number;
    friend auto operator<=>(const InKey&, const InKey&) = default;
  };
  struct InMsg {
    std::int32_t command = 0;
    BufferPool::Buffer payload;
    std::string to_net_name;
    std::string from_net_name;
    std::int32_t packet_id = 0;
    std::int32_t options = 0;
    std::int32_t sent_date = 0;
    std::int32_t sent_time = 0;
    std::int32_t to_thread = 0;
    std::uint32_t from_ip = 0;
    bool ready = false;
  };
  struct OrderInfo {
    NetID from;
    std::int32_t from_thread = 0;
    std::int32_t set_number = 0;
    std::int32_t expected_packet_number = 1;
    std::uint32_t ip = 0;
    // Finished (its last member collected, or its receiver gave up): in
    // the order finished, 0 while under way.
    std::uint64_t finished = 0;
  };

  using InMsgNode = std::multimap<InKey, InMsg>::node_type;
  // A data packet of a read, parsed and built into its waiting entry
  // before the lock is taken to file it (CutPacketsHeld).
  struct PreparedPacket {
    std::size_t offset = 0;  // where it starts in the receive buffer
    int parse_rc = 0;        // ParseDataPacketView's verdict
    DataPacketView view;     // valid when parse_rc is 0
    InMsgNode node;          // its entry, built when parse_rc is 0
  };
  // Fills a waiting packet's entry from a parsed data packet; `payload` is
  // the (reused) buffer the payload is copied into. Touches nothing of the
  // transport, so it runs without the lock.
  static void FillInMsg(const DataPacketView& p, std::uint32_t from_ip, BufferPool::Buffer payload,
                        InKey* key, InMsg* m);
  // An empty entry: a node let go by an earlier packet, or a new one.
  InMsgNode TakeInMsgNode() REQUIRES(lock_);
  // Gives an entry that was not filed back: its payload to the pool, the
  // node to the spares.
  void RecycleInMsgNode(InMsgNode node) REQUIRES(lock_);
  // Parses the complete data packets of buffer[start, size) and builds
  // their entries, without the lock while it copies (the lock is free
  // then only when the caller holds it once). Stops at the first header
  // that cannot be framed: the cutting loop refuses it in turn.
  std::vector<PreparedPacket> PrepareDataPackets(std::span<const std::uint8_t> buffer,
                                                 std::size_t start, std::uint32_t from_ip)
      REQUIRES(lock_);

  // Posts the held events, letting go of the lock meanwhile: the caller
  // finds its state again afterwards.
  void FlushEvents() REQUIRES(lock_);
  // The connection table's count of held-back connections.
  void ReaderHeldBack(std::uint32_t ip) override REQUIRES(lock_);
  void ReaderGoesOn(std::uint32_t ip) override REQUIRES(lock_);
  // Hands over the whole packets in `conn`'s buffer. The owners' events
  // go out after the last one: an owner woken at the first packet would
  // only wait for the lock, which this thread holds until it is done, and
  // wake this thread in turn when it lets go.
  void CutPackets(int conn) REQUIRES(lock_);
  void CutPacketsHeld(int conn) REQUIRES(lock_);
  // Whether a data packet from `ip` may be taken now, after evicting the
  // address that holds the most when the holdings ask for that (see the
  // rules of Holdings, and the one packet taken all the same above).
  bool AdmitDataPacket(std::uint32_t ip, std::span<const std::uint8_t> packet) REQUIRES(lock_);
  // The packet that held-back members of its set wait for, when nothing
  // else of its address waits to be collected.
  bool DrainsHeldBackMembers(std::uint32_t ip, std::span<const std::uint8_t> packet) const
      REQUIRES(lock_);
  void MarkReady(InMsg& m) REQUIRES(lock_);
  void Hold(std::uint32_t ip, std::size_t bytes) REQUIRES(lock_);
  void Release(std::uint32_t ip, std::size_t bytes) REQUIRES(lock_);
  void HoldId(std::uint32_t ip) REQUIRES(lock_);
  void ReleaseId(std::uint32_t ip) REQUIRES(lock_);
  void PostResume() REQUIRES(lock_);
  // Removes a waiting packet, releasing what it held; its payload goes
  // back to the pool, or into *keep when given.
  std::multimap<InKey, InMsg>::iterator EraseInMsg(std::multimap<InKey, InMsg>::iterator it,
                                                   BufferPool::Buffer* keep = nullptr)
      REQUIRES(lock_);
  std::multimap<std::string, OrderInfo>::iterator EraseOrderInfo(
      std::multimap<std::string, OrderInfo>::iterator it) REQUIRES(lock_);
  std::map<ReceivedKey, Received>::iterator EraseReceived(
      std::map<ReceivedKey, Received>::iterator it) REQUIRES(lock_);
  // Marks a set finished, forgetting the oldest finished sets of its sender
  // beyond kFinishedSetsKept.
  void MarkFinished(std::multimap<std::string, OrderInfo>::iterator it) REQUIRES(lock_);
  // The entry of set `set_number` of `from`'s thread `from_thread` in
  // `table` (order_info_, as it is or const); table.end() when it has none.
  // The sets of one service lie together, under its name.
  template <typename Table>
  static auto FindSet(Table& table, const std::string& service, const NetID& from,
                      std::int32_t from_thread, std::int32_t set_number) {
    auto [set, last] = table.equal_range(service);
    for (; set != last; ++set) {
      const OrderInfo& o = set->second;
      if (o.from == from && o.from_thread == from_thread && o.set_number == set_number) return set;
    }
    return table.end();
  }
  // Drops everything held for the peers at `ip` and closes its connections:
  // stalled, or evicted to make room for `for_ip`.
  void DropAddress(std::uint32_t ip, std::optional<std::uint32_t> for_ip) REQUIRES(lock_);
  // With `prepared`, the packet's parse and entry come from there. A data
  // packet cut from a stream (`from_stream`) was admitted before
  // (AdmitDataPacket); one that came by datagram is judged here. Discovery
  // packets are taken by datagram only: one cut from a stream is refused.
  int DispatchMsg(std::span<const std::uint8_t> bytes, std::uint32_t from_ip,
                  PreparedPacket* prepared, bool from_stream) REQUIRES(lock_);
  int AcceptDataPacket(std::span<const std::uint8_t> bytes, std::uint32_t from_ip,
                       PreparedPacket* prepared, bool admitted) REQUIRES(lock_);
  int AcceptAckPacket(std::span<const std::uint8_t> bytes, std::uint32_t from_ip, bool over_stream)
      REQUIRES(lock_);
  // The id lies below the sender's own mark or below its window: it was
  // received before and forgotten, so the packet is old.
  static bool InPeerNetReceivedPacketsBase(const SenderIds& sender, std::int32_t packet_id);
  // Records a received packet id; false when it was seen before (a
  // duplicate, acknowledged again).
  bool AddToPeerNetReceivePacketsList(const NetID& id, std::int32_t packet_id,
                                      std::uint32_t from_ip) REQUIRES(lock_);
  // The sender's window moved on: its oldest id kept is forgotten (once
  // acknowledged), and ids below it count as duplicates.
  void ShiftWindow(const NetID& id, SenderIds& sender) REQUIRES(lock_);
  // The id stays only until its acknowledgement goes out.
  void ForgetOnceAcknowledged(const NetID& id, std::int32_t packet_id) REQUIRES(lock_);
  void Announce(const std::string& service_name, std::int32_t to_thread) REQUIRES(lock_);

  std::map<ReceivedKey, Received> received_ GUARDED_BY(lock_);  // qReceivedPacketsList
  std::map<NetID, SenderIds> senders_ GUARDED_BY(lock_);
  std::multimap<InKey, InMsg> in_msgs_ GUARDED_BY(lock_);
  static constexpr std::size_t kSpareNodes = 256;
  // Nodes of received ids and waiting packets let go, kept for the next
  // ones (up to kSpareNodes each): a steady stream of small packets would
  // otherwise allocate two nodes a packet on the engine thread and free
  // them on the owner's.
  Spares<std::map<ReceivedKey, Received>::node_type> spare_received_ GUARDED_BY(lock_){kSpareNodes};
  Spares<std::multimap<InKey, InMsg>::node_type> spare_in_msgs_ GUARDED_BY(lock_){kSpareNodes};
  std::multimap<std::string, OrderInfo> order_info_ GUARDED_BY(lock_);  // by service name
  Holdings holdings_ GUARDED_BY(lock_);
  std::size_t in_msg_bytes_ GUARDED_BY(lock_) = 0;
  bool resume_posted_ GUARDED_BY(lock_) = false;
  std::uint64_t finished_count_ GUARDED_BY(lock_) = 0;
  std::size_t dropped_addresses_ GUARDED_BY(lock_) = 0;
  std::size_t evicted_addresses_ GUARDED_BY(lock_) = 0;
  // Events held back while packets are cut (CutPackets), and how deep.
  std::vector<std::pair<std::int32_t, std::int32_t>> held_events_ GUARDED_BY(lock_);
  int cutting_ GUARDED_BY(lock_) = 0;
};

// Blanks the data field of a collected packet from `from` (what Collect
// left for later) to its end.
void BlankPastPayload(NetPacketType& packet, std::size_t from);

}  // namespace quillmar::peerlink

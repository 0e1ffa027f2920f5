// The stream transport of the link and what makes it reliable: sending
// connections (one per peer address and stream port) and accepted ones,
// the outgoing packet queue written as the sockets allow, framing of the
// received bytes, packet ids, duplicate detection, acknowledgement in
// ranges, resend, ordered delivery of numbered sets, and forgetting a peer
// that fell silent.
//
// Threads: every method is called with the link's lock held, on the engine
// thread (socket notices, timer and write passes, peer upkeep: checked) or
// on a peer object's thread (sending, collecting). Only the engine thread
// closes a connection while the engine runs (checked at every close): a
// write that fails on an owner's thread leaves the close to the engine. The class has no lock of
// its own: it is given the link's at construction, so that the compiler
// checks every use of its state. The engine's write pass lets go of the
// lock while bytes are copied into a socket (no other write of that
// connection starts meanwhile), and a read of a connection while it posts
// the owners' events for the packets it cut; both find their state again
// afterwards.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "peerlink/buffer_pool.h"
#include "peerlink/holdings.h"
#include "peerlink/interfaces.h"
#include "peerlink/settings.h"
#include "peerlink/threads.h"
#include "peerlink/wire_format.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/net_engine.h"

namespace quillmar::peerlink {

// Numbers of the connections (their notification numbers of old).
inline constexpr int kFirstAcceptedConn = 4096;
inline constexpr int kLastAcceptedConn = 5095;
inline constexpr int kFirstSendingConn = 5096;
inline constexpr int kLastSendingConn = 6095;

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
// - at most connections_per_address accepted connections per address, each
//   with one receive buffer (kStreamBufferSize): a new one closes the
//   oldest (what that one left unread comes again).
// Finished sets remembered per sender, so that members arriving after the
// end of their set (or after their receiver gave up on it) are dropped at
// once instead of held back for a start that never comes.
inline constexpr std::size_t kFinishedSetsKept = 8;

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

// A packet's bytes are built, and a collected payload copied, without the
// link's lock (when the caller allows it) only above this size: a copy of
// a short one costs less than letting go of the lock and taking it again.
inline constexpr std::size_t kCopyWithoutLockBytes = 4096;

// A sender that paces itself by its own packets still queued (unsent, or
// written and not yet acknowledged): the packets queued under one watch
// number are counted until they leave the queue, and whenever some leave
// it (acknowledged, or dropped with their peer) `event` is posted to
// `thread`, once per acknowledgement packet or drop.
//
// A watch whose receiver has gone is marked so (WatchGone) and its packets
// leave the queue at once: the receiver's instance refused a connection
// (a connection that breaks, reset or closed, is opened again at once to
// find out), or was replaced by a later run of itself (or forgotten). A
// sender with a long set for it then stops instead of waiting for room
// that never comes.
struct QueueWatch {
  std::uint32_t id = 0;  // 0: not watched
  std::int32_t thread = 0;
  std::int32_t event = 0;
};

class Transport {
 public:
  struct Env {
    SocketLayer* sockets = nullptr;
    PeerDirectory* peers = nullptr;
    LocalServiceDirectory* services = nullptr;  // may be null: every packet is -17
    DiscoveryHandler* discovery = nullptr;      // may be null: ICanDo packets are dropped
    ThreadDirectory* threads = nullptr;
    const Clock* clock = nullptr;
    const RecoverySettings* settings = nullptr;
    LinkStatistics* stats = nullptr;
    const LinkLog* log = nullptr;
    const NetID* own_id = nullptr;
    const std::string* own_net_name = nullptr;
    // The engine whose thread runs the socket notices and the timer passes
    // (required: the engine-side methods check that they run there).
    const NetEngine* engine = nullptr;
    // Runs the short pass at the next timer tick (a duplicate arrived).
    std::function<void()> bring_short_pass_forward;
    // Has ResumePausedReaders run on the engine thread, with the lock held
    // (the owner that collects runs on its own thread). Null: the caller
    // (a test) runs it itself.
    std::function<void()> resume_reading;
    // Has RunWritePass run on the engine thread, with the lock held, and
    // returns true; false when it cannot (no engine runs). Null: queued
    // packets are written at once by the caller that queued them (a test).
    std::function<bool()> write_soon;
  };

  // `lock` is the link's lock; the transport's state lives under it.
  Transport(RecursiveMutex& lock, Env env);
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  RecursiveMutex& lock() const RETURN_CAPABILITY(lock_) { return lock_; }

  // Replaces the seams (the link's setters).
  void SetSeams(PeerDirectory* peers, LocalServiceDirectory* services, DiscoveryHandler* discovery)
      REQUIRES(lock_) {
    env_.peers = peers;
    env_.services = services;
    env_.discovery = discovery;
  }

  // --- Sending --------------------------------------------------------------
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
  int CreatePeerNetSendingSocket(const NetID& id) REQUIRES(lock_);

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
  // SSPeerNet_AsyncAccept: the listening port has a connection to accept.
  int SSPeerNet_AsyncAccept(int error) REQUIRES(lock_);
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

  // --- Timer passes (engine thread) -----------------------------------------
  void CloseInActivePeerNetConnections() REQUIRES(lock_);
  void SendPeerNetAcknowledges() REQUIRES(lock_);
  void CheckForPeerNetResends() REQUIRES(lock_);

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
  // Drops everything of `id` kept here: held and waiting received packets,
  // set order, sending connections, queued packets, received ids and base.
  // Discovery calls it for the earlier run of a restarted peer.
  void DropPeer(const NetID& id) REQUIRES(lock_);
  void TruncatePeerNetReceivedQueues(const NetID& id, std::int32_t lowest_unack) REQUIRES(lock_);
  std::int32_t GetLowestUnAckPeerNetPacketID(const NetID& id) const REQUIRES(lock_);
  // Closes every connection and empties every table.
  void CloseAll() REQUIRES(lock_);

  // --- Inspection (tests, option 30) -------------------------------------------
  std::size_t outgoing_count() const REQUIRES(lock_) { return outgoing_.size(); }
  std::size_t outgoing_unsent_count() const REQUIRES(lock_);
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
  std::size_t sending_connection_count() const REQUIRES(lock_) { return sending_.size(); }
  std::size_t accepted_connection_count() const REQUIRES(lock_) { return accepted_.size(); }
  std::optional<std::int32_t> ReceivedBase(const NetID& id) const REQUIRES(lock_);
  bool IsWaitingForWrite(int conn) const REQUIRES(lock_);
  int LastResult(int accepted_conn) const REQUIRES(lock_);  // RC of the last packet handled

 private:
  struct OutKey {
    std::int32_t packet_id;  // 0 for an acknowledgement packet
    std::int32_t ack_id;     // 0 for a data packet
    friend auto operator<=>(const OutKey&, const OutKey&) = default;
  };
  struct OutPacket {  // qAutoOutGoingPacketsList with its data entry
    NetID net_id;
    bool all_sent = false;
    std::int32_t original_time = 0;
    std::int32_t last_send_time = 0;
    std::shared_ptr<BufferPool::Buffer> raw;
    std::size_t bytes_sent = 0;
    QueueWatch watch;
  };
  struct SendingConnection {  // qAutoSendingSockets
    std::uint64_t serial = 0;  // tells a connection from a later one of its number
    NetID net_id;
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::int32_t last_used = 0;
    bool waiting_for_write = false;
    bool connected = false;
    bool writing = false;  // the write pass is copying into it without the lock
    // A write on an owner's thread failed with this error: the engine
    // closes the connection (its next write pass, or its next notice).
    int broken = 0;
    // A packet whose first bytes went out on this connection; it is finished
    // before anything else is written, so the receiver's framing holds even
    // when the packet is acknowledged or forgotten meanwhile.
    std::optional<OutKey> partial;
    std::shared_ptr<BufferPool::Buffer> partial_bytes;
    std::size_t partial_sent = 0;
  };
  struct AcceptedConnection {  // qAutoListeningSockets
    std::int32_t rc = 0;
    std::uint32_t from_ip = 0;
    // Received bytes: packets are cut in place from `start`; `size` is the
    // end of what arrived.
    std::vector<std::uint8_t> buffer;
    std::size_t start = 0;
    std::size_t size = 0;
    std::int32_t last_used = 0;
    // Flow control: not read while its address holds too much.
    bool paused = false;
    std::uint64_t serial = 0;  // the order connections were accepted in
  };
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

  std::int32_t Now() const REQUIRES(lock_);
  void OnEngineThread(QUILLMAR_CODE_PLACE_DEFAULTS) const REQUIRES(lock_) {
    env_.engine->AssertInEngineThread(file_, line_, function_);
  }
  // Every close of a connection checks it: only the engine thread closes
  // (while it runs), as its reads and writes let go of the lock trusting
  // their connection to stay.
  void MayClose(QUILLMAR_CODE_PLACE_DEFAULTS) const REQUIRES(lock_) {
    env_.engine->AssertMayClose(file_, line_, function_);
  }
  bool ClosesHere() const REQUIRES(lock_) {
    return !env_.engine->running() || env_.engine->InEngineThread();
  }
  // Removes a queued packet; the watch it was queued under goes into
  // `freed` (once) for NotifyWatches, and with `gone` its receiver is
  // marked gone.
  std::map<OutKey, OutPacket>::iterator EraseOutgoing(std::map<OutKey, OutPacket>::iterator it,
                                                      std::vector<QueueWatch>* freed,
                                                      bool gone = false) REQUIRES(lock_);
  void NotifyWatches(const std::vector<QueueWatch>& freed) REQUIRES(lock_);
  // Posts `event` to an owner thread; while a read's packets are being cut,
  // once they all are (in the order posted).
  void PostEvent(std::int32_t thread, std::int32_t event) REQUIRES(lock_);
  // Posts the held events, letting go of the lock meanwhile: the caller
  // finds its state again afterwards.
  void FlushEvents() REQUIRES(lock_);
  // Makes room for one more acknowledgement packet to `to` (see
  // kMaxWaitingAcks).
  void DropOldestWaitingAck(const NetID& to) REQUIRES(lock_);
  // The instance `id` refused a connection: the watched packets for it
  // leave the queue and their watches are marked gone.
  void ReceiverGone(const NetID& id, int error) REQUIRES(lock_);
  SendingConnection* FindSending(std::uint32_t ip, std::uint16_t port, int* conn) REQUIRES(lock_);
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
  void ClosePeerNetSendingSocket(int conn) REQUIRES(lock_);
  void ClosePeerNetListeningSockets(int conn) REQUIRES(lock_);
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
  void Pause(AcceptedConnection& c) REQUIRES(lock_);
  void Unpause(AcceptedConnection& c) REQUIRES(lock_);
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
  // Drops everything held for the peers at `ip` and closes its connections:
  // stalled, or evicted to make room for `for_ip`.
  void DropAddress(std::uint32_t ip, std::optional<std::uint32_t> for_ip) REQUIRES(lock_);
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
  // With `prepared`, the packet's parse and entry come from there. A
  // packet cut from a stream was `admitted` before (AdmitDataPacket); one
  // that came by datagram is judged here.
  int AcceptNewMsg(std::span<const std::uint8_t> bytes, std::uint32_t from_ip,
                   PreparedPacket* prepared, bool admitted) REQUIRES(lock_);
  int AcceptDataPacket(std::span<const std::uint8_t> bytes, std::uint32_t from_ip,
                       PreparedPacket* prepared, bool admitted) REQUIRES(lock_);
  int AcceptAckPacket(std::span<const std::uint8_t> bytes, std::uint32_t from_ip) REQUIRES(lock_);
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
  bool SendAckCollection(const NetID& peer, std::vector<AckItem>& items) REQUIRES(lock_);
  void ForgetPeer(const NetID& id) REQUIRES(lock_);
  void Announce(const std::string& service_name, std::int32_t to_thread) REQUIRES(lock_);

  RecursiveMutex& lock_;
  Env env_ GUARDED_BY(lock_);
  std::int32_t current_packet_id_ GUARDED_BY(lock_) = 1;
  std::int32_t ack_counter_ GUARDED_BY(lock_) = 0;
  int next_sending_conn_ GUARDED_BY(lock_) = kFirstSendingConn;
  std::uint64_t sending_serial_ GUARDED_BY(lock_) = 0;
  std::map<OutKey, OutPacket> outgoing_ GUARDED_BY(lock_);
  // Keys of the entries not yet written whole, so that a write finds the
  // next one without walking the packets that await their acknowledgement.
  std::set<OutKey> unsent_ GUARDED_BY(lock_);
  std::uint32_t last_queue_watch_ GUARDED_BY(lock_) = 0;
  struct Watched {
    std::size_t queued = 0;  // packets in the queue
    bool gone = false;       // their receiver has gone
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
  std::map<int, SendingConnection> sending_ GUARDED_BY(lock_);
  std::map<int, AcceptedConnection> accepted_ GUARDED_BY(lock_);
  std::map<ReceivedKey, Received> received_ GUARDED_BY(lock_);  // qReceivedPacketsList
  std::map<NetID, SenderIds> senders_ GUARDED_BY(lock_);
  std::multimap<InKey, InMsg> in_msgs_ GUARDED_BY(lock_);
  // Nodes of received ids and waiting packets let go, kept for the next
  // ones (up to kSpareNodes each): a steady stream of small packets would
  // otherwise allocate two nodes a packet on the engine thread and free
  // them on the owner's.
  Spares<std::map<ReceivedKey, Received>::node_type> spare_received_ GUARDED_BY(lock_){kSpareNodes};
  Spares<std::multimap<InKey, InMsg>::node_type> spare_in_msgs_ GUARDED_BY(lock_){kSpareNodes};
  std::multimap<std::string, OrderInfo> order_info_ GUARDED_BY(lock_);  // by service name
  // Buffers of queued and waiting packets, reused.
  BufferPool pool_ GUARDED_BY(lock_){128, kMaxDataPacket};
  Holdings holdings_ GUARDED_BY(lock_);
  std::size_t in_msg_bytes_ GUARDED_BY(lock_) = 0;
  bool resume_posted_ GUARDED_BY(lock_) = false;
  std::uint64_t finished_count_ GUARDED_BY(lock_) = 0;
  std::uint64_t accepted_serial_ GUARDED_BY(lock_) = 0;
  std::size_t dropped_addresses_ GUARDED_BY(lock_) = 0;
  std::size_t evicted_addresses_ GUARDED_BY(lock_) = 0;
  // Connections with packets queued for the next write pass, each once
  // (a list that keeps its room: a set would allocate a node per pass).
  std::vector<int> write_due_ GUARDED_BY(lock_);
  // Events held back while packets are cut (CutPackets), and how deep.
  std::vector<std::pair<std::int32_t, std::int32_t>> held_events_ GUARDED_BY(lock_);
  int cutting_ GUARDED_BY(lock_) = 0;
  bool write_posted_ GUARDED_BY(lock_) = false;
};

// Blanks the data field of a collected packet from `from` (what Collect
// left for later) to its end.
void BlankPastPayload(NetPacketType& packet, std::size_t from);

// Dotted form of a host-order IPv4 address.
std::string DottedAddress(std::uint32_t ip);
// Host-order address of a dotted text; nullopt when it is not one.
std::optional<std::uint32_t> ParseDottedAddress(std::string_view text);

}  // namespace quillmar::peerlink

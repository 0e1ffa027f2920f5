// The stream transport of the link and what makes it reliable: sending
// connections (one per peer address and stream port) and accepted ones,
// the outgoing packet queue written as the sockets allow, framing of the
// received bytes, packet ids, duplicate detection, acknowledgement in
// ranges, resend, ordered delivery of numbered sets, and forgetting a peer
// that fell silent.
//
// Threads: every method is called with the link's lock held, on the engine
// thread (socket notices, timer and write passes, peer upkeep: checked) or
// on a peer object's thread (sending, collecting). The class has no lock of
// its own. The engine's write pass lets go of the lock while bytes are
// copied into a socket (no other write of that connection starts
// meanwhile) and finds its state again afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "peerlink/buffer_pool.h"
#include "peerlink/interfaces.h"
#include "peerlink/settings.h"
#include "peerlink/threads.h"
#include "peerlink/wire_format.h"
#include "platform/clock.h"
#include "platform/net_engine.h"

namespace quillmar::peerlink {

// Numbers of the connections (their notification numbers of old).
inline constexpr int kFirstAcceptedConn = 4096;
inline constexpr int kLastAcceptedConn = 5095;
inline constexpr int kFirstSendingConn = 5096;
inline constexpr int kLastSendingConn = 6095;

// Flow control of the receiving side. Packets wait for their owner in the
// delivery queue; when the bytes ready for collection from one sender pass
// the pause mark, the connection that brought the last of them is read no further,
// so TCP holds the sender back (its socket fills, its packets stay queued
// there) instead of this queue growing with every packet the owner has not
// collected yet. Reading resumes once the owner has brought the backlog
// under the resume mark. A sender whose backlog has not moved for
// kReaderStallMs (its owner collects nothing, for instance a service that
// was withdrawn) is read again without pause, so nothing else it sends
// waits behind packets that nobody takes.
inline constexpr std::size_t kReaderPauseBytes = 4u << 20;
inline constexpr std::size_t kReaderResumeBytes = 1u << 20;
inline constexpr std::int64_t kReaderStallMs = 5000;
// What a waiting packet costs besides its payload (its entry and names).
inline constexpr std::size_t kWaitingPacketOverhead = 256;

// A write gathers the queued packets of one connection into a single send
// of at most this many packets, stopping once it holds this many bytes:
// one system call instead of one a packet, and the socket buffer filled in
// large pieces.
inline constexpr std::size_t kGatherPackets = 32;
inline constexpr std::size_t kGatherBytes = 256u << 10;
// A packet up to this size is written at once by the thread that queues
// it, when no write of its connection is pending: small messages go out
// without waiting for the engine thread, and there would be nothing to
// gather them with. Larger ones are left to the engine's write pass.
inline constexpr std::size_t kWriteAtOnceBytes = 2048;

// A sender that paces itself by its own packets still queued (unsent, or
// written and not yet acknowledged): the packets queued under one watch
// number are counted until they leave the queue, and whenever some leave
// it (acknowledged, or dropped with their peer) `event` is posted to
// `thread`, once per acknowledgement packet or drop.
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

  explicit Transport(Env env);
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Replaces the seams (the link's setters).
  void SetSeams(PeerDirectory* peers, LocalServiceDirectory* services, DiscoveryHandler* discovery) {
    env_.peers = peers;
    env_.services = services;
    env_.discovery = discovery;
  }

  // --- Sending --------------------------------------------------------------
  // The instance's next packet id (NetMem:StartingPacketID = 1 when the
  // first service registers).
  void SetCurrentPacketId(std::int32_t id) { current_packet_id_ = id; }
  std::int32_t current_packet_id() const { return current_packet_id_; }

  std::uint32_t NewQueueWatch() { return ++last_queue_watch_; }
  // Packets queued under the watch and still in the queue.
  std::size_t QueuedFor(std::uint32_t watch) const;

  // Builds a data packet for `to` with the current packet id, queues it,
  // and advances the id when it was queued. Returns 0 or the error (-4,
  // -20, -29, -30, a WinSock error); the caller (NetSend) reports a failure
  // to the peer table with HandleSendError.
  int SendDataPacket(const NetID& to, const NetPacketType& packet, const QueueWatch& watch = {});
  // SendPeerNetAsyncTCPMsg: queues built bytes for `to` (packet id 0 marks
  // an acknowledgement packet) and writes at once when the connection allows.
  int SendPeerNetAsyncTCPMsg(const NetID& to, std::vector<std::uint8_t> raw,
                             std::int32_t packet_id, const QueueWatch& watch = {});
  // Opens a sending connection when unsent packets wait for `id` and none
  // is open (discovery calls it when the peer is heard).
  int CheckForOutGoingPeerNetPackets(const NetID& id);
  int CreatePeerNetSendingSocket(const NetID& id);

  // --- Socket notices (engine thread) ---------------------------------------
  enum class SendingEvent { kConnected, kWritable, kClosed };
  // Writes the connections that had packets queued since the last pass.
  // Packets queued on an owner thread are written here, on the engine
  // thread: the owner goes back to preparing the next packet at once, and
  // the packets queued meanwhile go out gathered into one send.
  // Called by the link's posted pass with its lock held once in `held`,
  // which the pass lets go while bytes are copied into the sockets; null
  // keeps the lock throughout.
  void RunWritePass(std::unique_lock<std::recursive_mutex>* held);
  // SSPeerNet_AsyncWrite: a notice of sending connection `conn` (connect
  // done, room to write, or closed by the peer); what waits is written by
  // the next write pass.
  int SSPeerNet_AsyncWrite(int conn, SendingEvent event, int error);
  // SSPeerNet_AsyncAccept: the listening port has a connection to accept.
  int SSPeerNet_AsyncAccept(int error);
  // PeerNet_SS_AsyncReadDetails: accepted connection `conn` has bytes (or
  // its end) to read; whole packets are cut out of them.
  int PeerNet_SS_AsyncReadDetails(int conn);
  // n_acceptNewMsg: checks and dispatches one datagram or cut stream packet.
  int AcceptNewMsg(std::span<const std::uint8_t> bytes, std::uint32_t from_ip);

  // --- Receiving flow control (engine thread) -------------------------------
  // Reads again from the paused connections whose sender's backlog fell
  // under the resume mark (or stalled): first the packets already in
  // their buffers, then the socket.
  void ResumePausedReaders();
  // Every timer tick: a paused connection counts as in use, and one whose
  // sender's owner collected nothing for kReaderStallMs resumes.
  void CheckPausedReaders();
  void SetReaderLimits(std::size_t pause_bytes, std::size_t resume_bytes) {
    reader_pause_bytes_ = pause_bytes;
    reader_resume_bytes_ = resume_bytes;
  }

  // --- Timer passes (engine thread) -----------------------------------------
  void CloseInActivePeerNetConnections();
  void SendPeerNetAcknowledges();
  void CheckForPeerNetResends();

  // --- Delivery ---------------------------------------------------------------
  // The collecting part of PeerNetReceive: the first packet ready for
  // collection whose service and sender names match (blank matches any) is
  // copied into *out and removed; the next member of its set is released.
  // Returns 0, -13 (nothing waits) or -14 (nothing matches).
  int Collect(std::string_view service_name, std::string_view from_net_name,
              NetPacketType* out);

  // --- Peer upkeep ------------------------------------------------------------
  // Drops everything of `id` kept here: held and waiting received packets,
  // set order, sending connections, queued packets, received ids and base.
  // Discovery calls it for the earlier run of a restarted peer.
  void DropPeer(const NetID& id);
  void TruncatePeerNetReceivedQueues(const NetID& id, std::int32_t lowest_unack);
  std::int32_t GetLowestUnAckPeerNetPacketID(const NetID& id) const;
  // Closes every connection and empties every table.
  void CloseAll();

  // --- Inspection (tests, option 30) -------------------------------------------
  std::size_t outgoing_count() const { return outgoing_.size(); }
  std::size_t outgoing_unsent_count() const;
  std::size_t received_ids_count() const { return received_.size(); }
  std::size_t in_msg_count() const { return in_msgs_.size(); }
  // Bytes of the packets waiting for their owners (payload and overhead).
  std::size_t in_msg_bytes() const { return in_msg_bytes_; }
  std::size_t paused_reader_count() const { return paused_readers_; }
  std::size_t ready_count() const;
  std::size_t order_info_count() const { return order_info_.size(); }
  std::size_t sending_connection_count() const { return sending_.size(); }
  std::size_t accepted_connection_count() const { return accepted_.size(); }
  std::optional<std::int32_t> ReceivedBase(const NetID& id) const;
  bool IsWaitingForWrite(int conn) const;
  int LastResult(int accepted_conn) const;  // RC of the last packet handled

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
    // Flow control: not read while its sender's backlog is too large.
    bool paused = false;
    NetID paused_for;
    std::uint64_t progress_mark = 0;
    std::int64_t progress_ms = 0;  // when the owner last collected
  };
  // What waits in the delivery queue from one sender.
  struct Backlog {
    std::size_t bytes = 0;
    std::uint64_t collected = 0;  // packets collected so far
    bool exempt = false;          // stalled: not paused until it drains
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
    bool ready = false;
  };
  struct OrderInfo {
    NetID from;
    std::int32_t from_thread = 0;
    std::int32_t set_number = 0;
    std::int32_t expected_packet_number = 1;
  };

  std::int32_t Now() const;
  void OnEngineThread(QUILLMAR_CODE_PLACE_DEFAULTS) const {
    env_.engine->AssertInEngineThread(file_, line_, function_);
  }
  // Removes a queued packet; the watch it was queued under goes into
  // `freed` (once) for NotifyWatches.
  std::map<OutKey, OutPacket>::iterator EraseOutgoing(std::map<OutKey, OutPacket>::iterator it,
                                                      std::vector<QueueWatch>* freed);
  void NotifyWatches(const std::vector<QueueWatch>& freed);
  SendingConnection* FindSending(std::uint32_t ip, std::uint16_t port, int* conn);
  // Writes what waits for `conn`, gathered; with `held`, without the lock
  // while the bytes go out.
  int SendPeerNetAsyncTCPMsgWrite(int conn, std::unique_lock<std::recursive_mutex>* held = nullptr);
  // Writes what waits for `conn`; a connection found broken is closed, and
  // its packets go out on a new one.
  void WriteOrClose(int conn, std::unique_lock<std::recursive_mutex>* held = nullptr);
  // `conn` has packets to write: in the next write pass, or at once when
  // no pass can be posted.
  void ScheduleWrite(int conn);
  void SendingErrorCheck(int conn, int error);
  void ClosePeerNetSendingSocket(int conn);
  void ClosePeerNetListeningSockets(int conn);
  void CutPackets(int conn);
  // After a data packet from `from` was handled on `c`: pauses reading
  // when the sender's backlog is past the mark.
  void MaybePauseReader(AcceptedConnection& c, const NetID& from);
  // A waiting packet of `from` has left the delivery queue.
  void Collected(const NetID& from, std::size_t cost);
  void RecycleRaw(std::shared_ptr<BufferPool::Buffer>& raw);
  int AcceptDataPacket(std::span<const std::uint8_t> bytes, std::uint32_t from_ip);
  int AcceptAckPacket(std::span<const std::uint8_t> bytes, std::uint32_t from_ip);
  int AddToPeerNetReceivePacketsList(const NetID& id, std::int32_t packet_id);
  bool InPeerNetReceivedPacketsBase(const NetID& id, std::int32_t packet_id) const;
  bool SendAckCollection(const NetID& peer, std::vector<AckItem>& items);
  void ForgetPeer(const NetID& id);
  void Announce(const std::string& service_name, std::int32_t to_thread);

  Env env_;
  std::int32_t current_packet_id_ = 1;
  std::int32_t ack_counter_ = 0;
  int next_sending_conn_ = kFirstSendingConn;
  std::uint64_t sending_serial_ = 0;
  std::map<OutKey, OutPacket> outgoing_;
  // Keys of the entries not yet written whole, so that a write finds the
  // next one without walking the packets that await their acknowledgement.
  std::set<OutKey> unsent_;
  std::uint32_t last_queue_watch_ = 0;
  std::map<std::uint32_t, std::size_t> watched_;  // watch id -> packets queued
  std::map<int, SendingConnection> sending_;
  std::map<int, AcceptedConnection> accepted_;
  std::map<ReceivedKey, bool> received_;  // qReceivedPacketsList: id -> acknowledged
  std::map<NetID, std::int32_t> received_base_;
  std::multimap<InKey, InMsg> in_msgs_;
  std::multimap<std::string, OrderInfo> order_info_;  // by service name
  // Buffers of queued and waiting packets, reused.
  BufferPool pool_{128, kMaxDataPacket};
  std::map<NetID, Backlog> backlog_;
  std::size_t in_msg_bytes_ = 0;
  std::size_t paused_readers_ = 0;
  bool resume_posted_ = false;
  // Connections with packets queued for the next write pass.
  std::set<int> write_due_;
  bool write_posted_ = false;
  std::size_t reader_pause_bytes_ = kReaderPauseBytes;
  std::size_t reader_resume_bytes_ = kReaderResumeBytes;
};

// Dotted form of a host-order IPv4 address.
std::string DottedAddress(std::uint32_t ip);
// Host-order address of a dotted text; nullopt when it is not one.
std::optional<std::uint32_t> ParseDottedAddress(std::string_view text);

}  // namespace quillmar::peerlink

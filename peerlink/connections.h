// The connection table of the link's stream transport: the sending
// connections (one per peer address and stream port, opened when packets
// wait for it) and the accepted ones (each with its receive buffer), their
// numbers, their serials, opening, finding and closing them, and which
// accepted connections are held back (paused).
//
// Invariants, between calls:
// - a number is in the table exactly while its connection is open in the
//   socket layer: sending ones in kFirstSendingConn..kLastSendingConn
//   (handed out in turn, wrapping), accepted ones in
//   kFirstAcceptedConn..kLastAcceptedConn (the lowest free);
// - at most one sending connection per peer address and stream port;
// - serials only grow: a connection is told from a later one of the same
//   number by its serial, which is how a read or write that let go of the
//   lock finds whether its connection is still the one it left;
// - at most connections_per_address accepted connections per address, each
//   with one receive buffer (kStreamBufferSize): a new one closes the
//   oldest (what that one left unread comes again);
// - an accepted connection is `paused` exactly while it counts as held
//   back for its address: Pause, Unpause and a close of a paused one tell
//   the receive side (ReaderHeldBack, ReaderGoesOn), whose holdings count
//   the held-back connections of every address.
//
// Threads: see transport_base.h. Every close checks MayClose; the engine-
// side entries check the engine thread. Nothing here lets go of the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "peerlink/transport_base.h"

namespace quillmar::peerlink {

// Numbers of the connections (their notification numbers of old).
inline constexpr int kFirstAcceptedConn = 4096;
inline constexpr int kLastAcceptedConn = 5095;
inline constexpr int kFirstSendingConn = 5096;
inline constexpr int kLastSendingConn = 6095;

class Connections : protected TransportBase {
 public:
  int CreatePeerNetSendingSocket(const NetID& id) REQUIRES(lock_);

  // --- Inspection (tests, option 30) -----------------------------------------
  std::size_t sending_connection_count() const REQUIRES(lock_) { return sending_.size(); }
  std::size_t accepted_connection_count() const REQUIRES(lock_) { return accepted_.size(); }
  bool IsWaitingForWrite(int conn) const REQUIRES(lock_);
  int LastResult(int accepted_conn) const REQUIRES(lock_);  // RC of the last packet handled

 protected:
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

  Connections(RecursiveMutex& lock, TransportEnv env) : TransportBase(lock, std::move(env)) {}
  virtual ~Connections() = default;

  // --- Sending connections ----------------------------------------------------
  SendingConnection* FindSending(std::uint32_t ip, std::uint16_t port, int* conn) REQUIRES(lock_);
  SendingConnection* Sending(int conn) REQUIRES(lock_);
  // The numbers of the sending connections to `id`.
  std::vector<int> SendingTo(const NetID& id) const REQUIRES(lock_);
  // Closes sending connection `conn` and returns its stream port; nullopt
  // when it is not open.
  std::optional<std::uint16_t> CloseSending(int conn) REQUIRES(lock_);

  // --- Accepted connections ---------------------------------------------------
  // SSPeerNet_AsyncAccept, with at most `per_address` connections of one
  // address (see the invariants).
  int Accept(int error, std::size_t per_address) REQUIRES(lock_);
  AcceptedConnection* Accepted(int conn) REQUIRES(lock_);
  // The numbers of the accepted connections from `ip`.
  std::vector<int> AcceptedFrom(std::uint32_t ip) const REQUIRES(lock_);
  // The paused accepted connections and their addresses.
  std::vector<std::pair<int, std::uint32_t>> PausedReaders() const REQUIRES(lock_);
  // Marks the paused connections used at `now` (held back, not idle).
  void TouchPausedReaders(std::int32_t now) REQUIRES(lock_);
  void Pause(AcceptedConnection& c) REQUIRES(lock_);
  void Unpause(AcceptedConnection& c) REQUIRES(lock_);
  void ClosePeerNetListeningSockets(int conn) REQUIRES(lock_);

  // --- Both --------------------------------------------------------------------
  // The connections unused for longer than `timeout` at `now`, the newest
  // first.
  void IdleConnections(std::int32_t now, std::int32_t timeout, std::vector<int>* sending,
                       std::vector<int>* accepted) const REQUIRES(lock_);
  // Closes every connection and empties the table (no pause is undone: the
  // receive side forgets its holdings with it).
  void CloseAllConnections() REQUIRES(lock_);

  // The receive side's count of held-back connections: `ip` has one more,
  // or one fewer.
  virtual void ReaderHeldBack(std::uint32_t ip) REQUIRES(lock_) = 0;
  virtual void ReaderGoesOn(std::uint32_t ip) REQUIRES(lock_) = 0;

 private:
  int next_sending_conn_ GUARDED_BY(lock_) = kFirstSendingConn;
  std::uint64_t sending_serial_ GUARDED_BY(lock_) = 0;
  std::uint64_t accepted_serial_ GUARDED_BY(lock_) = 0;
  std::map<int, SendingConnection> sending_ GUARDED_BY(lock_);
  std::map<int, AcceptedConnection> accepted_ GUARDED_BY(lock_);
};

}  // namespace quillmar::peerlink

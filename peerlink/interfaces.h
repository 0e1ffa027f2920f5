// The seams of the link: the socket layer under the transport, and the
// peer table, local services, discovery and owner threads beside it. The
// transport calls these; the services layer (discovery and peer table,
// local services and delivery, the peer objects) implements the last ones.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "peerlink/wire_format.h"
#include "platform/mutex.h"

namespace quillmar::peerlink {

// ---------------------------------------------------------------------------
// Sockets.

// Result of one non-blocking socket call: bytes moved, or a WinSock error
// (kWsaWouldBlock when nothing could move now).
struct IoResult {
  std::int64_t bytes = 0;
  int error = 0;
};

// What the socket layer reports. Called on the engine thread with the
// link's lock held, one notification at a time, in arrival order.
class SocketEvents {
 public:
  virtual ~SocketEvents() = default;
  // One datagram (at most 1252 bytes) or a receive error (bytes empty).
  virtual void OnDatagram(std::span<const std::uint8_t> bytes, std::uint32_t from_ip,
                          int error) = 0;
  // The listening stream socket has a connection to accept, or failed.
  virtual void OnAcceptReady(int error) = 0;
  // A sending connection completed its connect (error 0) or failed to.
  virtual void OnSendingConnected(int conn, int error) = 0;
  // A sending connection can take bytes again.
  virtual void OnSendingWritable(int conn, int error) = 0;
  // The peer closed or reset a sending connection.
  virtual void OnSendingClosed(int conn, int error) = 0;
  // An accepted connection has bytes (or its end) to read.
  virtual void OnReadable(int conn) = 0;
};

// Non-blocking sockets of one link instance. Every method is called with
// the link's lock held; none blocks. Connections are told apart by their
// number (4096..5095 accepted, 5096..6095 sending). Addresses are IPv4 in
// host order. Errors are WinSock numbers.
class SocketLayer {
 public:
  virtual ~SocketLayer() = default;
  virtual void SetEvents(SocketEvents* events) = 0;

  // The instance's UDP socket: create and bind (0 = every interface).
  virtual int BindDatagram(std::uint32_t ip, std::uint16_t port) = 0;
  // The instance's listening TCP socket: create and bind, then listen.
  virtual int BindStream(std::uint32_t ip, std::uint16_t port) = 0;
  virtual int Listen(int backlog) = 0;
  // Start reporting datagrams and connections to accept.
  virtual int StartNotifications() = 0;
  // Closes the UDP socket and the listening socket.
  virtual void CloseListeners() = 0;
  // Closes every socket of the layer, connections included (the link's
  // teardown, on the engine thread).
  virtual void CloseEverything() = 0;
  // One datagram through the instance's UDP socket (a temporary socket when
  // none is bound). Returns 0, -10 for a short send, or the error.
  virtual int SendDatagram(std::uint32_t ip, std::uint16_t port,
                           std::span<const std::uint8_t> bytes) = 0;

  // Opens sending connection `conn` with a non-blocking connect; the result
  // arrives as OnSendingConnected, then OnSendingWritable.
  virtual int Connect(int conn, std::uint32_t ip, std::uint16_t port) = 0;
  // Writes what the socket takes now; on kWsaWouldBlock a later
  // OnSendingWritable follows. Never raises SIGPIPE.
  virtual IoResult Send(int conn, std::span<const std::uint8_t> bytes) = 0;
  // Writes the parts one after the other, as much as the socket takes now,
  // in as few calls as the layer can (one for a layer that gathers). Bytes
  // is the total written; error only when nothing went out. This default
  // writes part by part and stops at the first that did not go out whole.
  virtual IoResult SendParts(int conn, std::span<const std::span<const std::uint8_t>> parts) {
    IoResult total;
    for (const auto& part : parts) {
      const IoResult r = Send(conn, part);
      if (r.error != 0) return total.bytes > 0 ? total : r;
      total.bytes += r.bytes;
      if (static_cast<std::size_t>(r.bytes) < part.size()) break;
    }
    return total;
  }
  // SendParts for the engine's write pass, which holds the link's lock
  // `held` once: the lock is let go while the bytes are copied into the
  // socket, so that owner threads queue their next packets meanwhile, and
  // taken again before this returns. Anything may have changed by then; a
  // Close of the connection meanwhile takes effect once the write is done.
  // The parts must stay alive without the lock. This default keeps it.
  virtual IoResult SendPartsWithoutLock(int conn,
                                        std::span<const std::span<const std::uint8_t>> parts,
                                        RecursiveMutex& held) REQUIRES(held) {
    (void)held;
    return SendParts(conn, parts);
  }
  // Asks for one more OnSendingWritable (and closed notices).
  virtual int RequestWritable(int conn) = 0;
  // Accepts the waiting connection as number `conn`; conn 0 accepts it only
  // to close it at once (no number was free).
  virtual int Accept(int conn, std::uint32_t* peer_ip) = 0;
  // Reads what has arrived; bytes 0 and error 0 mean the peer closed.
  // An accepted connection is reported readable again only after a
  // notice in which it was read, or after ResumeReading. Called in the
  // connection's read notice, a layer may let go of the link's lock while
  // the bytes are copied: the caller finds its state again afterwards.
  virtual IoResult Receive(int conn, std::span<std::uint8_t> into) = 0;
  // Reports accepted connection `conn` again when it has bytes (or its
  // end) to read: the transport stopped reading it for a while.
  virtual void ResumeReading(int conn) = 0;
  // Shuts down receiving and closes; returns at once, whatever the socket
  // still has to send.
  virtual void Close(int conn) = 0;
};

// ---------------------------------------------------------------------------
// The peer table (qAutoNetID and qNetServices), kept by discovery. Every
// method is called with the link's lock held.

struct PeerState {
  bool known = false;              // in the peer table
  std::int32_t last_icando = 0;    // LASTTIMEOFCANDORECEIVED, 0 until the first
  bool has_inactive_service = false;
};

class PeerDirectory {
 public:
  virtual ~PeerDirectory() = default;
  // GetPeerNetNetIDIP: the peer's IPv4 address, 0 when unknown.
  virtual std::uint32_t AddressOf(const NetID& id) = 0;
  // ProcessPeerNetqAutoNetID for a data or acknowledgement packet (not from
  // an ICanDo, announce to a new peer). `over_stream`: it was cut from an
  // accepted stream connection, so `ip` is the sender's real address (a
  // datagram's source can be forged). Returns 0 or -30; *older_run is set
  // when a newer run of the same slot is known (the packet is ignored).
  virtual int FileSender(const NetID& id, std::string_view net_name, std::uint32_t ip,
                         bool over_stream, bool* older_run) = 0;
  // TryRestoreInactivePeerNetSevices, called on every packet from the peer;
  // the directory does nothing while no service is inactive.
  virtual void TryRestoreInactiveServices(const NetID& id) = 0;
  // CheckIfPeerNetServiceIsInActive.
  virtual void CheckIfServiceIsInactive(const NetID& id) = 0;
  // HandleSendErr: a send to the peer failed.
  virtual void HandleSendError(int error, const NetID& id) = 0;
  // What the resend pass needs to know of the peer.
  virtual PeerState StateOf(const NetID& id) = 0;
  // Forgets the peer: its services and its table entry, then notifies the
  // registered threads. The transport has dropped its own tables first.
  virtual void Forget(const NetID& id) = 0;
};

// ---------------------------------------------------------------------------
// Local services (qAutoLocalServices) and the owner threads.

// Where a packet for a local service goes.
struct ServiceTarget {
  std::int32_t thread = 0;
  std::int32_t event = 0;
};

class LocalServiceDirectory {
 public:
  virtual ~LocalServiceDirectory() = default;
  // The receiver rule: with to_thread != 0 the service of that name on that
  // thread; with 0 the first non-private service of that name. Names compare
  // with letter case and without trailing blanks. Called with the lock held.
  virtual std::optional<ServiceTarget> FindReceiver(std::string_view service_name,
                                                    std::int32_t to_thread) = 0;
};

// The event queue of one owner thread. Post never blocks: the link posts
// under its lock. The server adapts it to its GUI thread; tests and plain
// threads use EventQueue.
class EventTarget {
 public:
  virtual ~EventTarget() = default;
  virtual void Post(std::int32_t event) = 0;
  // Ahead of the events already waiting (the next packet of a reply set
  // goes out before other work). A target that cannot reorder queues it
  // at the end: the peer objects stay correct either way, only slower.
  virtual void PostFront(std::int32_t event) { Post(event); }
  // Posts the event unless a copy of it posted this way still waits to be
  // taken: one waiting copy of a notice that only says "look again" serves
  // every change made before the owner takes it, and a flood of changes
  // then costs the owner one look, not one per change. Taking the copy
  // clears the mark before the owner handles it, so a change made while it
  // handles it is posted anew.
  virtual void PostCoalesced(std::int32_t event) = 0;
};

// ---------------------------------------------------------------------------
// Discovery: what the engine hands to it or asks of it. Called on the
// engine thread with the lock held.
class DiscoveryHandler {
 public:
  virtual ~DiscoveryHandler() = default;
  // n_acceptCanDoTypePacket, after the format checks.
  virtual int AcceptICanDo(const ICanDoPacket& packet, std::uint32_t from_ip) = 0;
  // Timer jobs.
  virtual void SendICanDoToInactivePeerNetServices() = 0;
  virtual void ReSendCanDoPackets() = 0;
  virtual void StartupBroadcast() = 0;  // ICanDo, options 0
  // Close-down: empty the local services and tell every peer (ICanDoBack
  // with options 0); then CloseAll empties the discovery tables.
  virtual void CloseDown() = 0;
  virtual void CloseAll() = 0;
};

}  // namespace quillmar::peerlink

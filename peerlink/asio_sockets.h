// The socket layer on Boost.Asio: non-blocking sockets whose readiness is
// reported on the engine thread. Calls arrive with the link's lock held
// (from the engine thread or a peer object's thread); every completion
// handler takes that lock before it touches anything, so the sockets are
// only ever used under it. The layer's state is marked as guarded by that
// lock; the calls through the socket-layer interface say with AssertHeld()
// that their caller (the transport, under the same lock) holds it. The handlers are counted by the link's
// EngineHandlers and do nothing once the link has torn down.
//
// Threads: the completion handlers, and what the transport does when they
// report (Accept, Receive, ResumeReading), run on the engine thread only
// (checked), and so does every close once the engine runs (checked: a read
// or a write lets go of the lock for its system call and trusts its
// descriptor to stay); the rest may also be called from a peer object's
// thread.
#pragma once

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "peerlink/engine_handlers.h"
#include "peerlink/interfaces.h"
#include "platform/mutex.h"
#include "platform/net_engine.h"

namespace quillmar::peerlink {

// What a socket layer of a link works with: the engine (its context runs
// every completion handler), the link's lock, and the count of the link's
// queued handlers (every completion handler of the layer is wrapped by it,
// so the link's teardown can wait for them).
struct SocketContext {
  NetEngine& engine;
  boost::asio::io_context& context;
  RecursiveMutex& lock;
  EngineHandlers& handlers;
};

class AsioSocketLayer : public SocketLayer {
 public:
  explicit AsioSocketLayer(const SocketContext& sc);
  ~AsioSocketLayer() override;

  void SetEvents(SocketEvents* events) override {
    lock_.AssertHeld();
    events_ = events;
  }
  int BindDatagram(std::uint32_t ip, std::uint16_t port) override;
  int BindStream(std::uint32_t ip, std::uint16_t port) override;
  int Listen(int backlog) override;
  int StartNotifications() override;
  void CloseListeners() override;
  int SendDatagram(std::uint32_t ip, std::uint16_t port,
                   std::span<const std::uint8_t> bytes) override;
  int Connect(int conn, std::uint32_t ip, std::uint16_t port) override;
  IoResult Send(int conn, std::span<const std::uint8_t> bytes) override;
  IoResult SendParts(int conn, std::span<const std::span<const std::uint8_t>> parts) override;
  IoResult SendPartsWithoutLock(int conn, std::span<const std::span<const std::uint8_t>> parts,
                                RecursiveMutex& held) override REQUIRES(held);
  int RequestWritable(int conn) override;
  int Accept(int conn, std::uint32_t* peer_ip) override;
  IoResult Receive(int conn, std::span<std::uint8_t> into) override;
  void ResumeReading(int conn) override;
  void Close(int conn) override;

  void CloseEverything() override;

 private:
  struct Connection {
    explicit Connection(boost::asio::io_context& c) : socket(c) {}
    boost::asio::ip::tcp::socket socket;
    std::uint64_t generation = 0;
    bool sending = false;
    bool write_wait_armed = false;
    bool read_wait_armed = false;
    bool received_in_event = false;
    // A write is copying into the socket without the lock: a Close
    // meanwhile only marks it, and the write closes it when it is done.
    bool writing = false;
    bool close_when_written = false;
  };
  Connection* Find(int conn, std::uint64_t generation) REQUIRES(lock_);
  void ArmWrite(int conn, Connection& c) REQUIRES(lock_);
  // One non-blocking sendmsg, retried when a signal interrupts it: what it
  // returned, and its errno when that is negative.
  struct Sent {
    ssize_t bytes;
    int error;
  };
  static Sent SendMessage(int fd, const msghdr& message);
  // SendParts, with `send` making the system call (SendMessage, or
  // SendMessage without the lock for its duration).
  using SendCall = std::function<Sent(int fd, const msghdr& message)>;
  IoResult SendGathered(int conn, std::span<const std::span<const std::uint8_t>> parts,
                        const SendCall& send) REQUIRES(lock_);
  // Would-block: a write-ready notice follows.
  IoResult WaitForWrite(int conn, Connection& c) REQUIRES(lock_);
  void CloseSocket(Connection& c) REQUIRES(lock_);
  void ArmRead(int conn, Connection& c) REQUIRES(lock_);
  void ArmDatagram() REQUIRES(lock_);
  void ArmAccept() REQUIRES(lock_);

  NetEngine& engine_;
  boost::asio::io_context& context_;
  RecursiveMutex& lock_;
  EngineHandlers& handlers_;
  SocketEvents* events_ GUARDED_BY(lock_) = nullptr;
  std::optional<boost::asio::ip::udp::socket> udp_ GUARDED_BY(lock_);
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_ GUARDED_BY(lock_);
  std::uint64_t listener_generation_ GUARDED_BY(lock_) = 1;
  bool notifying_ GUARDED_BY(lock_) = false;  // the listeners' notices are armed
  std::map<int, std::unique_ptr<Connection>> conns_ GUARDED_BY(lock_);
  // Connections closed while a write was copying into them: out of conns_
  // (their number may be taken again) until the write is done.
  std::vector<std::unique_ptr<Connection>> closed_while_writing_ GUARDED_BY(lock_);
  std::uint64_t next_generation_ GUARDED_BY(lock_) = 1;
  // An accepted connection's read notice is running, holding the link's
  // lock once: Receive lets go of it for the system call.
  bool in_read_notice_ GUARDED_BY(lock_) = false;
};

}  // namespace quillmar::peerlink

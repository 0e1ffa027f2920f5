#include "peerlink/asio_sockets.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <span>
#include <utility>

#include "peerlink/codes.h"
#include "peerlink/let_go.h"

namespace quillmar::peerlink {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

int WinSockOf(const boost::system::error_code& ec) {
  if (!ec) return 0;
  if (ec == asio::error::would_block || ec == asio::error::try_again) return kWsaWouldBlock;
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return WinSockFromErrno(ec.value());
  }
  if (ec == asio::error::eof) return kWsaConnectionReset;
  // Asio's own errors have no number of their own.
  return kWsaSystemCallFailure;
}

asio::ip::address_v4 Address(std::uint32_t ip) { return asio::ip::address_v4(ip); }

// Datagrams read at one readiness notice of the discovery socket, at most.
constexpr int kDatagramsPerNotice = 64;

}  // namespace

AsioSocketLayer::AsioSocketLayer(const SocketContext& sc)
    : engine_(sc.engine), context_(sc.context), lock_(sc.lock), handlers_(sc.handlers) {}

// The link has torn down (every socket closed on the engine thread) before
// it destroys the layer; this only covers a layer that never ran. The lock
// outlives the layer (its owner made both).
AsioSocketLayer::~AsioSocketLayer() {
  RecursiveMutexLock lock(lock_);
  CloseEverything();
}

AsioSocketLayer::Connection* AsioSocketLayer::Find(int conn, std::uint64_t generation) {
  auto it = conns_.find(conn);
  if (it == conns_.end() || it->second->generation != generation) return nullptr;
  return it->second.get();
}

int AsioSocketLayer::BindDatagram(std::uint32_t ip, std::uint16_t port) {
  lock_.AssertHeld();
  boost::system::error_code ec;
  udp::socket s(context_);
  s.open(udp::v4(), ec);
  if (ec) return WinSockOf(ec);
  // Discovery sends to the networks' broadcast addresses through it.
  s.set_option(asio::socket_base::broadcast(true), ec);
  s.bind(udp::endpoint(Address(ip), port), ec);
  if (ec) return WinSockOf(ec);
  s.non_blocking(true, ec);
  if (ec) return WinSockOf(ec);
  udp_.emplace(std::move(s));
  ++listener_generation_;
  return 0;
}

int AsioSocketLayer::BindStream(std::uint32_t ip, std::uint16_t port) {
  lock_.AssertHeld();
  boost::system::error_code ec;
  tcp::acceptor a(context_);
  a.open(tcp::v4(), ec);
  if (ec) return WinSockOf(ec);
  // Lets a restarted program bind its port while old connections linger in
  // TIME_WAIT; a port that another instance listens on stays refused.
  a.set_option(asio::socket_base::reuse_address(true), ec);
  a.bind(tcp::endpoint(Address(ip), port), ec);
  if (ec) return WinSockOf(ec);
  a.non_blocking(true, ec);
  if (ec) return WinSockOf(ec);
  acceptor_.emplace(std::move(a));
  return 0;
}

int AsioSocketLayer::Listen(int backlog) {
  lock_.AssertHeld();
  if (!acceptor_) return kWsaNotSocket;
  boost::system::error_code ec;
  acceptor_->listen(backlog, ec);
  return WinSockOf(ec);
}

int AsioSocketLayer::StartNotifications() {
  lock_.AssertHeld();
  if (!udp_ || !acceptor_) return kWsaNotSocket;
  notifying_ = true;
  ArmDatagram();
  ArmAccept();
  return 0;
}

void AsioSocketLayer::CloseListeners() {
  lock_.AssertHeld();
  // Reported on, they are the engine's to close; before that the thread
  // that bound them may (a start that failed).
  if (notifying_) engine_.AssertMayClose();
  notifying_ = false;
  boost::system::error_code ec;
  if (udp_) udp_->close(ec);
  if (acceptor_) acceptor_->close(ec);
  udp_.reset();
  acceptor_.reset();
  ++listener_generation_;
}

void AsioSocketLayer::CloseEverything() {
  lock_.AssertHeld();
  CloseListeners();
  while (!conns_.empty()) Close(conns_.begin()->first);
}

void AsioSocketLayer::ArmDatagram() {
  const std::uint64_t gen = listener_generation_;
  udp_->async_wait(udp::socket::wait_read, handlers_.Wrap([this, gen](const boost::system::error_code& ec) {
    RecursiveMutexLock lock(lock_);
    engine_.AssertInEngineThread();
    if (gen != listener_generation_ || !udp_ || ec == asio::error::operation_aborted) return;
    if (ec) {
      if (events_) events_->OnDatagram({}, 0, WinSockOf(ec));
      return;
    }
    // Several datagrams per notice: announcements cost a sender nothing, and
    // one read per turn of the engine, while busy connections take theirs,
    // lets a flood fill the socket's buffer, so a real peer's announcement
    // is lost with the forged ones. The batch is bounded, so the
    // connections still get their turns. MSG_TRUNC reports a datagram's real
    // length, so one that does not fit the link's buffer is recognised and
    // dropped.
    for (int i = 0; i < kDatagramsPerNotice; ++i) {
      std::uint8_t buf[kDatagramBufferSize + 1];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(udp_->native_handle(), buf, sizeof buf, MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &len);
      const std::uint32_t ip = ntohl(from.sin_addr.s_addr);
      if (n < 0) {
        if (errno != EAGAIN && events_) events_->OnDatagram({}, ip, WinSockFromErrno(errno));
        break;
      }
      if (static_cast<std::size_t>(n) > kDatagramBufferSize) {
        if (events_) events_->OnDatagram({}, ip, kWsaMessageSize);
      } else if (events_) {
        events_->OnDatagram(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), ip, 0);
      }
      // The link may have closed its listeners while it took the datagram.
      if (gen != listener_generation_ || !udp_) return;
    }
    if (gen == listener_generation_ && udp_) ArmDatagram();
  }));
}

void AsioSocketLayer::ArmAccept() {
  const std::uint64_t gen = listener_generation_;
  acceptor_->async_wait(tcp::acceptor::wait_read, handlers_.Wrap([this, gen](const boost::system::error_code& ec) {
    RecursiveMutexLock lock(lock_);
    engine_.AssertInEngineThread();
    if (gen != listener_generation_ || !acceptor_ || ec == asio::error::operation_aborted) return;
    if (events_) events_->OnAcceptReady(WinSockOf(ec));
    if (!ec && gen == listener_generation_ && acceptor_) ArmAccept();
  }));
}

int AsioSocketLayer::Accept(int conn, std::uint32_t* peer_ip) {
  lock_.AssertHeld();
  engine_.AssertInEngineThread();
  if (!acceptor_) return kWsaNotSocket;
  boost::system::error_code ec;
  tcp::socket s(context_);
  tcp::endpoint peer;
  acceptor_->accept(s, peer, ec);
  if (ec) return WinSockOf(ec);
  if (conn == 0) {
    s.close(ec);
    return 0;
  }
  s.non_blocking(true, ec);
  if (ec) return WinSockOf(ec);
  if (peer_ip) *peer_ip = peer.address().is_v4() ? peer.address().to_v4().to_uint() : 0;
  auto c = std::make_unique<Connection>(context_);
  c->socket = std::move(s);
  c->generation = next_generation_++;
  Connection& ref = *c;
  conns_[conn] = std::move(c);
  ArmRead(conn, ref);
  return 0;
}

void AsioSocketLayer::ArmRead(int conn, Connection& c) {
  if (c.read_wait_armed) return;
  c.read_wait_armed = true;
  const std::uint64_t gen = c.generation;
  c.socket.async_wait(tcp::socket::wait_read, handlers_.Wrap([this, conn, gen](const boost::system::error_code& ec) {
    RecursiveMutexLock lock(lock_);
    engine_.AssertInEngineThread();
    Connection* cn = Find(conn, gen);
    if (!cn || ec == asio::error::operation_aborted) return;
    cn->read_wait_armed = false;
    if (cn->sending) {
      // Nothing is ever read on a sending connection; readable means the
      // peer closed or reset it.
      std::uint8_t buf[512];
      const ssize_t n = ::recv(cn->socket.native_handle(), buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) {
        if (events_) events_->OnSendingClosed(conn, 0);
      } else if (n < 0 && errno != EAGAIN) {
        if (events_) events_->OnSendingClosed(conn, WinSockFromErrno(errno));
      } else if ((cn = Find(conn, gen))) {
        ArmRead(conn, *cn);
      }
      return;
    }
    cn->received_in_event = false;
    in_read_notice_ = true;
    if (events_) events_->OnReadable(conn);
    in_read_notice_ = false;
    cn = Find(conn, gen);
    // Re-armed only when the transport read: a connection whose buffer it
    // left full would otherwise be reported again and again.
    if (cn && cn->received_in_event) ArmRead(conn, *cn);
  }));
}

int AsioSocketLayer::Connect(int conn, std::uint32_t ip, std::uint16_t port) {
  lock_.AssertHeld();
  boost::system::error_code ec;
  auto c = std::make_unique<Connection>(context_);
  c->socket.open(tcp::v4(), ec);
  if (ec) return WinSockOf(ec);
  c->socket.non_blocking(true, ec);
  if (ec) return WinSockOf(ec);
  // The link gathers what waits into one write itself, and a packet
  // written is meant to go now: an acknowledgement or a short message
  // held back until the peer's TCP acknowledges the previous one (its
  // acknowledgement delayed, since nothing comes back on this connection)
  // would stall the sender's window for nothing.
  c->socket.set_option(tcp::no_delay(true), ec);
  if (ec) return WinSockOf(ec);
  c->generation = next_generation_++;
  c->sending = true;
  const std::uint64_t gen = c->generation;
  c->socket.async_connect(tcp::endpoint(Address(ip), port),
                          handlers_.Wrap([this, conn, gen](const boost::system::error_code& ec2) {
    RecursiveMutexLock lock(lock_);
    engine_.AssertInEngineThread();
    if (!Find(conn, gen) || ec2 == asio::error::operation_aborted) return;
    if (ec2) {
      if (events_) events_->OnSendingConnected(conn, WinSockOf(ec2));
      return;
    }
    if (events_) events_->OnSendingConnected(conn, 0);
    if (Connection* c2 = Find(conn, gen)) {
      ArmRead(conn, *c2);
      if (events_) events_->OnSendingWritable(conn, 0);
    }
  }));
  conns_[conn] = std::move(c);
  return 0;
}

IoResult AsioSocketLayer::Send(int conn, std::span<const std::uint8_t> bytes) {
  return SendParts(conn, std::span<const std::span<const std::uint8_t>>(&bytes, 1));
}

AsioSocketLayer::Sent AsioSocketLayer::SendMessage(int fd, const msghdr& message) {
  ssize_t n;
  do {
    n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return {n, n < 0 ? errno : 0};
}

IoResult AsioSocketLayer::SendParts(int conn,
                                    std::span<const std::span<const std::uint8_t>> parts) {
  lock_.AssertHeld();
  return SendGathered(conn, parts, SendMessage);
}

IoResult AsioSocketLayer::SendPartsWithoutLock(
    int conn, std::span<const std::span<const std::uint8_t>> parts, RecursiveMutex& held) {
  // `held` is the link's lock, which this layer was given as its own.
  assert(&held == &lock_);
  lock_.AssertHeld();
  // The lock is let go for the system call only. SendGathered runs this
  // before returning, so `held` is held when it does, as the lambda
  // requires; the analysis checks the lambda's body, not the call through
  // SendCall.
  return SendGathered(conn, parts, [&held](int fd, const msghdr& message) REQUIRES(held) {
    return LetGo(held, LetGoPoint::kSocketWrite, [&] { return SendMessage(fd, message); });
  });
}

IoResult AsioSocketLayer::SendGathered(int conn,
                                       std::span<const std::span<const std::uint8_t>> parts,
                                       const SendCall& send) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return {0, kWsaNotSocket};
  Connection& c = *it->second;
  // Never two writes into one stream at once: their bytes would mix.
  if (c.writing) return WaitForWrite(conn, c);
  // One non-blocking sendmsg for them all (at most 64 parts; any further
  // ones wait for the next call). MSG_NOSIGNAL: a peer that went
  // away gives an error instead of SIGPIPE.
  std::array<iovec, 64> iov;
  const std::size_t count = std::min(parts.size(), iov.size());
  for (std::size_t i = 0; i < count; ++i) {
    iov[i].iov_base = const_cast<std::uint8_t*>(parts[i].data());
    iov[i].iov_len = parts[i].size();
  }
  msghdr message{};
  message.msg_iov = iov.data();
  message.msg_iovlen = count;
  // Without the lock only the descriptor is used, never the asio socket,
  // which other threads may arm meanwhile; a Close meanwhile waits (below).
  const int fd = c.socket.native_handle();
  c.writing = true;
  const auto [n, err] = send(fd, message);
  c.writing = false;
  if (c.close_when_written) {
    // Closed meanwhile: whatever went out is lost with the connection.
    CloseSocket(c);
    std::erase_if(closed_while_writing_, [&](const auto& p) { return p.get() == &c; });
    return {0, kWsaNotSocket};
  }
  if (err == EAGAIN || err == EWOULDBLOCK) return WaitForWrite(conn, c);
  if (err != 0) return {0, WinSockFromErrno(err)};
  return {static_cast<std::int64_t>(n), 0};
}

void AsioSocketLayer::ArmWrite(int conn, Connection& c) {
  if (c.write_wait_armed) return;
  c.write_wait_armed = true;
  const std::uint64_t gen = c.generation;
  c.socket.async_wait(tcp::socket::wait_write, handlers_.Wrap([this, conn, gen](const boost::system::error_code& ec) {
    RecursiveMutexLock lock(lock_);
    engine_.AssertInEngineThread();
    Connection* cn = Find(conn, gen);
    if (!cn || ec == asio::error::operation_aborted) return;
    cn->write_wait_armed = false;
    if (events_) events_->OnSendingWritable(conn, WinSockOf(ec));
  }));
}

int AsioSocketLayer::RequestWritable(int conn) {
  lock_.AssertHeld();
  auto it = conns_.find(conn);
  if (it == conns_.end()) return kWsaNotSocket;
  ArmWrite(conn, *it->second);
  return 0;
}

IoResult AsioSocketLayer::Receive(int conn, std::span<std::uint8_t> into) {
  lock_.AssertHeld();
  engine_.AssertInEngineThread();
  auto it = conns_.find(conn);
  if (it == conns_.end()) return {0, kWsaNotSocket};
  Connection& c = *it->second;
  c.received_in_event = true;
  // Only the descriptor is used, never the table: in the connection's read
  // notice the lock is let go while the bytes are copied out of the
  // socket, so that owner threads collect and queue packets meanwhile
  // instead of waiting for the copy, and other threads may change the
  // table then. Only the engine thread reads, closes or forgets an
  // accepted connection, and it is here, so the descriptor and `into`
  // stay. The notice took the lock once, so letting go of it frees it.
  const int fd = c.socket.native_handle();
  const auto read = [fd, into] {
    ssize_t got;
    do {
      got = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    return std::pair<ssize_t, int>(got, got < 0 ? errno : 0);
  };
  const auto [n, err] = in_read_notice_ ? LetGo(lock_, LetGoPoint::kSocketRead, read) : read();
  if (err == EAGAIN || err == EWOULDBLOCK) return {0, kWsaWouldBlock};
  if (err != 0) return {0, WinSockFromErrno(err)};
  return {static_cast<std::int64_t>(n), 0};
}

void AsioSocketLayer::ResumeReading(int conn) {
  lock_.AssertHeld();
  engine_.AssertInEngineThread();
  auto it = conns_.find(conn);
  if (it == conns_.end() || it->second->sending) return;
  ArmRead(conn, *it->second);
}

void AsioSocketLayer::Close(int conn) {
  lock_.AssertHeld();
  // A read of an accepted connection lets go of the lock for its system
  // call, trusting that its descriptor stays: only the engine thread, which
  // is the one reading, closes.
  engine_.AssertMayClose();
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  std::unique_ptr<Connection> c = std::move(it->second);
  conns_.erase(it);
  if (c->writing) {
    c->close_when_written = true;
    closed_while_writing_.push_back(std::move(c));
    return;
  }
  CloseSocket(*c);
}

void AsioSocketLayer::CloseSocket(Connection& c) {
  boost::system::error_code ec;
  // No lingering close: the kernel still delivers what was written, and the
  // engine thread never waits for it.
  c.socket.shutdown(tcp::socket::shutdown_receive, ec);
  c.socket.close(ec);
}

IoResult AsioSocketLayer::WaitForWrite(int conn, Connection& c) {
  ArmWrite(conn, c);
  return {0, kWsaWouldBlock};
}

int AsioSocketLayer::SendDatagram(std::uint32_t ip, std::uint16_t port,
                                  std::span<const std::uint8_t> bytes) {
  lock_.AssertHeld();
  boost::system::error_code ec;
  const udp::endpoint to(Address(ip), port);
  std::size_t n = 0;
  if (udp_) {
    n = udp_->send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
  } else {
    udp::socket temp(context_);
    temp.open(udp::v4(), ec);
    if (ec) return WinSockOf(ec);
    n = temp.send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
    boost::system::error_code ignored;
    temp.close(ignored);
  }
  if (ec) return WinSockOf(ec);
  return n == bytes.size() ? 0 : kNotAllDataSent;
}

}  // namespace quillmar::peerlink

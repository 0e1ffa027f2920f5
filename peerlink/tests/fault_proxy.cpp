/*
 * Relays TCP connections from listen_ip:port to target_ip on the same port, one frame at a time,
 * and a script picks for each frame whether to forward, drop, duplicate, stall or cut it. The
 * constructor binds the listening socket and starts an accepting thread. Each accepted client gets
 * a relay thread, kept in threads_ under mutex_. Only the client-to-target direction is relayed.
 * The destructor sets stop_, which the 50 ms polls notice, and then joins every thread.
 */
#include "peerlink/tests/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace quillmar::peerlink::testing {
namespace {

sockaddr_in Address(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

// Reads exactly n bytes, giving up when the peer closes or `stop` is set.
bool ReadFully(int fd, std::uint8_t* out, std::size_t n, const std::atomic<bool>& stop) {
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (stop) return false;
    // A 50 ms wait bounds how long a quiet peer can delay noticing stop; a poll error is simply
    // retried.
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    // Zero means the peer closed and a negative value means an error; either one ends the read.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool WriteFully(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    const ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    data += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

FaultProxy::FaultProxy(std::uint32_t listen_ip, std::uint32_t target_ip, std::uint16_t port,
                       std::function<FrameAction(int)> script)
    : target_ip_(target_ip), port_(port), script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Address(listen_ip, port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    // A failed bind or listen leaves listen_fd_ at -1, so listening() is false, no acceptor runs
    // and the destructor closes nothing.
    listen_fd_ = -1;
    return;
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultProxy::~FaultProxy() {
  stop_ = true;
  // The acceptor is joined first, so no relay thread can be added while threads_ is being taken
  // out below.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void FaultProxy::AcceptLoop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    MutexLock lock(mutex_);
    threads_.emplace_back([this, client] { Relay(client); });
  }
}

void FaultProxy::Relay(int client) {
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Address(target_ip_, port_);
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(upstream);
    ::close(client);
    return;
  }
  std::vector<std::uint8_t> frame;
  for (;;) {
    frame.assign(24, 0);
    if (!ReadFully(client, frame.data(), 24, stop_)) break;
    std::int32_t length = 0;
    std::memcpy(&length, frame.data() + 8, 4);
    // The length counts the header too and is read in host byte order. For example, 100 reads 76
    // more bytes, while anything under 25 or over 70000 ends the connection.
    if (length < 25 || length > 70000) break;
    frame.resize(static_cast<std::size_t>(length));
    if (!ReadFully(client, frame.data() + 24, frame.size() - 24, stop_)) break;
    // The shared counter grows for every frame, dropped ones included, and relays of different
    // connections may call the script at the same time.
    const FrameAction action = script_(frames_++);
    bool ok = true;
    switch (action) {
      case FrameAction::kForward: ok = WriteFully(upstream, frame.data(), frame.size()); break;
      case FrameAction::kDrop: break;
      case FrameAction::kDuplicate:
        ok = WriteFully(upstream, frame.data(), frame.size()) &&
             WriteFully(upstream, frame.data(), frame.size());
        break;
      case FrameAction::kStall:
        // Stalling blocks this relay thread, so later frames of the same connection wait as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ok = WriteFully(upstream, frame.data(), frame.size());
        break;
      case FrameAction::kCut:
        // A 100-byte frame sends its first 50 bytes, and then both sockets are closed.
        WriteFully(upstream, frame.data(), frame.size() / 2);
        ok = false;
        break;
    }
    if (!ok) break;
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace quillmar::peerlink::testing

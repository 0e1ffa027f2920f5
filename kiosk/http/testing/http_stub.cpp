/*
 * Runs an HTTP server on a loopback port that the system picks, answering one connection at a
 * time. The constructor binds and starts Serve on its own thread. Serve polls the listener every
 * 20 ms so that the destructor's stop_ flag is noticed, and hands each accepted socket to Answer.
 * Answer records the request target, takes the next scripted reply under the mutex (keeping the
 * last one to repeat) and wakes WaitForRequests before sending.
 */
#include "kiosk/http/testing/http_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace quillmar::kiosk::testing {
namespace {

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a client that hung up from raising SIGPIPE; a failed or zero-length send
    // gives up silently.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Head(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

}  // namespace

HttpStub::HttpStub() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 16);
  // The port left at 0 by addr{} asks the system for a free port; getsockname reads back which one
  // it chose.
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

HttpStub::~HttpStub() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

void HttpStub::Script(std::vector<StubReply> replies) {
  MutexLock lock(mutex_);
  replies_.assign(replies.begin(), replies.end());
}

std::vector<std::string> HttpStub::targets() const {
  MutexLock lock(mutex_);
  return targets_;
}

bool HttpStub::WaitForRequests(std::size_t n) const {
  MutexLock lock(mutex_);
  return arrived_.WaitFor(lock, std::chrono::seconds(30), [&]() REQUIRES(mutex_) { return targets_.size() >= n; });
}

void HttpStub::Serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;  // looks at stop_ between waits
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;  // every write of a trickled reply goes out on its own
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Answer(fd);
    ::close(fd);
  }
}

void HttpStub::Answer(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  std::string line = request.substr(0, request.find("\r\n"));
  std::size_t a = line.find(' '), b = line.rfind(' ');
  StubReply reply;
  {
    MutexLock lock(mutex_);
    // The target is the text between the first and last blanks of the request line, e.g. "/x" from
    // "GET /x HTTP/1.1".
    targets_.push_back(line.substr(a + 1, b - a - 1));
    if (!replies_.empty()) {
      last_ = replies_.front();
      replies_.pop_front();
    }
    reply = last_;
  }
  arrived_.NotifyAll();
  switch (reply.kind) {
    case StubReply::Kind::Whole:
      SendAll(fd, Head(reply.body.size()) + reply.body);
      break;
    case StubReply::Kind::Trickle:
      for (char c : Head(reply.body.size()) + reply.body) SendAll(fd, std::string_view(&c, 1));
      break;
    case StubReply::Kind::CutOff:
      // The head announces 1000 more bytes than are sent, so the client sees the connection close
      // before the body ends.
      SendAll(fd, Head(reply.body.size() + 1000) + reply.body);
      break;
    case StubReply::Kind::Silent:
      while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
      }
      break;
  }
}

}  // namespace quillmar::kiosk::testing

/*
 * Drives one loopback connection. The constructor connects with time-outs, Send writes everything,
 * and ReadReply pulls bytes through Fill into buffer_ until one reply is framed. Bytes past that
 * reply stay in buffer_, so pipelined replies come out one call at a time.
 */
#include "platform/web/testing/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace quillmar::web::testing {

Client::Client(std::uint16_t port, int timeout_ms, const char* from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A bad or unbindable source address leaves fd_ at -1, which connected() reports.
    if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  // Milliseconds split into seconds and microseconds: 1500 gives {1, 500000}.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

bool Client::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
    // Partial sends continue from where they stopped.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Client::Fill() {
  char buf[16384];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // A closed connection, an error and a receive time-out all end here and mark eof_.
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string Client::ReadReply() {
  std::size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return {};
  }
  head_end += 4;
  std::string head = Upper(std::string_view(buffer_).substr(0, head_end));
  std::size_t total;
  // The head is upper-cased so header names match in any case; the length must follow exactly one
  // space after the colon.
  if (std::size_t cl = head.find("CONTENT-LENGTH: "); cl != std::string::npos) {
    total = head_end + std::strtoul(head.c_str() + cl + 16, nullptr, 10);
    while (buffer_.size() < total) {
      if (!Fill()) break;
    }
  } else if (head.find("TRANSFER-ENCODING: CHUNKED") != std::string::npos) {
    std::size_t at = head_end;
    while (true) {
      std::size_t eol;
      while ((eol = buffer_.find("\r\n", at)) == std::string::npos) {
        if (!Fill()) return buffer_;
      }
      std::size_t n = std::strtoul(buffer_.c_str() + at, nullptr, 16);
      // A chunk is its size line, its data and a closing CRLF. For "1a\r\n" starting at offset at,
      // eol is at+2 and next is at+32.
      std::size_t next = eol + 2 + n + 2;
      while (buffer_.size() < next) {
        if (!Fill()) return buffer_;
      }
      at = next;
      if (n == 0) break;
    }
    total = at;
  } else {
    while (Fill()) {
    }
    total = buffer_.size();
  }
  total = std::min(total, buffer_.size());
  std::string reply = buffer_.substr(0, total);
  buffer_.erase(0, total);
  return reply;
}

bool Client::WaitClosed() {
  while (!eof_) {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return true;
    // A time-out gives a negative recv with an errno other than ECONNRESET, so it returns false; a
    // reset counts as closed.
    if (n < 0) return errno == ECONNRESET;
  }
  return true;
}

std::string Fetch(std::uint16_t port, std::string_view request, int timeout_ms) {
  Client c(port, timeout_ms);
  if (!c.connected() || !c.Send(request)) return {};
  return c.ReadReply();
}

std::string ReplyBody(const std::string& reply) {
  std::size_t head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return {};
  std::string head = Upper(std::string_view(reply).substr(0, head_end));
  std::string body = reply.substr(head_end + 4);
  if (head.find("TRANSFER-ENCODING: CHUNKED") == std::string::npos) return body;
  std::string plain;
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t eol = body.find("\r\n", at);
    if (eol == std::string::npos) break;
    std::size_t n = std::strtoul(body.c_str() + at, nullptr, 16);
    // A zero-size chunk ends the body; a missing line end stops the walk with what was gathered.
    if (n == 0) break;
    plain += body.substr(eol + 2, n);
    at = eol + 2 + n + 2;
  }
  return plain;
}

}  // namespace quillmar::web::testing

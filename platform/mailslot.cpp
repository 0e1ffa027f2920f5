#include "platform/mailslot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/runtime_dir.h"

namespace quillmar {
namespace {

Status SocketAddress(std::string_view name, sockaddr_un* addr, std::string* path) {
  std::filesystem::path dir;
  Status s = EnsureRuntimeDir(&dir);
  if (!s.ok()) return s;
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return Status::System(EINVAL, "Invalid mailslot name");
  }
  *path = (dir / std::string(name)).string();
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path->size() >= sizeof addr->sun_path) {
    return Status::System(ENAMETOOLONG, "Mailslot path too long: " + *path);
  }
  std::memcpy(addr->sun_path, path->c_str(), path->size() + 1);
  return Status::Ok();
}

}  // namespace

MailslotReader::~MailslotReader() { Close(); }

Status MailslotReader::Create(std::string_view name) {
  Close();
  sockaddr_un addr{};
  std::string path;
  Status s = SocketAddress(name, &addr, &path);
  if (!s.ok()) return s;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::System(errno, std::string("socket: ") + std::strerror(errno));
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    return Status::System(err, "Unable to create mailslot " + path + ": " + std::strerror(err));
  }
  fd_ = fd;
  path_ = path;
  return Status::Ok();
}

bool MailslotReader::Check(std::string* message) {
  if (fd_ < 0) return false;
  std::vector<char> buf(65536);
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n >= 0) {
      if (message) message->assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (errno != EINTR) return false;
  }
}

void MailslotReader::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
  fd_ = -1;
}

Status MailslotSend(std::string_view name, std::string_view message, int wait_ms) {
  sockaddr_un addr{};
  std::string path;
  Status s = SocketAddress(name, &addr, &path);
  if (!s.ok()) return s;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::System(errno, std::string("socket: ") + std::strerror(errno));
  auto failed = [&](int err) {
    ::close(fd);
    return Status::System(err, "Unable to send to mailslot " + path + ": " + std::strerror(err));
  };
  // Connected, the socket reports writable only once the reader's queue
  // has room, so a full queue is waited for instead of losing the message.
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return failed(errno);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(wait_ms, 0));
  for (;;) {
    ssize_t n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return failed(err);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) return failed(err);
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1000)));
  }
  ::close(fd);
  return Status::Ok();
}

}  // namespace quillmar

/*
 * Mailslots built on AF_UNIX datagram sockets bound to a path in the runtime folder. SocketAddress
 * turns a name into that path and its address. The reader binds a non-blocking socket there and
 * takes one datagram per Check. Senders connect a blocking socket to the path and send with
 * MSG_DONTWAIT, so a full queue shows as EAGAIN and never as a stalled send. MailslotSend connects
 * anew for each message and polls for room until a deadline. SocketMailslotSender keeps its
 * connection across messages and pairs its wait with an eventfd that Interrupt writes.
 */
#include "platform/mailslot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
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
  // Refusing '/', "." and ".." keeps the socket directly inside the runtime folder.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return Status::System(EINVAL, "Invalid mailslot name");
  }
  *path = (dir / std::string(name)).string();
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The path must fit with its terminating NUL: with a 108-byte sun_path, a path of 107 characters
  // fits and one of 108 fails.
  if (path->size() >= sizeof addr->sun_path) {
    return Status::System(ENAMETOOLONG, "Mailslot path too long: " + *path);
  }
  // The size() + 1 bytes include the NUL.
  std::memcpy(addr->sun_path, path->c_str(), path->size() + 1);
  return Status::Ok();
}

// A datagram socket connected to the mailslot `name`. Connected, the
// socket reports writable only once the reader's queue has room, so a full
// queue can be waited for instead of losing the message.
Status ConnectToMailslot(std::string_view name, int* fd, std::string* path) {
  *fd = -1;
  sockaddr_un addr{};
  Status s = SocketAddress(name, &addr, path);
  if (!s.ok()) return s;
  int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return Status::System(errno, std::string("socket: ") + std::strerror(errno));
  int rc;
  do {
    rc = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(sock);
    // A connect that fails, for example because nobody has bound the path, is reported as a
    // failure to send.
    return Status::System(err, "Unable to send to mailslot " + *path + ": " + std::strerror(err));
  }
  *fd = sock;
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
  // Non-blocking, so Check returns at once when nothing waits.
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
  // Each recv takes exactly one datagram, which is how each message is reported only once.
  std::vector<char> buf(65536);
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n >= 0) {
      if (message) message->assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    // On the non-blocking socket an empty queue gives EAGAIN, which lands here as false, like any
    // other error.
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
  int fd = -1;
  std::string path;
  Status s = ConnectToMailslot(name, &fd, &path);
  if (!s.ok()) return s;
  auto failed = [&](int err) {
    ::close(fd);
    return Status::System(err, "Unable to send to mailslot " + path + ": " + std::strerror(err));
  };
  // A negative wait counts as zero: a full queue then fails after the first try.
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

namespace {

class SocketMailslotSender final : public MailslotSender {
 public:
  // The eventfd is non-blocking, so reading it in WaitForRoom never blocks.
  explicit SocketMailslotSender(std::string name)
      : name_(std::move(name)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~SocketMailslotSender() override {
    Disconnect();
    if (wake_ >= 0) ::close(wake_);
  }

  Sent TrySend(std::string_view message) override {
    // A reader gone since the last message may have made its mailslot
    // anew: one more connection by the name finds it.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0) {
        std::string path;
        // A connect that fails means nobody has the mailslot open, and nothing is sent.
        if (!ConnectToMailslot(name_, &fd_, &path).ok()) return Sent::kNoReader;
      }
      ssize_t n;
      do {
        n = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n >= 0) return Sent::kYes;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::kFull;
      // The second attempt connects by name again, which finds a mailslot the reader has made
      // anew; a second failure gives kNoReader.
      Disconnect();  // the reader closed its mailslot
    }
    return Sent::kNoReader;
  }

  void WaitForRoom() override {
    if (fd_ < 0) return;  // nothing refused: the next message finds out
    // A negative wake_ is ignored by poll, so only the socket is watched then.
    pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    // Without its wake-up (the system had no descriptor left for it) the
    // wait looks up every tenth of a second, so an Interrupt() still ends it.
    const int timeout_ms = wake_ >= 0 ? -1 : 100;
    while (::poll(p, 2, timeout_ms) < 0 && errno == EINTR) {
    }
    std::uint64_t count;
    // Reading the eventfd resets its count to zero, so the next wait blocks again unless Interrupt
    // runs once more.
    if (p[1].revents & POLLIN) (void)!::read(wake_, &count, sizeof count);
  }

  void Interrupt() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  void Disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const std::string name_;
  const int wake_;  // readable once Interrupt() was called
  int fd_ = -1;     // connected to the mailslot; -1 until the next message
};

}  // namespace

std::unique_ptr<MailslotSender> NewMailslotSender(std::string name) {
  return std::make_unique<SocketMailslotSender>(std::move(name));
}

}  // namespace quillmar

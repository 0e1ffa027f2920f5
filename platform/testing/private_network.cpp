/*
 * Moves the process into a new network namespace and raises its loopback interface through ioctls
 * on a datagram socket, then keeps the outcome in a process-wide flag that InPrivateNetwork reads
 * back.
 */
#include "platform/testing/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmar::testing {
namespace {
bool g_private = false;
}

bool EnterPrivateNetwork(std::string* why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first and written back with up and running added, so lo's other flags stay
  // as they were.
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  if (!ok) *why = std::string("bringing up lo: ") + std::strerror(errno);
  ::close(fd);
  // Stays false when bringing up lo fails, even though unshare already succeeded.
  g_private = ok;
  return ok;
}

bool InPrivateNetwork() { return g_private; }

}  // namespace quillmar::testing

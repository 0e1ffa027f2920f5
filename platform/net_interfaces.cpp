#include "platform/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace quillmar {

std::vector<Ipv4Interface> LocalIpv4Interfaces() {
  std::vector<Ipv4Interface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    std::uint32_t host = ntohl(a.s_addr);
    if (host == 0 || (host >> 24) == 127) continue;
    char buf[INET_ADDRSTRLEN];
    Ipv4Interface iface;
    iface.name = i->ifa_name ? i->ifa_name : "";
    // inet_ntop fills buf and returns it, and the assignment copies the text out, so buf can hold
    // the broadcast address below.
    iface.address = ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr) {
      in_addr b = reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr;
      iface.broadcast = ::inet_ntop(AF_INET, &b, buf, sizeof buf);
    }
    out.push_back(std::move(iface));
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<std::string> MachineAddresses(const std::vector<Ipv4Interface>& interfaces) {
  std::vector<std::string> out;
  for (const Ipv4Interface& iface : interfaces) {
    if (std::find(out.begin(), out.end(), iface.address) == out.end()) out.push_back(iface.address);
  }
  if (out.empty()) out.push_back("127.0.0.1");
  return out;
}

std::vector<std::string> MachineAddresses() { return MachineAddresses(LocalIpv4Interfaces()); }

}  // namespace quillmar

// The machine's IPv4 interfaces.
#pragma once

#include <string>
#include <vector>

namespace quillmar {

struct Ipv4Interface {
  std::string name;       // "eth0"
  std::string address;    // dotted address
  std::string broadcast;  // dotted broadcast address; empty when the interface has none
};

// Interfaces that are up, in the system's order, without loopback
// (127.0.0.0/8) and without 0.0.0.0.
std::vector<Ipv4Interface> LocalIpv4Interfaces();

// The machine's own addresses, the one list that the request server shows
// its users and the peer link announces: those of `interfaces` in their
// order, each once (an interface may carry an address twice, or two share
// one); "127.0.0.1" alone when there is none, so a machine without a
// network still names the address where it can be reached.
std::vector<std::string> MachineAddresses(const std::vector<Ipv4Interface>& interfaces);
// The same for the machine's interfaces now (LocalIpv4Interfaces).
std::vector<std::string> MachineAddresses();

}  // namespace quillmar

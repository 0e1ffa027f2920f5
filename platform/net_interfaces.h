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

}  // namespace quillmar

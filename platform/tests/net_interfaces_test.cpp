// The one rule by which the machine's addresses are shown and announced.
#include "platform/net_interfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar {
namespace {

TEST(MachineAddresses, EachAddressOnceInOrderAndLoopbackWhenThereIsNone) {
  struct Case {
    const char* what;
    std::vector<Ipv4Interface> interfaces;
    std::vector<std::string> addresses;
  };
  const std::vector<Case> cases = {
      {"no network", {}, {"127.0.0.1"}},
      {"one interface", {{"eth0", "10.0.0.5", "10.0.0.255"}}, {"10.0.0.5"}},
      {"the system's order",
       {{"wlan0", "192.168.1.9", "192.168.1.255"}, {"eth0", "10.0.0.5", "10.0.0.255"}},
       {"192.168.1.9", "10.0.0.5"}},
      {"an address on two interfaces is named once",
       {{"eth0", "10.0.0.5", "10.0.0.255"}, {"br0", "10.0.0.5", ""}, {"eth1", "10.1.0.5", ""}},
       {"10.0.0.5", "10.1.0.5"}},
  };
  // Each case is checked on its own, and its label in a failure names the case that broke.
  for (const Case& c : cases) EXPECT_EQ(MachineAddresses(c.interfaces), c.addresses) << c.what;
}

}  // namespace
}  // namespace quillmar
